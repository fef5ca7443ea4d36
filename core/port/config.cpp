// The port configuration family: detection mode, priority, power limit
// mode, power limit and port reset, written to the MCU four ports per
// request through one batching routine and one worker routine.
#include "port/config.h"

#include "mcu/exchange.h"
#include "mcu/killed.h"
#include "port/power_mode.h"
#include "poe/poe_ops.h"
#include "driver/core.h"

namespace poe {
namespace {

// Reset takes no table from its caller: every port carries the code 1. Only
// the entries of selected ports are read, so one constant table serves.
struct ResetTable {
    int32_t codes[POE_PORT_TABLE_SIZE];
    constexpr ResetTable() : codes{}
    {
        for (int32_t &c : codes) {
            c = 1;
        }
    }
};
constexpr ResetTable kResetCodes;
constexpr const int32_t *kResetTable = kResetCodes.codes;

void log_config_entry(int n, uint32_t port, int32_t value)
{
    POE_DBG(POE_GATE_DETAIL, "portConfig[%d].port = %d, value = %d\r\n", n, static_cast<int>(port),
            static_cast<int>(value));
}

constexpr BatchRule kConfigBatch{code_as_given, fits_byte, log_config_entry};
constexpr BatchRule kConfigBatchMilliwatts{code_as_given, non_negative, log_config_entry};

const BatchRule &batch_rule(ValueCheck check)
{
    return check == ValueCheck::kByte ? kConfigBatch : kConfigBatchMilliwatts;
}

constexpr ConfigRow kDetectModeRow{
    poe_sub_portDetectMode_set,
    {kCmdPortDetectModeSet, "poe_sub_portDetectMode_set", PairReport::kNamed},
    nullptr,
    ValueCheck::kByte,
    POE_TAGGED("Customized PoE port detect mode set, poeDectMode is NULL \r\n"),
    POE_TAGGED("Customized PoE Detect Mode Set. ret = %d \r\n")};
constexpr ConfigRow kPriorityRow{
    poe_sub_portPriority_set,
    {kCmdPortPrioritySet, "poe_sub_portPriority_set", PairReport::kNamed},
    nullptr,
    ValueCheck::kByte,
    POE_TAGGED("Customized PoE port priority set, poePri is NULL \r\n"),
    POE_TAGGED("Customized PoE Port Pri Set. ret = %d\r\n")};
constexpr ConfigRow kLimitModeRow{
    poe_sub_portLimitMode_set,
    {kCmdPortLimitModeSet, "poe_sub_portLimitMode_set", PairReport::kNamed},
    nullptr,
    ValueCheck::kByte,
    POE_TAGGED("Customized PoE port limit mode set, portLimitMode is NULL \r\n"),
    POE_TAGGED("Customized PoE Port Limit Mode Set. ret = %d\r\n")};
// The limit's values are milliwatts until its step converts them.
constexpr ConfigRow kPowerLimitRow{
    poe_sub_portPowerLimit_set,
    {kCmdPortPowerLimitSet, "poe_sub_portPowerLimit_set", PairReport::kNamed},
    convert_power_limits,
    ValueCheck::kMilliwatts,
    POE_TAGGED("Customized PoE port power limit set, portMaxPowerValue is NULL \r\n"),
    POE_TAGGED("Customized PoE Port Power Limit Set. ret = %d\r\n")};
constexpr ConfigRow kResetRow{poe_sub_portReset_set,
                              {kCmdPortResetSet, "poe_sub_portReset_set", PairReport::kNamed},
                              nullptr,
                              ValueCheck::kByte,
                              nullptr,
                              POE_TAGGED("Customized PoE Port Reset Set. ret = %d\r\n")};

} // namespace

int32_t config_pairs(const ConfigRow &row, poe_portConfig_t *group)
{
    if (row.prepare != nullptr) {
        const int32_t prepared = row.prepare(group);
        if (prepared != 0) {
            return prepared;
        }
    }
    PairItems items;
    pair_items(group, &poe_portConfig_t::value, items);
    return send_pairs(row.pairs, items);
}

int32_t config_set(const ConfigRow &row, poe_portmask_t ports, const int32_t *values)
{
    if (refuse_null(values, row.null_line)) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    const int32_t status = poe_portCommonConfig_if(ports, values, row.worker, row.check);
    poe_log_gated(POE_GATE_RESULT, row.result_line, static_cast<int>(status));
    return status;
}

int32_t convert_power_limits(poe_portConfig_t *group)
{
    for (int i = 0; i < kGroupEntries; ++i) {
        poe_portConfig_t &e = group[i];
        // The unit depends on the port's power-up mode, which only the MCU
        // knows. A filler's port ends the query's data at once and is never
        // named by the reply, so a filler stays a filler.
        poe_mcu_frame_t reply{};
        const int32_t rc = poe_mcu_req_send(&reply, kCmdPortSettings, g_powerMgtSeqNum, e.port);
        if (rc != 0 && caller_killed()) {
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        if (rc == 0 && byte_at(reply, 2) == e.port) {
            e.value /= power_limit_unit_mw(byte_at(reply, 3));
        }
    }
    POE_DBG(POE_GATE_DETAIL,
            "poe_sub_portPowerLimit_set portConfig[0].value = %d,portConfig[1].value = %d, "
            "portConfig[2].value = %d, portConfig[3].value = %d\r\n",
            static_cast<int>(group[0].value), static_cast<int>(group[1].value),
            static_cast<int>(group[2].value), static_cast<int>(group[3].value));
    // A value left in milliwatts (its query failed) or beyond one byte
    // would cut the request short: the group is not sent.
    for (int i = 0; i < kGroupEntries; ++i) {
        if (!is_filler(group[i].port) && !fits_byte(group[i].value)) {
            log_value_out_of_range(group[i].port, group[i].value);
            return POE_MAPPER_ERR_FAILED;
        }
    }
    return 0;
}

} // namespace poe

int32_t poe_portCommonConfig_if(poe_portmask_t ports, const int32_t *values,
                                poe_config_worker_t worker, poe::ValueCheck check)
{
    return poe::run_batch(ports, values, poe::batch_rule(check), worker).status;
}

int32_t poe_sub_portDetectMode_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kDetectModeRow, group);
}

int32_t poe_sub_portPriority_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kPriorityRow, group);
}

int32_t poe_sub_portLimitMode_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kLimitModeRow, group);
}

int32_t poe_sub_portPowerLimit_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kPowerLimitRow, group);
}

int32_t poe_sub_portReset_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kResetRow, group);
}

int32_t poe::set_detect_modes(poe_portmask_t ports, const int32_t *modes)
{
    return config_set(kDetectModeRow, ports, modes);
}

extern "C" int32_t custom_poe_portDetectMode_set(poe_portmask_t ports, int32_t *poeDectMode)
{
    return poe::set_detect_modes(ports, poeDectMode);
}

extern "C" int32_t custom_poe_portPriority_set(poe_portmask_t ports, int32_t *poePri)
{
    return poe::config_set(poe::kPriorityRow, ports, poePri);
}

extern "C" int32_t custom_poe_portLimitMode_set(poe_portmask_t ports, int32_t *portLimitMode)
{
    return poe::config_set(poe::kLimitModeRow, ports, portLimitMode);
}

extern "C" int32_t custom_poe_portPowerLimit_set(poe_portmask_t ports, int32_t *portMaxPowerValue)
{
    return poe::config_set(poe::kPowerLimitRow, ports, portMaxPowerValue);
}

extern "C" int32_t custom_poe_portReset_set(poe_portmask_t ports)
{
    return poe::config_set(poe::kResetRow, ports, poe::kResetTable);
}
