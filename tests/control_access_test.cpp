// Who may do what through the control device: a file opened without write
// access may read but change nothing, and a block that could not be written
// back gets nothing done, against the real operations and the simulator.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Sends the 39 control commands through a file opened without write access. A changing command
// must be refused with -1 and leave no trace; a reading one must give the same block and bus
// frames as through a writable open. AccessRow carries the expected class and picks the branch in
// the parameterized test. AccessTest brings up the link and registers the driver, while the
// DriverTest case starts before registration. The last test turns to a writable open whose block
// cannot be written back.
struct AccessRow {
    const char *name;
    uint32_t nr;
    bool changes; // needs a file opened for writing
};

// The numbers run from 1 to 39 without a gap. The changes flag decides which half of the test a
// row takes, so a new command needs a row here with the right flag.
constexpr AccessRow kCommands[] = {
    {"Register", 1, true},
    {"SmiInit", 2, true},
    {"Init", 3, true},
    {"LimitModeSet", 4, true},
    {"LimitModeGet", 5, false},
    {"LegacySet", 6, true},
    {"LegacyGet", 7, false},
    {"ExtParamSet", 8, true},
    {"ExtParamGet", 9, false},
    {"PowerGet", 10, false},
    {"PowerSet", 11, true},
    {"StatusGet", 12, false},
    {"LedModeSet", 13, true},
    {"PortEnableSet", 14, true},
    {"PortEnableGet", 15, false},
    {"PortDetectModeSet", 16, true},
    {"PortDetectModeGet", 17, false},
    {"PortPrioritySet", 18, true},
    {"PortPriorityGet", 19, false},
    {"PortLimitModeSet", 20, true},
    {"PortLimitModeGet", 21, false},
    {"PortPowerLimitSet", 22, true},
    {"PortPowerLimitGet", 23, false},
    {"PortPowerModeSet", 24, true},
    {"PortPowerModeGet", 25, false},
    {"PortReset", 26, true},
    {"PortPowerGet", 27, false},
    {"PortStatusGet", 28, false},
    {"PortStatusStateGet", 29, false},
    {"PortStatsGet", 30, false},
    {"PortLedEnableSet", 31, true},
    {"SystemLedActionSet", 32, true},
    {"PortLedModeSet", 33, true},
    {"PortL2DataGet", 34, false},
    {"LogDebugOn", 35, true},
    {"SetKernelLevel", 36, true},
    {"DbgRaw", 37, true},
    {"PortDisconnectTypeSet", 38, true},
    {"PortDisconnectTypeGet", 39, false},
};

// A registered driver whose I2C link to a 48-port controller is up.
class AccessTest : public LinkedTest {
  protected:
    // The base fixture goes first because registration is done on top of the link it sets up.
    void SetUp() override
    {
        LinkedTest::SetUp();
        load_and_register();
    }
    // Undoes SetUp in reverse: the module exits while the base fixture is still in place.
    void TearDown() override
    {
        custom_poe_mapper_module_exit();
        LinkedTest::TearDown();
    }
};

class ReadOnlyOpenTest : public AccessTest, public ::testing::WithParamInterface<AccessRow> {
  protected:
    // Ports 0 and 1, value 1 for a setter, two raw bytes 20 00, level 5:
    // every command has something to do.
    static poe_ioctl_req_t request()
    {
        poe_ioctl_req_t b = block({0x3, 0, 1, 0});
        // A marker no successful operation returns. A read must replace it with 0, and a refusal
        // must leave it at 77.
        b.result = 77;
        if (GetParam().nr == 37) {
            b.args[0] = 2;
            b.args[1] = 0x20;
        } else if (GetParam().nr == 36) {
            b.args[0] = 5;
        }
        return b;
    }
};

