// Legacy detection: the product's port set, the detection modes written and
// the judgement by port 0.
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Exercises legacy detection through its setter and getter. The setter turns 1 into detection mode
// 5 and 0 into mode 2, and writes it to the product's ports in 0x10 requests of four; the getter
// reads those ports one by one with 0x25 and reports 1 only if port 0 is in mode 5. The product id
// decides which ports belong to the set, so a test calls product() first, then prepares the
// controller's modes and compares frames, modes and log lines.
class LegacyTest : public DriverTest {
  protected:
    static void product(uint32_t id, uint8_t ports)
    {
        link_i2c(0x3C, ports);
        g_productId = id;
    }
    static uint8_t mode(int port)
    {
        return mcu().state().port_cfg[port].detect_mode;
    }
    // The detection mode requests of ports first to first + 3.
    static std::string group(int first, int m)
    {
        // After the command and a zero byte come four pairs of port and mode, so first must be a
        // multiple of four that leaves all four ports within the product.
        return frame({0x10, 0, first, m, first + 1, m, first + 2, m, first + 3, m});
    }
};

struct SetCase {
    const char *name;
    uint32_t product;
    uint8_t ports;
    uint32_t legacy;
    int mode;
};

class LegacySetTest : public LegacyTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(LegacySetTest, WritesTheModeToEveryPortOfTheProductFourPerRequest)
{
    const auto &c = GetParam();
    product(c.product, c.ports);
    set_level(3);
    for (auto &cfg : mcu().state().port_cfg) {
        // 9 is neither of the modes written (5 and 2), so a port that was wrongly skipped or
        // wrongly written stands out below.
        cfg.detect_mode = 9;
    }
    EXPECT_EQ(custom_poe_legacyEnable_set(c.legacy), 0);
    std::vector<std::string> frames;
    // Works because the port counts used are multiples of four: 24 ports give 6 requests and 48
    // give 12.
    for (int g = 0; g < c.ports; g += 4) {
        frames.push_back(group(g, c.mode));
    }
    EXPECT_EQ(sent(), frames);
    // Runs over all 64 ports of the controller's state, so a write beyond the product's last port
    // is caught as well.
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(mode(p), p < c.ports ? c.mode : 9) << "port " << p;
    }
    EXPECT_EQ(log().back(),
              tagged(fmt("Customized PoE Legacy Enable Set. legacyEnable = %u, poeDectMode = %d , "
                         "ret = 0\r\n",
                         c.legacy, c.mode)));
}

INSTANTIATE_TEST_SUITE_P(Products, LegacySetTest,
                         ::testing::Values(SetCase{"Product7On", 7, 24, 1, 5},
                                           SetCase{"Product16Off", 16, 48, 0, 2},
                                           SetCase{"Product5On", 5, 48, 1, 5},
                                           SetCase{"Product19Off", 19, 24, 0, 2}),
                         row_name);

struct RefusedCase {
    const char *name;
    uint32_t product;
    uint8_t ports;
    uint32_t legacy;
};

class LegacyRefusedTest : public LegacyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(LegacyRefusedTest, AValueOtherThan0Or1IsRefusedWithNothingSent)
{
    const auto &c = GetParam();
    product(c.product, c.ports);
    set_level(4);
    for (auto &cfg : mcu().state().port_cfg) {
        cfg.detect_mode = 2;
    }
    // The value is checked before the port set: even product 0 with no ports refuses 3, although
    // the same setter returns 0 there for a valid value.
    EXPECT_EQ(custom_poe_legacyEnable_set(c.legacy), POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(mode(p), 2) << "port " << p;
    }
    // The refused value is printed as signed, so 0xFFFFFFFF reads -1, and the mode stays 0 because
    // none was chosen.
    EXPECT_EQ(log(), std::vector<std::string>{tagged(
                         fmt("Customized PoE Legacy Enable Set. legacyEnable = %d, poeDectMode = 0 "
                             ", ret = 1024\r\n",
                             static_cast<int>(c.legacy)))});
}

INSTANTIATE_TEST_SUITE_P(Values, LegacyRefusedTest,
                         ::testing::Values(RefusedCase{"Product7Three", 7, 24, 3},
                                           RefusedCase{"Product16Two", 16, 48, 2},
                                           RefusedCase{"Product5AllOnes", 5, 48, 0xFFFFFFFFu},
                                           RefusedCase{"BeforeBringUpThree", 0, 0, 3}),
                         row_name);

TEST_F(LegacyTest, Product7OnSendsSixRequests)
{
    product(7, 24);
    EXPECT_EQ(custom_poe_legacyEnable_set(1), 0);
    ASSERT_EQ(sent().size(), 6u);
    // The checksum is the low byte of 0x10 + (0 + 1 + 2 + 3) + 4 * 5 + 0xFF = 0x129, so 29.
    EXPECT_EQ(sent()[0], "10 00 00 05 01 05 02 05 03 05 FF 29");
}

