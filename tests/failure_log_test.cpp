// The lines that report a failed exchange all go through the platform's one
// rate limit, with their own text: each try's receive error or bad reply,
// the exchange's closing line, the operation's report of it, and the line
// of a reply that names another port. The lines an operation writes
// whatever the outcome, and the frame dumps, do not.
#include <functional>

#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

enum class Link : uint8_t { kI2c, kUart };

struct FailureLinesCase {
    const char *name;
    Link link;
    uint32_t level;
    Fault fault; // on every exchange
    std::function<int32_t()> run;
    int32_t result;
    std::vector<std::string> limited;   // the rate-limited records, in order
    std::vector<std::string> unlimited; // the rest of the log but the dumps
};

// The log without the frame dumps of each try and without the records
// limited (taken in their order): what went around the rate limit.
std::vector<std::string> unlimited_lines(const std::vector<std::string> &limited)
{
    std::vector<std::string> out;
    size_t next = 0;
    const auto &all = DriverTest::log();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string &l = all[i];
        if (next < limited.size() && l == limited[next]) {
            ++next;
            continue;
        }
        if (l == DriverTest::tagged("Request:\r\n") || l == DriverTest::tagged("Response:\r\n")) {
            i += POE_MCU_FRAME_LEN;
            continue;
        }
        out.push_back(l);
    }
    return out;
}

class FailureLinesTest : public DriverTest,
                         public ::testing::WithParamInterface<FailureLinesCase> {};

TEST_P(FailureLinesTest, GoThroughTheRateLimitWithTheirText)
{
    const auto &c = GetParam();
    if (c.link == Link::kUart) {
        link_uart(48);
    } else {
        link_i2c();
    }
    set_level(c.level);
    mcu().fault_always(c.fault);
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(poe::host::ratelimited_records(), c.limited);
    EXPECT_EQ(unlimited_lines(poe::host::ratelimited_records()), c.unlimited);
}

int32_t status_query()
{
    poe_mcu_frame_t reply = {};
    return poe_mcu_req_send(&reply, 0x20, 0);
}

int32_t power_of_port(int port)
{
    poe_portPower_t records[POE_PORT_TABLE_SIZE] = {};
    return custom_poe_portPower_get(ports_mask({port}), records);
}

std::vector<std::string> receive_errors()
{
    return std::vector<std::string>(16, DriverTest::tagged("\r\n UART1 receive 0 byte error \r\n"));
}

// The try lines of a status query whose every reply came after five stray
// bytes: the read holds them and the reply's first seven bytes (20 00, a
// zero version and status), which sum to 0x20 against a checksum byte of 0.
std::vector<std::string> stray_prefix_tries()
{
    std::vector<std::string> out;
    for (int t = 0; t <= 16; ++t) {
        out.push_back(DriverTest::tagged(
            fmt("mcu resp crc ERROR!!!! cmd = 0x20, rsp[0] = 0x0, rsp[1] = 0x0, seq = 0x0, "
                "rsp[11] = 0x0, cacl = 0x20, loopTimes = %d\r\n",
                t)));
    }
    return out;
}

