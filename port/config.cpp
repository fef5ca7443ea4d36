// The port configuration family: detection mode, priority, power limit
// mode, power limit and port reset, written to the MCU four ports per
// request through one batching routine and one worker routine.
#include "port/config.h"

#include "mcu/exchange.h"
#include "port/power_mode.h"
#include "poe/poe_ops.h"
#include "driver/core.h"

namespace poe {
namespace {

constexpr uint8_t kPortSettingsQuery = 0x26;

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

constexpr BatchRule kConfigBatch{code_as_given, true, log_config_entry};
constexpr BatchRule kConfigBatchUnchecked{code_as_given, false, log_config_entry};

constexpr ConfigWorker kDetectModeWorker{{0x10, "poe_sub_portDetectMode_set", PairReport::kNamed},
                                         nullptr};
constexpr ConfigWorker kPriorityWorker{{0x1A, "poe_sub_portPriority_set", PairReport::kNamed},
                                       nullptr};
constexpr ConfigWorker kLimitModeWorker{{0x15, "poe_sub_portLimitMode_set", PairReport::kNamed},
                                        nullptr};
constexpr ConfigWorker kPowerLimitWorker{{0x16, "poe_sub_portPowerLimit_set", PairReport::kNamed},
                                         convert_power_limits};
constexpr ConfigWorker kResetWorker{{0x03, "poe_sub_portReset_set", PairReport::kNamed}, nullptr};

// An exported setter: its worker, how its values are checked, and its two
// lines (the null-pointer line at gate 1, the result line at gate 3).
struct ConfigSetter {
    poe_config_worker_t worker;
    ValueCheck check;
    const char *null_line;
    const char *result_line; // one %d: the status
};

constexpr ConfigSetter kDetectModeSet{
    poe_sub_portDetectMode_set, ValueCheck::kByte,
    POE_LOG_TAG "Customized PoE port detect mode set, poeDectMode is NULL \r\n",
    POE_LOG_TAG "Customized PoE Detect Mode Set. ret = %d \r\n"};
constexpr ConfigSetter kPrioritySet{poe_sub_portPriority_set, ValueCheck::kByte,
                                    POE_LOG_TAG
                                    "Customized PoE port priority set, poePri is NULL \r\n",
                                    POE_LOG_TAG "Customized PoE Port Pri Set. ret = %d\r\n"};
constexpr ConfigSetter kLimitModeSet{
    poe_sub_portLimitMode_set, ValueCheck::kByte,
    POE_LOG_TAG "Customized PoE port limit mode set, portLimitMode is NULL \r\n",
    POE_LOG_TAG "Customized PoE Port Limit Mode Set. ret = %d\r\n"};
constexpr ConfigSetter kPowerLimitSet{
    poe_sub_portPowerLimit_set, ValueCheck::kInWorker,
    POE_LOG_TAG "Customized PoE port power limit set, portMaxPowerValue is NULL \r\n",
    POE_LOG_TAG "Customized PoE Port Power Limit Set. ret = %d\r\n"};

int32_t config_set(const ConfigSetter &setter, poe_portmask_t ports, const int32_t *values)
{
    if (values == nullptr) {
        poe_log_gated(POE_GATE_ERROR, "%s", setter.null_line);
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    const int32_t status = poe_portCommonConfig_if(ports, values, setter.worker, setter.check);
    poe_log_gated(POE_GATE_RESULT, setter.result_line, static_cast<int>(status));
    return status;
}

} // namespace

int32_t config_pairs(const ConfigWorker &worker, poe_portConfig_t *group)
{
    if (worker.prepare != nullptr) {
        const int32_t prepared = worker.prepare(group);
        if (prepared != 0) {
            return prepared;
        }
    }
    PairItems items;
    pair_items(group, &poe_portConfig_t::value, items);
    return send_pairs(worker.pairs, items);
}

int32_t convert_power_limits(poe_portConfig_t *group)
{
    for (int i = 0; i < kGroupEntries; ++i) {
        poe_portConfig_t &e = group[i];
        // The unit depends on the port's power-up mode, which only the MCU
        // knows. A filler's port ends the query's data at once and is never
        // named by the reply, so a filler stays a filler.
        poe_mcu_frame_t reply{};
        const int32_t rc = poe_mcu_req_send(&reply, kPortSettingsQuery, g_powerMgtSeqNum, e.port);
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
    const poe::BatchRule &rule =
        check == poe::ValueCheck::kByte ? poe::kConfigBatch : poe::kConfigBatchUnchecked;
    return poe::run_batch(ports, values, rule, worker).status;
}

int32_t poe_sub_portDetectMode_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kDetectModeWorker, group);
}

int32_t poe_sub_portPriority_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kPriorityWorker, group);
}

int32_t poe_sub_portLimitMode_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kLimitModeWorker, group);
}

int32_t poe_sub_portPowerLimit_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kPowerLimitWorker, group);
}

int32_t poe_sub_portReset_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kResetWorker, group);
}

extern "C" int32_t custom_poe_portDetectMode_set(poe_portmask_t ports, int32_t *poeDectMode)
{
    return poe::config_set(poe::kDetectModeSet, ports, poeDectMode);
}

extern "C" int32_t custom_poe_portPriority_set(poe_portmask_t ports, int32_t *poePri)
{
    return poe::config_set(poe::kPrioritySet, ports, poePri);
}

extern "C" int32_t custom_poe_portLimitMode_set(poe_portmask_t ports, int32_t *portLimitMode)
{
    return poe::config_set(poe::kLimitModeSet, ports, portLimitMode);
}

extern "C" int32_t custom_poe_portPowerLimit_set(poe_portmask_t ports, int32_t *portMaxPowerValue)
{
    return poe::config_set(poe::kPowerLimitSet, ports, portMaxPowerValue);
}

extern "C" int32_t custom_poe_portReset_set(poe_portmask_t ports)
{
    const int32_t status = poe_portCommonConfig_if(ports, poe::kResetTable, poe_sub_portReset_set);
    POE_DBG(POE_GATE_RESULT, "Customized PoE Port Reset Set. ret = %d\r\n",
            static_cast<int>(status));
    return status;
}
