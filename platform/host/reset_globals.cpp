// poe::reset_globals: the module's globals back to their load-time values,
// for the tests and tools that run the core many times in one process.
#include "driver/globals.h"

namespace poe {
void reset_globals()
{
    poeDev_major = 0;
    g_poeDev = nullptr;
    g_poeOpsFun = poe_mapper_ops_t{};
    __atomic_store_n(&debugSeverity, kInitialSeverity, __ATOMIC_RELAXED);
    __atomic_store_n(&g_poeLogDebugOn, kInitialDumpOn, __ATOMIC_RELAXED);
    g_comm_mode = kInitialCommMode;
    g_devId = 0;
    g_powerMgtSeqNum = 0;
    g_productId = 0;
    g_maxPoePort = 0;
    g_mpss = kMpss;
    g_poeSystemReset = kSystemResetByte;
    g_mcuLineUnsettled = 0;
    g_mcuSeqNext = 0;
    g_poeSeqRotate = 0;
    g_preAllocDisableFlag = 0;
    g_powerUpStaggeredEnableFlag = 0;
    g_poeLedEnable = 0;
    g_linkState = kInitialLinkState;
}
} // namespace poe
