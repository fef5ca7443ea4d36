// poectl: the command-line tool for the poe driver's control device.
// run() is the whole program; main() only hands it the arguments and the
// standard streams, so that tests run it in-process.
#pragma once

#include <stdint.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"

namespace poectl {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the driver reported a failure, or data is missing
inline constexpr int kExitUsage = 2;   // bad input: nothing was sent
inline constexpr int kExitBackend = 3; // the control device cannot be used: nothing was sent

// The control device by default.
inline constexpr const char *kDefaultDevice = "/dev/poeDev";
// The product the simulator plays and port lists are checked against when
// none is given: 48 ports.
inline constexpr uint32_t kDefaultProduct = 9;

// Global options, as the command line gave them.
struct GlobalOptions {
    bool sim = false;
    std::string device = kDefaultDevice;
    uint32_t product = kDefaultProduct;
    bool product_given = false;
    std::string scenario; // empty: the built-in demo; "none": no devices
    bool bring_up = true;
    bool json = false;
    bool verbose = false;
    // --frames: after each command, the frames it made and their wire time
    // at link_hz and clocks_per_frame, each from poe.conf when not given.
    bool frames = false;
    std::optional<uint32_t> link_hz;
    std::optional<uint32_t> clocks_per_frame;
    // --config: poe.conf, for the names of the ports and --frames' link;
    // without it POE_CONF, else /etc/poe/poe.conf (for the names not with
    // --sim, whose ports are not the switch's).
    std::string config;
    bool config_given = false;
};

// For tests: builds the back end instead of the device or simulator.
using BackendFactory = std::function<std::unique_ptr<Backend>(const GlobalOptions &)>;

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
        const BackendFactory &factory = nullptr);

} // namespace poectl
