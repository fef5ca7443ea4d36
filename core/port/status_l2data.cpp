// Link-layer power data of the ports: per port, the priority from the port
// settings query, the class and power status from the status query, and the
// auto-class results and pair-set powers from the auto-class query, plus the
// fixed values that link-layer negotiation expects of this controller.
#include "port/readings.h"
#include "port/status_queries.h"
#include "port/status_translation.h"
#include "port/walk.h"
#include "poe/poe_ops.h"

#include "driver/core.h"

namespace poe {
namespace {

constexpr uint8_t kReply = 0;

// Fixed values of a port that delivers power.
constexpr uint16_t kMaxAvailablePowerMw = 60000;
constexpr uint32_t kDualClass = 6;
// Power status indications of the status query that read as power status 1;
// every other indication reads as 2.
constexpr uint8_t kPowerStatusOneIndications[] = {0, 1, 6};
constexpr uint32_t kPowerStatusOne = 1;
constexpr uint32_t kPowerStatusTwo = 2;

// The powers travel in 100 mW steps and are kept in 16-bit fields: a reading
// of 65,536 mW or more is held at 65,535 mW rather than wrapped, so that a
// 70 W port never reads as 4.4 W.
constexpr uint16_t kMaxFieldMw = 0xFFFF;

constexpr uint16_t power_field_mw(uint16_t steps)
{
    const uint32_t mw = steps * kPowerStepMw;
    return mw > kMaxFieldMw ? kMaxFieldMw : static_cast<uint16_t>(mw);
}
static_assert(power_field_mw(655) == 65500 && power_field_mw(656) == kMaxFieldMw &&
                  power_field_mw(0xFFFF) == kMaxFieldMw,
              "powers saturate at the field's top");

void decode_priority(const WalkReplies &replies, poe_portL2Data_t &rec)
{
    rec.pri = byte_at(replies.frame[kReply], 6);
}

void report_priority(uint32_t gate, const char *line, uint32_t port, const poe_portL2Data_t &rec)
{
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(rec.pri));
}

uint32_t power_status_of(uint8_t indication)
{
    for (uint8_t one : kPowerStatusOneIndications) {
        if (indication == one) {
            return kPowerStatusOne;
        }
    }
    return kPowerStatusTwo;
}

// A port that does not deliver power only has its class cleared; the other
// status fields keep what they held.
void decode_status(const WalkReplies &replies, poe_portL2Data_t &rec)
{
    const poe_mcu_frame_t &f = replies.frame[kReply];
    if (!port_delivers_power(byte_at(f, 3))) {
        rec.pdClass = -1;
        return;
    }
    rec.pdClass = byte_at(f, 5);
    rec.maxAvailablePower = kMaxAvailablePowerMw;
    rec.dualClass = kDualClass;
    rec.extendedPair = byte_at(f, 9);
    rec.powerStatus = power_status_of(byte_at(f, 8));
}

void decode_auto_class(const WalkReplies &replies, poe_portL2Data_t &rec)
{
    const poe_mcu_frame_t &f = replies.frame[kReply];
    rec.autoClassPD = byte_at(f, 7);
    rec.altAPower = power_field_mw(be16(f, 3));
    rec.altBPower = power_field_mw(be16(f, 5));
    rec.autoClassPower = power_field_mw(be16(f, 8));
}

// A status or auto-class reply about another port leaves its fields alone
// and the walk goes on, but the read reports the failure.
constexpr PortQuery<poe_portL2Data_t> kL2Queries[] = {
    {.command = kCmdPortSettings,
     .item = kNoItem,
     .buffer = kReply,
     .dump = "custom_poe_portL2Data_get port pri",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_priority,
     .value = {POE_TAGGED("custom_poe_portL2Data_get portId %d pri is %d\r\n"), POE_GATE_RESULT,
               report_priority}},
    {.command = kCmdPortStatus,
     .item = kNoItem,
     .buffer = kReply,
     .dump = "custom_poe_portL2Data_get port pd class",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kNote,
     .decode = decode_status},
    {.command = kCmdPortAutoClass,
     .item = kNoItem,
     .buffer = kReply,
     .dump = "custom_poe_portL2Data_get port auto class PD",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kNote,
     .decode = decode_auto_class},
};

constexpr PortWalk<poe_portL2Data_t> kL2Walk = {
    .name = "custom_poe_portL2Data_get",
    .null_line = nullptr,
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = POE_TAGGED("Customized PoE Port L2 Data Get. ret = %d"),
    .queries = kL2Queries,
    .query_count = count_of(kL2Queries),
};
static_assert(walk_well_formed(kL2Walk));

} // namespace
} // namespace poe

int32_t poe::read_port_l2data(poe_portmask_t ports, poe_portL2Data_t *records, uint64_t *filled)
{
    return run_port_walk(kL2Walk, ports, records, filled);
}

extern "C" int32_t custom_poe_portL2Data_get(poe_portmask_t ports, poe_portL2Data_t *poePortL2Data)
{
    return poe::read_port_l2data(ports, poePortL2Data, nullptr);
}

// Link-layer data cannot be written to this controller.
extern "C" int32_t custom_poe_portL2Data_set(poe_portmask_t ports, poe_portL2Data_t *poePortL2Data)
{
    (void)ports;
    (void)poePortL2Data;
    POE_DBG(POE_GATE_RESULT,
            "Customized PoE Port L2 Data Set. Doesn't Support Right Now. ret = %d\r\n", 0);
    return POE_MAPPER_OK;
}
