// Power settings of a port: the power limit, converted into the unit that
// the port's power-up mode implies, and the power-up mode with what each
// product allows.
#include "port/config.h"
#include "port/power_mode.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

// set_limit turns port and milliwatt pairs into the mask and the 64-entry table that the setter
// takes. Port 40, for example, becomes bit 8 of mask word 1 and table entry 40.
class PowerLimitTest : public LinkedTest {
  protected:
    static int32_t set_limit(std::initializer_list<std::pair<int, int32_t>> limits)
    {
        std::vector<int> ports;
        int32_t table[64] = {};
        poe_portmask_t mask{{0, 0, 0}};
        for (const auto &[port, mw] : limits) {
            mask.bits[port / 32] |= 1u << (port % 32);
            table[port] = mw;
        }
        return custom_poe_portPowerLimit_set(mask, table);
    }
};

TEST_F(PowerLimitTest, AsksForEachEntrysModeThenSendsTheLimitInItsUnit)
{
    set_level(4);
    // Mode 2 counts in 200 mW and mode 5 in 400 mW, so the same 30000 mW has to leave as 150 for
    // port 0 and 75 for port 1. A group has four entries, and the two unused ones are queried as
    // well, which is why four queries come before the request.
    cfg(0).power_up_mode = 2;
    cfg(1).power_up_mode = 5;
    EXPECT_EQ(set_limit({{0, 30000}, {1, 30000}}), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          query(0x26, 0),
                          query(0x26, 1),
                          frame({0x26, 0x00}), // the fillers' queries end at byte 2
                          frame({0x26, 0x00}),
                          frame({0x16, 0x00, 0, 150, 1, 75}),
                      }));
    EXPECT_EQ(cfg(0).power_limit, 150);
    EXPECT_EQ(cfg(1).power_limit, 75);
    EXPECT_EQ(cfg(0).power_limit_mw(), 30000);
    EXPECT_EQ(cfg(1).power_limit_mw(), 30000);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portConfig[0].port = 0, value = 30000\r\n"),
                         tagged("portConfig[1].port = 1, value = 30000\r\n"),
                         tagged("poe_sub_portPowerLimit_set portConfig[0].value = "
                                "150,portConfig[1].value = 75, portConfig[2].value = -1, "
                                "portConfig[3].value = -1\r\n"),
                         tagged("poe_sub_portPowerLimit_set portId 0 response ok\r\n"),
                         tagged("poe_sub_portPowerLimit_set portId 1 response ok\r\n"),
                         tagged("Customized PoE Port Power Limit Set. ret = 0\r\n"),
                     }));
}

TEST_F(PowerLimitTest, ConversionTruncatesAndEveryBtModeCountsIn400mW)
{
    cfg(0).power_up_mode = 4;
    cfg(1).power_up_mode = 6;
    cfg(2).power_up_mode = 3;
    cfg(3).power_up_mode = 0;
    // Integer division drops the remainder: 102399 / 400 and 51199 / 200 both give 255, the
    // largest values that still fit, while 102400 or 51200 would give 256. 399 / 400 gives 0,
    // which is sent as a limit of 0 steps, and 15400 / 200 gives 77.
    EXPECT_EQ(set_limit({{0, 102399}, {1, 399}, {2, 51199}, {3, 15400}}), 0);
    EXPECT_EQ(sent().back(), frame({0x16, 0x00, 0, 255, 1, 0, 2, 255, 3, 77}));
    // Reading back shows what truncation costs: 255 * 400 = 102000 mW and 255 * 200 = 51000 mW.
    EXPECT_EQ(cfg(0).power_limit_mw(), 102000);
    EXPECT_EQ(cfg(2).power_limit_mw(), 51000);
}

TEST_F(PowerLimitTest, ALimitBeyondOneByteInItsUnitKeepsTheGroupUnsent)
{
    set_level(4);
    cfg(0).power_limit = 10;
    // 60,000 mW in mode 0 is 300 steps of 200 mW.
    EXPECT_EQ(set_limit({{0, 60000}, {1, 1000}}), 1024);
    // Port 1 would convert to a valid 5, but one entry that does not fit holds back the request
    // for its whole group, so port 1 keeps 0.
    EXPECT_EQ(sent().size(), 4u) << "the four unit queries, no 0x16";
    EXPECT_EQ(cfg(0).power_limit, 10);
    EXPECT_EQ(cfg(1).power_limit, 0);
    EXPECT_EQ(lines_starting("port 0 value"),
              std::vector<std::string>{
                  tagged("port 0 value 300 does not fit in one byte (0 to 255)\r\n")});
    EXPECT_EQ(log().back(), tagged("Customized PoE Port Power Limit Set. ret = 1024\r\n"));
}

