// The per-port walk shared by every port read that queries the MCU one port
// at a time: the configuration read-back (with the enable and disconnect
// type), the power, status and counter reads and the link-layer data. A
// walk visits the selected ports in ascending order, tests each against the
// port count, sends the read's queries for it, checks that each reply names
// the port and decodes it into the port's entry of the caller's table. The
// reads differ only in their rows: queries, decoders, names, log texts, log
// gates and the wording of their failure lines.
#pragma once

#include <stdint.h>

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/ports.h"
#include "mcu/exchange.h"
#include "mcu/killed.h"
#include "poe/poe_types.h"

namespace poe {

// Reply buffers of one walk, cleared once when it starts and not between
// ports: a failed exchange's dump shows what the buffer held before it,
// unless its query clears the buffer first.
struct WalkReplies {
    poe_mcu_frame_t frame[2];
};

// What a failed exchange or a reply naming another port does to the walk.
enum class OnFailure : uint8_t {
    kStop,       // log the walk's line and return the failure
    kNote,       // silently skip this query's decoding and go on; the read
                 // then returns the first failure noted
    kLogAndNote, // log the walk's line, then as kNote
};

// How a walk words those two lines.
enum class FailureLines : uint8_t {
    // "<name> rcv response cmd to mcu fail" and the dump of the reply;
    // "<name> lp is <port> not equal portId <named port>".
    kDump,
    // "<name> Send request cmd to mcu fail, ret = <exchange code>";
    // "<name> rcv response port id not equal, portId = <port>,
    // responseDataStr[2] = <named port>".
    kCode,
};

// A query item that ends the request after the port.
inline constexpr uint32_t kNoItem = kListEnd;

// The value line of a query: tagged text with the port first, its gate and
// the function that prints it from the entry. A line comes with all three or
// is left out whole, so that no compile-time check has to compare function
// addresses (which a sanitizer build cannot do for a function with
// linkage).
template <typename Entry> class ValueLine {
  public:
    using Printer = void (*)(uint32_t gate, const char *line, uint32_t port, const Entry &entry);

    constexpr ValueLine() = default;
    constexpr ValueLine(const char *text, uint32_t gate, Printer print)
        : text_(text), gate_(gate), print_(print)
    {
    }
    ValueLine(decltype(nullptr), uint32_t, Printer) = delete;
    ValueLine(const char *, uint32_t, decltype(nullptr)) = delete;

    void print(uint32_t port, const Entry &entry) const
    {
        if (print_ != nullptr) {
            print_(gate_, text_, port, entry);
        }
    }

  private:
    const char *text_ = nullptr;
    uint32_t gate_ = 0;
    Printer print_ = nullptr;
};

template <typename Entry> struct PortQuery {
    uint8_t command;
    uint32_t item;    // sent after the port, or kNoItem
    uint8_t buffer;   // index into WalkReplies
    const char *dump; // with FailureLines::kDump: the dump's title, without
                      // " response"; else null
    OnFailure on_exchange_failure;
    OnFailure on_other_port;
    // Writes the port's entry from the replies; null: nothing to decode.
    void (*decode)(const WalkReplies &replies, Entry &entry);
    // Printed whenever the walk goes on past the query, also when a noted
    // failure skipped the decoding; empty: no line.
    ValueLine<Entry> value = {};
    // The buffer is cleared before this query's exchange, so that a failed
    // exchange reports what this query received and nothing of the port
    // before it.
    bool clears_reply = false;
    // Whether the reply holds a value the driver cannot decode (a port
    // status it does not know); the port then counts as not read. With
    // mark, the entry is given the explicit unknown state that a caller
    // asking which ports were read finds in it. Null: every reply decodes.
    bool (*undecodable)(const WalkReplies &replies, Entry *mark) = nullptr;
};

template <typename Entry> struct PortWalk {
    const char *name;       // the read's name in its failure and mismatch lines
    const char *null_line;  // tagged, gate 1; null: a null table is not logged
    const char *range_line; // tagged: the port and the highest valid port
    uint32_t range_gate;
    uint32_t exchange_gate;   // of the exchange-failure line
    uint32_t other_port_gate; // of the line of a reply naming another port
    FailureLines failure_lines = FailureLines::kDump;
    const char *result_line; // tagged, gate 3, with the result; null: none
    const PortQuery<Entry> *queries;
    uint32_t query_count;
};

template <typename T, uint32_t N> constexpr uint32_t count_of(const T (&)[N])
{
    return N;
}

// A walk's rows hold together: a name and a range line, at least one query,
// every query reading into a buffer that exists, and a dump title exactly
// where the walk's failure lines dump the reply.
template <typename Entry> constexpr bool walk_well_formed(const PortWalk<Entry> &walk)
{
    if (walk.name == nullptr || walk.range_line == nullptr || walk.query_count == 0) {
        return false;
    }
    for (uint32_t i = 0; i < walk.query_count; ++i) {
        const PortQuery<Entry> &q = walk.queries[i];
        if (q.buffer >= count_of(WalkReplies{}.frame) ||
            (q.dump != nullptr) != (walk.failure_lines == FailureLines::kDump)) {
            return false;
        }
    }
    return true;
}

namespace walk_detail {
template <typename Entry>
void log_exchange_failed(const PortWalk<Entry> &walk, const PortQuery<Entry> &q, int32_t rc,
                         const poe_mcu_frame_t &reply)
{
    if (walk.failure_lines == FailureLines::kDump) {
        log_exchange_failure(walk.exchange_gate, walk.name, q.dump, reply);
    } else {
        log_send_failure(walk.exchange_gate, walk.name, rc);
    }
}

template <typename Entry>
void log_other_port(const PortWalk<Entry> &walk, uint32_t port, uint8_t named)
{
    if (walk.failure_lines == FailureLines::kDump) {
        POE_DBG_FAILURE(walk.other_port_gate, "%s lp is %d not equal portId %d\r\n", walk.name,
                        static_cast<int>(port), named);
    } else {
        POE_DBG_FAILURE(
            walk.other_port_gate,
            "%s rcv response port id not equal, portId = %d, responseDataStr[2] = %d\r\n",
            walk.name, static_cast<int>(port), static_cast<int>(named));
    }
}

// One query of the walk for port p. Sets *failure to 0 or the failure the
// query met and returns true when that failure ends the walk.
template <typename Entry>
[[nodiscard]] bool walk_query(const PortWalk<Entry> &walk, const PortQuery<Entry> &q, uint32_t p,
                              WalkReplies &replies, Entry *entries, int32_t *failure)
{
    poe_mcu_frame_t &reply = replies.frame[q.buffer];
    if (q.clears_reply) {
        reply = poe_mcu_frame_t{};
    }
    const int32_t rc = poe_mcu_req_send(&reply, q.command, g_powerMgtSeqNum, p, q.item);
    if (rc != 0) {
        *failure = POE_MAPPER_ERR_MCU_RESPONSE;
        if (q.on_exchange_failure != OnFailure::kNote) {
            log_exchange_failed(walk, q, rc, reply);
        }
        // A caller being killed gets no query after a failed one.
        return q.on_exchange_failure == OnFailure::kStop || caller_killed();
    }
    const uint8_t named = byte_at(reply, 2);
    if (named != p) {
        *failure = POE_MAPPER_ERR_FAILED;
        if (q.on_other_port != OnFailure::kNote) {
            log_other_port(walk, p, named);
        }
        return q.on_other_port == OnFailure::kStop;
    }
    *failure = POE_MAPPER_OK;
    if (q.decode != nullptr) {
        q.decode(replies, entries[p]);
    }
    return false;
}
} // namespace walk_detail

// Runs walk over ports, filling entries[p] for every port read. Ports 0 to
// 63 are visited; word 2 of the set is never read. With filled, bit p is set
// for each port whose every query was answered for it and decoded, so that a
// caller can tell a read port from one left as it was.
template <typename Entry>
[[nodiscard]] int32_t run_port_walk(const PortWalk<Entry> &walk, poe_portmask_t ports,
                                    Entry *entries, uint64_t *filled = nullptr)
{
    if (refuse_null(entries, walk.null_line)) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    WalkReplies replies{};
    int32_t noted = POE_MAPPER_OK;
    // A bring-up may change the port count while the walk runs, between two
    // of its exchanges: each port is held against the count as it is when
    // the walk reaches it.
    const int32_t stopped = for_each_port_below(
        ports, [] { return uint32_t{g_maxPoePort}; }, walk.range_line, walk.range_gate,
        [&](uint32_t p) {
            bool port_read = true;
            for (uint32_t i = 0; i < walk.query_count; ++i) {
                const PortQuery<Entry> &q = walk.queries[i];
                int32_t failure = POE_MAPPER_OK;
                if (walk_detail::walk_query(walk, q, p, replies, entries, &failure)) {
                    return failure;
                }
                if (noted == POE_MAPPER_OK) {
                    noted = failure;
                }
                port_read = port_read && failure == POE_MAPPER_OK;
                q.value.print(p, entries[p]);
                // After the value line, so that both interfaces print the same
                // lines; only a caller that asks which ports were read gets
                // the mark.
                if (failure == POE_MAPPER_OK && q.undecodable != nullptr &&
                    q.undecodable(replies, filled != nullptr ? &entries[p] : nullptr)) {
                    port_read = false;
                }
            }
            if (filled != nullptr && port_read) {
                *filled |= uint64_t{1} << p;
            }
            return int32_t{POE_MAPPER_OK};
        });
    if (stopped != POE_MAPPER_OK) {
        return stopped;
    }
    if (walk.result_line != nullptr) {
        poe_log_gated(POE_GATE_RESULT, walk.result_line, static_cast<int>(noted));
    }
    return noted;
}

// The value line of a plain table entry: the port, then the entry.
inline void report_table_value(uint32_t gate, const char *line, uint32_t port, const int32_t &entry)
{
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(entry));
}

} // namespace poe
