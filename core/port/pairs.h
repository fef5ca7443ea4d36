// The request every port setter ends in: one frame carrying up to four
// (port, value) pairs, answered by one (port, status) pair per carried pair.
// One routine sends it for every setter; a row names the command and how
// the setter reports.
#pragma once

#include <stdint.h>

#include "port/batch.h"

namespace poe {

enum class PairReport : uint8_t {
    // Acknowledgements name the worker; a failed exchange is reported with
    // the failure block and the reply dump.
    kNamed,
    // Acknowledgements carry the port only; a failed exchange is one line
    // with the exchange's code.
    kPlain,
};

struct PairCommand {
    uint8_t command;
    const char *name; // the worker's name, in its lines and dump label
    PairReport report;
};

inline constexpr int kPairItems = 2 * kGroupEntries;
using PairItems = uint32_t[kPairItems];

// The data items of a group's request, port then value for each entry; a
// filler's port ends the data.
template <typename Entry>
void pair_items(const Entry *group, int32_t Entry::*value, PairItems &items)
{
    for (int i = 0; i < kGroupEntries; ++i) {
        items[2 * i] = group[i].port;
        items[2 * i + 1] = static_cast<uint32_t>(group[i].*value);
    }
}

// Sends the request and reads the pairs of the reply: 0, 1024 when a pair
// of a valid port was not accepted (any status but 0) or names a port the
// request did not carry at its place, 1032 when the exchange failed.
[[nodiscard]] int32_t send_pairs(const PairCommand &cmd, const PairItems &items);

} // namespace poe
