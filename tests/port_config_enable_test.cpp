// Switching ports on and off and choosing their disconnect type, and the
// read-back of both through the port configuration query.
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

class EnableTest : public LinkedTest {};

TEST_F(EnableTest, Ports0To2WithCodes101GoInOneRequest)
{
    set_level(4);
    int32_t table[64] = {1, 0, 1};
    // Port 1 starts enabled so that the 0 sent for it is seen to take effect.
    cfg(1).enable = 1;
    EXPECT_EQ(custom_poe_portEnable_set(ports_mask({0, 1, 2}), table), 0);
    // Three pairs fill bytes 2 to 7 and fillers the next three. The first eleven bytes add up to
    // 0x302, hence the final 02.
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 00 01 01 00 02 01 FF FF FF 02"});
    EXPECT_EQ(cfg(0).enable, 1);
    EXPECT_EQ(cfg(1).enable, 0);
    EXPECT_EQ(cfg(2).enable, 1);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portEnableArray[0].port = 0, enableFlag = 1\r\n"),
                         tagged("portEnableArray[1].port = 1, enableFlag = 0\r\n"),
                         tagged("portEnableArray[2].port = 2, enableFlag = 1\r\n"),
                         tagged("portId 0 response ok\r\n"),
                         tagged("portId 1 response ok\r\n"),
                         tagged("portId 2 response ok\r\n"),
                         tagged("Customized PoE Port Enable Set. ret = 0\r\n"),
                     }));
}

// Unlike the batch setters, the enable setter ends without a result line both for an empty
// selection, which gives 0, and for a port out of range, which gives 1024.
struct NothingSentCase {
    const char *name;
    uint8_t port_count;
    poe_portmask_t ports;
    int32_t result;
    std::vector<std::string> lines;
};

class NothingSentTest : public EnableTest, public ::testing::WithParamInterface<NothingSentCase> {};

TEST_P(NothingSentTest, NoRequestAndNoResultLine)
{
    const auto &c = GetParam();
    set_level(4);
    g_maxPoePort = c.port_count;
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portEnable_set(c.ports, table), c.result);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, NothingSentTest,
    ::testing::Values(NothingSentCase{"NoPort", 48, ports_mask({}), 0, {}},
                      NothingSentCase{"Port24Of24",
                                      24,
                                      ports_mask({1, 24}),
                                      1024,
                                      {"\001"
                                       "0[PoE DBG]portEnableArray[0].port = 1, enableFlag = 0\r\n",
                                       "\001"
                                       "0[PoE DBG]port is 24, larger than max port 23\r\n"}}),
    row_name);

TEST_F(EnableTest, AFailedRequestIsOneLineWithItsCodeAndNoDump)
{
    set_level(5);
    fail_next_exchange();
    __atomic_store_n(&g_poeLogDebugOn, 0, __ATOMIC_RELAXED);
    int32_t table[64] = {1};
    EXPECT_EQ(custom_poe_portEnable_set(ports_mask({0}), table), 1032);
    // The exchange's own code appears in the worker's line, while the caller gets 1032, as the
    // result line shows. No rule lines are logged, unlike in the batch setters.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portEnableArray[0].port = 0, enableFlag = 1\r\n"),
                         tagged(unanswered_report(0x00)),
                         tagged("poe_sub_portEnable_set Send request cmd to mcu fail, ret = " +
                                std::to_string(poe::sim::kNoReplyCode) + " \r\n"),
                         tagged("Customized PoE Port Enable Set. ret = 1032\r\n"),
                     }));
}

