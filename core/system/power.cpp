// Power budget and guard band, allocated power and the power-management
// mode of the controller. Power is in mW here and in counts of 100 mW on the
// wire.
#include "driver/globals.h"
#include "driver/log.h"
#include "mcu/commands.h"
#include "mcu/exchange.h"
#include "mcu/killed.h"
#include "poe/poe_ops.h"
#include "system/codes.h"
#include "system/power_read.h"
#include "driver/core.h"

namespace poe::sys {
namespace {

uint32_t high_byte(uint32_t count)
{
    return (count >> 8) & 0xFFu;
}
uint32_t low_byte(uint32_t count)
{
    return count & 0xFFu;
}

// Sends the budget and guard band, both counts that fit 16 bits.
[[nodiscard]] int32_t write_budget(uint32_t budget, uint32_t guard)
{
    poe_mcu_frame_t reply = {};
    const int32_t rc =
        poe_mcu_req_send(&reply, poe::kCmdBudgetSet, g_powerMgtSeqNum, g_mpss, high_byte(budget),
                         low_byte(budget), high_byte(guard), low_byte(guard));
    if (rc != 0) {
        POE_DBG_FAILURE(POE_GATE_DETAIL, "Customized PoE Power Set Error\r\n");
        return rc;
    }
    // A reply naming another power source did not take this budget: the
    // controller runs without the one asked for, which is a failure.
    if (byte_at(reply, 2) != g_mpss) {
        POE_DBG_FAILURE(POE_GATE_DETAIL, "Customized PoE Power Set Error\r\n");
        return POE_MAPPER_ERR_FAILED;
    }
    const uint8_t ack = byte_at(reply, 3);
    if (ack == poe::kAckAccepted) {
        POE_DBG(POE_GATE_DETAIL, "Customized PoE Power Set Success, response ack ok\r\n");
    } else if (ack == poe::kAckRefused) {
        POE_DBG(POE_GATE_DETAIL, "Customized PoE Power Set Success, response neg ack\r\n");
        return POE_MAPPER_ERR_FAILED;
    }
    return 0;
}

} // namespace
} // namespace poe::sys

using namespace poe::sys;

extern "C" int32_t custom_poe_power_set(uint32_t power, uint32_t guardBand)
{
    const uint32_t budget = power / kPowerUnitMw;
    const uint32_t guard = guardBand / kPowerUnitMw;
    // A count beyond 16 bits would wrap on the wire and program another
    // budget (6,600,000 mW would become 46.4 W): refuse it unsent.
    const int32_t result = (budget > kMaxPowerCount || guard > kMaxPowerCount)
                               ? POE_MAPPER_ERR_FAILED
                               : write_budget(budget, guard);
    POE_DBG(POE_GATE_RESULT, "Customized poe power set. budget = %d, guardBand = %d, ret = %d\r\n",
            static_cast<int>(budget), static_cast<int>(guard), result);
    return result;
}

