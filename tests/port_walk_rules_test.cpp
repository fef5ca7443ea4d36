// The per-port walk's failure rules and line forms, on walks of its own over
// the port configuration query: what a failed exchange and a reply naming
// another port do to the walk, its result and its lines.
#include "mcu/link.h"
#include "port/walk.h"

#include "tests/fixture.h"

namespace poe::test {
namespace {

using poe::sim::Fault;
using poe::sim::FaultKind;
using rows::operator<<;

// Byte 2 of a reply holds the port number and byte 3 the first value after it. The test sets
// enable to ten times the port, so port 3's reply decodes to 30.
void decode_enable(const WalkReplies &replies, int32_t &entry)
{
    entry = byte_at(replies.frame[0], 3);
}

// The rows differ in their two failure rules and in the dump title; command, decoder and value
// line are the same. A difference between two cases therefore comes from the rules or the line
// form and not from the query.
constexpr PortQuery<int32_t> query_row(OnFailure on_exchange, OnFailure on_other, const char *dump)
{
    return PortQuery<int32_t>{
        .command = kCmdPortConfig,
        .item = kNoItem,
        .buffer = 0,
        .dump = dump,
        .on_exchange_failure = on_exchange,
        .on_other_port = on_other,
        .decode = decode_enable,
        .value = {POE_TAGGED("entry[%d] = %d\r\n"), POE_GATE_RESULT, report_table_value}};
}

// The walk keeps a pointer to its rows. Being at namespace scope gives these arrays static
// storage, which a constexpr walk needs in order to hold their address.
constexpr PortQuery<int32_t> kStopDump[] = {
    query_row(OnFailure::kStop, OnFailure::kStop, "walk_dump")};
// The null title goes with FailureLines::kCode, whose failure lines print a code or the reply's
// port byte and dump no reply.
constexpr PortQuery<int32_t> kStopCode[] = {query_row(OnFailure::kStop, OnFailure::kStop, nullptr)};
// With kNote the walk keeps the failure's status, writes no failure line and goes on to the next
// port.
constexpr PortQuery<int32_t> kNoteDump[] = {
    query_row(OnFailure::kNote, OnFailure::kNote, "walk_dump")};
// With kLogAndNote the walk writes the same failure line as a stopping walk, then goes on as kNote
// does.
constexpr PortQuery<int32_t> kLogNoteCode[] = {
    query_row(OnFailure::kLogAndNote, OnFailure::kLogAndNote, nullptr)};

// Taking a reference to an array of exactly one row keeps query_count = 1 true: an array of two
// rows does not compile here, so the count can't fall out of step with the rows.
constexpr PortWalk<int32_t> walk_of(const PortQuery<int32_t> (&queries)[1], FailureLines lines)
{
    return PortWalk<int32_t>{.name = "walk_under_test",
                             .null_line = nullptr,
                             .range_line = kPortRangeLine,
                             .range_gate = POE_GATE_ERROR,
                             .exchange_gate = POE_GATE_ERROR,
                             .other_port_gate = POE_GATE_ERROR,
                             .failure_lines = lines,
                             .result_line = POE_TAGGED("walk ret = %d\r\n"),
                             .queries = queries,
                             .query_count = 1};
}

constexpr PortWalk<int32_t> kStopDumpWalk = walk_of(kStopDump, FailureLines::kDump);
constexpr PortWalk<int32_t> kStopCodeWalk = walk_of(kStopCode, FailureLines::kCode);
constexpr PortWalk<int32_t> kNoteDumpWalk = walk_of(kNoteDump, FailureLines::kDump);
constexpr PortWalk<int32_t> kLogNoteCodeWalk = walk_of(kLogNoteCode, FailureLines::kCode);
// These four are the walks the cases run. Checking them at compile time means that a failing case
// points to the walk's behaviour and not to a badly built table.
static_assert(walk_well_formed(kStopDumpWalk) && walk_well_formed(kStopCodeWalk) &&
              walk_well_formed(kNoteDumpWalk) && walk_well_formed(kLogNoteCodeWalk));

// A dump title exactly where the lines dump the reply, and only buffers
// that exist.
static_assert(!walk_well_formed(walk_of(kStopDump, FailureLines::kCode)));
// The opposite mismatch: the lines are to dump the reply, but the row has no title for the dump.
static_assert(!walk_well_formed(walk_of(kStopCode, FailureLines::kDump)));
// The title and the kDump lines agree here, so the title rule is met and the row has to be refused
// for its buffer index, 2, instead.
constexpr PortQuery<int32_t> kNoSuchBuffer[] = {{.command = kCmdPortConfig,
                                                 .item = kNoItem,
                                                 .buffer = 2,
                                                 .dump = "walk_dump",
                                                 .on_exchange_failure = OnFailure::kStop,
                                                 .on_other_port = OnFailure::kStop,
                                                 .decode = decode_enable}};
static_assert(!walk_well_formed(walk_of(kNoSuchBuffer, FailureLines::kDump)));

// What the simulated MCU does with port 3's query. Ports 1 and 5 get a proper reply in each case,
// which shows whether the walk went on after port 3.
enum class Port3 : uint8_t { kAnswers, kNamesPort7, kNoReply };

// One row of the table: the walk to run, what happens at port 3, and the return value, table
// entries and log lines that must follow.
struct RuleCase {
    const char *name;
    const PortWalk<int32_t> *walk;
    Port3 port3;
    // The walk's return value. After a noted failure it is still that failure at the end, although
    // port 5 is read successfully afterwards.
    int32_t result;
    // An entry of -1 is the value the table was filled with beforehand, so it means that the walk
    // did not write that port's entry.
    std::vector<int32_t> entries; // of ports 1, 3 and 5
    // The texts stand without the log prefix; the test passes them through tagged() before it
    // compares them.
    std::vector<std::string> lines;
};

class WalkRuleTest : public LinkedTest, public ::testing::WithParamInterface<RuleCase> {};

// Runs one walk over ports 1, 3 and 5 with the fault planted on port 3, then checks the result,
// the three entries and the exact order of the walk's lines.
TEST_P(WalkRuleTest, FailuresFollowTheRowsRules)
{
    const RuleCase &c = GetParam();
    // The value lines are gated at POE_GATE_RESULT, so a lower level would drop the entry lines
    // that the cases expect.
    set_level(POE_GATE_RESULT);
    for (int p : {1, 3, 5}) {
        // The values 10, 30 and 50 differ from port to port, so a reading stored in another port's
        // entry would show up.
        cfg(p).enable = static_cast<uint8_t>(10 * p);
    }
    // Faults are taken in the order they are queued. This empty one is used up by port 1's
    // exchange, so that the next one meets port 3.
    mcu().fault_next(Fault{});
    if (c.port3 == Port3::kNamesPort7) {
        // The reply to the query for port 3 names port 7, the pair of numbers that both forms of
        // the failure line print.
        mcu().fault_next(Fault{FaultKind::kNamePort, 0, 3, 7});
    } else if (c.port3 == Port3::kNoReply) {
        // The exchange tries a request kExchangeTries times, so as many silent answers are needed.
        // With one fewer, the last try would be answered and port 3 would read as 30.
        mcu().fault_next(Fault{FaultKind::kNoReply}, kExchangeTries);
    }
    // The table is indexed by port number, not by position in the set, so it has room for 64 ports
    // although three are asked for.
    std::vector<int32_t> table(64, -1);
    EXPECT_EQ(run_port_walk(*c.walk, ports_mask({1, 3, 5}), table.data()), c.result);
    EXPECT_EQ((std::vector<int32_t>{table[1], table[3], table[5]}), c.entries);
    // The exchange's own lines about a silent MCU are not the walk's.
    std::vector<std::string> walk_lines;
    for (const std::string &l : log()) {
        if (l.find("mcu resp crc ERROR") == std::string::npos) {
            walk_lines.push_back(l);
        }
    }
    std::vector<std::string> want;
    for (const std::string &l : c.lines) {
        want.push_back(tagged(l));
    }
    // Comparing whole lists also catches an extra line or a changed order. A stopped walk, for
    // example, must not write its "walk ret" line.
    EXPECT_EQ(walk_lines, want);
}

// In the code form the line prints the exchange's own code, while the walk returns
// POE_MAPPER_ERR_MCU_RESPONSE. The two numbers are therefore expected separately.
const std::string kNoReplyCode = std::to_string(poe::sim::kNoReplyCode);

// A noted port still gets its value line, printed from the untouched entry: port 3 logs -1, port 5
// then reads 50, and the result line gives the noted failure, 1024 for another port's reply and
// 1032 for no reply.
INSTANTIATE_TEST_SUITE_P(
    Rows, WalkRuleTest,
    ::testing::Values(
        RuleCase{
            "AllRead",
            &kStopDumpWalk,
            Port3::kAnswers,
            0,
            {10, 30, 50},
            {"entry[1] = 10\r\n", "entry[3] = 30\r\n", "entry[5] = 50\r\n", "walk ret = 0\r\n"}},
        RuleCase{"OtherPortStopsWithTheDumpForm",
                 &kStopDumpWalk,
                 Port3::kNamesPort7,
                 POE_MAPPER_ERR_FAILED,
                 {10, -1, -1},
                 {"entry[1] = 10\r\n", "walk_under_test lp is 3 not equal portId 7\r\n"}},
        RuleCase{"OtherPortStopsWithTheCodeForm",
                 &kStopCodeWalk,
                 Port3::kNamesPort7,
                 POE_MAPPER_ERR_FAILED,
                 {10, -1, -1},
                 {"entry[1] = 10\r\n",
                  "walk_under_test rcv response port id not equal, portId = 3, "
                  "responseDataStr[2] = 7\r\n"}},
        RuleCase{"ExchangeFailureStopsWithTheDumpForm",
                 &kStopDumpWalk,
                 Port3::kNoReply,
                 POE_MAPPER_ERR_MCU_RESPONSE,
                 {10, -1, -1},
                 {"entry[1] = 10\r\n", "walk_under_test rcv response cmd to mcu fail\r\n"}},
        RuleCase{"ExchangeFailureStopsWithTheCodeForm",
                 &kStopCodeWalk,
                 Port3::kNoReply,
                 POE_MAPPER_ERR_MCU_RESPONSE,
                 {10, -1, -1},
                 {"entry[1] = 10\r\n",
                  "walk_under_test Send request cmd to mcu fail, ret = " + kNoReplyCode + " \r\n"}},
        RuleCase{
            "OtherPortNotedSilently",
            &kNoteDumpWalk,
            Port3::kNamesPort7,
            POE_MAPPER_ERR_FAILED,
            {10, -1, 50},
            {"entry[1] = 10\r\n", "entry[3] = -1\r\n", "entry[5] = 50\r\n", "walk ret = 1024\r\n"}},
        RuleCase{
            "ExchangeFailureNotedSilently",
            &kNoteDumpWalk,
            Port3::kNoReply,
            POE_MAPPER_ERR_MCU_RESPONSE,
            {10, -1, 50},
            {"entry[1] = 10\r\n", "entry[3] = -1\r\n", "entry[5] = 50\r\n", "walk ret = 1032\r\n"}},
        RuleCase{"OtherPortLoggedAndNoted",
                 &kLogNoteCodeWalk,
                 Port3::kNamesPort7,
                 POE_MAPPER_ERR_FAILED,
                 {10, -1, 50},
                 {"entry[1] = 10\r\n",
                  "walk_under_test rcv response port id not equal, portId = 3, "
                  "responseDataStr[2] = 7\r\n",
                  "entry[3] = -1\r\n", "entry[5] = 50\r\n", "walk ret = 1024\r\n"}},
        RuleCase{"ExchangeFailureLoggedAndNoted",
                 &kLogNoteCodeWalk,
                 Port3::kNoReply,
                 POE_MAPPER_ERR_MCU_RESPONSE,
                 {10, -1, 50},
                 {"entry[1] = 10\r\n",
                  "walk_under_test Send request cmd to mcu fail, ret = " + kNoReplyCode + " \r\n",
                  "entry[3] = -1\r\n", "entry[5] = 50\r\n", "walk ret = 1032\r\n"}}),
    row_name);

// The port count is read for each port as the walk reaches it: a bring-up
// that lands between two queries of a walk (here for a 24-port product,
// after the first query of a walk on a 48-port link) holds for the ports
// after it. The hook runs while the first query's exchange holds the bus
// lock, so it makes the change a bring-up makes under that lock.
class WalkPortCountTest : public LinkedTest {};

// Ports 1 and 30 are both in range for 48 ports. After port 1's query the product has 24, so port
// 30 must be refused by the new limit without a query being sent.
TEST_F(WalkPortCountTest, ABringUpBetweenTwoQueriesHoldsForThePortsAfterIt)
{
    set_level(1);
    constexpr uint32_t k24PortProduct = 3;
    poe::sim::sdk().after_send = [] {
        // The hook removes itself first, so the bring-up happens once, after port 1's query, and
        // not after later sends.
        poe::sim::sdk().after_send = nullptr;
        g_productId = k24PortProduct;
        ASSERT_EQ(poe_i2cInit(k24PortProduct, 0x3C), 0);
        ASSERT_EQ(custom_poe_max_port_init(k24PortProduct), 0);
    };
    // The value -5 marks port 30's entry, so the last check can tell that a refused port's entry
    // was left alone.
    std::vector<int32_t> table(64, -5);
    EXPECT_EQ(custom_poe_portPriority_get(ports_mask({1, 30}), table.data()),
              POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent(), std::vector<std::string>{query(0x26, 1)});
    // The line names the highest port number, which is one below the count: 24 ports give 23.
    EXPECT_EQ(log(), std::vector<std::string>{tagged("port is 30, larger than max port 23\r\n")});
    EXPECT_EQ(table[30], -5);
}

} // namespace
} // namespace poe::test
