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

// Visits the selected ports (0 to 63) in ascending order and returns what
// each(p) returns for a port below the port count, stopping at its first
// failure. The first port at or above the count ends the visit with
// range_line (tagged; the port, then the highest valid port) at gate and
// POE_MAPPER_ERR_FAILED. count() gives the port count; it is asked again
// at every port.
template <typename Count, typename Each>
[[nodiscard]] int32_t for_each_port_below(const poe_portmask_t &ports, Count count,
                                          const char *range_line, uint32_t gate, Each each)
{
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        if (!port_selected(ports, p)) {
            continue;
        }
        const uint32_t port_count = count();
        if (p >= port_count) {
            poe_log_gated(gate, range_line, static_cast<int>(p), static_cast<int>(port_count) - 1);
            return POE_MAPPER_ERR_FAILED;
        }
        const int32_t status = each(p);
        if (status != POE_MAPPER_OK) {
            return status;
        }
    }
    return POE_MAPPER_OK;
}

// The same against one port count for the whole visit.
template <typename Each>
[[nodiscard]] int32_t for_each_port_in_range(const poe_portmask_t &ports, uint32_t port_count,
                                             const char *range_line, uint32_t gate, Each each)
{
    return for_each_port_below(
        ports, [port_count] { return port_count; }, range_line, gate, each);
}

// The record table one port reading fills, one record per port of the
// table: a request's scratch holds one of these, never a kernel stack.
union PortRecords {
    poe_portPower_t power[POE_PORT_TABLE_SIZE];
    poe_portStatus_t status[POE_PORT_TABLE_SIZE];
    poe_portStatusState_t state[POE_PORT_TABLE_SIZE];
    poe_portStats_t stats[POE_PORT_TABLE_SIZE];
    poe_portL2Data_t l2[POE_PORT_TABLE_SIZE];
    poe_portSettings_t settings[POE_PORT_TABLE_SIZE];
    int32_t values[POE_PORT_TABLE_SIZE];
};

// The raw pass-through's buffers, as both control-device families hand them
// to the raw operation: the request is cut to the 32 bytes they hold.
struct RawBuffers {
    static constexpr uint32_t kBytes = 32;
    uint8_t request[kBytes];
    uint8_t reply[kBytes];
    uint32_t len;
    uint32_t reply_len;

    // Sets the request's length from the count asked for, cut to kBytes.
    void take_count(uint32_t asked)
    {
        len = asked < kBytes ? asked : kBytes;
    }
};

} // namespace poe
