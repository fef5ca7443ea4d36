// Raw pass-through of a caller's request frame, for diagnosis, and the
// controller's system reset request.
#include "mcu/link.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "mcu/exchange.h"
#include "poe/poe_ops.h"
#include "driver/core.h"

namespace poe {
namespace {

// Frame positions a raw request fills: the command, byte 1 and nine data
// bytes; the checksum is stamped by the exchange.
constexpr uint32_t kRawRequestBytes = POE_MCU_FRAME_LEN - 1;

} // namespace
} // namespace poe

extern "C" int32_t custom_poe_dbg_raw_set(uint8_t *reqData, uint32_t *reqLen, uint8_t *respData,
                                          uint32_t *respLen)
{
    if (reqData == nullptr || reqLen == nullptr || respData == nullptr || respLen == nullptr) {
        POE_DBG(POE_GATE_ERROR, "custom_poe_dbg_raw_set input parma error!!! \r\n");
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    // A short request is padded with 0x00, not 0xFF: every position is sent
    // as a byte value, so the caller's bytes decide the whole frame.
    const uint32_t count = *reqLen;
    const uint32_t copied = count < poe::kRawRequestBytes ? count : poe::kRawRequestBytes;
    uint8_t req[poe::kRawRequestBytes] = {};
    for (uint32_t i = 0; i < copied; ++i) {
        req[i] = reqData[i];
        POE_DBG(POE_GATE_DETAIL, "reqData[%d] = %02x ", static_cast<int>(i),
                static_cast<unsigned>(req[i]));
    }
    POE_DBG(POE_GATE_DETAIL, "reqLen = %d\r\n", static_cast<int>(count));

    poe_mcu_frame_t reply = {};
    const uint32_t list[] = {req[1], req[2], req[3], req[4],  req[5],       req[6],
                             req[7], req[8], req[9], req[10], poe::kListEnd};
    const int32_t rc = poe::mcu_raw_exchange(&reply, req[0], list);
    if (rc != 0) {
        poe::log_exchange_failure(POE_GATE_ERROR, "custom_poe_dbg_raw_set",
                                  "custom_poe_dbg_raw_set", reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    *respLen = POE_MCU_FRAME_LEN;
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        respData[i] = reply.data[i];
        POE_DBG(POE_GATE_DETAIL, "respData[%d] = %02x ", i, static_cast<unsigned>(reply.data[i]));
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE dbg raw Set. ret = %d\r\n", 0);
    return 0;
}

extern "C" int32_t custom_poe_systemReset_set(void)
{
    poe_mcu_frame_t reply = {};
    const int32_t rc =
        poe_mcu_req_send(&reply, poe::kCmdSystemReset, g_powerMgtSeqNum, g_poeSystemReset);
    if (rc != 0) {
        POE_DBG_FAILURE(POE_GATE_DETAIL, "PoE system reset Error\r\n");
        return rc;
    }
    const uint8_t ack = poe::byte_at(reply, 2);
    if (ack == poe::kAckAccepted) {
        POE_DBG(POE_GATE_DETAIL, "PoE system reset Success, response ack ok\r\n");
        return 0;
    }
    if (ack == poe::kAckRefused) {
        POE_DBG(POE_GATE_DETAIL, "PoE system reset Success, response neg ack\r\n");
        return POE_MAPPER_ERR_FAILED;
    }
    return 0;
}
