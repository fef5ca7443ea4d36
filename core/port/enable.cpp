// Switching ports on and off and choosing their disconnect type: two
// setters batched four ports per request like the port configuration
// family, and their read-back through the port configuration query, walked
// like every other per-port read.
#include "mcu/exchange.h"
#include "port/config.h"
#include "port/readings.h"
#include "port/settings_replies.h"
#include "port/walk.h"
#include "poe/poe_ops.h"
#include "driver/core.h"

namespace poe {
namespace {

int32_t disconnect_code_of(int32_t value)
{
    return value == kCallerDcDelayed ? kMcuDisconnectDcDelayed : kMcuDisconnectDc;
}

void log_enable_entry(int n, uint32_t port, int32_t code)
{
    POE_DBG(POE_GATE_DETAIL, "portEnableArray[%d].port = %d, enableFlag = %d\r\n", n,
            static_cast<int>(port), static_cast<int>(code));
}

void log_disconnect_entry(int n, uint32_t port, int32_t code)
{
    POE_DBG(POE_GATE_DETAIL, "portDisconnectTypeArray[%d].port = %d, disconnectType = %d\r\n", n,
            static_cast<int>(port), static_cast<int>(code));
}

// Any enable code below 256 passes through; the MCU decides what it means.
constexpr BatchRule kEnableBatch{code_as_given, fits_byte, log_enable_entry};
constexpr BatchRule kDisconnectBatch{disconnect_code_of, fits_byte, log_disconnect_entry};

constexpr PairCommand kEnablePairs{kCmdPortEnableSet, "poe_sub_portEnable_set", PairReport::kPlain};
constexpr PairCommand kDisconnectPairs{kCmdPortDisconnectTypeSet, "poe_sub_portDisconnectType_set",
                                       PairReport::kPlain};

} // namespace
} // namespace poe

int32_t poe_sub_portEnable_set(poe_portEnable_t *group)
{
    poe::PairItems items;
    poe::pair_items(group, &poe_portEnable_t::enableFlag, items);
    return poe::send_pairs(poe::kEnablePairs, items);
}

int32_t poe_sub_portDisconnectType_set(poe_portDisconnectType_t *group)
{
    poe::PairItems items;
    poe::pair_items(group, &poe_portDisconnectType_t::disconnectType, items);
    return poe::send_pairs(poe::kDisconnectPairs, items);
}

extern "C" int32_t custom_poe_portEnable_set(poe_portmask_t ports, int32_t *enable)
{
    if (poe::refuse_null(enable, POE_TAGGED("Customized PoE enable set, enable is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    const poe::BatchResult r =
        poe::run_batch(ports, enable, poe::kEnableBatch, poe_sub_portEnable_set);
    // Nothing sent (no port, or a test failed): no result line.
    if (r.sent) {
        POE_DBG(POE_GATE_RESULT, "Customized PoE Port Enable Set. ret = %d\r\n",
                static_cast<int>(r.status));
    }
    return r.status;
}

extern "C" int32_t custom_poe_portDisconnectType_set(poe_portmask_t ports, int32_t *disconnectType)
{
    if (poe::refuse_null(
            disconnectType,
            POE_TAGGED("Customized PoE disconnect type set, disconnectType is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    const poe::BatchResult r = poe::run_batch(ports, disconnectType, poe::kDisconnectBatch,
                                              poe_sub_portDisconnectType_set);
    if (r.sent) {
        POE_DBG(POE_GATE_RESULT, "Customized PoE Disconnect Type Set. ret = %d\r\n",
                static_cast<int>(r.status));
    }
    return r.status;
}

namespace poe {
namespace {

void report_disconnect_type(uint32_t gate, const char *line, uint32_t port, const int32_t &entry)
{
    poe_log_gated(gate, line, static_cast<int>(port),
                  entry == kCallerDcDelayed ? "DC DELAYED" : "DC");
}

void decode_disconnect_type(const WalkReplies &replies, int32_t &entry)
{
    entry = disconnect_type_of(replies.frame[0]);
}

void decode_enable(const WalkReplies &replies, int32_t &entry)
{
    entry = byte_at(replies.frame[0], kConfigEnable);
}

// A reply naming another port leaves that entry as it was and the walk goes
// on, but the caller learns of it: the result is then 1024. Each port's
// query starts from a cleared buffer, as the per-port read it stands for
// clears its own.
constexpr PortQuery<int32_t> kEnableGetQueries[] = {
    {.command = kCmdPortConfig,
     .item = kNoItem,
     .buffer = 0,
     .dump = nullptr,
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kLogAndNote,
     .decode = decode_enable,
     .value = {POE_TAGGED("enable[%d] = %d\r\n"), POE_GATE_RESULT, report_table_value},
     .clears_reply = true},
};

// The MCU's 3 reads back as DC DELAYED (1), anything else as DC (0); the
// value line names the type.
constexpr PortQuery<int32_t> kDisconnectGetQueries[] = {
    {.command = kCmdPortConfig,
     .item = kNoItem,
     .buffer = 0,
     .dump = "custom_poe_portDisconnectType_get",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_disconnect_type,
     .value = {POE_TAGGED("portId %d disconnect type is %s\r\n"), POE_GATE_DETAIL,
               report_disconnect_type}},
};

// The enable read-back's failure lines name its per-port read and carry the
// exchange's code.
constexpr PortWalk<int32_t> kEnableGetWalk = {
    .name = "poe_sub_portEnable_get",
    .null_line = POE_TAGGED("Customized PoE port enable get, enable is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_DETAIL,
    .other_port_gate = POE_GATE_DETAIL,
    .failure_lines = FailureLines::kCode,
    .result_line = POE_TAGGED("Customized PoE Port Enable Get. ret = %d\r\n"),
    .queries = kEnableGetQueries,
    .query_count = count_of(kEnableGetQueries),
};
static_assert(walk_well_formed(kEnableGetWalk));

constexpr PortWalk<int32_t> kDisconnectGetWalk = {
    .name = "custom_poe_portDisconnectType_get",
    .null_line = POE_TAGGED("Customized PoE port disconnect type get, disconnectType is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_DETAIL,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = POE_TAGGED("Customized PoE Disconnect Type Get. ret = %d \r\n"),
    .queries = kDisconnectGetQueries,
    .query_count = count_of(kDisconnectGetQueries),
};
static_assert(walk_well_formed(kDisconnectGetWalk));

} // namespace
} // namespace poe

extern "C" int32_t custom_poe_portEnable_get(poe_portmask_t ports, int32_t *enable)
{
    return poe::run_port_walk(poe::kEnableGetWalk, ports, enable);
}

int32_t poe::read_port_disconnect_type(poe_portmask_t ports, int32_t *types, uint64_t *filled)
{
    return run_port_walk(kDisconnectGetWalk, ports, types, filled);
}

extern "C" int32_t custom_poe_portDisconnectType_get(poe_portmask_t ports, int32_t *disconnectType)
{
    return poe::read_port_disconnect_type(ports, disconnectType, nullptr);
}
