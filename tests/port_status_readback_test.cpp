// Read-back of the per-port settings: query frames, the walk's failures,
// the log gates that tell the reads apart, and the power-up mode and power
// limit conversions.
#include <algorithm>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

using Getter = int32_t (*)(poe_portmask_t, int32_t *);

// Shared base of the walk, power-mode and power-limit tests. Settings go straight into the
// simulated MCU, so a getter under test has to fetch them with real query frames.
class ReadbackTest : public DriverTest {
  protected:
    // Hands out a reference into the simulator's state, so an assignment through it is what the
    // next query for that port reports. The index is not checked.
    static poe::sim::PortConfig &cfg(int port)
    {
        return mcu().state().port_cfg[port];
    }
    // Takes the array by reference, so a table of another size does not compile. The tests fill
    // with -7, a value none of the seeded settings can read as, which separates an untouched entry
    // from one that was written with 0.
    static void fill(int32_t (&table)[64], int32_t value)
    {
        for (auto &e : table) {
            e = value;
        }
    }
};

struct GetterCase {
    const char *name;
    Getter get;
    int command;
    // Two for the power limit, whose value also depends on the power-up mode, and one for the
    // other getters. Both power limit queries are the same frame.
    int queries_per_port;
    // A format taking two integers, the port first and then the value as the caller sees it.
    const char *value_line; // with the port and the value
    // Null for a getter that logs no result line; the tests then expect the value lines alone.
    const char *result_line;
};

class GetterWalkTest : public ReadbackTest, public ::testing::WithParamInterface<GetterCase> {
  protected:
    // Ports 2 and 5 hold settings that each getter reads as 2 + port.
    static void seed()
    {
        // The power-up mode stays 0 because it selects the unit of the power limit. Port 5
        // therefore holds priority 7 and 7 steps of 200 mW, while its power-up mode reads as 0 and
        // not as 7.
        for (int p : {2, 5}) {
            cfg(p).detect_mode = static_cast<uint8_t>(2 + p);
            cfg(p).priority = static_cast<uint8_t>(2 + p);
            cfg(p).limit_mode = static_cast<uint8_t>(2 + p);
            cfg(p).power_up_mode = 0;
            cfg(p).power_limit = static_cast<uint8_t>(2 + p); // x 200 mW
        }
    }
    // Finds the getter by comparing function pointers, so a new row with another conversion needs
    // its own branch here. For port 5 it gives 1400 for the power limit, 0 for the power mode and
    // 7 for the rest.
    static int32_t expected_value(const GetterCase &c, int p)
    {
        if (c.get == custom_poe_portPowerLimit_get) {
            return (2 + p) * 200;
        }
        if (c.get == custom_poe_portPowerMode_get) {
            return 0;
        }
        return 2 + p;
    }
};

// Covers the whole successful path of a getter: frames sent, entries written and lines logged,
// each compared in full.
TEST_P(GetterWalkTest, QueriesEachSelectedPortInOrderAndFillsItsEntry)
{
    const auto &c = GetParam();
    link_i2c();
    set_level(4);
    seed();
    int32_t table[64];
    fill(table, -7);
    EXPECT_EQ(c.get(ports_mask({2, 5}), table), 0);
    std::vector<std::string> frames;
    // The queries of one port follow each other before the next port is asked. For the power limit
    // that is 2, 2, 5, 5 and not 2, 5, 2, 5.
    for (int p : {2, 5}) {
        for (int i = 0; i < c.queries_per_port; ++i) {
            frames.push_back(query(c.command, p));
        }
    }
    EXPECT_EQ(sent(), frames);
    // Spelled-out bytes check the query helper itself, which built the list above. The last byte
    // is the low byte of the sum of the others: 25 + 02 + eight times FF is 81F in hex, hence 1F.
    EXPECT_EQ(sent()[0], c.command == 0x25 ? "25 00 02 FF FF FF FF FF FF FF FF 1F"
                                           : "26 00 02 FF FF FF FF FF FF FF FF 20");
    for (int p = 0; p < 64; ++p) {
        // Entries of unselected ports have to keep the caller's -7.
        EXPECT_EQ(table[p], p == 2 || p == 5 ? expected_value(c, p) : -7) << "port " << p;
    }
    std::vector<std::string> lines;
    for (int p : {2, 5}) {
        lines.push_back(tagged(fmt(c.value_line, p, expected_value(c, p))));
    }
    if (c.result_line != nullptr) {
        lines.push_back(tagged(c.result_line));
    }
    EXPECT_EQ(op_log(), lines);
}