TEST_P(ReadOnlyOpenTest, RefusesChangesBeforeReadingTheBlockAndServesReads)
{
    const AccessRow &row = GetParam();
    // These three values are taken before any request, so the refusal branch can show that neither
    // log setting moved and nothing was allocated.
    const uint32_t level = debugSeverity;
    const uint8_t dump = g_poeLogDebugOn;
    const long allocations = poe::host::allocations_made();
    poe_ioctl_req_t b = request();
    if (!row.changes) {
        poe_ioctl_req_t w = request();
        // The writable open runs first and serves as the reference. Its frames are saved and the
        // records cleared, so the second sent() holds the read-only request alone.
        ASSERT_EQ(ioctl(POE_IOCTL_CMD(row.nr), w, true), 0);
        const std::vector<std::string> frames = sent();
        mcu().clear_records();
        EXPECT_EQ(ioctl(POE_IOCTL_CMD(row.nr), b, false), 0);
        EXPECT_EQ(b.result, 0) << "the operation ran and succeeded";
        EXPECT_EQ(std::memcmp(&b, &w, sizeof(b)), 0) << "the block a writable open gets";
        EXPECT_EQ(sent(), frames);
        return;
    }
    const poe_ioctl_req_t before = b;
    EXPECT_EQ(ioctl(POE_IOCTL_CMD(row.nr), b, false), -1) << "EPERM";
    EXPECT_EQ(std::memcmp(&b, &before, sizeof(b)), 0);
    EXPECT_TRUE(mcu().exchanges().empty());
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(debugSeverity, level);
    EXPECT_EQ(g_poeLogDebugOn, dump);
    EXPECT_EQ(poe::host::allocations_made(), allocations) << "refused before any allocation";
    // Refused before the block is read: an unreadable one is not noticed.
    poe::host::fail_user_read_at(reinterpret_cast<unsigned long>(&b));
    // With the read fault armed, -1 shows that the access check comes first. The -14 on the next
    // line shows that the fault was really armed.
    EXPECT_EQ(ioctl(POE_IOCTL_CMD(row.nr), b, false), -1);
    EXPECT_EQ(ioctl(POE_IOCTL_CMD(row.nr), b, true), -14) << "the same block, opened for writing";
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadOnlyOpenTest, ::testing::ValuesIn(kCommands), row_name);

TEST_F(DriverTest, ReadOnlyOpenRegistersNothingAndBringsNothingUp)
{
    ASSERT_EQ(custom_poe_mapper_module_init(), 0);
    poe_ioctl_req_t b = block({9, 1, 0x3C});
    EXPECT_EQ(ioctl(POE_IOC_REGISTER, b, false), -1);
    EXPECT_EQ(g_poeOpsFun.smi_init, nullptr);
    ASSERT_EQ(ioctl(POE_IOC_REGISTER, b, true), 0);
    // The block is built afresh because the successful registration wrote its result into the old
    // one.
    b = block({9, 1, 0x3C});
    EXPECT_EQ(ioctl(POE_IOC_SMI_INIT, b, false), -1);
    EXPECT_EQ(unsigned(g_maxPoePort), 0u);
    EXPECT_EQ(g_devId, 0u) << "the link settings stay as loaded";
    custom_poe_mapper_module_exit();
}

TEST_F(AccessTest, AnUnwritableBlockChangesNothingInTheController)
{
    // Starts at 0 so that the later change to 3 can be told from a value that was there before.
    cfg(0).priority = 0;
    poe_ioctl_req_t b = block({0x1, 0, 3});
    const poe_ioctl_req_t before = b;
    // The result takes bytes 0 to 3, so offset 4 is the first argument word. The operation must
    // not start even though the result itself could be stored.
    poe::host::fail_user_write_at(reinterpret_cast<unsigned long>(&b) + 4);
    EXPECT_EQ(ioctl(POE_IOC_PORT_PRIORITY_SET, b), -14);
    EXPECT_TRUE(mcu().exchanges().empty());
    EXPECT_EQ(cfg(0).priority, 0);
    EXPECT_EQ(std::memcmp(&b, &before, sizeof(b)), 0);

    // Address 0 disarms the fault. The retry proves that the earlier -14 came from the block and
    // not from the request, which is unchanged.
    poe::host::fail_user_write_at(0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_PRIORITY_SET, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x1A, 0, 0, 3})})
        << "the same block, writable: one frame";
    EXPECT_EQ(cfg(0).priority, 3);
}

} // namespace
} // namespace poe::test