const poe_mcu_frame_t kZeroFrame = {};

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureLinesTest,
    ::testing::Values(
        // A silent MCU on the UART: a receive error on every try.
        FailureLinesCase{"UartExchangeOfASilentMcu",
                         Link::kUart,
                         1,
                         Fault{FaultKind::kNoReply},
                         status_query,
                         poe::sim::kNoReplyCode,
                         concat({receive_errors(), {DriverTest::tagged(unanswered_report(0x20))}}),
                         {}},
        // A peer that puts five stray bytes ahead of every reply: each try's
        // reply fails its checks.
        FailureLinesCase{"UartExchangeWithStrayBytesAhead",
                         Link::kUart,
                         4,
                         Fault{FaultKind::kStrayPrefix, 0, 5},
                         status_query,
                         POE_MAPPER_ERR_MCU_RESPONSE,
                         stray_prefix_tries(),
                         {}},
        FailureLinesCase{"I2cExchangeWithStrayBytesAhead",
                         Link::kI2c,
                         4,
                         Fault{FaultKind::kStrayPrefix, 0, 5},
                         status_query,
                         POE_MAPPER_ERR_MCU_RESPONSE,
                         stray_prefix_tries(),
                         {}},
        // The longest: every try, the closing line and the operation's
        // report with its failure block.
        FailureLinesCase{"PowerReadOfASilentMcuAtLevel5",
                         Link::kUart,
                         5,
                         Fault{FaultKind::kNoReply},
                         [] { return power_of_port(3); },
                         POE_MAPPER_ERR_MCU_RESPONSE,
                         concat({receive_errors(),
                                 {DriverTest::tagged(unanswered_report(0x30)),
                                  DriverTest::tagged(
                                      "custom_poe_portPower_get rcv response cmd to mcu fail\r\n")},
                                 failure_block("custom_poe_portPower_get response", kZeroFrame)}),
                         {}},
        // The result line is written whatever the outcome: not limited.
        FailureLinesCase{
            "ControllerPowerOfASilentMcu",
            Link::kI2c,
            4,
            Fault{FaultKind::kNoReply},
            [] {
                poe_power_t p{};
                return custom_poe_power_get(&p);
            },
            poe::sim::kNoReplyCode,
            {DriverTest::tagged("mcu resp crc ERROR!!!! cmd = 0x27, rsp[0] = 0x0, rsp[1] = 0x0, "
                                "seq = 0x8, rsp[11] = 0x0, cacl = 0x0, loopTimes = 16\r\n"),
             DriverTest::tagged(
                 "Customized get power buget Error, ret = -110, responseDataStr[1] = 0\r\n"),
             DriverTest::tagged(unanswered_report(0x23)),
             DriverTest::tagged("POE_MAPPER_ERROR get allocated power Error\r\n")},
            {DriverTest::tagged("Customized poe power get. ret = -110\r\n")}},
        FailureLinesCase{
            "ExtParamReadOfASilentMcu",
            Link::kI2c,
            1,
            Fault{FaultKind::kNoReply},
            [] {
                uint32_t v = 0;
                return custom_poe_extParamEnable_get(0, &v);
            },
            poe::sim::kNoReplyCode,
            {DriverTest::tagged(unanswered_report(0x2B)),
             DriverTest::tagged("Customized Get Power Ext Param Enable Error, ret = -110\r\n")},
            {}},
        // Replies about port 1 that name port 2, in each family's words.
        FailureLinesCase{
            "LimitModeReadNamingAnotherPort",
            Link::kI2c,
            1,
            Fault{FaultKind::kNamePort, 0, 1, 2},
            [] {
                int32_t table[POE_PORT_TABLE_SIZE] = {};
                return custom_poe_portLimitMode_get(ports_mask({1}), table);
            },
            POE_MAPPER_ERR_FAILED,
            {DriverTest::tagged("custom_poe_portLimitMode_get lp is 1 not equal portId 2\r\n")},
            {}},
        FailureLinesCase{"EnableReadNamingAnotherPort",
                         Link::kI2c,
                         4,
                         Fault{FaultKind::kNamePort, 0, 1, 2},
                         [] {
                             int32_t table[POE_PORT_TABLE_SIZE] = {};
                             return custom_poe_portEnable_get(ports_mask({1}), table);
                         },
                         POE_MAPPER_ERR_FAILED,
                         {DriverTest::tagged("poe_sub_portEnable_get rcv response port id not "
                                             "equal, portId = 1, responseDataStr[2] = 2\r\n")},
                         {DriverTest::tagged("enable[1] = 0\r\n"),
                          DriverTest::tagged("Customized PoE Port Enable Get. ret = 1024\r\n")}},
        FailureLinesCase{"StatusStateNamingAnotherPort",
                         Link::kI2c,
                         1,
                         Fault{FaultKind::kNamePort, 0, 1, 2},
                         [] {
                             poe_portStatusState_t s[POE_PORT_TABLE_SIZE] = {};
                             return custom_poe_portStatusState_get(ports_mask({1}), s);
                         },
                         POE_MAPPER_ERR_FAILED,
                         {DriverTest::tagged("poe_parsePortStatusStateGet lp is 1 not equal "
                                             "responseDataStr[4] = 2\r\n")},
                         {}}),
    row_name);

// The burst is sized by the longest failed exchange (the level-5 row above):
// two of them always go through whole.
TEST_F(DriverTest, TheRateLimitsBurstHoldsTwoOfTheLongestFailedExchanges)
{
    link_uart(48);
    set_level(5);
    mcu().fault_always(Fault{FaultKind::kNoReply});
    ASSERT_EQ(power_of_port(3), POE_MAPPER_ERR_MCU_RESPONSE);
    ASSERT_EQ(power_of_port(4), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(poe::host::ratelimited_records().size(), 66u);
    EXPECT_LE(poe::host::ratelimited_records().size(), size_t{POE_LOG_FAILURE_BURST});
}

} // namespace
} // namespace poe::test