int32_t poe::read_controller_power(poe_power_t *poePower, PowerExtras *extras)
{
    PowerExtras seen = {};
    if (poe::refuse_null(poePower, POE_TAGGED("Customized PoE power get, poePower is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    poe_mcu_frame_t reply = {};
    const int32_t budget_rc = poe_mcu_req_send(&reply, poe::kCmdBudgetOrModeGet, g_mpss);
    if (budget_rc == 0) {
        poePower->power = poe::be16(reply, 3) * kPowerUnitMw;
        seen.budget_read = true;
        seen.guard_band_mw = poe::be16(reply, 5) * kPowerUnitMw;
        POE_DBG(POE_GATE_RESULT, "poePower->power = %d, guardband = %d\r\n",
                static_cast<int>(poePower->power), static_cast<int>(seen.guard_band_mw));
    } else {
        POE_DBG_FAILURE(POE_GATE_ERROR,
                        "Customized get power buget Error, ret = %d, responseDataStr[1] = %d\r\n",
                        budget_rc, static_cast<int>(poe::byte_at(reply, 1)));
        // A caller being killed gets no second read.
        if (poe::caller_killed()) {
            POE_DBG(POE_GATE_RESULT, "Customized poe power get. ret = %d\r\n",
                    POE_MAPPER_ERR_MCU_RESPONSE);
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
    }

    reply = poe_mcu_frame_t{};
    const int32_t allocated_rc = poe_mcu_req_send(&reply, poe::kCmdAllocatedGet, g_powerMgtSeqNum);
    if (allocated_rc != 0) {
        POE_DBG_FAILURE(POE_GATE_DETAIL, "POE_MAPPER_ERROR get allocated power Error\r\n");
    } else {
        poePower->allocated = poe::be16(reply, 2) * kPowerUnitMw;
        seen.allocated_read = true;
        seen.available_mw = poe::be16(reply, 4) * kPowerUnitMw;
        POE_DBG(POE_GATE_RESULT, "poePower->allocated = %d, poe available power = %d\r\n",
                static_cast<int>(poePower->allocated), static_cast<int>(seen.available_mw));
        poePower->consumed = poePower->allocated;
        POE_DBG(POE_GATE_RESULT, "poePower->consumed = %d\r\n",
                static_cast<int>(poePower->consumed));
    }
    // A failed budget read is not hidden by a good allocated-power read:
    // the first failure is the result.
    const int32_t result = budget_rc != 0 ? budget_rc : allocated_rc;
    POE_DBG(POE_GATE_RESULT, "Customized poe power get. ret = %d\r\n", result);
    if (extras != nullptr) {
        *extras = seen;
    }
    return result;
}

extern "C" int32_t custom_poe_power_get(poe_power_t *poePower)
{
    return poe::read_controller_power(poePower, nullptr);
}

extern "C" int32_t custom_poe_limitMode_set(uint32_t poePM)
{
    // The mode is one byte on the wire; a wider value would end the byte
    // list and send 0xFF as the mode.
    if (poePM > 0xFFu) {
        POE_DBG(POE_GATE_RESULT, "Customized PoE Limit Mode Set, poePM = %d, ret = %d\r\n",
                static_cast<int>(poePM), POE_MAPPER_ERR_FAILED);
        return POE_MAPPER_ERR_FAILED;
    }
    poe_mcu_frame_t reply = {};
    const int32_t rc = poe_mcu_req_send(&reply, poe::kCmdModeSet, g_powerMgtSeqNum, poePM);
    if (rc != 0) {
        POE_DBG_FAILURE(POE_GATE_ERROR,
                        "Customized PoE Limit Mode Set. rcv response cmd from mcu fail\r\n");
        poe::log_failure_dump("custom_poe_limitMode_set", reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    const uint8_t ack = poe::byte_at(reply, 2);
    if (ack == poe::kAckAccepted) {
        POE_DBG(POE_GATE_DETAIL, "Customized PoE Limit Mode Set success \r\n");
    } else if (ack == poe::kAckRefused) {
        POE_DBG(POE_GATE_ERROR, "Customized PoE Limit Mode Set Mcu Rsp fail \r\n");
        return POE_MAPPER_ERR_FAILED;
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE Limit Mode Set, poePM = %d, ret = %d\r\n",
            static_cast<int>(poePM), 0);
    return 0;
}

extern "C" int32_t custom_poe_limitMode_get(uint32_t *poePM)
{
    if (poe::refuse_null(poePM, POE_TAGGED("Customized PoE Limit Mode, poePM is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    poe_mcu_frame_t reply = {};
    const int32_t rc = poe_mcu_req_send(&reply, poe::kCmdBudgetOrModeGet, g_powerMgtSeqNum);
    if (rc != 0) {
        poe::log_send_failure(POE_GATE_ERROR, "custom_poe_limitMode_get", rc);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    // The controller reports mode 1 or 2. Anything else is not taken, and
    // the caller learns it: a caller that presets its variable (the control
    // device zeroes it) would otherwise read the preset as the mode.
    const uint8_t mode = poe::byte_at(reply, 2);
    int32_t result = POE_MAPPER_ERR_FAILED;
    if (mode == 1 || mode == 2) {
        *poePM = mode;
        result = 0;
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE Limit Mode Get. *poePM = %d, ret = %d\r\n",
            static_cast<int>(*poePM), result);
    return result;
}
