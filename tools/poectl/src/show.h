// show's two ways of gathering the per-port table, for the command and for
// the test that holds them to the same output.
#pragma once

#include <stdint.h>

#include <string_view>

#include "parse.h"
#include "session.h"

namespace poectl {

enum class ShowGathering : uint8_t {
    // The port states four ports a frame, status and power only where the
    // state says power may flow, the settings two frames a port (through
    // the read family; each reading falls back to the next way where the
    // driver lacks it).
    kFloor,
    // One reading per column: port status for every port, then a getter
    // per setting.
    kPerColumn,
};

// Prints show (summary: the controller's lines too) or port show for ports;
// name prefixes the error lines. Returns the exit code.
int print_show(Session &s, std::string_view name, const PortSet &ports, bool summary,
               ShowGathering how);

} // namespace poectl