// The range check comes port by port during the walk, not up front, so a port ahead of the bad one
// is already queried and stored when the call fails.
TEST_P(GetterWalkTest, PortBeyondTheCountEndsTheWalkAfterEarlierPorts)
{
    const auto &c = GetParam();
    link_i2c(0x3C, 24);
    set_level(4);
    seed();
    // Gives port 3 the settings of port 2, which is why its expected value is computed for port 2:
    // 4, or 800 mW for the limit.
    cfg(3) = cfg(2);
    int32_t table[64];
    fill(table, -7);
    EXPECT_EQ(c.get(ports_mask({3, 25}), table), POE_MAPPER_ERR_FAILED);
    // The frames belong to port 3 alone; port 25 is refused before a query for it goes out.
    EXPECT_EQ(sent().size(), size_t(c.queries_per_port));
    EXPECT_EQ(table[3], expected_value(c, 2));
    EXPECT_EQ(table[25], -7);
    EXPECT_EQ(op_log().back(), tagged("port is 25, larger than max port 23\r\n"));
}

TEST_P(GetterWalkTest, ReplyNamingAnotherPortLeavesTheEntryAndFails)
{
    const auto &c = GetParam();
    link_i2c();
    set_level(4);
    seed();
    // Lets the queries of port 1 through, then makes the reply to port 2 name port 7.
    name_other_after(c.queries_per_port, 2, 7);
    int32_t table[64];
    fill(table, -7);
    EXPECT_EQ(c.get(ports_mask({1, 2, 3}), table), POE_MAPPER_ERR_FAILED);
    // A mismatch in the first query ends the walk at once. The power limit sends two frames for
    // port 1 and one for port 2, three in all, and skips the second query of port 2.
    EXPECT_EQ(sent().size(), size_t(c.queries_per_port) + 1) << "port 3 is never asked";
    // Port 1 was never seeded, so this checks that the entry was written and not what it holds.
    EXPECT_NE(table[1], -7);
    EXPECT_EQ(table[2], -7);
    EXPECT_EQ(op_log().back(), tagged(fmt("%s lp is 2 not equal portId 7\r\n", c.name)));
}