TEST_F(PowerLimitTest, AFailedUnitQueryLeavesTheValueInMilliwattsAndTheGroupUnsent)
{
    set_level(4);
    fail_next_exchange();
    // Without an answer the unit is unknown and 15400 stays in milliwatts. It is the byte test
    // that then stops the group, so the result is 1024 and not the 1032 of a failed request.
    EXPECT_EQ(set_limit({{5, 15400}}), 1024);
    for (const auto &f : sent()) {
        EXPECT_EQ(f.substr(0, 2), "26");
    }
    EXPECT_EQ(lines_starting("poe_sub_portPowerLimit_set portConfig"),
              std::vector<std::string>{tagged(
                  "poe_sub_portPowerLimit_set portConfig[0].value = 15400,portConfig[1].value = "
                  "-1, portConfig[2].value = -1, portConfig[3].value = -1\r\n")});
    EXPECT_EQ(lines_starting("port 5 value"),
              std::vector<std::string>{
                  tagged("port 5 value 15400 does not fit in one byte (0 to 255)\r\n")});
}

TEST_F(PowerLimitTest, AnUnconvertedValueThatFitsIsSentAsItIs)
{
    // The reply names another port: the value stays as given, 200 fits a byte.
    cfg(2).power_up_mode = 4;
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 2, 3});
    // Mode 4 makes the missing conversion visible: had the reply matched port 2, 200 / 400 would
    // have been sent as 0.
    EXPECT_EQ(set_limit({{2, 200}}), 0);
    EXPECT_EQ(sent().back(), frame({0x16, 0x00, 2, 200}));
}

TEST_F(PowerLimitTest, AnUnsentGroupDoesNotStopTheNextOne)
{
    for (int p = 0; p < 8; ++p) {
        cfg(p).power_up_mode = 2;
    }
    // Ports 0 to 3 form the first group, where 90000 / 200 = 450 does not fit. Ports 4 and 5 form
    // the second and go out as 1000 / 200 = 5. The later success does not clear the 1024 of the
    // first group.
    EXPECT_EQ(set_limit({{0, 90000}, {1, 400}, {2, 400}, {3, 400}, {4, 1000}, {5, 1000}}), 1024);
    // Four unit queries for each group, and one request for the second group.
    EXPECT_EQ(sent().size(), 4u + 4u + 1u);
    EXPECT_EQ(sent().back(), frame({0x16, 0x00, 4, 5, 5, 5}));
    EXPECT_EQ(cfg(1).power_limit, 0);
    EXPECT_EQ(cfg(5).power_limit, 5);
}

// The rows lie on both sides of where truncation toward zero hides the sign: in steps of 200 mW,
// -1 and -150 would become 0, but -399 becomes -1 and -400 becomes -2. -1 is also the value that
// unused entries of a group carry.
struct NegativeLimitCase {
    const char *name;
    int32_t mw;
};

class NegativeLimitTest : public PowerLimitTest,
                          public ::testing::WithParamInterface<NegativeLimitCase> {};

TEST_P(NegativeLimitTest, IsRefusedBeforeAnyFrame)
{
    // -150 mW would truncate to a limit of 0 steps; no negative power is a limit.
    const auto &c = GetParam();
    set_level(4);
    cfg(5).power_limit = 10;
    // The bad limit sits between two good ones. A negative value refuses the whole batch, unlike
    // one that is too large, which holds back just its own group.
    EXPECT_EQ(set_limit({{0, 1000}, {5, c.mw}, {40, 1000}}), 1024);
    EXPECT_TRUE(sent().empty()) << "not even a unit query";
    EXPECT_EQ(cfg(5).power_limit, 10);
    // The entries are walked in port order and the walk ends at port 5, so port 40 leaves no line.
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("portConfig[0].port = 0, value = 1000\r\n"),
                  tagged(fmt("port 5 value %d does not fit in one byte (0 to 255)\r\n", c.mw)),
                  tagged("Customized PoE Port Power Limit Set. ret = 1024\r\n"),
              }));
}

