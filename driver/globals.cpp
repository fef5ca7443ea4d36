// Definitions and load-time values of the module's globals.
#include "driver/globals.h"

#include "driver/core.h"

namespace {
// Holds the state the driver's operations share and puts it back to its load-time values on
// request. Each initial value is applied twice, in the definition and in reset_globals, so a new
// global needs both.
constexpr uint32_t kInitialSeverity = 2; // only errors are logged after load
constexpr uint8_t kInitialDumpOn = 1;
constexpr uint8_t kInitialCommMode = 1; // I2C until a UART product is brought up
constexpr uint8_t kMpss = 8;
constexpr uint8_t kSystemResetByte = 1;
} // namespace

extern "C" {
uint32_t poeDev_major = 0;
struct poe_plat_dev *g_poeDev = nullptr;
poe_mapper_ops_t g_poeOpsFun = {};
uint32_t debugSeverity = kInitialSeverity;
uint8_t g_poeLogDebugOn = kInitialDumpOn;
uint8_t g_comm_mode = kInitialCommMode;
uint32_t g_devId = 0;
uint8_t g_powerMgtSeqNum = 0;
uint32_t g_productId = 0;
// Until this is raised, custom_poe_legacyEnable_set logs mode 0 for port 0.
uint8_t g_maxPoePort = 0;
uint8_t g_mpss = kMpss;
uint8_t g_poeSystemReset = kSystemResetByte;
// Inverted: 0 means pre-allocation is enabled, so custom_poe_extParamEnable_set stores 0 for an
// argument of 1.
uint8_t g_preAllocDisableFlag = 0;
uint8_t g_powerUpStaggeredEnableFlag = 0;
uint8_t g_poeLedEnable = 0;
}

namespace poe {
void reset_globals()
{
    poeDev_major = 0;
    // Only drops the pointer; nothing is released here.
    g_poeDev = nullptr;
    g_poeOpsFun = poe_mapper_ops_t{};
    // Relaxed atomic stores keep a concurrent reader from seeing a torn value, but order nothing
    // else in this reset.
    __atomic_store_n(&debugSeverity, kInitialSeverity, __ATOMIC_RELAXED);
    __atomic_store_n(&g_poeLogDebugOn, kInitialDumpOn, __ATOMIC_RELAXED);
    g_comm_mode = kInitialCommMode;
    g_devId = 0;
    g_powerMgtSeqNum = 0;
    g_productId = 0;
    g_maxPoePort = 0;
    g_mpss = kMpss;
    g_poeSystemReset = kSystemResetByte;
    g_preAllocDisableFlag = 0;
    g_powerUpStaggeredEnableFlag = 0;
    g_poeLedEnable = 0;
}
} // namespace poe
