// The simulated PoE controller's state. Tests seed it, act through the
// driver, then assert it beside the bus traffic.
#pragma once

#include <stdint.h>

namespace poe::sim {

inline constexpr int kSimPorts = 64;

// Controller-wide settings and readings.
struct SystemState {
    uint32_t reset_count = 0; // system resets received
};

// Disconnect types in the MCU's own encoding.
inline constexpr uint8_t kDisconnectDc = 2;
inline constexpr uint8_t kDisconnectDcDelayed = 3;

// Per-port settings written by the port configuration commands (0x00, 0x03,
// 0x0E, 0x10, 0x13, 0x15, 0x16, 0x1A, 0x1C) and read back by the port
// configuration query (0x25) and the port settings query (0x26). Every
// setting is held as the MCU holds it, in the MCU's codes.
struct PortConfig {
    uint8_t enable = 0;
    uint8_t detect_mode = 0;
    uint8_t priority = 0;
    uint8_t limit_mode = 0;
    // In MCU steps of the unit that power_up_mode implies (200 or 400 mW):
    // changing the mode changes what the same byte means.
    uint8_t power_limit = 0;
    uint8_t power_up_mode = 0;  // 0 to 6
    uint8_t disconnect_type = kDisconnectDc;
    uint32_t resets = 0;  // port resets taken (0x03)
    // Pair mapping: requests taken (0x0E) and data bytes 3 to 10 of the last.
    uint32_t pair_mappings = 0;
    uint8_t pair_mapping[8] = {};

    int32_t power_limit_mw() const;
};

// Per-port powered device and readings.
struct PortDevice {
    bool attached = false;
};

struct State {
    SystemState system;
    PortConfig port_cfg[kSimPorts];
    PortDevice port_dev[kSimPorts];
};

} // namespace poe::sim
