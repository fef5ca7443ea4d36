// The control-device commands of the link, the controller-wide operations
// and the LEDs, end to end: block in, operation, simulator, block out.
#include "tests/fixture.h"

namespace poe::test {
namespace {

// Drives the module through its ioctl entry. A test hands run() a command and its words, the
// handler calls the operation, the operation exchanges frames with the simulated controller, and
// the test then checks the returned block, the frames in sent() and the controller's own fields in
// sys(). A test that looks at frames needs bring_up(), or a command 2 of its own, before anything
// else.
class SystemCommandTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        load_and_register();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the module leaves while what the base fixture set up still exists.
        custom_poe_mapper_module_exit();
        DriverTest::TearDown();
    }
    static poe::sim::SystemState &sys()
    {
        // A reference to the live state, so a write through sys() changes what the controller
        // answers next, and a read shows what the last accepted frame left there.
        return mcu().state().system;
    }
    // Runs cmd on a block of args; the handler result must be 0.
    static poe_ioctl_req_t run(uint32_t cmd, std::initializer_list<uint32_t> args = {})
    {
        poe_ioctl_req_t b = block(args);
        // Two results are in play: ioctl's own return value says whether the block was handled,
        // b.result carries the operation's code. The odd preset makes sure that an expected code
        // was written by the command and was not there before.
        b.result = -777;
        EXPECT_EQ(ioctl(cmd, b), 0);
        return b;
    }
    // Brings the link up over I2C at 0x3C for product 9 through command 2.
    static void bring_up()
    {
        // ASSERT_EQ needs a function that returns void, so the helper hands nothing back. Clearing
        // the records afterwards lets sent() start with the test's own first frame.
        ASSERT_EQ(run(POE_IOC_SMI_INIT, {9, 1, 0x3C}).result, 0);
        mcu().clear_records();
    }
};

TEST_F(SystemCommandTest, Command2BringsTheLinkUpFromTheBlock)
{
    poe_ioctl_req_t b = run(POE_IOC_SMI_INIT, {9, 1, 0x3C});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(g_maxPoePort, 48);
    EXPECT_EQ(poe::sim::sdk().i2c_device_id, 0x3Cu);

    // A second command 2 replaces the first setup: the words are product, mode and I2C address,
    // and product 19 lowers the port count from 48 to 24.
    b = run(POE_IOC_SMI_INIT, {19, 0, 0});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(g_comm_mode, 0);
    EXPECT_EQ(g_maxPoePort, 24);
    EXPECT_EQ(b.args[0], 19u) << "nothing is written back";

    // Mode 0 depends on setting a baud rate, so a failure there has to surface as the link-init
    // code.
    poe::sim::sdk().baudrate_result = -1;
    EXPECT_EQ(run(POE_IOC_SMI_INIT, {19, 0, 0}).result, POE_MAPPER_ERR_LINK_INIT);
}

TEST_F(SystemCommandTest, Command3ProgramsTheProductsBudget)
{
    bring_up();
    EXPECT_EQ(run(POE_IOC_INIT, {9}).result, 0);
    // The budget comes from the product, not from the block: 0x0ED8 is 3800 counts of 100 mW (380
    // W) and 0x46 is a guard band of 70 counts (7 W). The last byte is the low byte of the sum of
    // the eleven before it.
    EXPECT_EQ(sent(), std::vector<std::string>{"18 00 08 0E D8 00 46 FF FF FF FF 48"});
    // The product's 3800 counts now exceed what the supply allows, so the controller refuses the
    // same frame that it took above.
    sys().supply_limit = 100;
    EXPECT_EQ(run(POE_IOC_INIT, {9}).result, POE_MAPPER_ERR_INIT);
}

TEST_F(SystemCommandTest, Commands4And5SetAndReadTheMode)
{
    bring_up();
    EXPECT_EQ(run(POE_IOC_LIMIT_MODE_SET, {2}).result, 0);
    EXPECT_EQ(sys().pm_mode, 2);
    EXPECT_EQ(run(POE_IOC_LIMIT_MODE_SET, {3}).result, POE_MAPPER_ERR_FAILED);
    mcu().clear_records();
    // The low byte of 0x102 is the valid mode 2. Cutting the word to a byte would set that mode
    // silently, so the word is refused before a frame is built; mode 3 above fits a byte and is
    // refused by the controller instead.
    EXPECT_EQ(run(POE_IOC_LIMIT_MODE_SET, {0x102}).result, POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());

    poe_ioctl_req_t b = run(POE_IOC_LIMIT_MODE_GET, {0xDEAD});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[0], 2u);
    // A mode the controller does not define is not read back as the
    // dispatcher's preset 0: the command fails.
    sys().pm_mode = 3;
    b = run(POE_IOC_LIMIT_MODE_GET, {0xDEAD});
    EXPECT_EQ(b.result, POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(b.args[0], 0u) << "the dispatcher's preset";
    mcu().fault_always(Fault{FaultKind::kNoReply});
    EXPECT_EQ(run(POE_IOC_LIMIT_MODE_GET).result, POE_MAPPER_ERR_MCU_RESPONSE);
}

