// Definitions of the module's globals, at their load-time values.
#include "driver/globals.h"

#include "driver/core.h"

extern "C" {
uint32_t poeDev_major = 0;
// Null whenever no device is held: module exit and a failed add both reset it after freeing.
struct poe_plat_dev *g_poeDev = nullptr;
// Every slot starts null, so until command 1 fills the table a table command runs nothing and its
// block goes back unchanged.
poe_mapper_ops_t g_poeOpsFun = {};
uint32_t debugSeverity = poe::kInitialSeverity;
uint8_t g_poeLogDebugOn = poe::kInitialDumpOn;
uint8_t g_comm_mode = poe::kInitialCommMode;
uint32_t g_devId = 0;
uint8_t g_powerMgtSeqNum = 0;
uint32_t g_productId = 0;
uint8_t g_maxPoePort = 0;
uint8_t g_mpss = poe::kMpss;
uint8_t g_poeSystemReset = poe::kSystemResetByte;
uint8_t g_mcuLineUnsettled = 0;
uint8_t g_mcuSeqNext = 0;
uint8_t g_poeSeqRotate = 0;
uint8_t g_preAllocDisableFlag = 0;
uint8_t g_powerUpStaggeredEnableFlag = 0;
uint8_t g_poeLedEnable = 0;
}

namespace poe {
// Must agree with g_productId, g_devId, g_maxPoePort and g_comm_mode above, which it mirrors.
LinkState g_linkState = kInitialLinkState;
} // namespace poe
