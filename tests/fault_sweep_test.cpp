// Fault sweep: every operation of the table, and every exchange it makes,
// meets every kind of fault the bus and the controller can produce. A run
// first goes clean to learn the operation's exchanges; then each exchange
// is faulted in turn, and the operation must return the code its contract
// gives, write nothing outside its caller's arrays, leave every lock free
// and send no more frames than the clean run plus the tries of the faulted
// exchange.
#include <cstring>

#include <functional>

#include "tests/fixture.h"

namespace poe::test {
namespace {

using poe::sim::Fault;
using poe::sim::FaultKind;

// Driver results the stand-in SDK is told to return.
constexpr int32_t kSendCode = -5;
constexpr int32_t kRecvCode = -71;
// The rule value meaning "the exchange's own failure code, passed on".
constexpr int32_t kPassedOn = INT32_MIN;

// Ports selected by the port operations: three groups of four on a
// 48-port product, both mask words, and gaps whose entries must stay
// untouched.
const poe_portmask_t kSelected = ports_mask({0, 1, 2, 3, 5, 23, 31, 32, 47});

bool selected(uint32_t p)
{
    return ((kSelected.bits[p / 32] >> (p % 32)) & 1u) != 0;
}

// The caller's memory: one area with guard bytes on both sides, filled
// with a pattern that a write shows up against.
constexpr size_t kGuard = 64;
constexpr size_t kAreaLen = POE_PORT_TABLE_SIZE * sizeof(poe_portL2Data_t);
constexpr uint8_t kPattern = 0xA5;

struct Io {
    alignas(16) uint8_t bytes[kGuard + kAreaLen + kGuard];
    uint32_t len = 0;      // raw request count
    uint32_t resp_len = 0; // raw reply count
    uint8_t req[32] = {};

