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
    bool attached = false;
};

struct State {
    SystemState system;
    PortConfig port_cfg[kSimPorts];
    PortDevice port_dev[kSimPorts];
};

} // namespace poe::sim
