// Extended power parameters: power pre-allocation and staggered power-up.
// The module keeps its own copy of both and always sends the two together,
// so setting one resends the other as last set here.
#include "driver/globals.h"
#include "driver/log.h"
#include "driver/scoped_lock.h"
#include "mcu/commands.h"
#include "mcu/exchange.h"
#include "poe/poe_ops.h"
#include "system/codes.h"
#include "driver/core.h"

namespace poe::sys {
namespace {

constexpr uint32_t kParamPreAlloc = 0;
constexpr uint32_t kParamStaggered = 1;
// The pre-allocation flag on the wire: 1 = disabled.
constexpr uint8_t kPreAllocDisabled = 1;

} // namespace
} // namespace poe::sys

using namespace poe::sys;

extern "C" int32_t custom_poe_extParamEnable_set(uint32_t poeExtParm, uint32_t poeExtParamEnable)
{
    poe_mcu_frame_t reply = {};
    int32_t rc = 0;
    {
        // Held from the flag update to the end of the exchange: the frame
        // that reaches the MCU last then carries the latest value of both
        // parameters, whatever other sets run at the same time. Its holder
        // may wait out a silent MCU, so a caller being killed gives up
        // waiting for it, with nothing changed or sent and no line.
        const poe::ScopedLock lock(POE_LOCK_EXT_PARAM, poe::LockWait::kKillable);
        if (!lock.held()) {
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        if (poeExtParm == kParamPreAlloc) {
            g_preAllocDisableFlag = poeExtParamEnable == 1 ? 0 : kPreAllocDisabled;
            POE_DBG(POE_GATE_DETAIL, "Customized Set Power Ext Param, PreAlloc \r\n");
        } else if (poeExtParm == kParamStaggered) {
            g_powerUpStaggeredEnableFlag = static_cast<uint8_t>(poeExtParamEnable & 0xFFu);
            POE_DBG(POE_GATE_DETAIL, "Customized Set Power Ext Param, PowerUp Staggered \r\n");
        }
        rc = poe_mcu_req_send(&reply, poe::kCmdExtParamSet, g_powerMgtSeqNum, g_preAllocDisableFlag,
                              g_powerUpStaggeredEnableFlag);
    }

    if (rc != 0) {
        POE_DBG_FAILURE(POE_GATE_ERROR, "Customized Set Power Ext Param Enable Error. ret = %d\r\n",
                        rc);
        return rc;
    }
    // Any acknowledgement but 0 is the MCU's refusal.
    if (poe::byte_at(reply, 2) != poe::kAckAccepted) {
        POE_DBG(POE_GATE_ERROR, "Customized Set Power Ext Param Enable Error. ret = %d\r\n",
                POE_MAPPER_ERR_FAILED);
        return POE_MAPPER_ERR_FAILED;
    }
    POE_DBG(POE_GATE_RESULT,
            "Customized Set Power Ext Param Enable Success. poeExtParm = %d, poeExtParamEnable = "
            "%d, ret = %d\r\n",
            static_cast<int>(poeExtParm), static_cast<int>(poeExtParamEnable), 0);
    return 0;
}

extern "C" int32_t custom_poe_extParamEnable_get(uint32_t poeExtParm, uint32_t *poeExtParamEnable)
{
    if (poe::refuse_null(
            poeExtParamEnable,
            POE_TAGGED("Customized PoE extParamEnable get, poeExtParamEnable is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    poe_mcu_frame_t reply = {};
    const int32_t rc = poe_mcu_req_send(&reply, poe::kCmdExtParamGet, g_powerMgtSeqNum);
    if (rc != 0) {
        POE_DBG_FAILURE(POE_GATE_ERROR, "Customized Get Power Ext Param Enable Error, ret = %d\r\n",
                        rc);
        return rc;
    }
    if (poeExtParm == kParamPreAlloc) {
        *poeExtParamEnable = poe::byte_at(reply, 3) == kPreAllocDisabled ? 0 : 1;
    } else if (poeExtParm == kParamStaggered) {
        *poeExtParamEnable = poe::byte_at(reply, 4);
    }
    POE_DBG(POE_GATE_RESULT,
            "Customized Get Power Ext Param Enable Success, poeExtParm = %d, "
            "*poeExtParamEnable = %d, ret = %d\r\n",
            static_cast<int>(poeExtParm), static_cast<int>(*poeExtParamEnable), 0);
    return 0;
}