TEST_F(EnableTest, ARefusedFirstGroupFailsTheBatchAndTheSecondIsStillSent)
{
    set_level(4);
    // Port 2 travels in the first request with ports 0, 1 and 3; port 4 goes alone in the second.
    // The refusal does not stop the second request, yet it decides the result.
    mcu().fault_next(Fault{FaultKind::kRefusePort, 0, 2});
    std::vector<int32_t> table(64, 1);
    EXPECT_EQ(custom_poe_portEnable_set(ports_mask({0, 1, 2, 3, 4}), table.data()), 1024);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(cfg(2).enable, 0);
    EXPECT_EQ(cfg(4).enable, 1);
    EXPECT_EQ(lines_starting("portId 2 response"),
              std::vector<std::string>{tagged("portId 2 response fail\r\n")});
    EXPECT_EQ(log().back(), tagged("Customized PoE Port Enable Set. ret = 1024\r\n"));
}

TEST_F(EnableTest, AStatusOf2IsLoggedAsFailAndCounted)
{
    set_level(4);
    // This goes through the disconnect type setter, whose acknowledgement lines have the same form
    // as those of the enable setter, with no routine name in front.
    mcu().fault_next(Fault{FaultKind::kRefusePort, 2, 0});
    int32_t table[64] = {1};
    EXPECT_EQ(custom_poe_portDisconnectType_set(ports_mask({0}), table), 1024);
    EXPECT_EQ(lines_starting("portId 0 response"),
              std::vector<std::string>{tagged("portId 0 response fail\r\n")});
}

TEST_F(EnableTest, NullTablesOfTheFourOperations)
{
    set_level(1);
    EXPECT_EQ(custom_poe_portEnable_set(ports_mask({0}), nullptr), 1029);
    EXPECT_EQ(custom_poe_portEnable_get(ports_mask({0}), nullptr), 1029);
    EXPECT_EQ(custom_poe_portDisconnectType_set(ports_mask({0}), nullptr), 1029);
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({0}), nullptr), 1029);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("Customized PoE enable set, enable is NULL \r\n"),
                  tagged("Customized PoE port enable get, enable is NULL \r\n"),
                  tagged("Customized PoE disconnect type set, disconnectType is NULL \r\n"),
                  tagged("Customized PoE port disconnect type get, disconnectType is NULL \r\n"),
              }));
}

// The two numberings differ: a caller's 1 travels as 3, and the other codes tested here travel as
// 2.
struct DisconnectCase {
    const char *name;
    int32_t caller;
    uint8_t mcu;
};

class DisconnectEncodingTest : public EnableTest,
                               public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectEncodingTest, TheCallersCodeIsSentInTheMcusEncoding)
{
    const auto &c = GetParam();
    set_level(4);
    int32_t table[64] = {};
    table[6] = c.caller;
    // The port starts with the opposite code, 3 when 2 is expected and 2 when 3 is, so a set that
    // never reached the controller cannot pass.
    cfg(6).disconnect_type = c.mcu == 2 ? 3 : 2;
    EXPECT_EQ(custom_poe_portDisconnectType_set(ports_mask({6}), table), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x13, 0x00, 6, c.mcu})});
    EXPECT_EQ(cfg(6).disconnect_type, c.mcu);
    EXPECT_EQ(log().front(), tagged("portDisconnectTypeArray[0].port = 6, disconnectType = " +
                                    std::to_string(c.mcu) + "\r\n"));
    EXPECT_EQ(log().back(), tagged("Customized PoE Disconnect Type Set. ret = 0\r\n"));
}

// A wide value is not refused as it is in the one-byte settings: 70000 is mapped to 2 before it
// reaches the frame, like 0, 2 and 7. Only 1 among these rows gives 3.
INSTANTIATE_TEST_SUITE_P(Codes, DisconnectEncodingTest,
                         ::testing::Values(DisconnectCase{"DcDelayed", 1, 3},
                                           DisconnectCase{"Dc", 0, 2}, DisconnectCase{"Two", 2, 2},
                                           DisconnectCase{"Seven", 7, 2},
                                           DisconnectCase{"Wide", 70000, 2}),
                         row_name);

TEST_F(EnableTest, DisconnectTypeSetOutOfRangeSendsNothing)
{
    g_maxPoePort = 24;
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portDisconnectType_set(ports_mask({0, 30}), table), 1024);
    EXPECT_TRUE(sent().empty());
}

