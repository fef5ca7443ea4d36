// Read-back of the per-port settings: detection mode, priority, power limit
// mode, power limit and power-up mode, one port configuration or port
// settings query per selected port (two for the power limit), written into
// the caller's value table.
#include "port/settings_replies.h"
#include "port/walk.h"
#include "poe/poe_ops.h"

#include "driver/core.h"

namespace poe {
namespace {

// The power limit reads its two queries into two buffers; every other read
// uses the first.
constexpr uint8_t kReplyA = 0;
constexpr uint8_t kReplyB = 1;

template <int Byte> void decode_byte(const WalkReplies &replies, int32_t &entry)
{
    entry = byte_at(replies.frame[kReplyA], Byte);
}

// The setter sends a caller's mode 6 as 5 on the product that cannot run 5,
// so the MCU's 5 reads back as 6.
void decode_power_up_mode(const WalkReplies &replies, int32_t &entry)
{
    entry = power_up_mode_of(replies.frame[kReplyA]);
}

// The limit is read from the first reply and its unit from the power-up
// mode of the second: a BT mode counts the limit in 400 mW, others in 200.
void decode_power_limit(const WalkReplies &replies, int32_t &entry)
{
    entry = power_limit_mw_of(replies.frame[kReplyA], replies.frame[kReplyB]);
}

// One query whose reply gives the entry; failures end the walk.
constexpr PortQuery<int32_t> value_query(uint8_t command, const char *dump,
                                         void (*decode)(const WalkReplies &, int32_t &),
                                         const char *value_line)
{
    return PortQuery<int32_t>{.command = command,
                              .item = kNoItem,
                              .buffer = kReplyA,
                              .dump = dump,
                              .on_exchange_failure = OnFailure::kStop,
                              .on_other_port = OnFailure::kStop,
                              .decode = decode,
                              .value = {value_line, POE_GATE_DETAIL, report_table_value}};
}

constexpr PortQuery<int32_t> kDetectModeQueries[] = {
    value_query(kCmdPortConfig, "custom_poe_portDetectMode_get", decode_byte<kConfigDetectMode>,
                POE_TAGGED("portId %d detection mode is %d\r\n")),
};

constexpr PortQuery<int32_t> kPriorityQueries[] = {
    value_query(kCmdPortSettings, "custom_poe_portPriority_get", decode_byte<kSettingsPriority>,
                POE_TAGGED("custom_poe_portPriority_get portId %d pri is %d\r\n")),
};

constexpr PortQuery<int32_t> kLimitModeQueries[] = {
    value_query(kCmdPortSettings, "custom_poe_portLimitMode_get", decode_byte<kSettingsLimitMode>,
                POE_TAGGED("custom_poe_portLimitMode_get portId %d limit mode is %d\r\n")),
};

// The second query, identical to the first, gives the unit. When it fails
// or names another port the entry keeps what it held and the walk goes on,
// but the read reports the first such failure.
constexpr PortQuery<int32_t> kPowerLimitQueries[] = {
    {.command = kCmdPortSettings,
     .item = kNoItem,
     .buffer = kReplyA,
     .dump = "custom_poe_portPowerLimit_get",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = nullptr},
    {.command = kCmdPortSettings,
     .item = kNoItem,
     .buffer = kReplyB,
     .dump = "custom_poe_portPowerLimit_get",
     .on_exchange_failure = OnFailure::kNote,
     .on_other_port = OnFailure::kNote,
     .decode = decode_power_limit,
     .value = {POE_TAGGED("custom_poe_portPowerLimit_get portId %d power limit is %d\r\n"),
               POE_GATE_DETAIL, report_table_value}},
};

constexpr PortQuery<int32_t> kPowerModeQueries[] = {
    value_query(kCmdPortSettings, "custom_poe_portPowerMode_get", decode_power_up_mode,
                POE_TAGGED("custom_poe_portPowerMode_get portId %d power up mode is %d\r\n")),
};

constexpr PortWalk<int32_t> kDetectModeWalk = {
    .name = "custom_poe_portDetectMode_get",
    .null_line = POE_TAGGED("Customized PoE port detect mode get, poeDectMode is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_DETAIL,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = POE_TAGGED("Customized PoE Detect Mode Get. ret = %d \r\n"),
    .queries = kDetectModeQueries,
    .query_count = count_of(kDetectModeQueries),
};
static_assert(walk_well_formed(kDetectModeWalk));

constexpr PortWalk<int32_t> kPriorityWalk = {
    .name = "custom_poe_portPriority_get",
    .null_line = POE_TAGGED("Customized PoE port priority get, poePri is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_DETAIL,
    .other_port_gate = POE_GATE_DETAIL,
    .result_line = POE_TAGGED("Customized PoE Port Pri Get. ret = %d\r\n"),
    .queries = kPriorityQueries,
    .query_count = count_of(kPriorityQueries),
};
static_assert(walk_well_formed(kPriorityWalk));

constexpr PortWalk<int32_t> kLimitModeWalk = {
    .name = "custom_poe_portLimitMode_get",
    .null_line = POE_TAGGED("Customized PoE port limit mode get, portLimitMode is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_DETAIL,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = POE_TAGGED("Customized PoE Port Limit Mode Get. ret = %d\r\n"),
    .queries = kLimitModeQueries,
    .query_count = count_of(kLimitModeQueries),
};
static_assert(walk_well_formed(kLimitModeWalk));

constexpr PortWalk<int32_t> kPowerLimitWalk = {
    .name = "custom_poe_portPowerLimit_get",
    .null_line = POE_TAGGED("Customized PoE port power limit get, portMaxPowerValue is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = nullptr,
    .queries = kPowerLimitQueries,
    .query_count = count_of(kPowerLimitQueries),
};
static_assert(walk_well_formed(kPowerLimitWalk));

constexpr PortWalk<int32_t> kPowerModeWalk = {
    .name = "custom_poe_portPowerMode_get",
    .null_line = POE_TAGGED("Customized PoE port power mode get, poePowerMode is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = POE_TAGGED("Customized PoE Port Up Mode Get. ret = %d\r\n"),
    .queries = kPowerModeQueries,
    .query_count = count_of(kPowerModeQueries),
};
static_assert(walk_well_formed(kPowerModeWalk));

} // namespace
} // namespace poe

extern "C" int32_t custom_poe_portDetectMode_get(poe_portmask_t ports, int32_t *poeDectMode)
{
    return poe::run_port_walk(poe::kDetectModeWalk, ports, poeDectMode);
}

extern "C" int32_t custom_poe_portPriority_get(poe_portmask_t ports, int32_t *poePri)
{
    return poe::run_port_walk(poe::kPriorityWalk, ports, poePri);
}

extern "C" int32_t custom_poe_portLimitMode_get(poe_portmask_t ports, int32_t *portLimitMode)
{
    return poe::run_port_walk(poe::kLimitModeWalk, ports, portLimitMode);
}

extern "C" int32_t custom_poe_portPowerLimit_get(poe_portmask_t ports, int32_t *portMaxPowerValue)
{
    return poe::run_port_walk(poe::kPowerLimitWalk, ports, portMaxPowerValue);
}

extern "C" int32_t custom_poe_portPowerMode_get(poe_portmask_t ports, int32_t *poePowerMode)
{
    return poe::run_port_walk(poe::kPowerModeWalk, ports, poePowerMode);
}
