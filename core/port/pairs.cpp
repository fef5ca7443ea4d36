// The four-pair request of the port setters and its acknowledgement.
#include "port/pairs.h"

#include "mcu/exchange.h"
#include "driver/core.h"

namespace poe {
namespace {

void report_exchange_failure(const PairCommand &cmd, int32_t rc, const poe_mcu_frame_t &reply)
{
    if (cmd.report == PairReport::kNamed) {
        log_exchange_failure(POE_GATE_DETAIL, cmd.name, cmd.name, reply);
    } else {
        log_send_failure(POE_GATE_DETAIL, cmd.name, rc);
    }
}

void log_ack(const PairCommand &cmd, uint8_t port, uint8_t status)
{
    const char *verdict = status == kAckAccepted ? "ok" : "fail";
    if (cmd.report == PairReport::kNamed) {
        POE_DBG(POE_GATE_DETAIL, "%s portId %d response %s\r\n", cmd.name, port, verdict);
    } else {
        POE_DBG(POE_GATE_DETAIL, "portId %d response %s\r\n", port, verdict);
    }
}

// The port of pair i as the request carried it, or kNotCarried when the
// request's data had ended before it (a filler's port ends it).
constexpr uint32_t kNotCarried = 0xFFu;

uint32_t carried_port(const PairItems &items, int i)
{
    for (int k = 0; k <= 2 * i; ++k) {
        if (items[k] > 0xFFu) {
            return kNotCarried;
        }
    }
    return items[2 * i];
}

// A reply answers the request when every pair that names a port below the
// port count names the request's port at its place. A reply to an earlier
// request of the same command (one that came after its receive timeout)
// names that request's ports, and its acknowledgements are not this
// request's.
bool pairs_answer(const PairCommand &cmd, const PairItems &items, const poe_mcu_frame_t &reply)
{
    for (int i = 0; i < kGroupEntries; ++i) {
        const uint8_t named = byte_at(reply, 2 + 2 * i);
        const uint32_t asked = carried_port(items, i);
        if (named >= g_maxPoePort || named == asked) {
            continue;
        }
        if (cmd.report == PairReport::kNamed) {
            POE_DBG_FAILURE(POE_GATE_DETAIL, "%s lp is %d not equal portId %d\r\n", cmd.name,
                            static_cast<int>(asked), static_cast<int>(named));
        } else {
            POE_DBG_FAILURE(
                POE_GATE_DETAIL,
                "%s rcv response port id not equal, portId = %d, responseDataStr[%d] = %d\r\n",
                cmd.name, static_cast<int>(asked), 2 + 2 * i, static_cast<int>(named));
        }
        return false;
    }
    return true;
}

} // namespace

int32_t send_pairs(const PairCommand &cmd, const PairItems &items)
{
    poe_mcu_frame_t reply{};
    const int32_t rc = poe_mcu_req_send(&reply, cmd.command, g_powerMgtSeqNum, items[0], items[1],
                                        items[2], items[3], items[4], items[5], items[6], items[7]);
    if (rc != 0) {
        report_exchange_failure(cmd, rc, reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    // Nothing of a reply that answers another request is taken: its
    // acceptances may hide a refusal of this one.
    if (!pairs_answer(cmd, items, reply)) {
        return POE_MAPPER_ERR_FAILED;
    }
    int32_t status = 0;
    // A pair's status byte is an acknowledgement: only 0 accepts. 1 is the
    // controller's refusal, and any other value is no acceptance either.
    // Pairs beyond the port count (the 0xFF of fillers) are skipped.
    for (int i = 0; i < kGroupEntries; ++i) {
        const uint8_t port = byte_at(reply, 2 + 2 * i);
        const uint8_t ack = byte_at(reply, 3 + 2 * i);
        if (port >= g_maxPoePort) {
            continue;
        }
        log_ack(cmd, port, ack);
        if (ack != kAckAccepted) {
            status = POE_MAPPER_ERR_FAILED;
        }
    }
    return status;
}

} // namespace poe
