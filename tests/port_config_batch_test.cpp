// The port configuration family: grouping four ports per request, the
// acknowledgements, the batch result, the one-byte value rule, and each
// setting's frame, lines and effect on the controller.
#include "port/config.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

class BatchTest : public LinkedTest {
  protected:
    // Sets priority 2 on ports through the exported setter.
    static int32_t set_priority(const poe_portmask_t &ports, int32_t value = 2)
    {
        // The table is indexed by port number, not by position in the selection. Its 64 entries
        // cover mask words 0 and 1, that is ports 0 to 63.
        std::vector<int32_t> table(64, value);
        return custom_poe_portPriority_set(ports, table.data());
    }
};

struct GroupCase {
    const char *name;
    uint8_t port_count;
    poe_portmask_t ports;
    int32_t result;
    std::vector<std::string> frames;
};

class GroupingTest : public BatchTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupingTest, CutsTheSelectedPortsIntoGroupsOfFour)
{
    const auto &c = GetParam();
    g_maxPoePort = c.port_count;
    EXPECT_EQ(set_priority(c.ports), c.result);
    EXPECT_EQ(sent(), c.frames);
}

poe_portmask_t word2_only()
{
    // Fills only the third mask word, ports 64 to 95. With 48 ports the row still expects 0 and no
    // frame, so that word is not looked at: a walk over it would meet port 64 and give 1024.
    return poe_portmask_t{{0, 0, 0xFFFFFFFFu}};
}

// The rows sit on the edges of the grouping. Four ports make one request and eight make two, with
// no empty request after them; 8, 9, 40 and 47 share one request although they come from two mask
// words. Port 24 of 24 is the first number out of range, and with a port count of 0 even port 0 is
// refused. Port 3 followed by 25 sends nothing, so the whole selection is tested before the first
// frame.
INSTANTIATE_TEST_SUITE_P(
    Ports, GroupingTest,
    ::testing::Values(GroupCase{"NoPort", 48, ports_mask({}), 0, {}},
                      GroupCase{"OnlyWord2", 48, word2_only(), 0, {}},
                      GroupCase{"Ports0To5",
                                48,
                                ports_mask({0, 1, 2, 3, 4, 5}),
                                0,
                                {frame({0x1A, 0x00, 0, 2, 1, 2, 2, 2, 3, 2}),
                                 frame({0x1A, 0x00, 4, 2, 5, 2})}},
                      GroupCase{"ExactlyFour",
                                48,
                                ports_mask({8, 9, 40, 47}),
                                0,
                                {frame({0x1A, 0x00, 8, 2, 9, 2, 40, 2, 47, 2})}},
                      GroupCase{"ExactlyEight",
                                48,
                                ports_mask({0, 1, 2, 3, 32, 33, 34, 35}),
                                0,
                                {frame({0x1A, 0x00, 0, 2, 1, 2, 2, 2, 3, 2}),
                                 frame({0x1A, 0x00, 32, 2, 33, 2, 34, 2, 35, 2})}},
                      GroupCase{"OutOfRangeAfterAValidPort", 24, ports_mask({3, 25}), 1024, {}},
                      GroupCase{"Port24Of24", 24, ports_mask({24}), 1024, {}},
                      GroupCase{"BeforeBringUp", 0, ports_mask({0}), 1024, {}}),
    row_name);

TEST_F(BatchTest, GroupsAreFramedWithFillerFromTheFirstMissingEntry)
{
    // 4 + 1 ports: the second request carries one pair, then 0xFF to byte 10.
    EXPECT_EQ(set_priority(ports_mask({0, 1, 2, 3, 4})), 0);
    ASSERT_EQ(sent().size(), 2u);
    // The last byte is the low byte of the sum of the other eleven: 1A + 04 + 02 is 0x20, seven
    // fillers add 0x6F9, and 0x719 leaves 19.
    EXPECT_EQ(sent()[1], "1A 00 04 02 FF FF FF FF FF FF FF 19");
}

