// The UART link after a fault on the line: a silent MCU's receive error
// goes through the rate limit.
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
};

TEST_F(UartLineTest, ASilentMcusReceiveErrorGoesThroughTheRateLimit)
{
    set_level(1);
    mcu().fault_always(Fault{FaultKind::kNoReply});
    poe_mcu_frame_t reply = {};
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), poe::sim::kNoReplyCode);
    const std::vector<std::string> errors(16, tagged("\r\n UART1 receive 0 byte error \r\n"));
    EXPECT_EQ(poe::host::ratelimited_records(), errors);
    EXPECT_EQ(lines_starting("\r\n UART1 receive"), errors);
    EXPECT_EQ(log().back(), tagged(unanswered_report(0x20)))
        << "the exchange's final report is not rate-limited";
}

} // namespace
} // namespace poe::test
