// Scenario files for the simulator back end and poe_simd: which powered
// devices hang on which ports of the simulated switch (class, draw, faults),
// events at times on the simulator's clock, and commands to run once the
// switch is up, as a switch's start-up configuration would.
//
//   # a comment
//   product 9
//   port 0-3 device class=4 draw=15400
//   port 7 device fault=1
//   system supply=400000
//   at 10s plug 12 class=3 draw=9000
//   at 1.5min overload 12 draw=16000
//   at 2min unplug 0
//   at 5min reset
//   run port enable 0-11
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parse.h"
#include "sim/simulator.h"

namespace poectl {

struct Scenario {
    struct Device {
        int line = 0;
        PortSet ports;
        // Key rows (see scenario.cpp) and their values, checked.
        std::vector<std::pair<int, uint32_t>> settings;
    };
    std::string name;
    std::optional<uint32_t> product;
    std::vector<Device> devices;
    // System key rows and their values.
    std::vector<std::pair<int, uint32_t>> system;
    std::vector<std::pair<int, std::vector<std::string>>> runs;
    // Plug, unplug, overload and reset events, in file order.
    std::vector<poe::sim::Event> events;
    // The simulator manages power unless the scenario fixes the allocated
    // power (system allocated=), as scenarios written before it did.
    bool manage_power = true;
};

// Parses a scenario; product is the one the command line asked for, if any.
// Throws UsageError naming the file and line.
Scenario parse_scenario(std::string_view text, const std::string &name,
                        std::optional<uint32_t> product);
// Reads a scenario file; a file that cannot be read or is a directory is
// refused with UsageError.
std::string read_scenario_file(const std::string &path);
// Puts the scenario's devices on the simulated ports and sets its system
// keys and the power model.
void attach_devices(const Scenario &scenario, poe::sim::State &state);
// attach_devices, and the scenario's events scheduled on the controller's
// clock.
void place_scenario(const Scenario &scenario, poe::sim::Controller &controller);

// The scenario a bare --sim runs: a 48-port switch with several devices.
std::string_view demo_scenario();

// The keys of device and system lines, with their ranges.
std::string scenario_keys_help();
// The whole format, for poectl help scenario.
std::string scenario_help();

} // namespace poectl
