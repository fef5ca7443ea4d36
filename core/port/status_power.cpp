// Port power, status and counter reads: each walks the selected ports with
// one measurement, status or counter query per port (the status read takes a
// measurement and a status query) and fills one record per port.
#include "port/readings.h"
#include "port/status_queries.h"
#include "port/status_translation.h"
#include "port/walk.h"
#include "poe/poe_ops.h"

#include "driver/core.h"

namespace poe {
namespace {

// Every query of these reads goes into the walk's first reply buffer.
constexpr uint8_t kReply = 0;

// Shared by the power read and the status read, so both decode a measurement reply the same way:
// two bytes each for voltage from byte 3, current from byte 5 and power from byte 9. Bytes 7 and 8
// are not read.
void decode_measurement(const poe_mcu_frame_t &f, poe_portPower_t &power)
{
    // Multiplying before the integer division keeps the fraction of a step until the end, so only
    // a remainder below 1 mV is dropped.
    power.mVoltage = be16(f, 3) * kVoltageStep10uV / k10uVPerMv;
    // The current needs no scaling: the reply's count is stored as it is.
    power.mAmpere = be16(f, 5);
    // Power travels in 100 mW steps: bytes 0x01 0x2C are 300 steps and give 30000 mW.
    power.mWatt = be16(f, 9) * kPowerStepMw;
}

// The arguments go out as power, current, voltage, which is not the order they are decoded in.
// Both measurement value lines rely on this order, so their text and this call must change
// together.
void report_measurement(uint32_t gate, const char *line, uint32_t port, const poe_portPower_t &r)
{
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(r.mWatt),
                  static_cast<int>(r.mAmpere), static_cast<int>(r.mVoltage));
}

// custom_poe_portPower_get

void decode_power(const WalkReplies &replies, poe_portPower_t &rec)
{
    decode_measurement(replies.frame[kReply], rec);
}

constexpr PortQuery<poe_portPower_t> kPowerQueries[] = {
    {.command = kCmdPortMeasurement,
     .item = kNoItem,
     .buffer = kReply,
     .dump = "custom_poe_portPower_get",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_power,
     .value = {POE_TAGGED("poePortPower[%d].mWatt = %d, mAmpere = %d, mVoltage = %d\r\n"),
               POE_GATE_DETAIL, report_measurement}},
};

// A reply naming another port is logged at the detail gate here, while the status and counter
// walks below log it at the error gate.
constexpr PortWalk<poe_portPower_t> kPowerWalk = {
    .name = "custom_poe_portPower_get",
    .null_line = POE_TAGGED("Customized PoE port power get, poePortPower is NULL \r\n"),
    .range_line = POE_TAGGED("custom_poe_portPower_get " POE_PORT_RANGE_TEXT),
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_DETAIL,
    .result_line = POE_TAGGED("Customized PoE Port power get. ret = %d\r\n"),
    .queries = kPowerQueries,
    .query_count = count_of(kPowerQueries),
};
static_assert(walk_well_formed(kPowerWalk));

// custom_poe_portStatus_get

void decode_status_power(const WalkReplies &replies, poe_portStatus_t &rec)
{
    // The status query reuses this same buffer, so the measurement has to be decoded before that
    // second reply replaces it.
    decode_measurement(replies.frame[kReply], rec.power);
}

void report_status_power(uint32_t gate, const char *line, uint32_t port,
                         const poe_portStatus_t &rec)
{
    report_measurement(gate, line, port, rec.power);
}

// The class is valid only while the port delivers power; the two other
// fields follow the shared translation, which may leave them as they were.
void decode_status(const WalkReplies &replies, poe_portStatus_t &rec)
{
    const poe_mcu_frame_t &f = replies.frame[kReply];
    const uint8_t status = byte_at(f, 3);
    // The -1 keeps "no valid class" apart from a real class 0.
    rec.pdClass = port_delivers_power(status) ? byte_at(f, 5) : -1;
    const StatusFields fields = translate_port_status(status, byte_at(f, 4));
    // The marker is tested before the cast, since it would otherwise be stored as if it were a
    // status. The two fields are tested separately, so one can be updated while the other keeps
    // its earlier value.
    if (fields.oper_status != kNotWritten) {
        rec.operStatus = static_cast<uint32_t>(fields.oper_status);
    }
    if (fields.status_code != kNotWritten) {
        rec.statusCode = static_cast<uint32_t>(fields.status_code);
    }
}

// Tells whether the status byte is one the translation does not know. decode_status makes no such
// test itself, so this hook is what singles out an unknown code.
bool status_undecodable(const WalkReplies &replies, poe_portStatus_t *mark)
{
    const uint8_t status = byte_at(replies.frame[kReply], 3);
    if (port_status_known(status)) {
        return false;
    }
    // With a null mark only the verdict is returned and no record is touched.
    if (mark != nullptr) {
        mark_status_undecoded(*mark, status);
    }
    return true;
}

void report_status(uint32_t gate, const char *line, uint32_t port, const poe_portStatus_t &rec)
{
    // The class is printed between the two status fields, matching the value line. A field the
    // translation did not write shows what the record already held.
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(rec.operStatus),
                  static_cast<int>(rec.pdClass), static_cast<int>(rec.statusCode));
}