INSTANTIATE_TEST_SUITE_P(Limits, NegativeLimitTest,
                         ::testing::Values(NegativeLimitCase{"Minus1", -1},
                                           NegativeLimitCase{"Minus150", -150},
                                           NegativeLimitCase{"Minus399", -399},
                                           NegativeLimitCase{"Minus400", -400},
                                           NegativeLimitCase{"Lowest", INT32_MIN}),
                         row_name);

TEST_F(PowerLimitTest, ALimitMadeNegativeAfterTheTestsKeepsItsGroupUnsent)
{
    // The table is read again as each group is built: a limit the caller
    // made negative meanwhile is tested again.
    static int32_t table[64];
    for (auto &v : table) {
        v = 2000;
    }
    // Runs for the first group, ports 0 to 3, after the whole table has passed the first test with
    // 2000 everywhere. Port 5 belongs to the second group, which is built after this write and so
    // reads -150.
    auto worker = [](poe_portConfig_t *g) -> int32_t {
        table[5] = -150;
        return poe_sub_portPowerLimit_set(g);
    };
    EXPECT_EQ(poe_portCommonConfig_if(ports_mask({0, 1, 2, 3, 5}), table, worker,
                                      poe::ValueCheck::kMilliwatts),
              1024);
    // A fifth frame and no more: the second group is refused before its unit queries.
    ASSERT_EQ(sent().size(), 5u) << "the first group's four unit queries and its request";
    EXPECT_EQ(sent().back(), frame({0x16, 0x00, 0, 10, 1, 10, 2, 10, 3, 10}));
    EXPECT_EQ(cfg(5).power_limit, 0);
}

TEST_F(PowerLimitTest, NullTable)
{
    set_level(1);
    // A null table has its own result, 1029, and is refused before anything is sent.
    EXPECT_EQ(custom_poe_portPowerLimit_set(ports_mask({0}), nullptr), 1029);
    EXPECT_EQ(log(), std::vector<std::string>{tagged(
                         "Customized PoE port power limit set, portMaxPowerValue is NULL \r\n")});
    EXPECT_TRUE(sent().empty());
}

TEST_F(PowerLimitTest, AFailedRequestGives1032WithItsLabel)
{
    set_level(4);
    // A default fault leaves an exchange undisturbed. Four of them let the queries for the group's
    // four entries pass, so that the missing reply queued next hits the 0x16 request. Changing the
    // number of queries per group means changing this count.
    mcu().fault_next(Fault{}, 4); // the unit queries
    fail_next_exchange();
    EXPECT_EQ(set_limit({{0, 2000}}), 1032);
    EXPECT_EQ(lines_starting("poe_sub_portPowerLimit_set rcv"),
              std::vector<std::string>{
                  tagged("poe_sub_portPowerLimit_set rcv response cmd to mcu fail\r\n")});
}

// The product decides how a mode is treated, so set_modes takes it with each call and stores it
// before the setter runs.
class PowerModeTest : public LinkedTest {
  protected:
    static int32_t set_modes(uint32_t product, std::initializer_list<std::pair<int, int32_t>> modes)
    {
        g_productId = product;
        int32_t table[64] = {};
        poe_portmask_t mask{{0, 0, 0}};
        for (const auto &[port, mode] : modes) {
            mask.bits[port / 32] |= 1u << (port % 32);
            table[port] = mode;
        }
        return custom_poe_portPowerMode_set(mask, table);
    }
};

// The pair mapping request for port 0: the port in byte 2, eight mapping bytes after it, and the
// checksum. Bytes 0 to 10 add up to 0x410, which leaves 10.
const std::string kPairMap0 = "0E 00 00 01 FF FF FF 02 02 01 FF 10";

