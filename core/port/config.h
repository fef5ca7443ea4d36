// The port configuration setters: the batching routine, the workers of the
// per-port settings, and the row that drives each worker.
#pragma once

#include <stdint.h>

#include "port/batch.h"
#include "port/pairs.h"

// A worker sends one group of four entries (fillers past the end) and
// returns its status; it may rewrite the group's entries.
using poe_config_worker_t = int32_t (*)(poe_portConfig_t *group);

namespace poe {

enum class ValueCheck : uint8_t {
    kByte, // every selected port's value must fit one byte
    // Powers in mW: none may be negative; the worker converts them and
    // checks the converted values against one byte itself.
    kMilliwatts,
};

// One setter of the family: its named worker, the request that worker
// sends, a step that some setters take before a group is sent (a non-zero
// status ends the group unsent), how its values are checked, and its two
// lines.
struct ConfigRow {
    poe_config_worker_t worker;
    PairCommand pairs;
    int32_t (*prepare)(poe_portConfig_t *group); // null: none
    ValueCheck check;
    const char *null_line;   // gate 1; null: the setter takes no table
    const char *result_line; // gate 3, one %d: the status
};

// The one worker routine: prepare, then send the group's pairs.
[[nodiscard]] int32_t config_pairs(const ConfigRow &row, poe_portConfig_t *group);

// The one setter routine: refuses a null table, hands the selected ports
// and the row's worker to poe_portCommonConfig_if and logs the result line.
[[nodiscard]] int32_t config_set(const ConfigRow &row, poe_portmask_t ports, const int32_t *values);

// The power limit's step: asks the MCU for each entry's power-up mode and
// converts milliwatts to the unit that mode implies; a group holding a
// value that does not fit a byte is refused with 1024.
[[nodiscard]] int32_t convert_power_limits(poe_portConfig_t *group);

// The detection mode setter behind custom_poe_portDetectMode_set, for a
// caller whose table is constant.
[[nodiscard]] int32_t set_detect_modes(poe_portmask_t ports, const int32_t *modes);

} // namespace poe

// Gathers the selected ports, tests each against the port count (and, by
// check, its value against one byte) before anything is sent, and calls the
// worker once per group of four. Returns 0 when no port is selected, 1024
// when a test fails, else the first failing group's status (0 when every
// group succeeded).
[[nodiscard]] int32_t poe_portCommonConfig_if(poe_portmask_t ports, const int32_t *values,
                                              poe_config_worker_t worker,
                                              poe::ValueCheck check = poe::ValueCheck::kByte);

[[nodiscard]] int32_t poe_sub_portDetectMode_set(poe_portConfig_t *group);
[[nodiscard]] int32_t poe_sub_portPriority_set(poe_portConfig_t *group);
[[nodiscard]] int32_t poe_sub_portLimitMode_set(poe_portConfig_t *group);
[[nodiscard]] int32_t poe_sub_portPowerLimit_set(poe_portConfig_t *group);
[[nodiscard]] int32_t poe_sub_portReset_set(poe_portConfig_t *group);
[[nodiscard]] int32_t poe_portPowerUpMode_set(poe_portConfig_t *group);

[[nodiscard]] int32_t poe_sub_portEnable_set(poe_portEnable_t *group);
[[nodiscard]] int32_t poe_sub_portDisconnectType_set(poe_portDisconnectType_t *group);
