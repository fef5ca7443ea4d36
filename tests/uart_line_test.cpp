// The UART link after a fault on the line: bytes that belong to no request
// are dropped before the next one goes out. (A silent MCU's receive errors
// and the rate limit: failure_log_test.cpp.)
#include "tests/fixture.h"

namespace poe::test {
namespace {

class UartLineTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        link_uart();
    }
    static int32_t priority_of_port0()
    {
        int32_t pri[64] = {};
        pri[0] = -1;
        EXPECT_EQ(custom_poe_portPriority_get(ports_mask({0}), pri), 0);
        return pri[0];
    }
};

TEST_F(UartLineTest, AStrayByteAfterAReplyIsDroppedAndTheNextExchangeSucceedsAtItsFirstTry)
{
    mcu().fault_next(Fault{FaultKind::kStrayByte});
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);

    mcu().clear_records();
    set_level(5);
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 FF FF FF FF FF FF FF FF FF 17"});
    EXPECT_EQ(poe::sim::hex(reply), poe::sim::hex(mcu().exchanges()[0].reply));
    ASSERT_GE(log().size(), 2u);
    EXPECT_EQ(log()[0], tagged("UART1 stale bytes discarded: 1\r\n"));
    EXPECT_EQ(log()[1], tagged("Request:\r\n"));
    EXPECT_EQ(lines_starting("UART1 stale").size(), 1u) << "the line is dumped when bytes waited";
}

TEST_F(UartLineTest, AfterALateReplyNoReadReturnsAnEarlierAnswer)
{
    // The reply to the first try comes after the byte timeout, behind the
    // second try's request; the second try's own reply is then left over.
    cfg(0).priority = 1;
    mcu().fault_next(Fault{FaultKind::kLateReply});
    EXPECT_EQ(priority_of_port0(), 1);
    EXPECT_EQ(sent().size(), 2u);

    set_level(5);
    for (uint8_t now : {2, 3}) {
        SCOPED_TRACE(int{now});
        mcu().clear_records();
        cfg(0).priority = now;
        EXPECT_EQ(priority_of_port0(), now);
        EXPECT_EQ(sent().size(), 1u);
    }
    EXPECT_EQ(lines_starting("UART1 stale"),
              std::vector<std::string>{tagged("UART1 stale bytes discarded: 12\r\n")});
}

TEST_F(UartLineTest, AQuietLineGetsOneLookAndNoDumpLine)
{
    set_level(5);
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(poe::sim::sdk().uart_getcs, 1 + 12);
    EXPECT_EQ(log()[0], tagged("Request:\r\n"));
}

} // namespace
} // namespace poe::test