TEST_F(PowerModeTest, AfAtProductsWarnAboutBtModesAndSendThemAnyway)
{
    set_level(4);
    // Mode 4 draws a warning for port 2 and mode 1 none for port 3. The warning does not stop the
    // request: both modes leave in one frame and the result is 0.
    EXPECT_EQ(set_modes(5, {{2, 4}, {3, 1}}), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x1C, 0x00, 2, 4, 3, 1})});
    EXPECT_EQ(cfg(2).power_up_mode, 4);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("portConfig[0].port = 2, value = 4\r\n"),
                         tagged("portConfig[1].port = 3, value = 1\r\n"),
                         tagged("port 2 only support AF/AT mode, doesn't support BT mode \r\n"),
                         tagged("poe_portPowerUpMode_set portId 2 response ok\r\n"),
                         tagged("poe_portPowerUpMode_set portId 3 response ok\r\n"),
                         tagged("Customized PoE Port Power Up Mode Set. ret = 0\r\n"),
                     }));
}

struct ProductCase {
    const char *name;
    uint32_t product;
    bool warns;
};

class ProductWarningTest : public PowerModeTest,
                           public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ProductWarningTest, OnlyProducts3To18WarnAndEveryModeIsSentUnchanged)
{
    const auto &c = GetParam();
    set_level(4);
    // Mode 9 is not one the controller knows: it refuses it, but it is sent.
    EXPECT_EQ(set_modes(c.product, {{0, 6}, {1, 9}, {2, 0}}), 1024);
    // The 1024 above comes from the controller's reply about mode 9, not from a test in the
    // driver, as the frame with all three modes did go out.
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x1C, 0x00, 0, 6, 1, 9, 2, 0})});
    EXPECT_EQ(lines_starting("port 0 only support").size(), c.warns ? 1u : 0u);
    EXPECT_EQ(lines_starting("port 1 only support").size(), c.warns ? 1u : 0u);
    // Mode 0 draws no warning on any of these products.
    EXPECT_TRUE(lines_starting("port 2 only support").empty());
    EXPECT_EQ(cfg(0).power_up_mode, 6);
}

// Takes values at both ends of the warning range and outside it. Product 19 is absent because it
// changes or refuses some modes instead of sending them as given.
INSTANTIATE_TEST_SUITE_P(Products, ProductWarningTest,
                         ::testing::Values(ProductCase{"Product0", 0, false},
                                           ProductCase{"Product2", 2, false},
                                           ProductCase{"Product3", 3, true},
                                           ProductCase{"Product18", 18, true},
                                           ProductCase{"Product20", 20, false},
                                           ProductCase{"ProductAllOnes", 0xFFFFFFFFu, false}),
                         row_name);

TEST_F(PowerModeTest, Product19MapsThePairsBeforeMode4AndSendsMode6As5)
{
    EXPECT_EQ(set_modes(19, {{0, 4}, {1, 6}}), 0);
    // The mapping is sent for mode 4 alone and goes ahead of the group's mode request. Mode 6
    // needs none and leaves as 5.
    EXPECT_EQ(sent(), (std::vector<std::string>{kPairMap0, frame({0x1C, 0x00, 0, 4, 1, 5})}));
    EXPECT_EQ(cfg(0).pair_mappings, 1u);
    EXPECT_EQ(cfg(1).pair_mappings, 0u);
    EXPECT_EQ(cfg(0).power_up_mode, 4);
    EXPECT_EQ(cfg(1).power_up_mode, 5);
}

TEST_F(PowerModeTest, Product19SendsAfAtModesUnchangedWithoutPairMapping)
{
    EXPECT_EQ(set_modes(19, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x1C, 0x00, 0, 0, 1, 1, 2, 2, 3, 3})});
}

// frames lists what has already gone out when the refusal comes, and line is the log line that
// gives the reason.
struct RefusedCase {
    const char *name;
    std::vector<std::pair<int, int32_t>> modes;
    std::vector<std::string> frames;
    std::string line;
};

class Product19RefusalTest : public PowerModeTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Product19RefusalTest, RefusesTheGroupBeforeAnyPowerUpModeFrame)
{
    const auto &c = GetParam();
    set_level(4);
    g_productId = 19;
    int32_t table[64] = {};
    poe_portmask_t mask{{0, 0, 0}};
    for (const auto &[port, mode] : c.modes) {
        mask.bits[port / 32] |= 1u << (port % 32);
        table[port] = mode;
    }
    EXPECT_EQ(custom_poe_portPowerMode_set(mask, table), 1024);
    EXPECT_EQ(sent(), c.frames);
    EXPECT_EQ(cfg(0).power_up_mode, 0);
    EXPECT_EQ(cfg(1).power_up_mode, 0);
    // The log opens with one line for each selected port, so the refusal is found at the index
    // equal to the number of modes.
    EXPECT_EQ(log()[c.modes.size()], tagged(c.line));
}