TEST_F(EnableTest, EnableGetWalksTheSelectedPorts)
{
    set_level(3);
    cfg(2).enable = 1;
    // The 7 shows that the byte is handed back as it was read and not reduced to 0 or 1.
    cfg(5).enable = 7;
    // No reply byte can read as -5, so an entry still holding it was not written. Port 3 is not
    // selected and keeps it.
    std::vector<int32_t> table(64, -5);
    EXPECT_EQ(custom_poe_portEnable_get(ports_mask({2, 5}), table.data()), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x25, 2), query(0x25, 5)}));
    EXPECT_EQ(table[2], 1);
    EXPECT_EQ(table[5], 7);
    EXPECT_EQ(table[3], -5);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("enable[2] = 1\r\n"),
                         tagged("enable[5] = 7\r\n"),
                         tagged("Customized PoE Port Enable Get. ret = 0\r\n"),
                     }));
}

TEST_F(EnableTest, EnableGetStopsAtAFailedExchange)
{
    set_level(4);
    cfg(4).enable = 1;
    // The default fault is used up by port 4's query, so the lost exchange is port 9's.
    mcu().fault_next(Fault{});
    fail_next_exchange();
    std::vector<int32_t> table(64, -5);
    EXPECT_EQ(custom_poe_portEnable_get(ports_mask({4, 9, 11}), table.data()), 1032);
    EXPECT_EQ(table[4], 1);
    EXPECT_EQ(table[9], -5);
    // Port 11 is not asked: the last request sent is still port 9's. What was read before, here
    // port 4, stays in the table.
    EXPECT_EQ(sent().back(), query(0x25, 9));
    EXPECT_EQ(log().back(), tagged("poe_sub_portEnable_get Send request cmd to mcu fail, ret = " +
                                   std::to_string(poe::sim::kNoReplyCode) + " \r\n"));
}

TEST_F(EnableTest, EnableGetGoesOnPastAReplyNamingAnotherPortAndReports1024)
{
    set_level(4);
    cfg(1).enable = 1;
    // Port 7 is enabled so that storing the byte of the wrong reply would put 1 in table[2] and be
    // noticed.
    cfg(7).enable = 1;
    cfg(3).enable = 1;
    mcu().fault_next(Fault{});
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 2, 7});
    std::vector<int32_t> table(64, -5);
    // A reply for another port does not end the walk as a failed exchange does: port 3 is still
    // read, and 1024 is reported at the end.
    EXPECT_EQ(custom_poe_portEnable_get(ports_mask({1, 2, 3}), table.data()), 1024);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[2], -5);
    EXPECT_EQ(table[3], 1);
    // The value line is logged for port 2 as well and shows the caller's entry, still -5, because
    // nothing was stored.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("enable[1] = 1\r\n"),
                         tagged("poe_sub_portEnable_get rcv response port id not equal, portId = "
                                "2, responseDataStr[2] = 7\r\n"),
                         tagged("enable[2] = -5\r\n"),
                         tagged("enable[3] = 1\r\n"),
                         tagged("Customized PoE Port Enable Get. ret = 1024\r\n"),
                     }));
}

TEST_F(EnableTest, EnableGetOutOfRangeAfterEarlierPorts)
{
    g_maxPoePort = 24;
    set_level(1);
    cfg(3).enable = 1;
    int32_t table[64] = {};
    // Each port is tested only when its turn comes, so port 3 has been queried and stored before
    // 25 is refused. The setters, by contrast, test the whole selection before sending.
    EXPECT_EQ(custom_poe_portEnable_get(ports_mask({3, 25}), table), 1024);
    EXPECT_EQ(table[3], 1);
    EXPECT_EQ(sent(), std::vector<std::string>{query(0x25, 3)});
    EXPECT_EQ(log(), std::vector<std::string>{tagged("port is 25, larger than max port 23\r\n")});
}

// Reading is not the exact inverse of setting: a caller's 7 is sent as 2, and 2 reads back as 0.
// Of the bytes tested only 3 reads as 1, while 2, 0 and 9 read as 0.
struct DisconnectReadCase {
    const char *name;
    uint8_t mcu;
    int32_t entry;
    const char *line;
};

