// The four-pair request of the port setters and its acknowledgement.
#include "port/pairs.h"

#include "mcu/exchange.h"
#include "driver/core.h"

namespace poe {
namespace {

// Status byte of a pair: 0 accepted, 1 refused; the MCU's other values are
// logged as a failure but do not fail the request.
constexpr uint8_t kPairAccepted = 0;
constexpr uint8_t kPairRefused = 1;

void log_exchange_failure(const PairCommand &cmd, int32_t rc, const poe_mcu_frame_t &reply)
{
    if (cmd.report == PairReport::kNamed) {
        POE_DBG(POE_GATE_DETAIL, "%s rcv response cmd to mcu fail\r\n", cmd.name);
        log_failure_dump(cmd.name, reply);
    } else {
        POE_DBG(POE_GATE_DETAIL, "%s Send request cmd to mcu fail, ret = %d \r\n", cmd.name,
                static_cast<int>(rc));
    }
}

void log_ack(const PairCommand &cmd, uint8_t port, uint8_t status)
{
    const char *verdict = status == kPairAccepted ? "ok" : "fail";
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
        log_exchange_failure(cmd, rc, reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    int32_t status = 0;
    // Pairs are not matched against the request: the reply names its ports,
    // and pairs beyond the port count (the 0xFF of fillers) are skipped.
    for (int i = 0; i < kGroupEntries; ++i) {
        const uint8_t port = byte_at(reply, 2 + 2 * i);
        const uint8_t ack = byte_at(reply, 3 + 2 * i);
        if (port >= g_maxPoePort) {
            continue;
        }
        log_ack(cmd, port, ack);
        if (ack == kPairRefused) {
            status = POE_MAPPER_ERR_FAILED;
        }
    }
    return status;
}

} // namespace poe
