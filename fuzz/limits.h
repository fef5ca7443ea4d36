// The most exchanges each operation of the table makes on a 48-port
// product whatever its arguments: the fuzzers hold every call to this many
// exchanges of at most 16 tries each.
#pragma once

#include <stdint.h>

#include "poe/poe_ops.h"

namespace poe::fuzz {

inline constexpr int kTries = 16;

inline constexpr int kMaxExchanges[POE_MAPPER_OPS_SLOTS] = {
    0,   // 0 smi_init
    1,   // 1 init
    1,   // 2 limitMode_set
    1,   // 3 limitMode_get
    12,  // 4 legacyEnable_set: 48 ports, four per request
    48,  // 5 legacyEnable_get: one query per port
    1,   // 6 extParamEnable_set
    1,   // 7 extParamEnable_get
    2,   // 8 power_get: budget, then allocated power
    1,   // 9 power_set
    1,   // 10 status_get
    0,   // 11 ledModeSet: SDK calls only
    12,  // 12 portEnable_set
    48,  // 13 portEnable_get
    12,  // 14 portDetectMode_set
    48,  // 15 portDetectMode_get
    12,  // 16 portPriority_set
    48,  // 17 portPriority_get
    12,  // 18 portLimitMode_set
    48,  // 19 portLimitMode_get
    60,  // 20 portPowerLimit_set: four unit queries and one write per group
    96,  // 21 portPowerLimit_get: two queries per port
    60,  // 22 portPowerMode_set: up to four pair mappings and one write per group
    48,  // 23 portPowerMode_get
    144, // 24 portL2Data_get: three queries per port
    12,  // 25 portReset_set
    48,  // 26 portPower_get
    96,  // 27 portStatus_get: status and measurement per port
    12,  // 28 portStatusState_get: every group of four
    48,  // 29 portStats_get
    2,   // 30 portLedEnable_set: read, then write
    12,  // 31 portDisconnectType_set
    48,  // 32 portDisconnectType_get
    2,   // 33 kelo_systemLedAction_set
    2,   // 34 kelo_portLedMode_set
    0,   // 35 no operation
    1,   // 36 dbg_raw_set
};

// The table slot of control-device command nr, -1 for the direct ones.
inline int slot_of_command(uint32_t nr)
{
    constexpr int8_t kSlots[40] = {-1, -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                   12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26,
                                   27, 28, 29, 30, 33, 34, 24, -1, -1, 36, 31, 32};
    return nr < 40 ? kSlots[nr] : -1;
}

} // namespace poe::fuzz