TEST_P(GetterWalkTest, ExchangeFailureIsDumpedUnderTheGettersLabel)
{
    const auto &c = GetParam();
    link_i2c();
    set_level(5);
    seed();
    fail_exchange_after(0);
    int32_t table[64];
    fill(table, -7);
    EXPECT_EQ(c.get(ports_mask({1, 2}), table), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(table[1], -7);
    EXPECT_EQ(table[2], -7);
    // These are the repeated tries of the one query for port 1. The walk gives up after them and
    // port 2 is not asked.
    EXPECT_EQ(sent().size(), size_t(poe::kExchangeTries));
    // The getter's own line comes first, followed by the block labelled with its name and built
    // from the last reply.
    EXPECT_EQ(op_log(), concat({{tagged(fmt("%s rcv response cmd to mcu fail\r\n", c.name))},
                                failure_block(std::string(c.name) + " response",
                                              mcu().exchanges().back().reply)}));
}

// An empty selection counts as success and still logs the result line, once for each of the two
// calls.
TEST_P(GetterWalkTest, NothingSelectedSendsNothing)
{
    const auto &c = GetParam();
    link_i2c();
    set_level(3);
    int32_t table[64] = {};
    EXPECT_EQ(c.get(poe_portmask_t{}, table), 0);
    EXPECT_EQ(c.get(poe_portmask_t{{0, 0, 0xFFFFFFFFu}}, table), 0) << "word 2 is never read";
    EXPECT_TRUE(sent().empty());
    if (c.result_line != nullptr) {
        EXPECT_EQ(log(), (std::vector<std::string>{tagged(c.result_line), tagged(c.result_line)}));
    } else {
        EXPECT_TRUE(log().empty());
    }
}

// Checks the shared end of the message for each getter; the full texts are compared in
// NullLinesNameEachTable.
TEST_P(GetterWalkTest, NullTableIsRefused)
{
    link_i2c();
    EXPECT_EQ(GetParam().get(ports_mask({0}), nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    // Has to stop the test on a wrong count, since the next line indexes the log.
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find("is NULL \r\n"), std::string::npos);
}

// The name is also the prefix of the expected failure lines, so it must match the function
// exactly. The test name drops its first 11 characters, "custom_poe_", and leaves for example
// portPriority_get.
INSTANTIATE_TEST_SUITE_P(
    Getters, GetterWalkTest,
    ::testing::Values(
        GetterCase{"custom_poe_portDetectMode_get", custom_poe_portDetectMode_get, 0x25, 1,
                   "portId %d detection mode is %d\r\n",
                   "Customized PoE Detect Mode Get. ret = 0 \r\n"},
        GetterCase{"custom_poe_portPriority_get", custom_poe_portPriority_get, 0x26, 1,
                   "custom_poe_portPriority_get portId %d pri is %d\r\n",
                   "Customized PoE Port Pri Get. ret = 0\r\n"},
        GetterCase{"custom_poe_portLimitMode_get", custom_poe_portLimitMode_get, 0x26, 1,
                   "custom_poe_portLimitMode_get portId %d limit mode is %d\r\n",
                   "Customized PoE Port Limit Mode Get. ret = 0\r\n"},
        GetterCase{"custom_poe_portPowerLimit_get", custom_poe_portPowerLimit_get, 0x26, 2,
                   "custom_poe_portPowerLimit_get portId %d power limit is %d\r\n", nullptr},
        GetterCase{"custom_poe_portPowerMode_get", custom_poe_portPowerMode_get, 0x26, 1,
                   "custom_poe_portPowerMode_get portId %d power up mode is %d\r\n",
                   "Customized PoE Port Up Mode Get. ret = 0\r\n"}),
    [](const auto &info) { return std::string(info.param.name).substr(11); });

// The level is not set here: these lines appear at the level the fixture starts with. The expected
// lines follow the order of the getters array.
TEST_F(ReadbackTest, NullLinesNameEachTable)
{
    link_i2c();
    const Getter getters[] = {custom_poe_portDetectMode_get, custom_poe_portPriority_get,
                              custom_poe_portLimitMode_get, custom_poe_portPowerLimit_get,
                              custom_poe_portPowerMode_get};
    for (Getter g : getters) {
        EXPECT_EQ(g(ports_mask({0}), nullptr), POE_MAPPER_ERR_NULL_POINTER);
    }
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("Customized PoE port detect mode get, poeDectMode is NULL \r\n"),
                  tagged("Customized PoE port priority get, poePri is NULL \r\n"),
                  tagged("Customized PoE port limit mode get, portLimitMode is NULL \r\n"),
                  tagged("Customized PoE port power limit get, portMaxPowerValue is NULL \r\n"),
                  tagged("Customized PoE port power mode get, poePowerMode is NULL \r\n")}));
}

// The gates of the three failure lines differ from read to read.
using Read = int32_t (*)(poe_portmask_t);

// Gives reads with different record types one signature, so they fit in one table. The operation
// is a template argument, which makes every instance a plain function with its own static array.
// The records are not cleared between calls, as the gate tests look at the return code and the log
// alone.
template <typename Record, int32_t (*Op)(poe_portmask_t, Record *)>
int32_t read_into_scratch(poe_portmask_t ports)
{
    static Record records[64];
    return Op(ports, records);
}

struct GateCase {
    const char *name;
    Read read;
    const char *op; // the name in the failure lines
    // Text ahead of "port is"; empty except for the power read, which puts its own name there.
    const char *range_prefix;
    // A gate is the lowest log level at which the line appears. It must be at least 1, because the
    // test also tries gate - 1 and the type is unsigned.
    uint32_t range_gate;
    uint32_t exchange_gate;
    uint32_t other_port_gate;
};

enum class Failure { kRange, kExchange, kOtherPort };

class GateTest : public DriverTest, public ::testing::WithParamInterface<GateCase> {
  protected:
    // The failure's line, and whether it appears at level.
    static bool line_appears(Failure f, uint32_t level)
    {
        const auto &c = GetParam();
        // One test calls this six times, so each call starts from a fresh simulator and an empty
        // log. Otherwise a line from the previous call could be found again.
        poe::sim::reset_all();
        poe::host::clear_log();
        link_i2c(0x3C, 24);
        set_level(level);
        std::string line;
        poe_portmask_t ports = ports_mask({4});
        switch (f) {
        case Failure::kRange:
            ports = ports_mask({30});
            line = fmt("%sport is 30, larger than max port 23\r\n", c.range_prefix);
            break;
        case Failure::kExchange:
            fail_exchange_after(0);
            line = fmt("%s rcv response cmd to mcu fail\r\n", c.op);
            break;
        case Failure::kOtherPort:
            name_other_after(0, 4, 9);
            line = fmt("%s lp is 4 not equal portId 9\r\n", c.op);
            break;
        }
        const int32_t rc = c.read(ports);
        // Proves that the failure took place even when its line is hidden. Without this, a fault
        // that never fired would pass as a closed gate.
        EXPECT_NE(rc, 0);
        const auto lines = op_log();
        return std::find(lines.begin(), lines.end(), tagged(line)) != lines.end();
    }
};

