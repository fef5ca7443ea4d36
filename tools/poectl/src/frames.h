// --frames: the frames a command made on the bus, by command code, and their
// wire time, from the driver's exchange counts read before and after it.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "session.h"

namespace poectl {

// The link the wire time is reckoned for: 100 kHz I2C at 238 clock cycles
// a frame (a 12-byte write and a 12-byte read, 9 clocks a byte with its
// acknowledgement, address bytes, starts and stops).
struct LinkTiming {
    uint32_t hz = 100000;
    uint32_t clocks_per_frame = 238;
    // Where the two came from, as the head line says it.
    std::string source = "the defaults";
};

// The link of --frames: each value from the command line where given, else
// from poe.conf's bus_hz and bus_clocks_per_exchange (the poller's), else
// the default. poe.conf is config where given (--config), else $POE_CONF,
// else /etc/poe/poe.conf. A file that is refused is said on err and not
// used; a file that is not there is no error.
LinkTiming frames_link(std::optional<uint32_t> hz, std::optional<uint32_t> clocks,
                       std::ostream &err, const std::string &config = {});

struct FrameCounts {
    bool read = false;
    std::string error; // why the counts could not be read
    std::array<uint32_t, 256> count{};
};

FrameCounts read_frame_counts(Session &s);

// Prints the frames between before and after; simulated: no other caller
// shares the bus.
void print_frames(std::ostream &err, const FrameCounts &before, const FrameCounts &after,
                  const LinkTiming &link, bool simulated);

} // namespace poectl
