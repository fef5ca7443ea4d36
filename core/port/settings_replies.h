// The replies of the two per-port settings queries, read by the settings'
// own read-backs and by the read family's port-settings reading: the bytes
// and their codes in one place.
#pragma once

#include <stdint.h>

#include "mcu/exchange.h"
#include "port/power_mode.h"
#include "poe/poe_types.h"

namespace poe {

// Reply bytes of the port configuration query.
inline constexpr int kConfigEnable = 3;
inline constexpr int kConfigDetectMode = 5;
inline constexpr int kConfigDisconnectType = 7;
// Reply bytes of the port settings query.
inline constexpr int kSettingsPowerUpMode = 3;
inline constexpr int kSettingsLimitMode = 4;
inline constexpr int kSettingsPowerLimit = 5;
inline constexpr int kSettingsPriority = 6;

// The caller says 0 for DC and 1 for DC DELAYED; the MCU says 2 and 3.
inline constexpr int32_t kCallerDcDelayed = 1;
inline constexpr int32_t kMcuDisconnectDc = 2;
inline constexpr int32_t kMcuDisconnectDcDelayed = 3;

// The MCU's 3 reads back as DC DELAYED, anything else as DC.
inline int32_t disconnect_type_of(const poe_mcu_frame_t &config)
{
    return byte_at(config, kConfigDisconnectType) == kMcuDisconnectDcDelayed ? kCallerDcDelayed : 0;
}

// The setter sends a caller's mode 6 as 5 on the product that cannot run 5,
// so the MCU's 5 reads back as 6.
inline int32_t power_up_mode_of(const poe_mcu_frame_t &settings)
{
    const int32_t mode = byte_at(settings, kSettingsPowerUpMode);
    return mode == kPowerModeBtCompatibleLldpMax ? kPowerModeBtLast : mode;
}

// A BT power-up mode counts the limit in 400 mW, the others in 200: limit
// holds the steps, unit_of the reply whose power-up mode gives the unit.
inline int32_t power_limit_mw_of(const poe_mcu_frame_t &limit, const poe_mcu_frame_t &unit_of)
{
    return byte_at(limit, kSettingsPowerLimit) *
           power_limit_unit_mw(byte_at(unit_of, kSettingsPowerUpMode));
}

} // namespace poe
