// Reply conventions of the controller-wide operations.
#pragma once

#include <stdint.h>

namespace poe::sys {

// Power travels on the wire as 16-bit counts of 100 mW.
inline constexpr uint32_t kPowerUnitMw = 100;
inline constexpr uint32_t kMaxPowerCount = 0xFFFF;

} // namespace poe::sys
