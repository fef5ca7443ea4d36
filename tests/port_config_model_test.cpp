// The simulated controller's port configuration commands, driven frame by
// frame: what each setter stores, how it acknowledges, and the reply layouts
// of the port configuration (0x25) and port settings (0x26) queries.
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

using poe::sim::hex;

// Calls the request function directly, without the port operations, so raw bytes reach the
// controller with no conversion or range test in between. Replies are compared as whole frames,
// which covers the 0xFF fillers and the checksum too.
class PortConfigModelTest : public LinkedTest {
  protected:
    template <typename... Data> static std::string exchange(uint32_t command, Data... data)
    {
        poe_mcu_frame_t reply{};
        EXPECT_EQ(poe_mcu_req_send(&reply, command, 0, data...), 0);
        return hex(reply);
    }
};

struct PairCase {
    const char *name;
    uint8_t command;
    uint8_t value;
    uint8_t poe::sim::PortConfig::*field;
};

class PairCommandTest : public PortConfigModelTest,
                        public ::testing::WithParamInterface<PairCase> {};

TEST_P(PairCommandTest, StoresEachPairAndAnswersFillersWithFillers)
{
    const auto &c = GetParam();
    // The reply repeats each port with a status in place of its value: 0 for taken, nonzero for
    // refused.
    EXPECT_EQ(exchange(c.command, 3, c.value, 9, c.value), frame({c.command, 0x00, 3, 0, 9, 0}));
    EXPECT_EQ(cfg(3).*c.field, c.value);
    EXPECT_EQ(cfg(9).*c.field, c.value);
    // This asks only that port 4 does not hold the value, so a row must use one that differs from
    // the setting a port starts with.
    EXPECT_NE(cfg(4).*c.field, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PairCommandTest,
    ::testing::Values(PairCase{"Enable", 0x00, 1, &poe::sim::PortConfig::enable},
                      PairCase{"DetectMode", 0x10, 2, &poe::sim::PortConfig::detect_mode},
                      PairCase{"DisconnectType", 0x13, 3, &poe::sim::PortConfig::disconnect_type},
                      PairCase{"LimitMode", 0x15, 1, &poe::sim::PortConfig::limit_mode},
                      PairCase{"PowerLimit", 0x16, 150, &poe::sim::PortConfig::power_limit},
                      PairCase{"Priority", 0x1A, 2, &poe::sim::PortConfig::priority},
                      PairCase{"PowerUpMode", 0x1C, 6, &poe::sim::PortConfig::power_up_mode}),
    row_name);

TEST_F(PortConfigModelTest, ResetCountsPerPort)
{
    EXPECT_EQ(exchange(0x03, 1, 1, 7, 1), frame({0x03, 0x00, 1, 0, 7, 0}));
    EXPECT_EQ(cfg(1).resets, 1u);
    EXPECT_EQ(cfg(7).resets, 1u);
    EXPECT_EQ(cfg(2).resets, 0u);
}

TEST_F(PortConfigModelTest, RefusesCodesItDoesNotKnowAndPortsItDoesNotHave)
{
    // Pairs are judged one by one: type 1 is unknown and port 0 gets status 1, while type 2 for
    // port 1 in the same frame is taken.
    EXPECT_EQ(exchange(0x13, 0, 1, 1, 2), frame({0x13, 0x00, 0, 1, 1, 0}));
    EXPECT_EQ(cfg(0).disconnect_type, poe::sim::kDisconnectDc);
    EXPECT_EQ(exchange(0x1C, 0, 7), frame({0x1C, 0x00, 0, 1}));
    EXPECT_EQ(cfg(0).power_up_mode, 0);
    EXPECT_EQ(exchange(0x1A, 64, 2), frame({0x1A, 0x00, 64, 1}));
}

TEST_F(PortConfigModelTest, ScriptedRefusalAndRenamingMatchThePairsPort)
{
    // The second field of the fault is the status to answer with, where 0 stands for the usual 1;
    // the third is the port it applies to.
    mcu().fault_next(Fault{FaultKind::kRefusePort, 0, 5});
    EXPECT_EQ(exchange(0x1A, 4, 2, 5, 2), frame({0x1A, 0x00, 4, 0, 5, 1}));
    EXPECT_EQ(cfg(4).priority, 2);
    EXPECT_EQ(cfg(5).priority, 0);

    mcu().fault_next(Fault{FaultKind::kRefusePort, 2, 4});
    EXPECT_EQ(exchange(0x1A, 4, 3), frame({0x1A, 0x00, 4, 2}));
    EXPECT_EQ(cfg(4).priority, 2) << "a status of 2 takes nothing either";

    // Renaming touches the reply alone in a setter: it names port 60, but the priority is stored
    // for port 5.
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 5, 60});
    EXPECT_EQ(exchange(0x1A, 4, 1, 5, 1), frame({0x1A, 0x00, 4, 0, 60, 0}));
    EXPECT_EQ(cfg(5).priority, 1);
}