class DisconnectReadTest : public EnableTest,
                           public ::testing::WithParamInterface<DisconnectReadCase> {};

TEST_P(DisconnectReadTest, OnlyTheMcusDcDelayedReadsAs1)
{
    const auto &c = GetParam();
    set_level(4);
    cfg(4).disconnect_type = c.mcu;
    std::vector<int32_t> table(64, -5);
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({4}), table.data()), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{query(0x25, 4)});
    EXPECT_EQ(table[4], c.entry);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged(c.line),
                         tagged("Customized PoE Disconnect Type Get. ret = 0 \r\n"),
                     }));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DisconnectReadTest,
    ::testing::Values(DisconnectReadCase{"Three", 3, 1,
                                         "portId 4 disconnect type is DC DELAYED\r\n"},
                      DisconnectReadCase{"Two", 2, 0, "portId 4 disconnect type is DC\r\n"},
                      DisconnectReadCase{"Zero", 0, 0, "portId 4 disconnect type is DC\r\n"},
                      DisconnectReadCase{"Other", 9, 0, "portId 4 disconnect type is DC\r\n"}),
    row_name);

TEST_F(EnableTest, DisconnectGetStopsAtAReplyNamingAnotherPort)
{
    set_level(1);
    cfg(1).disconnect_type = 3;
    mcu().fault_next(Fault{});
    // Port 2 is answered under port 7's number. Here that ends the walk, unlike in the enable
    // getter: two requests are sent and port 3 is not asked. The value already read for port 1
    // stays.
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 2, 7});
    std::vector<int32_t> table(64, -5);
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({1, 2, 3}), table.data()), 1024);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[2], -5);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(log(), std::vector<std::string>{tagged(
                         "custom_poe_portDisconnectType_get lp is 2 not equal portId 7\r\n")});
}

TEST_F(EnableTest, DisconnectGetStopsAtAFailedExchangeWithItsDump)
{
    set_level(4);
    fail_next_exchange();
    std::vector<int32_t> table(64, -5);
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({1, 2}), table.data()), 1032);
    EXPECT_EQ(table[1], -5);
    // At level 4 the two rule lines are logged with nothing between them; the bytes of the reply
    // buffer need level 5, which the second half checks.
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged(unanswered_report(0x25)),
                  tagged("custom_poe_portDisconnectType_get rcv response cmd to mcu fail\r\n"),
                  tagged("######################\r\n"),
                  tagged("######################\r\n"),
              }));

    poe::sim::reset_all();
    link_i2c();
    poe::host::clear_log();
    set_level(5);
    fail_next_exchange();
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({1}), table.data()), 1032);
    EXPECT_EQ(lines_starting("custom_poe_portDisconnectType_get response:").size(), 1u);
}

TEST_F(EnableTest, DisconnectGetOutOfRangeAndNoPort)
{
    g_maxPoePort = 24;
    set_level(3);
    int32_t table[64] = {};
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({24}), table), 1024);
    // An empty selection gives 0 with a result line, while a port out of range leaves after its
    // own line with none.
    EXPECT_EQ(custom_poe_portDisconnectType_get(ports_mask({}), table), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("port is 24, larger than max port 23\r\n"),
                         tagged("Customized PoE Disconnect Type Get. ret = 0 \r\n"),
                     }));
}

// The per-port read of the enable state clears its reply buffer before each
// query: when the second port's query goes unanswered, the exchange's report
// and every dump of its tries show an empty buffer, not the first port's
// reply. The whole log is compared, on both links.
struct ClearedBufferCase {
    const char *name;
    bool uart;
};

