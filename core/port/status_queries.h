// Reply units of the MCU's per-port queries, whose codes are in
// mcu/commands.h.
#pragma once

#include <stdint.h>

namespace poe {

// The counter query carries this item after the port.
inline constexpr uint32_t kCounterQueryItem = 1;

// The measured voltage counts in steps of 64.45 mV, that is 6445 steps of
// 10 uV: a 16-bit reading times 6445 stays below 2^31.
inline constexpr uint32_t kVoltageStep10uV = 6445;
inline constexpr uint32_t k10uVPerMv = 100;
// Measured and auto-class powers count in 100 mW steps.
inline constexpr uint32_t kPowerStepMw = 100;

static_assert(0xFFFFu * kVoltageStep10uV < 0x80000000u, "the voltage product fits");

} // namespace poe