// Tries each failure at its gate and one level below. The exchange line of Priority has gate 4, so
// it has to show at 4 and be absent at 3.
TEST_P(GateTest, EachFailureLineAppearsFromItsOwnGate)
{
    const auto &c = GetParam();
    const std::pair<Failure, uint32_t> gates[] = {{Failure::kRange, c.range_gate},
                                                  {Failure::kExchange, c.exchange_gate},
                                                  {Failure::kOtherPort, c.other_port_gate}};
    for (const auto &[failure, gate] : gates) {
        EXPECT_TRUE(line_appears(failure, gate)) << "failure " << int(failure) << " at " << gate;
        EXPECT_FALSE(line_appears(failure, gate - 1))
            << "failure " << int(failure) << " below " << gate;
    }
}

// The three numbers are the gates for range, exchange and other port, in that order. DetectMode
// with 1, 4, 1 hides just its exchange line below level 4, whereas LimitMode with 4, 1, 1 hides
// its range line.
INSTANTIATE_TEST_SUITE_P(
    Reads, GateTest,
    ::testing::Values(
        GateCase{"DetectMode", read_into_scratch<int32_t, custom_poe_portDetectMode_get>,
                 "custom_poe_portDetectMode_get", "", 1, 4, 1},
        GateCase{"Priority", read_into_scratch<int32_t, custom_poe_portPriority_get>,
                 "custom_poe_portPriority_get", "", 1, 4, 4},
        GateCase{"LimitMode", read_into_scratch<int32_t, custom_poe_portLimitMode_get>,
                 "custom_poe_portLimitMode_get", "", 4, 1, 1},
        GateCase{"PowerLimit", read_into_scratch<int32_t, custom_poe_portPowerLimit_get>,
                 "custom_poe_portPowerLimit_get", "", 1, 1, 1},
        GateCase{"PowerMode", read_into_scratch<int32_t, custom_poe_portPowerMode_get>,
                 "custom_poe_portPowerMode_get", "", 1, 1, 1},
        GateCase{"Power", read_into_scratch<poe_portPower_t, custom_poe_portPower_get>,
                 "custom_poe_portPower_get", "custom_poe_portPower_get ", 1, 1, 4},
        GateCase{"Status", read_into_scratch<poe_portStatus_t, custom_poe_portStatus_get>,
                 "custom_poe_portStatus_get", "", 1, 1, 1},
        GateCase{"Stats", read_into_scratch<poe_portStats_t, custom_poe_portStats_get>,
                 "custom_poe_portStats_get", "", 1, 1, 1},
        GateCase{"L2Data", read_into_scratch<poe_portL2Data_t, custom_poe_portL2Data_get>,
                 "custom_poe_portL2Data_get", "", 1, 1, 1}),
    row_name);

struct PowerModeCase {
    const char *name;
    uint8_t mcu_mode;
    int32_t entry;
};

class PowerModeReadTest : public ReadbackTest,
                          public ::testing::WithParamInterface<PowerModeCase> {};

// The getter changes mode 5 to 6 and passes the other tested modes through, so a caller cannot
// tell 5 from 6.
TEST_P(PowerModeReadTest, ModeFiveReadsAsSix)
{
    link_i2c();
    cfg(0).power_up_mode = GetParam().mcu_mode;
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portPowerMode_get(ports_mask({0}), table), 0);
    // The raw reply still carries the seeded mode, which places the conversion in the getter and
    // not in the simulator.
    EXPECT_EQ(mcu().exchanges()[0].reply.data[3], GetParam().mcu_mode);
    EXPECT_EQ(table[0], GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerModeReadTest,
                         ::testing::Values(PowerModeCase{"Zero", 0, 0}, PowerModeCase{"Four", 4, 4},
                                           PowerModeCase{"Five", 5, 6}, PowerModeCase{"Six", 6, 6},
                                           PowerModeCase{"Nine", 9, 9}),
                         row_name);