TEST_F(SystemCommandTest, Commands6And7SwitchAndReadLegacyDetection)
{
    // Product 3 has 24 ports, which leaves port 24 as a witness that the loop over ports stops at
    // the product's limit.
    ASSERT_EQ(run(POE_IOC_SMI_INIT, {3, 1, 0x3C}).result, 0);
    EXPECT_EQ(run(POE_IOC_LEGACY_SET, {1}).result, 0);
    for (int p = 0; p < 24; ++p) {
        EXPECT_EQ(mcu().state().port_cfg[p].detect_mode, 5) << "port " << p;
    }
    EXPECT_EQ(mcu().state().port_cfg[24].detect_mode, 0) << "beyond the product's ports";
    poe_ioctl_req_t b = run(POE_IOC_LEGACY_GET, {0xDEAD});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[0], 1u);

    // Switching off writes detect mode 2 rather than restoring the initial 0, and the get reports
    // 0 for it.
    EXPECT_EQ(run(POE_IOC_LEGACY_SET, {0}).result, 0);
    EXPECT_EQ(mcu().state().port_cfg[23].detect_mode, 2);
    b = run(POE_IOC_LEGACY_GET, {0xDEAD});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[0], 0u);
}

TEST_F(SystemCommandTest, Commands8And9SetAndReadTheExtendedParameters)
{
    bring_up();
    EXPECT_EQ(run(POE_IOC_EXT_PARAM_SET, {1, 1}).result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"0B 00 00 01 FF FF FF FF FF FF FF 05"});
    // Parameter 0 is held inverted: the caller's 0 (pre-allocation off) becomes a disable flag of
    // 1.
    EXPECT_EQ(run(POE_IOC_EXT_PARAM_SET, {0, 0}).result, 0);
    EXPECT_EQ(sys().prealloc_disable, 1);

    poe_ioctl_req_t b = run(POE_IOC_EXT_PARAM_GET, {1, 0xDEAD});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[1], 1u);
    b = run(POE_IOC_EXT_PARAM_GET, {0, 0xDEAD});
    EXPECT_EQ(b.args[1], 0u);
    // Parameter 2 selects neither value, so the operation succeeds without storing and the
    // caller's 0xDEAD is replaced by the preset.
    b = run(POE_IOC_EXT_PARAM_GET, {2, 0xDEAD});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[1], 0u) << "the dispatcher's preset";

    sys().forced_ack = 1;
    EXPECT_EQ(run(POE_IOC_EXT_PARAM_SET, {1, 0}).result, POE_MAPPER_ERR_FAILED);
}

TEST_F(SystemCommandTest, Command10ReturnsBudgetAllocatedAndConsumed)
{
    bring_up();
    sys().budget = 3800;
    sys().guard_band = 70;
    sys().allocated = 300;
    poe_ioctl_req_t b = run(POE_IOC_POWER_GET, {1, 2, 3, 0x44, 0x55});
    EXPECT_EQ(b.result, 0);
    // Counts of 100 mW come back as mW: 3800 becomes 380000 and 300 becomes 30000. Consumed
    // repeats the allocated figure.
    EXPECT_EQ(b.args[0], 380000u);
    EXPECT_EQ(b.args[1], 30000u);
    EXPECT_EQ(b.args[2], 30000u);
    EXPECT_EQ(b.args[3], 0x44u) << "W16 onward return as sent";
    EXPECT_EQ(b.args[4], 0x55u);

    // Sixteen faults use up every try of the first exchange, the budget read. The allocated read
    // that follows works, so the block carries a failure code and a valid second word together.
    mcu().fault_next(Fault{FaultKind::kSendError, -8}, 16);
    b = run(POE_IOC_POWER_GET, {1, 2, 3});
    EXPECT_EQ(b.result, -8);
    EXPECT_EQ(b.args[0], 0u) << "the cleared record's budget";
    EXPECT_EQ(b.args[1], 30000u);
}

TEST_F(SystemCommandTest, Command11SetsTheBudget)
{
    bring_up();
    EXPECT_EQ(run(POE_IOC_POWER_SET, {190000, 7000}).result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"18 00 08 07 6C 00 46 FF FF FF FF D5"});
    EXPECT_EQ(sys().budget, 1900);
    // 6600000 mW is 66000 counts, more than the frame's 16-bit field holds. The frame count stays
    // at 1 because nothing was cleared since the accepted set.
    EXPECT_EQ(run(POE_IOC_POWER_SET, {6600000, 7000}).result, POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(sys().budget, 1900);
}