    Io()
    {
        std::memset(bytes, kPattern, sizeof(bytes));
    }
    template <typename T> T *area()
    {
        return reinterpret_cast<T *>(bytes + kGuard);
    }
    int32_t *table()
    {
        return area<int32_t>();
    }
};

// What an operation may write into its area.
enum class Area : uint8_t {
    kNone,       // the operation takes no caller memory
    kInputTable, // a value table it reads: nothing may change
    kEntries,    // per-port entries: only those of selected ports may change
    kRecord,     // one record of entry_size bytes at the start
    kPolled,     // per-port entries of every port below the port count
};

// The contract's result for a failure of an exchange with command
// `command` about port `port` (-1: any command, any port).
struct Rule {
    int command;
    int32_t failed;  // the exchange fails: a code, or kPassedOn
    int32_t refused; // the controller refuses the request's port
    int32_t named;   // the reply names another port
    int port = -1;
};
// Byte 2 of a request made for a filler entry of a group.
constexpr int kFillerPortByte = 0xFF;

struct OpRow {
    const char *name;
    int slot;
    uint32_t product;
    Area area;
    size_t entry_size;
    int32_t input;     // kInputTable: the value of every selected entry
    int max_exchanges; // the clean run's exchanges: no fault may add one
    std::vector<Rule> rules;
    std::function<int32_t(Io &)> call;
    // The controller before the call, for rows that need a seeded state.
    std::function<void(poe::sim::State &)> seed = nullptr;
};

struct Transport {
    const char *name;
    bool uart;
};

std::ostream &operator<<(std::ostream &os, const OpRow &row)
{
    return os << row.name;
}
std::ostream &operator<<(std::ostream &os, const Transport &t)
{
    return os << t.name;
}

bool slot_filled(int slot)
{
    uintptr_t p = 0;
    std::memcpy(&p, reinterpret_cast<const uint8_t *>(&g_poeOpsFun) + slot * sizeof(p), sizeof(p));
    return p != 0;
}

// One frame-level fault and what the exchange returns when it lasts for
// all of its tries; model-level faults are answered by a valid frame.
struct Kind {
    const char *name;
    FaultKind kind;
    bool frame_level;
    int32_t exchange_code;
    bool uart_only;
};

const Kind kKinds[] = {
    {"send error", FaultKind::kSendError, true, kSendCode, false},
    {"receive error", FaultKind::kRecvError, true, kRecvCode, false},
    {"no reply", FaultKind::kNoReply, true, poe::sim::kNoReplyCode, false},
    {"bad checksum", FaultKind::kBadChecksum, true, POE_MAPPER_ERR_MCU_RESPONSE, false},
    {"wrong command echo", FaultKind::kWrongCommand, true, POE_MAPPER_ERR_MCU_RESPONSE, false},
    {"wrong sequence echo", FaultKind::kWrongSequence, true, POE_MAPPER_ERR_MCU_RESPONSE, false},
    {"boot ROM answer", FaultKind::kBootRom, true, POE_MAPPER_ERR_MCU_RESPONSE, false},
    {"UART byte lost", FaultKind::kUartByteMissing, true, poe::sim::kNoReplyCode, true},
    {"refusal", FaultKind::kRefusePort, false, 0, false},
    {"reply names another port", FaultKind::kNamePort, false, 0, false},
};

// The exchange of the clean run that is faulted.
struct Target {
    int index;
    uint8_t command;
    uint8_t port; // byte 2: the port of a query, the first pair's port
};

const Rule *rule_for(const OpRow &row, const Target &t)
{
    for (const Rule &r : row.rules) {
        if ((r.command == -1 || r.command == t.command) && (r.port == -1 || r.port == t.port)) {
            return &r;
        }
    }
    return nullptr;
}

Fault fault_of(const Kind &k, const Target &t)
{
    Fault f{k.kind};
    if (k.kind == FaultKind::kSendError) {
        f.code = kSendCode;
    } else if (k.kind == FaultKind::kRecvError) {
        f.code = kRecvCode;
        f.position = 3; // over the UART: three reply bytes arrive first
    } else if (k.kind == FaultKind::kUartByteMissing) {
        f.position = 5;
    } else if (k.kind == FaultKind::kRefusePort || k.kind == FaultKind::kNamePort) {
        f.position = t.port;
        f.other = t.port == 47 ? 46 : t.port + 1;
    }
    return f;
}

class FaultSweepTest : public DriverTest,
                       public ::testing::WithParamInterface<std::tuple<Transport, OpRow>> {
  protected:
    struct Run {
        int32_t status;
        std::vector<poe_mcu_frame_t> requests;
        Io io;
    };

    // A freshly loaded driver with the table registered and the link up,
    // the faults of script queued, then one call of the operation.
    Run run(const std::vector<Fault> &script)
    {
        const auto &[transport, row] = GetParam();
        poe::reset_globals();
        poe::host::reset();
        poe::sim::reset_all();
        EXPECT_EQ(poe_mapper_register(&g_poeOpsFun), 0);
        if (transport.uart) {
            link_uart(48);
        } else {
            link_i2c(0x3C, 48);
        }
        g_productId = row.product;
        if (row.seed) {
            row.seed(mcu().state());
        }
        for (const Fault &f : script) {
            mcu().fault_next(f);
        }
        Run r;
        if (row.area == Area::kInputTable) {
            for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
                if (selected(p)) {
                    r.io.table()[p] = row.input;
                }
            }
        }
        const Io before = r.io;
        r.status = row.call(r.io);
        r.requests = mcu().requests();
        check_memory(before, r.io);
        check_locks();
        return r;
    }

    void check_memory(const Io &before, const Io &after)
    {
        const auto &row = std::get<1>(GetParam());
        for (size_t i = 0; i < sizeof(after.bytes); ++i) {
            const bool in_area = i >= kGuard && i < kGuard + kAreaLen;
            const size_t offset = i - kGuard;
            bool may_change = false;
            if (in_area && row.area == Area::kEntries) {
                const size_t entry = offset / row.entry_size;
                may_change = entry < POE_PORT_TABLE_SIZE && selected(static_cast<uint32_t>(entry));
            } else if (in_area && row.area == Area::kPolled) {
                may_change = offset / row.entry_size < g_maxPoePort;
            } else if (in_area && row.area == Area::kRecord) {
                may_change = offset < row.entry_size;
            }
            if (!may_change && before.bytes[i] != after.bytes[i]) {
                ADD_FAILURE() << "byte " << static_cast<long>(i) - static_cast<long>(kGuard)
                              << " of the caller's area written";
                return;
            }
        }
    }