TEST_F(BatchTest, LogsEveryEntryThenTheRangeLineAndSendsNothing)
{
    g_maxPoePort = 24;
    set_level(4);
    cfg(3).priority = 1;
    EXPECT_EQ(set_priority(ports_mask({3, 25})), 1024);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(cfg(3).priority, 1);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portConfig[0].port = 3, value = 2\r\n"),
                         tagged("port is 25, larger than max port 23\r\n"),
                         tagged("Customized PoE Port Pri Set. ret = 1024\r\n"),
                     }));
}

TEST_F(BatchTest, NoPortSelectedStillLogsTheResultLine)
{
    set_level(3);
    // An empty selection counts as success, and the priority setter still closes with its result
    // line; the enable setter does not, as its own tests show.
    EXPECT_EQ(set_priority(ports_mask({})), 0);
    EXPECT_EQ(log(), std::vector<std::string>{tagged("Customized PoE Port Pri Set. ret = 0\r\n")});
}

TEST_F(BatchTest, AcknowledgementsAreLoggedPerPairAndAnyNonZeroStatusCounts)
{
    set_level(4);
    mcu().fault_next(Fault{FaultKind::kRefusePort, 2, 1}); // status byte 2 for port 1
    EXPECT_EQ(set_priority(ports_mask({0, 1})), 1024);
    EXPECT_EQ(lines_starting("poe_sub_portPriority_set portId"),
              (std::vector<std::string>{
                  tagged("poe_sub_portPriority_set portId 0 response ok\r\n"),
                  tagged("poe_sub_portPriority_set portId 1 response fail\r\n"),
              }));

    poe::host::clear_log();
    // A 0 in the status field does not mean accepted: the simulated controller still refuses port
    // 1, which refuse() below relies on.
    mcu().fault_next(Fault{FaultKind::kRefusePort, 0, 1});
    EXPECT_EQ(set_priority(ports_mask({0, 1})), 1024);
    EXPECT_EQ(
        lines_starting("poe_sub_portPriority_set portId 1"),
        std::vector<std::string>{tagged("poe_sub_portPriority_set portId 1 response fail\r\n")});
}

TEST_F(BatchTest, PairsNamingPortsBeyondThePortCountAreSkipped)
{
    g_maxPoePort = 24;
    set_level(4);
    // Port 1's pair comes back naming port 30, refused: neither logged nor counted.
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 1, 30});
    mcu().state().port_cfg[30] = {};
    EXPECT_EQ(set_priority(ports_mask({0, 1})), 0);
    EXPECT_EQ(
        lines_starting("poe_sub_portPriority_set portId"),
        std::vector<std::string>{tagged("poe_sub_portPriority_set portId 0 response ok\r\n")});
}

struct BatchResultCase {
    const char *name;
    std::vector<Fault> faults; // one per request, in order
    int32_t result;
};

class BatchResultTest : public BatchTest, public ::testing::WithParamInterface<BatchResultCase> {};

TEST_P(BatchResultTest, EveryGroupIsSentAndTheFirstFailureIsTheResult)
{
    const auto &c = GetParam();
    for (const auto &f : c.faults) {
        // An unanswered request is tried several times, as the dumps in the enable tests show, so
        // losing it takes the fixture helper, whose one call covers every try of the exchange.
        if (f.kind == FaultKind::kNoReply) {
            fail_next_exchange();
        } else {
            mcu().fault_next(f);
        }
    }
    // Nine ports make the groups 0 to 3, 4 to 7 and 8. The rows disturb only the first two, so the
    // third must be accepted whatever the result is.
    EXPECT_EQ(set_priority(ports_mask({0, 1, 2, 3, 4, 5, 6, 7, 8})), c.result);
    // Whatever failed, the last group reached the controller.
    EXPECT_EQ(mcu().requests().back().data[2], 8);
    EXPECT_EQ(cfg(8).priority, 2);
}

// A default Fault leaves its request undisturbed but is used up by it, so it serves to move the
// next fault on to the following group.
const Fault kOk{};
const Fault kNoAnswer{FaultKind::kNoReply};
// The port must belong to the group whose request meets this fault: refuse(6) follows kOk because
// port 6 travels in the second request.
Fault refuse(int port)
{
    return Fault{FaultKind::kRefusePort, 0, port};
}

