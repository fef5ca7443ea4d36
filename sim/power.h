// The simulator's own power management and its scripted events: which
// enabled port with a device gets power, how much of the budget it holds,
// when a port is denied or cut, and what a plug, an unplug, an overload or a
// controller reset does to the state. These are the simulator's rules,
// written down in sim/README.md, not a controller's documented behaviour.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/state.h"

namespace poe::sim {

// The limit mode code under which a port is held to its power limit setting;
// under every other code it is held to its device's class.
inline constexpr uint8_t kLimitByPortLimit = 1;
// The fault type a port reports after an overload cut.
inline constexpr uint8_t kOverloadFaultType = 1;

// The power a device of pd_class is allocated and held to, in mW.
uint32_t class_power_mw(uint8_t pd_class);
// The port's limit in mW, following its limit mode: what it is allocated
// while it delivers, and what its device may draw.
uint32_t port_limit_mw(const PortConfig &cfg, const PortDevice &dev);

// Decides every port's verdict and the allocated power. Does nothing while
// the model is off.
void manage_power(State &state);

// A controller reset: every setting back to its power-on default and the
// reset indication of the status reply set. The devices stay plugged in;
// the controller's identity (firmware, MCU type, ports, supply) stays too.
void power_on_reset(State &state);

enum class EventKind : uint8_t { kPlug, kUnplug, kOverload, kReset, kLinkDown, kLinkUp };

struct Event {
    uint64_t at_us = 0;
    EventKind kind = EventKind::kPlug;
    std::vector<int> ports;
    PortDevice device;    // kPlug: the device plugged in
    uint32_t draw_mw = 0; // kOverload: what the device draws from then on
};

// Plays one event on the state (the power model decides afterwards).
void apply_event(State &state, const Event &event);

} // namespace poe::sim
