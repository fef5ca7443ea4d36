// The checks of a power value before it is sent, and their words: the
// command line (port power-limit, port mode, power set) and the settings
// file refuse the same values with the same text.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "parse.h"

namespace poectl::power {

// The controller keeps the budget and the guard band in 16-bit counts of
// 100 mW, and drops the rest.
inline constexpr uint32_t kBudgetStepMw = 100;
inline constexpr uint32_t kMaxBudgetMw = 65535u * kBudgetStepMw + kBudgetStepMw - 1;
// It keeps a port's power limit in one byte of steps: 400 mW in the BT
// power-up modes (4 to 6), 200 mW in the others, and drops the rest.
inline constexpr uint32_t kLimitStepMw = 200;
inline constexpr uint32_t kBtLimitStepMw = 400;
inline constexpr uint32_t kMaxLimitSteps = 255;
inline constexpr uint32_t kMaxPortLimitMw = kMaxLimitSteps * kBtLimitStepMw + kBtLimitStepMw - 1;
inline constexpr uint32_t kFirstBtMode = 4;
inline constexpr uint32_t kLastPowerUpMode = 6;

struct LimitRange {
    uint32_t step_mw;
    uint32_t max_mw; // the largest limit of whole steps
    bool bt;
};
LimitRange limit_range(uint32_t mode);

// "port 2", "ports 0,2-3".
std::string ports_words(const PortSet &ports);
// "power-up mode 4 (802.3bt)".
std::string mode_words(uint32_t mode);

// Why a limit of mw is above the range of ports in mode, or empty. The
// driver takes anything that is at most 255 steps once cut to the step.
std::string limit_above_range(const PortSet &ports, uint32_t mode, uint32_t mw);
// Why a limit of mw is not a whole number of the mode's steps (the
// controller would cut it to the step below: 30 would be 0 mW), naming the
// values that would be sent as asked, or empty. hint ends the text
// (", or add --round").
std::string limit_off_step(const PortSet &ports, uint32_t mode, uint32_t mw, std::string_view hint);
// The same for the budget or the guard band (what), in steps of 100 mW.
std::string budget_off_step(std::string_view what, uint32_t mw, std::string_view hint);
// Why a guard band leaves the ports no power, or empty.
std::string guard_above_budget(uint32_t budget_mw, uint32_t guard_mw);

} // namespace poectl::power
