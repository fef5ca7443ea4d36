// The check behind POE_ASSERT_HELD in the user-space platform: a core
// function that expects a lock held stops a debug build when its caller does
// not hold it, also when another thread does.
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {

using LockContractTest = DriverTest;

TEST_F(LockContractTest, AHeldLockPasses)
{
    poe_plat_lock(POE_LOCK_LED);
    poe_plat_assert_held(POE_LOCK_LED, "led/led.cpp", 10);
    poe_plat_unlock(POE_LOCK_LED);
    EXPECT_FALSE(poe::host::lock_held(POE_LOCK_LED));
}

TEST_F(LockContractTest, AFreeLockAborts)
{
    EXPECT_DEATH(poe_plat_assert_held(POE_LOCK_LED, "led/led.cpp", 10),
                 "led/led.cpp:10 expects lock 2 held by the caller");
}

TEST_F(LockContractTest, ALockHeldByAnotherThreadAborts)
{
    EXPECT_DEATH(
        {
            std::thread holder([] { poe_plat_lock(POE_LOCK_LED); });
            holder.join();
            poe_plat_assert_held(POE_LOCK_LED, "led/led.cpp", 10);
        },
        "expects lock 2 held by the caller");
}

} // namespace
} // namespace poe::test