// The last two rows pin down the order: the first failure decides, not the latest and not the
// larger code. Unanswered then refused gives 1032, refused then unanswered gives 1024.
INSTANTIATE_TEST_SUITE_P(
    Groups, BatchResultTest,
    ::testing::Values(BatchResultCase{"AllAccepted", {}, 0},
                      BatchResultCase{"FirstRefusedLastAccepted", {refuse(1)}, 1024},
                      BatchResultCase{"FirstUnansweredLastAccepted", {kNoAnswer}, 1032},
                      BatchResultCase{"MiddleRefused", {kOk, refuse(6)}, 1024},
                      BatchResultCase{"FirstUnansweredThenRefused", {kNoAnswer, refuse(4)}, 1032},
                      BatchResultCase{"RefusedThenUnanswered", {refuse(0), kNoAnswer}, 1024}),
    row_name);

TEST_F(BatchTest, SettingsAcceptedBeforeAFailedGroupStayInForce)
{
    mcu().fault_next(kOk);
    fail_next_exchange();
    EXPECT_EQ(set_priority(ports_mask({0, 1, 2, 3, 4, 5, 6, 7, 8})), 1032);
    EXPECT_EQ(cfg(3).priority, 2);
    EXPECT_EQ(cfg(4).priority, 0);
    EXPECT_EQ(cfg(8).priority, 2);
}

// The exported setters of the family whose values travel unconverted.
struct Setter {
    const char *name;
    int32_t (*op)(poe_portmask_t, int32_t *);
    uint8_t command;
    const char *worker;
    const char *null_line;
    const char *result_line; // with ret = 0
    // Pointer to the controller-side field, so that one test body can read and write
    // cfg(port).*field for whichever setting the row names.
    uint8_t poe::sim::PortConfig::*field;
};

// The texts are compared byte for byte, so their differences matter: the detect mode result line
// has a space before its line end and the other two have none.
const Setter kSetters[] = {
    {"DetectMode", custom_poe_portDetectMode_set, 0x10, "poe_sub_portDetectMode_set",
     "Customized PoE port detect mode set, poeDectMode is NULL \r\n",
     "Customized PoE Detect Mode Set. ret = 0 \r\n", &poe::sim::PortConfig::detect_mode},
    {"Priority", custom_poe_portPriority_set, 0x1A, "poe_sub_portPriority_set",
     "Customized PoE port priority set, poePri is NULL \r\n",
     "Customized PoE Port Pri Set. ret = 0\r\n", &poe::sim::PortConfig::priority},
    {"LimitMode", custom_poe_portLimitMode_set, 0x15, "poe_sub_portLimitMode_set",
     "Customized PoE port limit mode set, portLimitMode is NULL \r\n",
     "Customized PoE Port Limit Mode Set. ret = 0\r\n", &poe::sim::PortConfig::limit_mode},
};

class SetterTest : public BatchTest, public ::testing::WithParamInterface<Setter> {};

TEST_P(SetterTest, SendsItsCommandLogsAndTheControllerTakesTheValues)
{
    const Setter &s = GetParam();
    set_level(4);
    int32_t table[64] = {};
    table[1] = 3;
    table[7] = 0;
    table[9] = 255;
    // The port starts at 9 so that writing 0 is visible. With 255 on port 9 the table covers both
    // ends of the one-byte range; 255 equals the filler byte, yet it must arrive and be
    // acknowledged as an ordinary value.
    cfg(7).*s.field = 9;
    EXPECT_EQ(s.op(ports_mask({1, 7, 9}), table), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame({s.command, 0x00, 1, 3, 7, 0, 9, 255})});
    EXPECT_EQ(cfg(1).*s.field, 3);
    EXPECT_EQ(cfg(7).*s.field, 0);
    EXPECT_EQ(cfg(9).*s.field, 255);
    const std::string w = s.worker;
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portConfig[0].port = 1, value = 3\r\n"),
                         tagged("portConfig[1].port = 7, value = 0\r\n"),
                         tagged("portConfig[2].port = 9, value = 255\r\n"),
                         tagged(w + " portId 1 response ok\r\n"),
                         tagged(w + " portId 7 response ok\r\n"),
                         tagged(w + " portId 9 response ok\r\n"),
                         tagged(s.result_line),
                     }));
}

