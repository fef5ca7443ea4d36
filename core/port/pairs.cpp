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
    int32_t status = 0;
    // A pair's status byte is an acknowledgement: only 0 accepts. 1 is the
    // controller's refusal, and any other value is no acceptance either.
    // Pairs are not matched against the request: the reply names its ports,
    // and pairs beyond the port count (the 0xFF of fillers) are skipped.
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
