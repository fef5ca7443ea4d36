// The read family's port-settings reading: every setting of a port from one
// port configuration query and one port settings query, where the settings'
// own read-backs make one walk per setting (two queries for the power
// limit). It writes no value or result line: the readings go back in the
// caller's block; only a failed exchange or a reply naming another port is
// logged, as by every walk.
#include "port/readings.h"
#include "port/settings_replies.h"
#include "port/walk.h"

#include "driver/core.h"

namespace poe {
namespace {

constexpr uint8_t kConfigReply = 0;
constexpr uint8_t kSettingsReply = 1;

void decode_config(const WalkReplies &replies, poe_portSettings_t &entry)
{
    const poe_mcu_frame_t &config = replies.frame[kConfigReply];
    entry.enable = byte_at(config, kConfigEnable);
    entry.detectMode = byte_at(config, kConfigDetectMode);
    entry.disconnectType = static_cast<uint32_t>(disconnect_type_of(config));
}

// The power limit's unit is the power-up mode of the same reply: both come
// from one exchange, so they cannot disagree.
void decode_settings(const WalkReplies &replies, poe_portSettings_t &entry)
{
    const poe_mcu_frame_t &settings = replies.frame[kSettingsReply];
    entry.priority = byte_at(settings, kSettingsPriority);
    entry.limitMode = byte_at(settings, kSettingsLimitMode);
    entry.powerLimit = static_cast<uint32_t>(power_limit_mw_of(settings, settings));
    entry.powerUpMode = static_cast<uint32_t>(power_up_mode_of(settings));
}

// Each query starts from a cleared buffer, so that a failed exchange's dump
// shows what this port's query received.
constexpr PortQuery<poe_portSettings_t> kSettingsQueries[] = {
    {.command = kCmdPortConfig,
     .item = kNoItem,
     .buffer = kConfigReply,
     .dump = "poe_read_portSettings",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_config,
     .clears_reply = true},
    {.command = kCmdPortSettings,
     .item = kNoItem,
     .buffer = kSettingsReply,
     .dump = "poe_read_portSettings",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_settings,
     .clears_reply = true},
};

constexpr PortWalk<poe_portSettings_t> kSettingsWalk = {
    .name = "poe_read_portSettings",
    .null_line = nullptr,
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = nullptr,
    .queries = kSettingsQueries,
    .query_count = count_of(kSettingsQueries),
};
static_assert(walk_well_formed(kSettingsWalk));

} // namespace

int32_t read_port_settings(poe_portmask_t ports, poe_portSettings_t *records, uint64_t *filled)
{
    return run_port_walk(kSettingsWalk, ports, records, filled);
}

} // namespace poe
