// Module load and unload with the control device, and the unwinding of a
// failed load.
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

class LifecycleTest : public DriverTest {
  protected:
    // A completed unload and a failed load must both end in this state: no device number region
    // reserved, no cdev registered and no allocation alive.
    void ExpectNothingLeft()
    {
        EXPECT_FALSE(poe::host::chrdev_reserved());
        EXPECT_FALSE(poe::host::cdev_registered());
        EXPECT_EQ(poe::host::live_allocations(), 0);
    }
};

int32_t dummy_init(uint32_t)
{
    return 0;
}

TEST_F(LifecycleTest, LoadRegistersTheDeviceAndClearsTheTable)
{
    // A non-null slot goes in first, so the comparison with an empty table below proves that
    // loading cleared it.
    g_poeOpsFun.init = dummy_init;
    EXPECT_EQ(custom_poe_mapper_module_init(), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"Customized PoE Driver Initialized\r\n"});
    EXPECT_TRUE(poe::host::chrdev_reserved());
    EXPECT_TRUE(poe::host::cdev_registered());
    EXPECT_EQ(poeDev_major, poe::host::chrdev_major());
    EXPECT_NE(g_poeDev, nullptr);
    const poe_mapper_ops_t empty{};
    EXPECT_EQ(std::memcmp(&g_poeOpsFun, &empty, sizeof(empty)), 0);

    custom_poe_mapper_module_exit();
    EXPECT_EQ(log().back(), "Customized PoE Driver Exit\n");
    ExpectNothingLeft();
    EXPECT_TRUE(mcu().exchanges().empty()) << "unload sends nothing";
    EXPECT_EQ(poe::sim::sdk().i2c_writes + poe::sim::sdk().uart_putcs, 0);
}

// One load with one failing step. A zero in an error field lets that step pass, result is what the
// init function must return, and lines is the full log, empty where the step fails silently.
struct LoadFailure {
    const char *name;
    int chrdev_err;
    int alloc_fail;
    int cdev_err;
    int result;
    std::vector<std::string> lines;
};

class LoadFailureTest : public LifecycleTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, GivesBackWhatEarlierStepsTook)
{
    const auto &c = GetParam();
    poe::host::fail_chrdev_alloc(c.chrdev_err);
    poe::host::fail_alloc(c.alloc_fail);
    poe::host::fail_cdev_add(c.cdev_err);
    EXPECT_EQ(custom_poe_mapper_module_init(), c.result);
    EXPECT_EQ(log(), c.lines);
    ExpectNothingLeft();
}

// The last row's log line already carries the major number 240, so the region was reserved by then
// and has to be released when registration fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, LoadFailureTest,
    ::testing::Values(
        LoadFailure{
            "RegionReservation", -16, 0, 0, -16, {"fail to Allocate the poeDev device\r\n"}},
        LoadFailure{"RecordAllocation", 0, 1, 0, -12, {}},
        LoadFailure{"DeviceRegistration", 0, 0, -22, -22, {"dev poeDev(240) adding error\n"}}),
    row_name);

} // namespace
} // namespace poe::test
