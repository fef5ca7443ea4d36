// poe_mapper_register and the operations table.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {

class OpsTableTest : public DriverTest {};

// A recognisable value for slot 35, so that a test can tell whether registration keeps what the
// caller put there.
int32_t callers_own_slot35()
{
    return 35;
}

TEST_F(OpsTableTest, EverySlotHoldsItsOperationInOrder)
{
    poe_mapper_ops_t ops{};
    ASSERT_EQ(poe_mapper_register(&ops), 0);
    using Fn = void (*)();
    // The operations have different signatures, so each is cast to one plain function pointer
    // type. The results are only compared, not called, which the language allows.
    auto fn = [](auto f) { return reinterpret_cast<Fn>(f); };
    // The index is the slot number, from 0 for custom_poe_smi_init to 36 for
    // custom_poe_dbg_raw_set, so an operation added or moved in the table needs the same change
    // here. Slot 35 is null because the table starts zeroed and registration leaves that slot
    // alone.
    const Fn expected[POE_MAPPER_OPS_SLOTS] = {
        fn(custom_poe_smi_init),
        fn(custom_poe_init),
        fn(custom_poe_limitMode_set),
        fn(custom_poe_limitMode_get),
        fn(custom_poe_legacyEnable_set),
        fn(custom_poe_legacyEnable_get),
        fn(custom_poe_extParamEnable_set),
        fn(custom_poe_extParamEnable_get),
        fn(custom_poe_power_get),
        fn(custom_poe_power_set),
        fn(custom_poe_status_get),
        fn(custom_poe_ledModeSet),
        fn(custom_poe_portEnable_set),
        fn(custom_poe_portEnable_get),
        fn(custom_poe_portDetectMode_set),
        fn(custom_poe_portDetectMode_get),
        fn(custom_poe_portPriority_set),
        fn(custom_poe_portPriority_get),
        fn(custom_poe_portLimitMode_set),
        fn(custom_poe_portLimitMode_get),
        fn(custom_poe_portPowerLimit_set),
        fn(custom_poe_portPowerLimit_get),
        fn(custom_poe_portPowerMode_set),
        fn(custom_poe_portPowerMode_get),
        fn(custom_poe_portL2Data_get),
        fn(custom_poe_portReset_set),
        fn(custom_poe_portPower_get),
        fn(custom_poe_portStatus_get),
        fn(custom_poe_portStatusState_get),
        fn(custom_poe_portStats_get),
        fn(custom_poe_portLedEnable_set),
        fn(custom_poe_portDisconnectType_set),
        fn(custom_poe_portDisconnectType_get),
        fn(custom_poe_kelo_systemLedAction_set),
        fn(custom_poe_kelo_portLedMode_set),
        nullptr,
        fn(custom_poe_dbg_raw_set),
    };
    Fn slots[POE_MAPPER_OPS_SLOTS];
    // Reads the table as a plain array, which holds as long as the struct consists of
    // POE_MAPPER_OPS_SLOTS function pointers without padding.
    std::memcpy(slots, &ops, sizeof(slots));
    for (int i = 0; i < POE_MAPPER_OPS_SLOTS; ++i) {
        EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
    }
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
    // Both tables start with the same 0xA5 bytes, so slot 35, which registration does not write,
    // is equal in both and memcmp can cover the whole struct.
    std::memset(&once, 0xA5, sizeof(once));
    poe_mapper_ops_t twice = once;
    EXPECT_EQ(poe_mapper_register(&once), 0);
    EXPECT_EQ(poe_mapper_register(&twice), 0);
    EXPECT_EQ(poe_mapper_register(&twice), 0);
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof(once)), 0);
}

TEST_F(OpsTableTest, ANullTableIsRefused)
{
    // A successful registration logs a line at level 3, so the empty log shows that a refused one
    // does not.
    set_level(3);
    EXPECT_EQ(poe_mapper_register(nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(log().empty());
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
