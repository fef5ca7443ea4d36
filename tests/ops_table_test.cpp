// poe_mapper_register and the operations table.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {

class OpsTableTest : public DriverTest {};

int32_t callers_own_slot35()
{
    return 35;
}

TEST_F(OpsTableTest, Slot35KeepsTheCallersValue)
{
    poe_mapper_ops_t ops{};
    ops.reserved35 = callers_own_slot35;
    EXPECT_EQ(poe_mapper_register(&ops), 0);
    EXPECT_EQ(ops.reserved35, callers_own_slot35);
}

TEST_F(OpsTableTest, RegisteringTwiceChangesNothing)
{
    poe_mapper_ops_t once;
    std::memset(&once, 0xA5, sizeof(once));
    poe_mapper_ops_t twice = once;
    EXPECT_EQ(poe_mapper_register(&once), 0);
    EXPECT_EQ(poe_mapper_register(&twice), 0);
    EXPECT_EQ(poe_mapper_register(&twice), 0);
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof(once)), 0);
}

TEST_F(OpsTableTest, RegistrationLineAppearsFromLevelThree)
{
    poe_mapper_ops_t ops{};
    EXPECT_EQ(poe_mapper_register(&ops), 0);
    EXPECT_TRUE(log().empty());
    set_level(3);
    EXPECT_EQ(poe_mapper_register(&ops), 0);
    EXPECT_EQ(log(), std::vector<std::string>{tagged("Customized PoE Mapper Register\r\n")});
}

} // namespace
} // namespace poe::test