struct PowerLimitCase {
    const char *name;
    uint8_t mcu_mode;
    // One byte on the wire, so 255 is the top step count.
    uint8_t steps;
    int32_t mw;
};

class PowerLimitReadTest : public ReadbackTest,
                           public ::testing::WithParamInterface<PowerLimitCase> {};

// The same step count means twice the power in some modes: the limit is steps times 400 mW for
// modes 4, 5 and 6, and steps times 200 mW for modes 2, 3 and 7.
TEST_P(PowerLimitReadTest, StepsReadInTheUnitOfThePowerUpMode)
{
    const auto &c = GetParam();
    link_i2c();
    cfg(9).power_up_mode = c.mcu_mode;
    cfg(9).power_limit = c.steps;
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portPowerLimit_get(ports_mask({9}), table), 0);
    EXPECT_EQ(table[9], c.mw);
}

// 150 steps of 200 and 75 steps of 400 both give 30000 mW. The top rows, 255 x 400 = 102000 and
// 255 x 200 = 51000, do not fit in 16 bits. Modes 3 and 7 mark the edges of the 400 mW range.
INSTANTIATE_TEST_SUITE_P(Units, PowerLimitReadTest,
                         ::testing::Values(PowerLimitCase{"Mode2In200", 2, 150, 30000},
                                           PowerLimitCase{"Mode5In400", 5, 75, 30000},
                                           PowerLimitCase{"Mode6Top", 6, 255, 102000},
                                           PowerLimitCase{"Mode3Top", 3, 255, 51000},
                                           PowerLimitCase{"Mode4In400", 4, 1, 400},
                                           PowerLimitCase{"Mode7In200", 7, 1, 200}),
                         row_name);

// A failure in the second query is treated differently from one in the first: the entry stays as
// it was, the walk continues, and the error is returned at the end.
TEST_F(ReadbackTest, FailedSecondQueryLeavesTheEntryGoesOnAndFailsTheRead)
{
    link_i2c();
    set_level(4);
    for (int p : {1, 3, 5}) {
        cfg(p).power_limit = 50;
    }
    // Port 1: second query names port 8. Port 3: second query fails.
    name_other_after(1, 1, 8);
    // This count starts after the fault queued above. Port 1 uses one clean exchange and the
    // mismatch; the first query of port 3 is then the clean one and its second fails.
    fail_exchange_after(1);
    int32_t table[64];
    fill(table, -7);
    // The mismatch on port 1 decides the return code; the later exchange error on port 3 does not
    // replace it.
    EXPECT_EQ(custom_poe_portPowerLimit_get(ports_mask({1, 3, 5}), table), POE_MAPPER_ERR_FAILED)
        << "the first failure met";
    EXPECT_EQ(table[1], -7);
    EXPECT_EQ(table[3], -7);
    EXPECT_EQ(table[5], 10000) << "the walk went on";
    // The value line prints the caller's entry, so failed ports show -7. The failed second queries
    // add no line of their own here.
    EXPECT_EQ(op_log(),
              (std::vector<std::string>{
                  tagged("custom_poe_portPowerLimit_get portId 1 power limit is -7\r\n"),
                  tagged("custom_poe_portPowerLimit_get portId 3 power limit is -7\r\n"),
                  tagged("custom_poe_portPowerLimit_get portId 5 power limit is 10000\r\n")}));
}

// With no earlier mismatch, the exchange error itself is returned, and port 4 is still read: 60
// steps of 200 mW are 12000.
TEST_F(ReadbackTest, FailedSecondExchangeAloneGives1032)
{
    link_i2c();
    cfg(2).power_limit = 50;
    cfg(4).power_limit = 60;
    fail_exchange_after(1);
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portPowerLimit_get(ports_mask({2, 4}), table),
              POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(table[2], 0);
    EXPECT_EQ(table[4], 12000);
}

// In mode 6 a step is 400 mW, so 30399 becomes 75 steps and reads back as 30000. Up to 399 mW can
// be lost this way.
TEST_F(ReadbackTest, SetThenReadBackRoundsDownToTheUnit)
{
    link_i2c();
    cfg(0).power_up_mode = 6;
    int32_t limits[64] = {};
    limits[0] = 30399;
    ASSERT_EQ(custom_poe_portPowerLimit_set(ports_mask({0}), limits), 0);
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portPowerLimit_get(ports_mask({0}), table), 0);
    EXPECT_EQ(table[0], 30000);
}

} // namespace
} // namespace poe::test