TEST_P(SetterTest, ANullTableIsRefusedWithItsLine)
{
    const Setter &s = GetParam();
    set_level(1);
    EXPECT_EQ(s.op(ports_mask({0}), nullptr), 1029);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{tagged(s.null_line)});
}

TEST_P(SetterTest, AFailedExchangeGives1032WithTheFailureBlockAndDump)
{
    const Setter &s = GetParam();
    set_level(5);
    __atomic_store_n(&g_poeLogDebugOn, 0, __ATOMIC_RELAXED); // the dump has its own test
    fail_next_exchange();
    int32_t table[64] = {};
    EXPECT_EQ(s.op(ports_mask({2}), table), 1032);
    const std::string w = s.worker;
    // With the dump switched off, the two rule lines stand next to each other. The last entry is
    // built from the success line by replacing the seven characters of "ret = 0", which keeps each
    // setting's own line end.
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("portConfig[0].port = 2, value = 0\r\n"),
                  tagged(unanswered_report(s.command)),
                  tagged(w + " rcv response cmd to mcu fail\r\n"),
                  tagged("######################\r\n"),
                  tagged("######################\r\n"),
                  tagged(std::string(s.result_line)
                             .replace(std::string(s.result_line).find("ret = 0"), 7, "ret = 1032")),
              }));
}

INSTANTIATE_TEST_SUITE_P(Family, SetterTest, ::testing::ValuesIn(kSetters), row_name);

TEST_F(BatchTest, TheFailureDumpShowsTheReplyBufferUnderTheWorkersLabel)
{
    set_level(5);
    fail_next_exchange();
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portLimitMode_set(ports_mask({2}), table), 1032);
    const auto &l = log();
    auto it = std::find(l.begin(), l.end(), tagged("poe_sub_portLimitMode_set response:\r\n"));
    ASSERT_NE(it, l.end());
    // The dump lies between two rule lines: the label at it, the twelve reply bytes at it + 1 to
    // it + 12 and the closing rule at it + 13. The bytes are 0 because no reply arrived to fill
    // the buffer.
    EXPECT_EQ(*(it - 1), tagged("######################\r\n"));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(*(it + 1 + i), tagged("DataStr[" + std::to_string(i) + "] = 0x0\r\n"));
    }
    EXPECT_EQ(*(it + 13), tagged("######################\r\n"));
}

struct WideValueCase {
    const char *name;
    int32_t (*op)(poe_portmask_t, int32_t *);
    int32_t value;
};

class WideValueTest : public BatchTest, public ::testing::WithParamInterface<WideValueCase> {};

// The rows hold values that would pass for another valid byte if they were cut: 256 would become
// 0, -1 would become 255, 300 would become 44 and 260 would become 4. Port 0 comes first with a
// valid value, and still no frame goes out for it.
TEST_P(WideValueTest, AValueBeyondOneByteIsRefusedBeforeAnyFrame)
{
    const auto &c = GetParam();
    set_level(4);
    int32_t table[64] = {};
    table[5] = c.value;
    EXPECT_EQ(c.op(ports_mask({0, 5, 6}), table), 1024);
    EXPECT_TRUE(sent().empty());
    ASSERT_GE(log().size(), 2u);
    EXPECT_EQ(log()[1], tagged("port 5 value " + std::to_string(c.value) +
                               " does not fit in one byte (0 to 255)\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Setters, WideValueTest,
    ::testing::Values(WideValueCase{"DetectMode256", custom_poe_portDetectMode_set, 256},
                      WideValueCase{"PriorityMinus1", custom_poe_portPriority_set, -1},
                      WideValueCase{"LimitMode300", custom_poe_portLimitMode_set, 300},
                      WideValueCase{"PowerUpMode260", custom_poe_portPowerMode_set, 260},
                      WideValueCase{"Enable256", custom_poe_portEnable_set, 256}),
    row_name);

TEST_F(BatchTest, ResetOfPorts1And7)
{
    set_level(4);
    // Reset takes no table: the value 1 goes out for each selected port. The first eleven bytes
    // add up to 0x508, hence the final 08.
    EXPECT_EQ(custom_poe_portReset_set(ports_mask({1, 7})), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"03 00 01 01 07 01 FF FF FF FF FF 08"});
    EXPECT_EQ(cfg(1).resets, 1u);
    EXPECT_EQ(cfg(7).resets, 1u);
    EXPECT_EQ(cfg(2).resets, 0u);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portConfig[0].port = 1, value = 1\r\n"),
                         tagged("portConfig[1].port = 7, value = 1\r\n"),
                         tagged("poe_sub_portReset_set portId 1 response ok\r\n"),
                         tagged("poe_sub_portReset_set portId 7 response ok\r\n"),
                         tagged("Customized PoE Port Reset Set. ret = 0\r\n"),
                     }));
}

