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

// Per-port settings written by the port configuration commands.
struct PortConfig {
    uint8_t enable = 0;
};

// Per-port powered device and readings.
struct PortDevice {
    // A powered device is plugged in. An enabled port delivers power to it;
    // an enabled port without one searches; a disabled port does neither.
    bool attached = false;
    uint8_t pd_class = 0; // the class the device signs
    // What the port measures while it delivers power.
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0;
    uint32_t power_mw = 0;
    // Link-layer readings of a powered port: the power status indication and
    // the extended pair indication (non-zero: power on all four pairs).
    uint8_t power_status = 0;
    uint8_t extended_pair = 0;
    // Auto-class result and the power on each pair set, while powered.
    uint8_t auto_class = 0;
    uint32_t auto_class_mw = 0;
    uint32_t alt_a_mw = 0;
    uint32_t alt_b_mw = 0;
    // When 0 or more, the port reports this status instead of the one its
    // device and enable make: a fault (4 or 5, with fault_type), test mode
    // (3), power denied (6), or a code the driver does not know.
    int16_t reported_status = -1;
    uint8_t fault_type = 0;
    // Event counters, each the MCU's 8-bit count.
    uint8_t mps_absent = 0;
    uint8_t overload = 0;
    uint8_t short_current = 0;
    uint8_t power_denied = 0;
    uint8_t invalid_signature = 0;
    // Selection flag of the last status-state request that named the port.
    uint8_t state_flag = 0;
};

struct State {
    SystemState system;
    PortConfig port_cfg[kSimPorts];
    PortDevice port_dev[kSimPorts];
};

} // namespace poe::sim
