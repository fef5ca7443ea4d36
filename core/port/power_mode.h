// Power-up mode codes of the MCU and the unit of a port's power limit that
// each implies. Shared by the port setters and the port read-back, so the
// two agree on the unit.
#pragma once

#include <stdint.h>

namespace poe {

// Modes 0 to 3 power by 802.3af/at, modes 4 to 6 by 802.3bt.
inline constexpr int32_t kPowerModeBt = 4;
// The BT mode that some products cannot run: compatible, LLDP maximum.
inline constexpr int32_t kPowerModeBtCompatibleLldpMax = 5;
inline constexpr int32_t kPowerModeBtLast = 6;

// The MCU counts a port's power limit in 200 mW steps, or in 400 mW steps
// while the port runs a BT mode: one byte then still reaches 102 W.
inline constexpr int32_t kPowerLimitUnitMw = 200;
inline constexpr int32_t kPowerLimitBtUnitMw = 400;

constexpr bool is_bt_power_mode(uint32_t mcu_mode)
{
    return mcu_mode >= static_cast<uint32_t>(kPowerModeBt) &&
           mcu_mode <= static_cast<uint32_t>(kPowerModeBtLast);
}

// Milliwatts per step of the power limit of a port in MCU mode mcu_mode.
constexpr int32_t power_limit_unit_mw(uint32_t mcu_mode)
{
    return is_bt_power_mode(mcu_mode) ? kPowerLimitBtUnitMw : kPowerLimitUnitMw;
}

static_assert(power_limit_unit_mw(3) == 200 && power_limit_unit_mw(4) == 400 &&
                  power_limit_unit_mw(6) == 400 && power_limit_unit_mw(7) == 200,
              "only the BT modes count in 400 mW");

} // namespace poe