// Entries are handled in order, so in the first row the mapping for port 0 is already sent when
// port 1 is refused. In the last row port 0 has a valid mode that is still held back with its
// group.
INSTANTIATE_TEST_SUITE_P(
    Modes, Product19RefusalTest,
    ::testing::Values(
        RefusedCase{"Mode5AfterAMode4",
                    {{0, 4}, {1, 5}},
                    {kPairMap0},
                    "port 1 not support SYS_POE_POWER_MODE_IEEE_BT_COMPATIBLE_LLDP_MAX mode\r\n"},
        RefusedCase{"Mode7", {{1, 7}}, {}, "port 1 doesn't support mode \r\n"},
        RefusedCase{"Mode200", {{0, 1}, {1, 200}}, {}, "port 1 doesn't support mode \r\n"}),
    row_name);

TEST_F(PowerModeTest, Product19FailingPairMappingGives1024)
{
    set_level(4);
    fail_next_exchange();
    EXPECT_EQ(set_modes(19, {{0, 4}}), 1024);
    // All 16 tries carry the mapping frame and no 0x1C frame follows: mode 4 is not requested
    // without its mapping. The result is 1024 here, although the cause is an unanswered exchange.
    EXPECT_EQ(sent(), std::vector<std::string>(16, kPairMap0));
    EXPECT_EQ(lines_starting("port 0 confiure"),
              std::vector<std::string>{tagged("port 0 confiure pair-mapping fail\r\n")});
}

TEST_F(PowerModeTest, Product19RefusedGroupDoesNotStopTheNextAndFailsTheBatch)
{
    // Mode 5 on port 1 holds back ports 0 to 3. Ports 4 to 7 are the next group and still get
    // their modes, but the batch reports 1024.
    EXPECT_EQ(set_modes(19, {{0, 1}, {1, 5}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 2}}),
              1024);
    EXPECT_EQ(sent(), std::vector<std::string>{frame({0x1C, 0x00, 4, 2, 5, 2, 6, 2, 7, 2})});
    EXPECT_EQ(cfg(0).power_up_mode, 0);
    EXPECT_EQ(cfg(7).power_up_mode, 2);
}

TEST_F(PowerModeTest, FailedRequestRefusalAndNullTable)
{
    set_level(4);
    fail_next_exchange();
    // Three failures with three results: 1032 for no answer, 1024 for a refused port and 1029 for
    // a null table.
    EXPECT_EQ(set_modes(0, {{0, 1}}), 1032);
    EXPECT_EQ(lines_starting("poe_portPowerUpMode_set rcv"),
              std::vector<std::string>{
                  tagged("poe_portPowerUpMode_set rcv response cmd to mcu fail\r\n")});

    mcu().fault_next(Fault{FaultKind::kRefusePort, 0, 3});
    EXPECT_EQ(set_modes(0, {{3, 1}}), 1024);

    // Removes the lines of the two failures above, because the comparison below is with the whole
    // log.
    poe::host::clear_log();
    EXPECT_EQ(custom_poe_portPowerMode_set(ports_mask({0}), nullptr), 1029);
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized PoE port power mode set, poePowerMode is NULL \r\n")});
}

TEST_F(PowerModeTest, TheModeDecidesTheUnitOfTheLimitHeld)
{
    // The setter changes the mode and leaves the limit byte at 75. The same byte means 75 * 400 =
    // 30000 mW in mode 5 and 75 * 200 = 15000 mW in mode 2, so a change of mode also changes the
    // limit in force.
    cfg(0).power_limit = 75;
    EXPECT_EQ(set_modes(0, {{0, 5}}), 0);
    EXPECT_EQ(cfg(0).power_limit_mw(), 30000);
    EXPECT_EQ(set_modes(0, {{0, 2}}), 0);
    EXPECT_EQ(cfg(0).power_limit_mw(), 15000);
}

} // namespace
} // namespace poe::test