TEST_F(SystemCommandTest, Command12ReturnsOperStatusOnly)
{
    bring_up();
    sys().mcu_type = 5;
    sys().sw_version = 0x23;
    poe_ioctl_req_t b = run(POE_IOC_STATUS_GET, {0xDEAD, 0xBEEF});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[0], 0u);
    EXPECT_EQ(b.args[1], 0xBEEFu);

    sys().boot_rom = true;
    b = run(POE_IOC_STATUS_GET, {0xDEAD});
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[0], 1u);

    // A failed query still writes the status word: 2 stands for no valid answer, next to 0 for
    // normal running and 1 for the boot ROM.
    mcu().fault_always(Fault{FaultKind::kWrongCommand});
    b = run(POE_IOC_STATUS_GET, {0xDEAD});
    EXPECT_EQ(b.result, POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(b.args[0], 2u);
}

TEST_F(SystemCommandTest, Command13SwitchesThePortLedSoftwareControl)
{
    // No link is needed here, as the calls go to the SDK. The totals accumulate: 5 causes 256
    // calls, 1 adds none, and 0 adds 192.
    EXPECT_EQ(run(POE_IOC_LED_MODE_SET, {5}).result, 0);
    EXPECT_EQ(poe::sim::sdk().led_calls.size(), 256u);
    EXPECT_EQ(run(POE_IOC_LED_MODE_SET, {1}).result, 0);
    EXPECT_EQ(poe::sim::sdk().led_calls.size(), 256u);
    EXPECT_EQ(run(POE_IOC_LED_MODE_SET, {0}).result, 0);
    EXPECT_EQ(poe::sim::sdk().led_calls.size(), 256u + 192u);
}

TEST_F(SystemCommandTest, Commands31And32WriteTheLedBlocks)
{
    bring_up();
    const uint8_t port_block[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Seeding the controller's block with distinct bytes shows that the command reads it first and
    // changes only its own byte: 11 to 77 return in place, and 0x101 goes out as 01.
    std::copy(port_block, port_block + 8, sys().port_led);
    EXPECT_EQ(run(POE_IOC_PORT_LED_ENABLE_SET, {0x101}).result, 0);
    EXPECT_EQ(sent().back(), "41 00 01 11 22 33 44 55 66 77 FF 1D");

    const uint8_t system_block[8] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    std::copy(system_block, system_block + 8, sys().system_led);
    EXPECT_EQ(run(POE_IOC_SYSTEM_LED_ACTION_SET, {3}).result, 0);
    // Value 3 changes the first byte to 01 and the last two to 00, while 0A to 0E keep what the
    // controller held.
    EXPECT_EQ(sent().back(), "43 00 01 0A 0B 0C 0D 0E 00 00 FF 7F");
    mcu().clear_records();
    // Value 1 is refused before even the read of the block is sent.
    EXPECT_EQ(run(POE_IOC_SYSTEM_LED_ACTION_SET, {1}).result, POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SystemCommandTest, Command33SetsThePortLedModeAndEndsOnAPortOf48)
{
    bring_up();
    EXPECT_EQ(run(POE_IOC_PORT_LED_MODE_SET, {1, 0, 2}).result, 0);
    EXPECT_EQ(sys().port_led[4], 2);
    EXPECT_EQ(sys().port_led[7], 2);

    // Port 48 is beyond the 48 ports of product 9: refused unsent, and the
    // port pass ends the request without copying the block back.
    mcu().clear_records();
    // The first two words form one port bitmap: bit 16 of the second is port 32 + 16 = 48. run()
    // is not used because here the handler itself returns the error, and 77 shows that the block
    // was left alone.
    poe_ioctl_req_t b = block({0, 0x10000, 3});
    b.result = 77;
    EXPECT_EQ(ioctl(POE_IOC_PORT_LED_MODE_SET, b), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(b.result, 77);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SystemCommandTest, Command37SendsTheLowBytesOfTheWords)
{
    bring_up();
    EXPECT_EQ(run(POE_IOC_DBG_RAW, {2, 0x20, 0}).result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 00 00 00 00 00 00 00 00 00 20"});
    mcu().clear_records();
    // The first word counts the bytes that follow. 0x1FF goes out as FF, the rest is zero filled,
    // and the checksum is 0x20 + 0xFF = 0x11F, cut to 1F.
    EXPECT_EQ(run(POE_IOC_DBG_RAW, {3, 0x20, 0, 0x1FF}).result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 FF 00 00 00 00 00 00 00 00 1F"});

    mcu().fault_always(Fault{FaultKind::kWrongSequence});
    EXPECT_EQ(run(POE_IOC_DBG_RAW, {2, 0x20, 0}).result, POE_MAPPER_ERR_MCU_RESPONSE);
}

TEST_F(SystemCommandTest, Command37WithACountOfZeroIsRefusedWithNothingSent)
{
    // The all-zero frame it would send is the port enable command turning
    // port 0 off.
    bring_up();
    mcu().clear_records();
    // The log of the bring-up has to go first, or the check for an empty log below would see it.
    poe::host::clear_log();
    EXPECT_EQ(run(POE_IOC_DBG_RAW, {0, 0x20, 0}).result, POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());
}

} // namespace
} // namespace poe::test
