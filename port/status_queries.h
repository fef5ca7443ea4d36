// Command codes and reply units of the MCU's per-port queries, shared by the
// port reads (and by the simulated controller, so both sides agree).
#pragma once

#include <stdint.h>

namespace poe {

inline constexpr uint8_t kCmdPortStatus = 0x21;      // status, fault type, class
inline constexpr uint8_t kCmdPortCounters = 0x22;    // five event counters
inline constexpr uint8_t kCmdPortConfig = 0x25;      // enable, detection mode, disconnect type
inline constexpr uint8_t kCmdPortSettings = 0x26;    // power-up mode, limit mode, limit, priority
inline constexpr uint8_t kCmdPortStatusState = 0x28; // compact status of four ports
inline constexpr uint8_t kCmdPortMeasurement = 0x30; // voltage, current, power
inline constexpr uint8_t kCmdPortAutoClass = 0x3C;   // auto-class and pair-set power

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
