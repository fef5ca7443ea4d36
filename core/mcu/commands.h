// Command codes of the PoE MCU, byte 0 of every request and of its echo. The
// whole core names them from here; the simulated controller keeps its own
// list, so that a wrong code here shows up as a test failure.
#pragma once

#include <stdint.h>

namespace poe {

// Controller-wide settings and reads.
inline constexpr uint8_t kCmdSystemReset = 0x09;
inline constexpr uint8_t kCmdExtParamSet = 0x0B; // pre-allocation and staggered power-up
inline constexpr uint8_t kCmdModeSet = 0x17;     // power-management mode
inline constexpr uint8_t kCmdBudgetSet = 0x18;   // power budget and guard band
inline constexpr uint8_t kCmdStatusGet = 0x20;   // version, MCU type, status bits
inline constexpr uint8_t kCmdAllocatedGet = 0x23;
// Budget read when byte 1 is the power-source selector, mode read when it
// is the sequence byte.
inline constexpr uint8_t kCmdBudgetOrModeGet = 0x27;
inline constexpr uint8_t kCmdExtParamGet = 0x2B;

// Per-port settings, four (port, value) pairs per request.
inline constexpr uint8_t kCmdPortEnableSet = 0x00;
inline constexpr uint8_t kCmdPortResetSet = 0x03;
inline constexpr uint8_t kCmdPortDetectModeSet = 0x10;
inline constexpr uint8_t kCmdPortDisconnectTypeSet = 0x13;
inline constexpr uint8_t kCmdPortLimitModeSet = 0x15;
inline constexpr uint8_t kCmdPortPowerLimitSet = 0x16;
inline constexpr uint8_t kCmdPortPrioritySet = 0x1A;
inline constexpr uint8_t kCmdPortPowerUpModeSet = 0x1C;
// The pair mapping of one port, which a BT mode needs on some products.
inline constexpr uint8_t kCmdPairMappingSet = 0x0E;

// Per-port queries.
inline constexpr uint8_t kCmdPortStatus = 0x21;      // status, fault type, class
inline constexpr uint8_t kCmdPortCounters = 0x22;    // five event counters
inline constexpr uint8_t kCmdPortConfig = 0x25;      // enable, detection mode, disconnect type
inline constexpr uint8_t kCmdPortSettings = 0x26;    // power-up mode, limit mode, limit, priority
inline constexpr uint8_t kCmdPortStatusState = 0x28; // compact status of four ports
inline constexpr uint8_t kCmdPortMeasurement = 0x30; // voltage, current, power
inline constexpr uint8_t kCmdPortAutoClass = 0x3C;   // auto-class and pair-set power

// The 8-byte LED blocks.
inline constexpr uint8_t kCmdPortLedSet = 0x41;
inline constexpr uint8_t kCmdPortLedGet = 0x42;
inline constexpr uint8_t kCmdSystemLedSet = 0x43;
inline constexpr uint8_t kCmdSystemLedGet = 0x44;

} // namespace poe
