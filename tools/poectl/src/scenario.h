// Scenario files for the simulator back end: which powered devices hang on
// which ports of the simulated switch (class, draw, faults), and commands to
// run once the switch is up, as a switch's start-up configuration would.
//
//   # a comment
//   product 9
//   port 0-3 device class=4 draw=15400
//   port 7 device fault=1
//   system allocated=40000
//   run port enable 0-11
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parse.h"
#include "sim/state.h"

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
};

// Parses a scenario; product is the one the command line asked for, if any.
// Throws UsageError naming the file and line.
Scenario parse_scenario(std::string_view text, const std::string &name,
                        std::optional<uint32_t> product);
// Puts the scenario's devices on the simulated ports.
void attach_devices(const Scenario &scenario, poe::sim::State &state);

// The scenario a bare --sim runs: a 48-port switch with several devices.
std::string_view demo_scenario();

// The keys of device and system lines, with their ranges.
std::string scenario_keys_help();
// The whole format, for poectl help scenario.
std::string scenario_help();

} // namespace poectl
