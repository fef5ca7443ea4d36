// The port configuration operations reached from user space: each control
// command against the simulated controller, read back through its state.
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

// Each test here goes through the control device, so the request words, the frame sent and the
// controller's stored value are checked as one path. The module leaves before the link fixture is
// torn down, the reverse of the setup order.
class PortConfigIoctlTest : public LinkedTest {
  protected:
    void SetUp() override
    {
        LinkedTest::SetUp();
        load_and_register();
    }
    void TearDown() override
    {
        custom_poe_mapper_module_exit();
        LinkedTest::TearDown();
    }
    // Issues cmd with the words W4, W8, ...; returns the block after it.
    static poe_ioctl_req_t issue(uint32_t cmd, std::initializer_list<uint32_t> args)
    {
        poe_ioctl_req_t b = block(args);
        // 77 is a result no test here expects, so a 0 or 1024 read back was written by the
        // command. The call itself must return 0 even when the operation fails; the failure
        // travels in the result word.
        b.result = 77;
        EXPECT_EQ(ioctl(cmd, b), 0);
        return b;
    }
};

// value goes into W12 and sent_value is the byte expected in the frame. They differ for the power
// limit, where 30000 mW in steps of 200 mW becomes 150.
struct UniformCase {
    const char *name;
    uint32_t cmd;
    uint32_t value;
    uint8_t command;
    uint8_t sent_value;
    uint8_t poe::sim::PortConfig::*field;
};

class UniformCommandTest : public PortConfigIoctlTest,
                           public ::testing::WithParamInterface<UniformCase> {};

TEST_P(UniformCommandTest, EverySelectedPortGetsTheValueOfW12)
{
    const auto &c = GetParam();
    // Ports 1 and 33 through both port words; port 2 is not selected.
    const poe_ioctl_req_t b = issue(c.cmd, {0x2, 0x2, c.value});
    EXPECT_EQ(b.result, 0);
    // Compares just the last frame, because the power limit setter sends its unit queries ahead of
    // the request.
    EXPECT_EQ(sent().back(), frame({c.command, 0x00, 1, c.sent_value, 33, c.sent_value}));
    EXPECT_EQ(cfg(1).*c.field, c.sent_value);
    EXPECT_EQ(cfg(33).*c.field, c.sent_value);
    EXPECT_EQ(cfg(2).*c.field, 0);
}

// A row needs a nonzero sent value, or the check that port 2 still holds 0 would prove nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, UniformCommandTest,
    ::testing::Values(UniformCase{"DetectMode16", POE_IOC_PORT_DETECT_MODE_SET, 2, 0x10, 2,
                                  &poe::sim::PortConfig::detect_mode},
                      UniformCase{"Priority18", POE_IOC_PORT_PRIORITY_SET, 3, 0x1A, 3,
                                  &poe::sim::PortConfig::priority},
                      UniformCase{"LimitMode20", POE_IOC_PORT_LIMIT_MODE_SET, 1, 0x15, 1,
                                  &poe::sim::PortConfig::limit_mode},
                      UniformCase{"PowerLimit22", POE_IOC_PORT_POWER_LIMIT_SET, 30000, 0x16, 150,
                                  &poe::sim::PortConfig::power_limit},
                      UniformCase{"PowerMode24", POE_IOC_PORT_POWER_MODE_SET, 3, 0x1C, 3,
                                  &poe::sim::PortConfig::power_up_mode}),
    row_name);

TEST_F(PortConfigIoctlTest, Command14EnablesAndDisablesByTheBitTable)
{
    cfg(1).enable = 1;
    // W4 selects ports 0 to 2 and the 5 in W12 is binary 101, so port 1, enabled just before, goes
    // off. Bytes 0 to 10 of the frame add up to 0x302, which leaves the checksum 02.
    const poe_ioctl_req_t b = issue(POE_IOC_PORT_ENABLE_SET, {7, 0, 5});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 00 01 01 00 02 01 FF FF FF 02"});
    EXPECT_EQ(cfg(0).enable, 1);
    EXPECT_EQ(cfg(1).enable, 0);
    EXPECT_EQ(cfg(2).enable, 1);
}

TEST_F(PortConfigIoctlTest, Command15ReadsTheEnableStatesBack)
{
    cfg(0).enable = 1;
    cfg(2).enable = 9;
    cfg(40).enable = 1;
    // Selects ports 0, 1 and 40 with just bit 1 set in the table, so 0 and 40 go off. Port 2 is
    // not selected and keeps its 9, which the get returns as the raw byte, not as 1.
    issue(POE_IOC_PORT_ENABLE_SET, {0x3, 0x100, 0x2, 0});
    const poe_ioctl_req_t b = issue(POE_IOC_PORT_ENABLE_GET, {0x7, 0x100});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[2 + 0], 0u);
    EXPECT_EQ(b.args[2 + 1], 1u);
    EXPECT_EQ(b.args[2 + 2], 9u);
    EXPECT_EQ(b.args[2 + 3], 0u);
    EXPECT_EQ(b.args[2 + 40], 0u);
    EXPECT_EQ(cfg(40).enable, 0);
}