TEST_F(PortConfigModelTest, PairMappingStoresItsDataBytes)
{
    // The port is byte 2 and the mapping is bytes 3 to 10. Seven values are given, so the eighth
    // stored byte is the 0xFF filler.
    EXPECT_EQ(exchange(0x0E, 3, 1, 0xFF, 0xFF, 0xFF, 2, 2, 1), frame({0x0E, 0x00, 3, 0}));
    EXPECT_EQ(cfg(3).pair_mappings, 1u);
    const uint8_t expected[8] = {1, 0xFF, 0xFF, 0xFF, 2, 2, 1, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(cfg(3).pair_mapping, cfg(3).pair_mapping + 8),
              std::vector<uint8_t>(expected, expected + 8));

    mcu().fault_next(Fault{FaultKind::kRefusePort, 0, 3});
    // A refused mapping is not counted, so the counter stays at 1.
    EXPECT_EQ(exchange(0x0E, 3, 1), frame({0x0E, 0x00, 3, 1}));
    EXPECT_EQ(cfg(3).pair_mappings, 1u);
}

TEST_F(PortConfigModelTest, QueriesCarryTheSettingsAtTheirBytes)
{
    // Starts from cleared settings. The values differ within each reply, so two swapped bytes
    // would show.
    cfg(5) = {};
    cfg(5).enable = 1;
    cfg(5).detect_mode = 2;
    cfg(5).disconnect_type = poe::sim::kDisconnectDcDelayed;
    cfg(5).power_up_mode = 5;
    cfg(5).limit_mode = 1;
    cfg(5).power_limit = 75;
    cfg(5).priority = 3;
    // 0x25: byte 3 enable, byte 5 detection mode, byte 7 disconnect type.
    EXPECT_EQ(exchange(0x25, 5), frame({0x25, 0x00, 5, 1, 0xFF, 2, 0xFF, 3}));
    // 0x26: byte 3 power-up mode, 4 limit mode, 5 power limit, 6 priority.
    EXPECT_EQ(exchange(0x26, 5), frame({0x26, 0x00, 5, 5, 1, 75, 3}));
}

TEST_F(PortConfigModelTest, QueriesAboutNoPortOrARenamedPort)
{
    cfg(7).priority = 4;
    // With no port given, byte 2 is a filler and the reply carries no settings.
    EXPECT_EQ(exchange(0x26), frame({0x26, 0x00}));
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 2, 7});
    // Unlike in a setter, a renamed query also answers with the other port's settings: the
    // priority 4 belongs to port 7, not to port 2.
    EXPECT_EQ(exchange(0x26, 2), frame({0x26, 0x00, 7, 0, 0, 0, 4}));
}

TEST_F(PortConfigModelTest, PowerLimitCountsInTheUnitOfThePowerUpMode)
{
    // The held byte stays 150 throughout; the mode alone changes its meaning: 150 * 200 = 30000
    // mW, and 150 * 400 = 60000 mW in mode 4. Mode 7 falls back to steps of 200 mW.
    cfg(0).power_limit = 150;
    EXPECT_EQ(cfg(0).power_limit_mw(), 30000);
    cfg(0).power_up_mode = 4;
    EXPECT_EQ(cfg(0).power_limit_mw(), 60000);
    cfg(0).power_up_mode = 7;
    EXPECT_EQ(cfg(0).power_limit_mw(), 30000);
}

} // namespace
} // namespace poe::test
