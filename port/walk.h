// The per-port walk shared by every port read that queries the MCU one port
// at a time: the configuration read-back (with the enable and disconnect
// type), the power, status and counter reads and the link-layer data. A
// walk visits the selected ports in ascending order, tests each against the
// port count, sends the read's queries for it, checks that each reply names
// the port and decodes it into the port's entry of the caller's table. The
// reads differ only in their rows: queries, decoders, names, log texts and
// log gates, or a row's own worker for a query.
#pragma once

#include <stdint.h>

#include "driver/globals.h"
#include "driver/log.h"
#include "mcu/exchange.h"
#include "poe/poe_types.h"

// Tagged text for a row: rows hand their texts to poe_log_gated themselves.
#define POE_TAGGED(text) POE_LOG_TAG text

namespace poe {

// Reply buffers of one walk, cleared once when it starts and not between
// ports: a failed exchange's dump shows what the buffer held before it.
struct WalkReplies {
    poe_mcu_frame_t frame[2];
};

// What a failed exchange or a reply naming another port does to the walk.
enum class OnFailure : uint8_t {
    kStop, // log the read's line (and dump the reply) and return the failure
    kNote, // silently skip this query's decoding and go on; the read then
           // returns the first failure noted
};

// A query item that ends the request after the port.
inline constexpr uint32_t kNoItem = kListEnd;

template <typename Entry> struct PortQuery {
    uint8_t command;
    uint32_t item;    // sent after the port, or kNoItem
    uint8_t buffer;   // index into WalkReplies
    const char *dump; // title of the failure dump, without " response"
    OnFailure on_exchange_failure;
    OnFailure on_other_port;
    // Writes the port's entry from the replies; null: nothing to decode.
    void (*decode)(const WalkReplies &replies, Entry &entry);
    // The value line (tagged text with the port first) and the function that
    // prints it from the entry; null: no line. Printed whenever the walk goes
    // on past the query, also when a noted failure skipped the decoding.
    const char *value_line;
    uint32_t value_gate;
    void (*report)(uint32_t gate, const char *line, uint32_t port, const Entry &entry);
    // A per-port worker that makes the exchange, writes the port's entry and
    // logs its own failure lines in place of the walk; null: the walk sends
    // the query above itself. A worker returns 0, 1024 for a reply naming
    // another port, or the status of a failed exchange; the two failure
    // rules apply to it as to the walk's own exchanges, except that a stop
    // adds no line and returns the worker's status. Its rows hold no dump and
    // no decoder; command, item and buffer are not used.
    int32_t (*worker)(uint32_t port, Entry *entries) = nullptr;
};

template <typename Entry> struct PortWalk {
    const char *name;       // the read's name in its failure and mismatch lines
    const char *null_line;  // tagged, gate 1; null: a null table is not logged
    const char *range_line; // tagged: the port and the highest valid port
    uint32_t range_gate;
    uint32_t exchange_gate;   // of the exchange-failure line
    uint32_t other_port_gate; // of the line of a reply naming another port
    const char *result_line;  // tagged, gate 3, with the result; null: none
    const PortQuery<Entry> *queries;
    uint32_t query_count;
};

template <typename T, uint32_t N> constexpr uint32_t count_of(const T (&)[N])
{
    return N;
}

// A walk's rows hold together: a name and a range line, at least one query,
// every query reading into a buffer that exists, and a value line exactly
// where a function prints it.
template <typename Entry> constexpr bool walk_well_formed(const PortWalk<Entry> &walk)
{
    if (walk.name == nullptr || walk.range_line == nullptr || walk.query_count == 0) {
        return false;
    }
    for (uint32_t i = 0; i < walk.query_count; ++i) {
        const PortQuery<Entry> &q = walk.queries[i];
        if ((q.value_line == nullptr) != (q.report == nullptr)) {
            return false;
        }
        if (q.worker != nullptr
                ? (q.dump != nullptr || q.decode != nullptr)
                : (q.buffer >= count_of(WalkReplies{}.frame) || q.dump == nullptr)) {
            return false;
        }
    }
    return true;
}

namespace walk_detail {
constexpr bool selected(const poe_portmask_t &ports, uint32_t p)
{
    return ((ports.bits[p / 32] >> (p % 32)) & 1u) != 0;
}

// One query of the walk for port p. Sets *failure to 0 or the failure the
// query met and returns true when that failure ends the walk.
template <typename Entry>
[[nodiscard]] bool walk_query(const PortWalk<Entry> &walk, const PortQuery<Entry> &q, uint32_t p,
                              WalkReplies &replies, Entry *entries, int32_t *failure)
{
    poe_mcu_frame_t &reply = replies.frame[q.buffer];
    if (poe_mcu_req_send(&reply, q.command, g_powerMgtSeqNum, p, q.item) != 0) {
        *failure = POE_MAPPER_ERR_MCU_RESPONSE;
        if (q.on_exchange_failure == OnFailure::kStop) {
            POE_DBG(walk.exchange_gate, "%s rcv response cmd to mcu fail\r\n", walk.name);
            log_failure_dump(q.dump, reply);
            return true;
        }
        return false;
    }
    if (byte_at(reply, 2) != p) {
        *failure = POE_MAPPER_ERR_FAILED;
        if (q.on_other_port == OnFailure::kStop) {
            POE_DBG(walk.other_port_gate, "%s lp is %d not equal portId %d\r\n", walk.name,
                    static_cast<int>(p), byte_at(reply, 2));
            return true;
        }
        return false;
    }
    *failure = POE_MAPPER_OK;
    if (q.decode != nullptr) {
        q.decode(replies, entries[p]);
    }
    return false;
}

// The same for a query made by its row's worker, which has logged its own
// failure lines.
template <typename Entry>
[[nodiscard]] bool worker_query(const PortQuery<Entry> &q, uint32_t p, Entry *entries,
                                int32_t *failure)
{
    *failure = q.worker(p, entries);
    if (*failure == POE_MAPPER_OK) {
        return false;
    }
    const OnFailure rule =
        *failure == POE_MAPPER_ERR_FAILED ? q.on_other_port : q.on_exchange_failure;
    return rule == OnFailure::kStop;
}
} // namespace walk_detail

// Runs walk over ports, filling entries[p] for every port read. Ports 0 to
// 63 are visited; word 2 of the set is never read.
template <typename Entry>
[[nodiscard]] int32_t run_port_walk(const PortWalk<Entry> &walk, poe_portmask_t ports,
                                    Entry *entries)
{
    if (entries == nullptr) {
        if (walk.null_line != nullptr) {
            poe_log_gated(POE_GATE_ERROR, "%s", walk.null_line);
        }
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    WalkReplies replies{};
    int32_t noted = POE_MAPPER_OK;
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        if (!walk_detail::selected(ports, p)) {
            continue;
        }
        if (p >= g_maxPoePort) {
            poe_log_gated(walk.range_gate, walk.range_line, static_cast<int>(p),
                          static_cast<int>(g_maxPoePort) - 1);
            return POE_MAPPER_ERR_FAILED;
        }
        for (uint32_t i = 0; i < walk.query_count; ++i) {
            const PortQuery<Entry> &q = walk.queries[i];
            int32_t failure = POE_MAPPER_OK;
            const bool stop = q.worker != nullptr
                                  ? walk_detail::worker_query(q, p, entries, &failure)
                                  : walk_detail::walk_query(walk, q, p, replies, entries, &failure);
            if (stop) {
                return failure;
            }
            if (noted == POE_MAPPER_OK) {
                noted = failure;
            }
            if (q.report != nullptr) {
                q.report(q.value_gate, q.value_line, p, entries[p]);
            }
        }
    }
    if (walk.result_line != nullptr) {
        poe_log_gated(POE_GATE_RESULT, walk.result_line, static_cast<int>(noted));
    }
    return noted;
}

// The range line every walk over a value table uses, and the value line of
// a plain table entry: the port, then the entry. The printer has internal
// linkage so that the rows' compile-time checks can compare its address in
// the kernel build too.
inline constexpr const char *kPortRangeLine = POE_TAGGED("port is %d, larger than max port %d\r\n");

[[maybe_unused]] static void report_table_value(uint32_t gate, const char *line, uint32_t port,
                                                const int32_t &entry)
{
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(entry));
}

} // namespace poe
