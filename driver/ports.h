// The caller's port set and the port count test that every per-port
// operation makes before it sends anything for a port.
#pragma once

#include <stdint.h>

#include "driver/log.h"
#include "poe/poe_types.h"

// The range line's text: the port, then the highest valid port. A macro so
// that a line can be tagged or carry an operation's name in front.
#define POE_PORT_RANGE_TEXT "port is %d, larger than max port %d\r\n"

namespace poe {

// Whether port p (0 to 63) is in the set: bit p % 32 of word p / 32.
constexpr bool port_selected(const poe_portmask_t &ports, uint32_t p)
{
    return ((ports.bits[p / 32] >> (p % 32)) & 1u) != 0;
}

inline constexpr const char *kPortRangeLine = POE_TAGGED(POE_PORT_RANGE_TEXT);

// The tagged range line of a port at or above port_count.
inline void log_port_out_of_range(uint32_t gate, uint32_t port, uint32_t port_count)
{
    poe_log_gated(gate, kPortRangeLine, static_cast<int>(port), static_cast<int>(port_count) - 1);
}

} // namespace poe