// Derives from DriverTest and not from LinkedTest because the link is picked by the parameter.
class EnableGetBufferTest : public DriverTest,
                            public ::testing::WithParamInterface<ClearedBufferCase> {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (GetParam().uart) {
            link_uart(24);
        } else {
            link_i2c();
        }
        cfg(1).enable = 1;
        // Queued in the order of the two queries: the first answers port 1 normally and leaves a
        // real reply behind, the second loses port 2. Without that first reply an uncleared buffer
        // would look empty anyway.
        mcu().fault_next(Fault{});
        fail_next_exchange();
    }
    // Builds the lines of one logged frame: a title line, then one line per byte. The %x format
    // does not pad, so a zero byte gives 0x0.
    static std::vector<std::string> dump(const char *title, const std::string &hex)
    {
        const poe_mcu_frame_t f = poe::sim::frame_from_hex(hex);
        std::vector<std::string> out{tagged(std::string(title) + ":\r\n")};
        for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
            out.push_back(tagged(fmt("DataStr[%d] = 0x%x\r\n", i, f.data[i])));
        }
        return out;
    }
    static int32_t read_ports_1_and_2()
    {
        std::vector<int32_t> table(64, -5);
        const int32_t rc = custom_poe_portEnable_get(ports_mask({1, 2}), table.data());
        EXPECT_EQ(table[1], 1);
        EXPECT_EQ(table[2], -5);
        return rc;
    }
};

// Logged once per try and only over UART. The leading line break is part of the text, so it stands
// after the prefix that tagged() adds.
const std::string kUartByte0Error = "\r\n UART1 receive 0 byte error \r\n";
const std::string kEmpty = "00 00 00 00 00 00 00 00 00 00 00 00";

TEST_P(EnableGetBufferTest, TheWholeErrorLogOfAFailingSecondPortShowsAnEmptyBuffer)
{
    // Level 1 leaves only the error lines: over I2C just the final report, over UART first one
    // line for each of the kExchangeTries tries.
    set_level(1);
    EXPECT_EQ(read_ports_1_and_2(), POE_MAPPER_ERR_MCU_RESPONSE);
    std::vector<std::string> expected;
    if (GetParam().uart) {
        expected.assign(poe::kExchangeTries, tagged(kUartByte0Error));
    }
    expected.push_back(tagged(unanswered_report(0x25)));
    EXPECT_EQ(log(), expected);
}

TEST_P(EnableGetBufferTest, EveryResponseDumpOfTheFailingPortIsEmpty)
{
    // Level 5 brings the dumps. Unlike some tests above, this one leaves g_poeLogDebugOn alone,
    // because the dumps depend on it.
    set_level(5);
    EXPECT_EQ(read_ports_1_and_2(), POE_MAPPER_ERR_MCU_RESPONSE);
    // Port 1 is expected with the reply the simulated controller recorded for its first exchange,
    // so the dump must show what was really sent back.
    std::vector<std::string> expected =
        concat({dump("Request", query(0x25, 1)),
                dump("Response", poe::sim::hex(mcu().exchanges()[0].reply)),
                {tagged("enable[1] = 1\r\n")}});
    // Each try logs its request again and then the reply buffer. Over UART the byte error comes
    // between the two, since it is raised while receiving.
    for (int t = 0; t < poe::kExchangeTries; ++t) {
        expected = concat({expected, dump("Request", query(0x25, 2))});
        if (GetParam().uart) {
            expected.push_back(tagged(kUartByte0Error));
        }
        expected = concat({expected, dump("Response", kEmpty)});
    }
    // The report comes once, after the last try, followed by the worker's line; the walk then ends
    // with no value line for port 2 and no result line.
    expected.push_back(tagged(unanswered_report(0x25)));
    expected.push_back(tagged("poe_sub_portEnable_get Send request cmd to mcu fail, ret = " +
                              std::to_string(poe::sim::kNoReplyCode) + " \r\n"));
    EXPECT_EQ(log(), expected);
}

INSTANTIATE_TEST_SUITE_P(Links, EnableGetBufferTest,
                         ::testing::Values(ClearedBufferCase{"I2c", false},
                                           ClearedBufferCase{"Uart", true}),
                         row_name);

} // namespace
} // namespace poe::test