TEST_F(PortConfigIoctlTest, Command26ResetsTheSelectedPorts)
{
    const poe_ioctl_req_t b = issue(POE_IOC_PORT_RESET, {(1u << 1) | (1u << 7), 0});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"03 00 01 01 07 01 FF FF FF FF FF 08"});
    EXPECT_EQ(cfg(1).resets, 1u);
    EXPECT_EQ(cfg(7).resets, 1u);
}

TEST_F(PortConfigIoctlTest, Command38And39SetAndPrintTheDisconnectTypes)
{
    // Port 0 DC DELAYED (bit 0 of W12), port 1 DC, port 32 DC DELAYED (bit 0 of W16).
    poe_ioctl_req_t b = issue(POE_IOC_PORT_DISCONNECT_TYPE_SET, {0x3, 0x1, 0x1, 0x1});
    EXPECT_EQ(b.result, 0);
    // A set bit becomes type 3 in the frame and a clear bit type 2; the get prints them as 1 and 0
    // again.
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x13, 0x00, 0, 3, 1, 2, 32, 3})});
    EXPECT_EQ(cfg(0).disconnect_type, 3);
    EXPECT_EQ(cfg(1).disconnect_type, 2);
    EXPECT_EQ(cfg(32).disconnect_type, 3);

    poe::host::clear_log();
    b = issue(POE_IOC_PORT_DISCONNECT_TYPE_GET, {0x3, 0x1});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "disconnectionType[0]:disconnectionType = 1\r\n",
                         "disconnectionType[1]:disconnectionType = 0\r\n",
                         "disconnectionType[32]:disconnectionType = 1\r\n",
                     }));
}

TEST_F(PortConfigIoctlTest, ThePortRangeTestIsTheOperationsOwn)
{
    // Port 48 through W8: the priority setter refuses it, nothing is sent
    // and the dispatcher prints nothing for a set command.
    const poe_ioctl_req_t b = issue(POE_IOC_PORT_PRIORITY_SET, {0, 0x10000, 2});
    // Bit 16 of W8 is port 32 + 16 = 48.
    EXPECT_EQ(b.result, 1024);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(PortConfigIoctlTest, AFailureReachesTheResultWord)
{
    mcu().fault_next(Fault{FaultKind::kRefusePort, 0, 4});
    // The refusal of port 4 does not undo port 5, yet the result word reports a failure.
    EXPECT_EQ(issue(POE_IOC_PORT_DETECT_MODE_SET, {0x30, 0, 2}).result, 1024);
    EXPECT_EQ(cfg(4).detect_mode, 0);
    EXPECT_EQ(cfg(5).detect_mode, 2);
    // A power limit of 60 W in mode 0 does not fit the MCU's byte.
    EXPECT_EQ(issue(POE_IOC_PORT_POWER_LIMIT_SET, {0x1, 0, 60000}).result, 1024);
    EXPECT_EQ(cfg(0).power_limit, 0);
    // W12 as a signed limit: -150 mW is refused before any frame.
    cfg(0).power_limit = 10;
    // Forgets the frames of the two commands above, so that the empty list below speaks for the
    // negative limit alone.
    mcu().clear_records();
    EXPECT_EQ(issue(POE_IOC_PORT_POWER_LIMIT_SET, {0x1, 0, 0xFFFFFF6Au}).result, 1024);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(cfg(0).power_limit, 10);
}

TEST_F(PortConfigIoctlTest, PowerModeFollowsTheProductBroughtUp)
{
    g_productId = 19;
    // On product 19 mode 6 is sent as 5, mode 5 itself is refused, and mode 4 is preceded by a
    // pair mapping.
    EXPECT_EQ(issue(POE_IOC_PORT_POWER_MODE_SET, {0x1, 0, 6}).result, 0);
    EXPECT_EQ(cfg(0).power_up_mode, 5);
    EXPECT_EQ(issue(POE_IOC_PORT_POWER_MODE_SET, {0x1, 0, 5}).result, 1024);
    EXPECT_EQ(cfg(0).power_up_mode, 5);
    EXPECT_EQ(issue(POE_IOC_PORT_POWER_MODE_SET, {0x2, 0, 4}).result, 0);
    EXPECT_EQ(cfg(1).pair_mappings, 1u);
    EXPECT_EQ(cfg(1).power_up_mode, 4);
}

} // namespace
} // namespace poe::test
