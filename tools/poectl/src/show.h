// show's two ways of gathering the per-port table, for the command and for
// the test that holds them to the same output.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse.h"
#include "readings.h"
#include "reason.h"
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

// The reasons of the dark ports of a port status reading. It reads what
// the reasons name and the status did not: the enable of a disabled port
// (one frame a port), the settings of a denied or faulted one (two), and
// the controller's power once where a port is denied (two). problems gets
// what could not be read, in words.
std::map<unsigned, std::optional<PortReason>>
status_reasons(Session &s, const readings::PortList<readings::PortStatus> &status,
               std::vector<std::string> &problems);

} // namespace poectl