    static void check_locks()
    {
        for (int id = 0; id < POE_LOCK_COUNT; ++id) {
            EXPECT_FALSE(poe::host::lock_held(id)) << "lock " << id << " left held";
        }
        EXPECT_FALSE(poe::sim::sdk().overlap);
        EXPECT_FALSE(poe::sim::sdk().unlocked_call);
    }
};

TEST_P(FaultSweepTest, EveryFaultAtEveryExchangeGivesTheContractsResult)
{
    const auto &[transport, row] = GetParam();
    ASSERT_EQ(poe_mapper_register(&g_poeOpsFun), 0);
    ASSERT_TRUE(slot_filled(row.slot)) << "slot " << row.slot << " is empty after registration";

    const Run clean = run({});
    const int exchanges = static_cast<int>(clean.requests.size());
    ASSERT_EQ(clean.status, 0) << "the clean run fails";
    ASSERT_EQ(exchanges, row.max_exchanges) << "the clean run's exchanges";

    for (int index = 0; index < exchanges; ++index) {
        const poe_mcu_frame_t &req = clean.requests[index];
        const Target target{index, req.data[0], req.data[2]};
        const Rule *rule = rule_for(row, target);
        ASSERT_NE(rule, nullptr) << "no rule for command " << int{target.command};
        for (const Kind &kind : kKinds) {
            if (kind.uart_only && !transport.uart) {
                continue;
            }
            SCOPED_TRACE(::testing::Message()
                         << row.name << ", exchange " << index << " (command 0x" << std::hex
                         << int{target.command} << std::dec << "), " << kind.name);
            std::vector<Fault> script(index, Fault{});
            const Fault fault = fault_of(kind, target);
            if (kind.frame_level) {
                // Once: the retry hides it, and the call ends as the clean one.
                script.push_back(fault);
                if (kind.kind != FaultKind::kBootRom) {
                    const Run once = run(script);
                    EXPECT_EQ(once.status, clean.status);
                    EXPECT_EQ(once.requests.size(), clean.requests.size() + 1);
                    EXPECT_EQ(std::memcmp(once.io.bytes, clean.io.bytes, sizeof(once.io.bytes)), 0)
                        << "a retried exchange changed what the caller got";
                }
                // On every try: the exchange fails.
                script.resize(index);
                script.insert(script.end(), poe::kExchangeTries, fault);
            } else {
                script.push_back(fault);
            }
            const Run faulted = run(script);
            // A boot ROM answers the status query with a frame that only the
            // status operation's exchange takes; every other exchange, a raw
            // 0x20 frame included, fails on it.
            const bool status_query =
                std::string(row.name) == "status_get" && target.command == 0x20;
            const bool exchange_fails =
                kind.frame_level && !(kind.kind == FaultKind::kBootRom && status_query);
            int32_t expected = clean.status;
            if (exchange_fails) {
                expected = rule->failed == kPassedOn ? kind.exchange_code : rule->failed;
            } else if (kind.kind == FaultKind::kRefusePort) {
                expected = rule->refused;
            } else if (kind.kind == FaultKind::kNamePort) {
                expected = rule->named;
            }
            EXPECT_EQ(faulted.status, expected);
            const size_t extra_tries = exchange_fails ? poe::kExchangeTries - 1 : 0;
            EXPECT_LE(faulted.requests.size(), clean.requests.size() + extra_tries)
                << "more frames than the clean run and the faulted exchange's tries";
            if (HasFailure()) {
                return; // the first failing case tells; the rest would repeat it
            }
        }
    }
}

// Bytes that belong to no request on the UART: a stray byte after a reply,
// or a reply that comes after the byte timeout, behind the next try's
// request. Neither may change what any call gives, wherever it falls; the
// late reply costs its exchange one resend.
class UartLineSweepTest : public FaultSweepTest {};

TEST_P(UartLineSweepTest, StrayAndLateBytesLeaveEveryCallAsTheCleanOne)
{
    const OpRow &row = std::get<1>(GetParam());
    const Run clean = run({});
    ASSERT_EQ(clean.status, 0) << "the clean run fails";
    const size_t exchanges = clean.requests.size();
    for (size_t index = 0; index < exchanges; ++index) {
        for (FaultKind kind : {FaultKind::kStrayByte, FaultKind::kLateReply}) {
            SCOPED_TRACE(::testing::Message()
                         << row.name << ", exchange " << index
                         << (kind == FaultKind::kStrayByte ? ", stray byte" : ", late reply"));
            std::vector<Fault> script(index, Fault{});
            script.push_back(Fault{kind});
            const Run faulted = run(script);
            EXPECT_EQ(faulted.status, clean.status);
            EXPECT_EQ(faulted.requests.size(), exchanges + (kind == FaultKind::kLateReply ? 1 : 0));
            EXPECT_EQ(std::memcmp(faulted.io.bytes, clean.io.bytes, sizeof(faulted.io.bytes)), 0)
                << "what the caller got changed";
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Rows for the table's operations. The codes come from each operation's
// contract: 1032 for an exchange failure unless the operation passes the
// exchange's own code on, 1024 for a refusal or a reply about another port
// where the operation checks them, 0 where it does not. The port setters
// check that their acknowledgements name the ports they sent.
constexpr int32_t k1024 = POE_MAPPER_ERR_FAILED;
constexpr int32_t k1032 = POE_MAPPER_ERR_MCU_RESPONSE;
const std::vector<Rule> kPortSetter = {{-1, k1032, k1024, k1024}};
const std::vector<Rule> kPortGetter = {{-1, k1032, 0, k1024}};
const std::vector<Rule> kReadPassedOn = {{-1, kPassedOn, 0, 0}};

// Powered devices on every selected port, so that the status reads take
// their every path (the link-layer read asks delivering ports three times).
void seed_devices(poe::sim::State &s)
{
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        if (selected(p)) {
            s.attach_class4_device(static_cast<int>(p));
        }
    }
}

std::vector<OpRow> op_rows()
{
    return {
        {"smi_init",
         0,
         6,
         Area::kNone,
         0,
         0,
         0,
         {},
         [](Io &) {
             poe_smi_if_t smi{g_comm_mode != 0 ? 1u : 0u, 0x3C};
             return g_poeOpsFun.smi_init(6, &smi);
         }},
        {"init",
         1,
         6,
         Area::kNone,
         0,
         0,
         1,
         {{0x18, POE_MAPPER_ERR_INIT, POE_MAPPER_ERR_INIT, 0}},
         [](Io &) { return g_poeOpsFun.init(6); }},
        {"limitMode_set",
         2,
         6,
         Area::kNone,
         0,
         0,
         1,
         {{0x17, k1032, k1024, 0}},
         [](Io &) { return g_poeOpsFun.limitMode_set(2); }},
        // Legacy detection writes and reads the detection mode of all 48
        // ports of product 6.
        {"legacyEnable_set", 4, 6, Area::kNone, 0, 0, 12, kPortSetter,
         [](Io &) { return g_poeOpsFun.legacyEnable_set(1); }},
        {"legacyEnable_get", 5, 6, Area::kRecord, 4, 0, 48, kPortGetter,
         [](Io &io) { return g_poeOpsFun.legacyEnable_get(io.area<uint32_t>()); }},
        {"limitMode_get",
         3,
         6,
         Area::kRecord,
         4,
         0,
         1,
         {{0x27, k1032, 0, 0}},
         [](Io &io) { return g_poeOpsFun.limitMode_get(io.area<uint32_t>()); }},
        {"extParamEnable_set",
         6,
         6,
         Area::kNone,
         0,
         0,
         1,
         {{0x0B, kPassedOn, k1024, 0}},
         [](Io &) { return g_poeOpsFun.extParamEnable_set(1, 1); }},
        {"extParamEnable_get", 7, 6, Area::kRecord, 4, 0, 1, kReadPassedOn,
         [](Io &io) { return g_poeOpsFun.extParamEnable_get(1, io.area<uint32_t>()); }},
        {"power_get", 8, 6, Area::kRecord, sizeof(poe_power_t), 0, 2, kReadPassedOn,
         [](Io &io) { return g_poeOpsFun.power_get(io.area<poe_power_t>()); }},
        {"power_set",
         9,
         6,
         Area::kNone,
         0,
         0,
         1,
         {{0x18, kPassedOn, k1024, 0}},
         [](Io &) { return g_poeOpsFun.power_set(190000, 7000); }},
        {"status_get", 10, 6, Area::kRecord, sizeof(poe_status_t), 0, 1, kReadPassedOn,
         [](Io &io) { return g_poeOpsFun.status_get(io.area<poe_status_t>()); }},
        {"ledModeSet",
         11,
         6,
         Area::kNone,
         0,
         0,
         0,
         {},
         [](Io &) { return g_poeOpsFun.ledModeSet(1); }},
        {"portEnable_set", 12, 6, Area::kInputTable, 4, 1, 3, kPortSetter,
         [](Io &io) { return g_poeOpsFun.portEnable_set(kSelected, io.table()); }},
        {"portEnable_get", 13, 6, Area::kEntries, 4, 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portEnable_get(kSelected, io.table()); }},
        {"portDetectMode_set", 14, 6, Area::kInputTable, 4, 2, 3, kPortSetter,
         [](Io &io) { return g_poeOpsFun.portDetectMode_set(kSelected, io.table()); }},
        {"portPriority_set", 16, 6, Area::kInputTable, 4, 2, 3, kPortSetter,
         [](Io &io) { return g_poeOpsFun.portPriority_set(kSelected, io.table()); }},
        {"portLimitMode_set", 18, 6, Area::kInputTable, 4, 1, 3, kPortSetter,
         [](Io &io) { return g_poeOpsFun.portLimitMode_set(kSelected, io.table()); }},
        // The unit query: a failure or a reply about another port leaves
        // the milliwatts unconverted, and the group is refused unsent. A
        // filler entry is queried too, and stays a filler whatever the
        // answer.
        {"portPowerLimit_set",
         20,
         6,
         Area::kInputTable,
         4,
         30000,
         15,
         {{0x26, 0, 0, 0, kFillerPortByte}, {0x26, k1024, 0, k1024}, {0x16, k1032, k1024, k1024}},
         [](Io &io) { return g_poeOpsFun.portPowerLimit_set(kSelected, io.table()); }},
        {"portDetectMode_get", 15, 6, Area::kEntries, 4, 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portDetectMode_get(kSelected, io.table()); }},
        {"portPriority_get", 17, 6, Area::kEntries, 4, 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portPriority_get(kSelected, io.table()); }},
        {"portLimitMode_get", 19, 6, Area::kEntries, 4, 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portLimitMode_get(kSelected, io.table()); }},
        // Both queries of a port count: a failed or mismatched second one
        // leaves the entry and goes on, but is the result.
        {"portPowerLimit_get", 21, 6, Area::kEntries, 4, 0, 18, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portPowerLimit_get(kSelected, io.table()); }},
        {"portPowerMode_get", 23, 6, Area::kEntries, 4, 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portPowerMode_get(kSelected, io.table()); }},
        {"portL2Data_get", 24, 6, Area::kEntries, sizeof(poe_portL2Data_t), 0, 27, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portL2Data_get(kSelected, io.area<poe_portL2Data_t>()); },
         seed_devices},
        {"portPower_get", 26, 6, Area::kEntries, sizeof(poe_portPower_t), 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portPower_get(kSelected, io.area<poe_portPower_t>()); },
         seed_devices},
        {"portStatus_get", 27, 6, Area::kEntries, sizeof(poe_portStatus_t), 0, 18, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portStatus_get(kSelected, io.area<poe_portStatus_t>()); },
         seed_devices},
        // Every group of four is polled whatever is selected, and every
        // polled port's entry written.
        {"portStatusState_get", 28, 6, Area::kPolled, sizeof(poe_portStatusState_t), 0, 12,
         kPortGetter,
         [](Io &io) {
             return g_poeOpsFun.portStatusState_get(kSelected, io.area<poe_portStatusState_t>());
         },
         seed_devices},
        {"portStats_get", 29, 6, Area::kEntries, sizeof(poe_portStats_t), 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portStats_get(kSelected, io.area<poe_portStats_t>()); },
         seed_devices},
        {"portPowerMode_set", 22, 6, Area::kInputTable, 4, 2, 3, kPortSetter,
         [](Io &io) { return g_poeOpsFun.portPowerMode_set(kSelected, io.table()); }},
        // Product 19 configures a port's pair mapping before mode 4; only
        // that exchange's success counts.
        {"portPowerMode_set_pairMapped",
         22,
         19,
         Area::kInputTable,
         4,
         4,
         12,
         {{0x0E, k1024, 0, 0}, {0x1C, k1032, k1024, k1024}},
         [](Io &io) { return g_poeOpsFun.portPowerMode_set(kSelected, io.table()); }},
        {"portReset_set", 25, 6, Area::kNone, 0, 0, 3, kPortSetter,
         [](Io &) { return g_poeOpsFun.portReset_set(kSelected); }},
        {"portLedEnable_set",
         30,
         6,
         Area::kNone,
         0,
         0,
         2,
         {{0x42, k1032, 0, 0}, {0x41, k1032, k1024, 0}},
         [](Io &) { return g_poeOpsFun.portLedEnable_set(1); }},
        {"portDisconnectType_set", 31, 6, Area::kInputTable, 4, 1, 3, kPortSetter,
         [](Io &io) { return g_poeOpsFun.portDisconnectType_set(kSelected, io.table()); }},
        {"portDisconnectType_get", 32, 6, Area::kEntries, 4, 0, 9, kPortGetter,
         [](Io &io) { return g_poeOpsFun.portDisconnectType_get(kSelected, io.table()); }},
        {"kelo_systemLedAction_set",
         33,
         6,
         Area::kNone,
         0,
         0,
         2,
         {{0x44, kPassedOn, 0, 0}, {0x43, kPassedOn, k1024, 0}},
         [](Io &) { return g_poeOpsFun.kelo_systemLedAction_set(0); }},
        {"kelo_portLedMode_set",
         34,
         6,
         Area::kNone,
         0,
         0,
         2,
         {{0x42, k1032, 0, 0}, {0x41, k1024, k1024, 0}},
         [](Io &) { return g_poeOpsFun.kelo_portLedMode_set(kSelected, 2); }},
        // The raw pass-through checks frames only: the controller's answer
        // is the caller's to read.
        {"dbg_raw_set",
         36,
         6,
         Area::kRecord,
         POE_MCU_FRAME_LEN,
         0,
         1,
         {{-1, k1032, 0, 0}},
         [](Io &io) {
             io.req[0] = 0x20;
             io.req[1] = 0x00;
             io.len = 2;
             return g_poeOpsFun.dbg_raw_set(io.req, &io.len, io.area<uint8_t>(), &io.resp_len);
         }},
    };
}

const Transport kTransports[] = {{"I2c", false}, {"Uart", true}};

INSTANTIATE_TEST_SUITE_P(Ops, FaultSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(op_rows())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Bytes are left on the line over the UART only.
INSTANTIATE_TEST_SUITE_P(Ops, UartLineSweepTest,
                         ::testing::Combine(::testing::Values(kTransports[1]),
                                            ::testing::ValuesIn(op_rows())),
                         [](const auto &info) { return std::get<1>(info.param).name; });

class FaultSweepCoverageTest : public DriverTest {};

TEST_F(FaultSweepCoverageTest, EveryFilledSlotHasASweepRow)
{
    ASSERT_EQ(poe_mapper_register(&g_poeOpsFun), 0);
    const auto rows = op_rows();
    for (int slot = 0; slot < POE_MAPPER_OPS_SLOTS; ++slot) {
        if (!slot_filled(slot)) {
            continue;
        }
        bool found = false;
        for (const auto &row : rows) {
            found = found || row.slot == slot;
        }
        EXPECT_TRUE(found) << "slot " << slot << " has an operation but no fault sweep row";
    }
}

} // namespace
} // namespace poe::test
