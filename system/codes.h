// Command codes and reply conventions of the controller-wide operations.
#pragma once

#include <stdint.h>

namespace poe::sys {

inline constexpr uint32_t kCmdExtParamSet = 0x0B;
inline constexpr uint32_t kCmdModeSet = 0x17;
inline constexpr uint32_t kCmdBudgetSet = 0x18;
inline constexpr uint32_t kCmdStatusGet = 0x20;
inline constexpr uint32_t kCmdAllocatedGet = 0x23;
// Budget read when byte 1 is the power-source selector, mode read when it
// is the sequence byte.
inline constexpr uint32_t kCmdBudgetOrModeGet = 0x27;
inline constexpr uint32_t kCmdExtParamGet = 0x2B;

// Acknowledgement byte of a setting's reply; other values count as accepted.
inline constexpr uint8_t kAckAccepted = 0;
inline constexpr uint8_t kAckRefused = 1;

// Power travels on the wire as 16-bit counts of 100 mW.
inline constexpr uint32_t kPowerUnitMw = 100;
inline constexpr uint32_t kMaxPowerCount = 0xFFFF;

} // namespace poe::sys