// The measurement comes first and both queries stop on failure, so a failed measurement means the
// status is not asked for. Only the status query can find its reply undecodable.
constexpr PortQuery<poe_portStatus_t> kStatusQueries[] = {
    {.command = kCmdPortMeasurement,
     .item = kNoItem,
     .buffer = kReply,
     .dump = "custom_poe_portStatus_get get port pwoer",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_status_power,
     .value =
         {POE_TAGGED(
              "poePortStatus[%d].power.mWatt = %d, power.mAmpere = %d, power.mVoltage = %d\r\n"),
          POE_GATE_DETAIL, report_status_power}},
    {.command = kCmdPortStatus,
     .item = kNoItem,
     .buffer = kReply,
     .dump = "custom_poe_portStatus_get",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_status,
     .value = {POE_TAGGED("poePortStatus[%d].operStatus = %d,class = %d, statusCode = %d\r\n"),
               POE_GATE_DETAIL, report_status},
     .undecodable = status_undecodable},
};

constexpr PortWalk<poe_portStatus_t> kStatusWalk = {
    .name = "custom_poe_portStatus_get",
    .null_line = POE_TAGGED("Customized PoE port status get, poePortStatus is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = nullptr,
    .queries = kStatusQueries,
    .query_count = count_of(kStatusQueries),
};
static_assert(walk_well_formed(kStatusWalk));

// custom_poe_portStats_get

void decode_stats(const WalkReplies &replies, poe_portStats_t &rec)
{
    const poe_mcu_frame_t &f = replies.frame[kReply];
    // Each counter is a single byte, so no reading exceeds 255, and it replaces the record's
    // earlier count rather than adding to it.
    rec.mpsAbsent = byte_at(f, 3);
    rec.overload = byte_at(f, 4);
    rec.shortCurrent = byte_at(f, 5);
    rec.powerDenied = byte_at(f, 6);
    rec.invalidSignature = byte_at(f, 7);
}

void report_stats(uint32_t gate, const char *line, uint32_t port, const poe_portStats_t &rec)
{
    // The five counters follow the order of the names in the value line, which is joined from two
    // string pieces.
    poe_log_gated(gate, line, static_cast<int>(port), static_cast<int>(rec.mpsAbsent),
                  static_cast<int>(rec.overload), static_cast<int>(rec.shortCurrent),
                  static_cast<int>(rec.powerDenied), static_cast<int>(rec.invalidSignature));
}

// This is the one query in these tables that carries a data item; the measurement and status
// queries pass kNoItem.
constexpr PortQuery<poe_portStats_t> kStatsQueries[] = {
    {.command = kCmdPortCounters,
     .item = kCounterQueryItem,
     .buffer = kReply,
     .dump = "custom_poe_portStats_get",
     .on_exchange_failure = OnFailure::kStop,
     .on_other_port = OnFailure::kStop,
     .decode = decode_stats,
     .value = {POE_TAGGED("poePortStats Port[%d]:mpsAbsent = %d, overload = %d, "
                          "shortCurrent = %d, powerDenied = %d, invalidSignature = %d\r\n"),
               POE_GATE_DETAIL, report_stats}},
};

constexpr PortWalk<poe_portStats_t> kStatsWalk = {
    .name = "custom_poe_portStats_get",
    .null_line = POE_TAGGED("Customized PoE port stats get, poePortStats is NULL \r\n"),
    .range_line = kPortRangeLine,
    .range_gate = POE_GATE_ERROR,
    .exchange_gate = POE_GATE_ERROR,
    .other_port_gate = POE_GATE_ERROR,
    .result_line = nullptr,
    .queries = kStatsQueries,
    .query_count = count_of(kStatsQueries),
};
static_assert(walk_well_formed(kStatsWalk));

} // namespace

int32_t read_port_power(poe_portmask_t ports, poe_portPower_t *records, uint64_t *filled)
{
    return run_port_walk(kPowerWalk, ports, records, filled);
}

// A port's bit in filled stands for both of its replies: a decoded measurement without a decoded
// status does not set it.
int32_t read_port_status(poe_portmask_t ports, poe_portStatus_t *records, uint64_t *filled)
{
    return run_port_walk(kStatusWalk, ports, records, filled);
}

int32_t read_port_stats(poe_portmask_t ports, poe_portStats_t *records, uint64_t *filled)
{
    return run_port_walk(kStatsWalk, ports, records, filled);
}

} // namespace poe

// Passing no filled set means the caller has only the returned status to go by and cannot tell
// which ports were read before a failure.
extern "C" int32_t custom_poe_portPower_get(poe_portmask_t ports, poe_portPower_t *poePortPower)
{
    return poe::read_port_power(ports, poePortPower, nullptr);
}

extern "C" int32_t custom_poe_portStatus_get(poe_portmask_t ports, poe_portStatus_t *poePortStatus)
{
    return poe::read_port_status(ports, poePortStatus, nullptr);
}

extern "C" int32_t custom_poe_portStats_get(poe_portmask_t ports, poe_portStats_t *poePortStats)
{
    return poe::read_port_stats(ports, poePortStats, nullptr);
}