TEST_F(BatchTest, ResetOutOfRangeAndRefused)
{
    g_maxPoePort = 24;
    EXPECT_EQ(custom_poe_portReset_set(ports_mask({24})), 1024);
    EXPECT_TRUE(sent().empty());
    mcu().fault_next(refuse(3));
    EXPECT_EQ(custom_poe_portReset_set(ports_mask({3})), 1024);
    EXPECT_EQ(cfg(3).resets, 0u);
}

TEST_F(BatchTest, TheBatchRoutineHandsEachWorkerGroupsWithFillers)
{
    // Static storage lets the lambda reach the vector without a capture, so it can still convert
    // to a plain function pointer. The vector also outlives the test, so it is cleared in case the
    // test is repeated in one process.
    static std::vector<std::vector<poe_portConfig_t>> seen;
    seen.clear();
    auto worker = [](poe_portConfig_t *g) -> int32_t {
        seen.emplace_back(g, g + 4);
        // The size is read after the group has been stored, so only the first group fails. The
        // second returns 0, and the batch must still give 1032.
        return seen.size() == 1 ? 1032 : 0;
    };
    int32_t table[64] = {};
    for (int p = 0; p < 64; ++p) {
        table[p] = 10 + p;
    }
    EXPECT_EQ(poe_portCommonConfig_if(ports_mask({2, 3, 5, 8, 13}), table, worker), 1032);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0][3].port, 8u);
    EXPECT_EQ(seen[0][3].value, 18);
    EXPECT_EQ(seen[1][0].port, 13u);
    EXPECT_EQ(seen[1][0].value, 23);
    // Unused places hold all ones in both fields, whose low byte is the 0xFF filler seen in the
    // frames.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(seen[1][i].port, 0xFFFFFFFFu);
        EXPECT_EQ(seen[1][i].value, -1);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(BatchTest, AValueChangedToOneBeyondOneByteAfterTheTestsKeepsItsGroupUnsent)
{
    // The caller's table is read again as each group is built: a value the
    // caller changed meanwhile is tested again rather than cut the frame.
    static int32_t table[64];
    for (auto &v : table) {
        v = 1;
    }
    set_level(4);
    auto worker = [](poe_portConfig_t *g) -> int32_t {
        // The first worker call happens after ports 0 to 3 were copied but before the group of 4,
        // 5, 8 and 9 is built, so that group meets the 300 that the test of the whole selection
        // did not see.
        table[5] = 300;
        return poe_sub_portPriority_set(g);
    };
    EXPECT_EQ(poe_portCommonConfig_if(ports_mask({0, 1, 2, 3, 4, 5, 8, 9, 10}), table, worker),
              1024);
    // Only the groups 0 to 3 and 10 go out. Ports 4, 8 and 9 are held back with port 5 although
    // their own values are valid, because a group is sent whole or not at all.
    EXPECT_EQ(sent(), (std::vector<std::string>{frame({0x1A, 0x00, 0, 1, 1, 1, 2, 1, 3, 1}),
                                                frame({0x1A, 0x00, 10, 1})}));
    EXPECT_EQ(lines_starting("port 5 value"),
              std::vector<std::string>{
                  tagged("port 5 value 300 does not fit in one byte (0 to 255)\r\n")});
}

} // namespace
} // namespace poe::test