class UnlistedProductTest : public LegacyTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnlistedProductTest, SelectsNoPort)
{
    // Bring-up gives these products 24 ports, but none is a PoE port here.
    product(GetParam(), 24);
    set_level(3);
    // Port 0 would be judged as on if it were read. The getter's 0 thus shows that the port set
    // was empty.
    mcu().state().port_cfg[0].detect_mode = 5;
    EXPECT_EQ(custom_poe_legacyEnable_set(1), 0);
    // 77 is no possible answer, so the check for 0 proves that the getter wrote the result itself
    // even with no port to read.
    uint32_t value = 77;
    EXPECT_EQ(custom_poe_legacyEnable_get(&value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized PoE Detect Mode Set. ret = 0 \r\n"),
                         tagged("Customized PoE Legacy Enable Set. legacyEnable = 1, poeDectMode = "
                                "5 , ret = 0\r\n"),
                         tagged("Customized PoE Detect Mode Get. ret = 0 \r\n"),
                         tagged("Customized PoE Power Get Success. *legacyEnable = 0, ret = "
                                "0\r\n")}));
}

INSTANTIATE_TEST_SUITE_P(Products, UnlistedProductTest,
                         ::testing::Values(0u, 1u, 2u, 20u, 31u, 32u, 0xFFFFFFFFu),
                         [](const auto &info) { return "Product" + std::to_string(info.param); });

// product() is not called here, so neither a link nor a product id is set up; both calls succeed
// with an empty port set.
TEST_F(LegacyTest, BeforeBringUpNothingIsSent)
{
    uint32_t value = 77;
    EXPECT_EQ(custom_poe_legacyEnable_set(1), 0);
    EXPECT_EQ(custom_poe_legacyEnable_get(&value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(sent().empty());
}

struct GetCase {
    const char *name;
    int port0;
    int others;
    uint32_t value;
};

class LegacyGetTest : public LegacyTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(LegacyGetTest, Port0AloneDecides)
{
    const auto &c = GetParam();
    product(7, 24);
    set_level(3);
    for (auto &cfg : mcu().state().port_cfg) {
        cfg.detect_mode = static_cast<uint8_t>(c.others);
    }
    // Must follow the loop, which also sets port 0.
    mcu().state().port_cfg[0].detect_mode = static_cast<uint8_t>(c.port0);
    uint32_t value = 77;
    EXPECT_EQ(custom_poe_legacyEnable_get(&value), 0);
    EXPECT_EQ(value, c.value);
    // Port 0 settles the answer, yet the remaining 23 reads are still made, so a failure on a
    // later port can fail the call.
    ASSERT_EQ(sent().size(), 24u) << "every port of the product is read";
    for (int p = 0; p < 24; ++p) {
        EXPECT_EQ(sent()[p], query(0x25, p));
    }
    EXPECT_EQ(
        log().back(),
        tagged(fmt("Customized PoE Power Get Success. *legacyEnable = %u, ret = 0\r\n", c.value)));
}

// Mode 3 shows that only 5 counts as on; a nonzero mode is not enough.
INSTANTIATE_TEST_SUITE_P(Modes, LegacyGetTest,
                         ::testing::Values(GetCase{"OnAlthoughOthersOff", 5, 2, 1},
                                           GetCase{"OffAlthoughOthersOn", 2, 5, 0},
                                           GetCase{"AllOn", 5, 5, 1},
                                           GetCase{"OtherMode", 3, 5, 0}),
                         row_name);

TEST_F(LegacyTest, Product16GetReads48Ports)
{
    product(16, 48);
    mcu().state().port_cfg[0].detect_mode = 5;
    uint32_t value = 0;
    EXPECT_EQ(custom_poe_legacyEnable_get(&value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(sent().size(), 48u);
}

TEST_F(LegacyTest, NullResultIsRefusedWithoutAnExchange)
{
    product(7, 24);
    EXPECT_EQ(custom_poe_legacyEnable_get(nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized PoE Legacy Enable, legacyEnable is NULL \r\n")});
}

TEST_F(LegacyTest, FailedReadStillReportsPort0AsRead)
{
    product(7, 24);
    mcu().state().port_cfg[0].detect_mode = 5;
    // Ports 0 to 2 are read and the fourth exchange fails. The result is then already 1 next to an
    // error code, so a caller has to look at the return value first.
    fail_exchange_after(3);
    uint32_t value = 77;
    EXPECT_EQ(custom_poe_legacyEnable_get(&value), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(value, 1u) << "port 0 was read before the failure";

    // The reset drops the link, the modes and the pending failure, so the product and port 0's
    // mode are set up again.
    poe::sim::reset_all();
    product(7, 24);
    mcu().state().port_cfg[0].detect_mode = 5;
    fail_exchange_after(0);
    EXPECT_EQ(custom_poe_legacyEnable_get(&value), POE_MAPPER_ERR_MCU_RESPONSE);
    // The variable still held 1 from the first half, so 0 shows that the getter overwrites it even
    // when port 0 itself could not be read.
    EXPECT_EQ(value, 0u);
}

TEST_F(LegacyTest, RefusedGroupFailsTheSetAndEarlierGroupsStay)
{
    product(7, 24);
    // Port 21 sits in the sixth and last request, ports 20 to 23. The count of 6 therefore does
    // not tell whether groups after a refused one would still be sent.
    mcu().fault_always(Fault{FaultKind::kRefusePort, 0, 21});
    EXPECT_EQ(custom_poe_legacyEnable_set(1), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent().size(), 6u);
    EXPECT_EQ(mode(0), 5);
    // The refusal concerns port 21 alone: port 20 from the same request keeps the new mode, and
    // nothing written earlier is rolled back.
    EXPECT_EQ(mode(20), 5);
    EXPECT_EQ(mode(21), 0);
}

} // namespace
} // namespace poe::test
