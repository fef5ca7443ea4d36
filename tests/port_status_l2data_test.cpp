// Link-layer power data: three queries per port, the fields of a delivering
// and of a non-delivering port, the fixed values, saturation of the powers,
// mismatching replies and failures.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Checks the link-layer power read, and the set call beside it, against the simulated controller.
// Each test links the bus, seeds ports, calls the driver with a port mask and a record array
// indexed by port number, then compares records, frames and log. A port takes three exchanges in a
// fixed order, 0x26 for priority, 0x21 for status and 0x3C for auto-class, so tests pick a reply
// by index and place a fault by counting exchanges.
class L2DataTest : public DriverTest {
  protected:
    // The powers are multiples of 100 mW, the step the frames carry, so they come back unchanged:
    // 30000 mW travels as 300. Returned by value, so a test can change its copy before plugging it
    // in.
    static PortDevice bt_device()
    {
        PortDevice d;
        d.pd_class = 4;
        d.power_status = 6;
        d.extended_pair = 1;
        d.auto_class = 1;
        d.alt_a_mw = 30000;
        d.alt_b_mw = 25500;
        d.auto_class_mw = 4400;
        return d;
    }
    // A record whose every byte reads 0xAB, so untouched fields show.
    static poe_portL2Data_t marked()
    {
        poe_portL2Data_t r;
        std::memset(&r, 0xAB, sizeof(r));
        return r;
    }
};

// The marked() pattern as 32-bit and 16-bit fields read it. The signed pdClass is compared with
// int32_t(kMarked32), since the same bits are negative there.
constexpr uint32_t kMarked32 = 0xABABABABu;
constexpr uint16_t kMarked16 = 0xABAB;

TEST_F(L2DataTest, DeliveringPortGivesEveryFieldFromThreeQueries)
{
    link_i2c();
    set_level(3);
    plug(6, bt_device());
    mcu().state().port_cfg[6].enable = 1;
    poe_portL2Data_t rec[64];
    rec[6] = marked();
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({6}), rec), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x26, 6), query(0x21, 6), query(0x3C, 6)}));
    // The last byte is the low byte of the sum of the eleven before it: 0x3C + 0x06 + 8 x 0xFF =
    // 0x83A, hence 3A.
    EXPECT_EQ(sent()[2], "3C 00 06 FF FF FF FF FF FF FF FF 3A");
    const poe_portL2Data_t &r = rec[6];
    EXPECT_EQ(r.pri, 0u);
    EXPECT_EQ(r.pdClass, 4);
    EXPECT_EQ(r.powerStatus, 1u);
    EXPECT_EQ(r.extendedPair, 1u);
    EXPECT_EQ(r.maxAvailablePower, 60000u);
    EXPECT_EQ(r.dualClass, 6u);
    EXPECT_EQ(r.autoClassPD, 1u);
    EXPECT_EQ(r.altAPower, 30000u);
    EXPECT_EQ(r.altBPower, 25500u);
    EXPECT_EQ(r.autoClassPower, 4400u);
    // The spare fields are never written.
    EXPECT_EQ(r.spare0, kMarked32);
    EXPECT_EQ(r.spare1[0], 0xAB);
    EXPECT_EQ(r.spare1[11], 0xAB);
    EXPECT_EQ(r.spare2, 0xAB);
    EXPECT_EQ(log(),
              (std::vector<std::string>{tagged("custom_poe_portL2Data_get portId 6 pri is 0\r\n"),
                                        tagged("Customized PoE Port L2 Data Get. ret = 0")}));
}

struct PowerStatusCase {
    const char *name;
    int indication;
    uint32_t power_status;
};

class PowerStatusTest : public L2DataTest, public ::testing::WithParamInterface<PowerStatusCase> {};

TEST_P(PowerStatusTest, IndicationMapsToPowerStatus)
{
    link_i2c();
    PortDevice d = bt_device();
    d.power_status = static_cast<uint8_t>(GetParam().indication);
    plug(0, d);
    poe_portL2Data_t rec[64] = {};
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({0}), rec), 0);
    // Byte 8 of the second reply shows that the raw indication reached the driver, so a wrong
    // powerStatus points at the mapping and not at the seeding.
    EXPECT_EQ(mcu().exchanges()[1].reply.data[8], GetParam().indication);
    EXPECT_EQ(rec[0].powerStatus, GetParam().power_status);
}

// The mapping is neither a threshold nor a test of a single bit: 0, 1 and 6 give 1, while 2, 3, 7
// and 255 give 2.
INSTANTIATE_TEST_SUITE_P(
    Indications, PowerStatusTest,
    ::testing::Values(PowerStatusCase{"Zero", 0, 1}, PowerStatusCase{"One", 1, 1},
                      PowerStatusCase{"Two", 2, 2}, PowerStatusCase{"Three", 3, 2},
                      PowerStatusCase{"Six", 6, 1}, PowerStatusCase{"Seven", 7, 2},
                      PowerStatusCase{"Max", 255, 2}),
    row_name);

// Status 1 in the 0x21 reply makes the read store -1 as the class and leave that query's other
// fields as the caller had them. A caller must look at pdClass before using powerStatus or
// maxAvailablePower.
TEST_F(L2DataTest, PortNotDeliveringOnlyClearsTheClass)
{
    link_i2c();
    mcu().state().port_cfg[2].enable = 1; // searching: nothing plugged in
    mcu().state().port_cfg[2].priority = 3;
    poe_portL2Data_t rec[64];
    rec[2] = marked();
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({2}), rec), 0);
    EXPECT_EQ(mcu().exchanges()[1].reply.data[3], 1);
    EXPECT_EQ(rec[2].pri, 3u);
    EXPECT_EQ(rec[2].pdClass, -1);
    EXPECT_EQ(rec[2].powerStatus, kMarked32);
    EXPECT_EQ(rec[2].extendedPair, kMarked32);
    EXPECT_EQ(rec[2].maxAvailablePower, kMarked16);
    EXPECT_EQ(rec[2].dualClass, kMarked32);
    // The auto-class query is still read: nothing measured.
    EXPECT_EQ(rec[2].altAPower, 0u);
    EXPECT_EQ(rec[2].autoClassPD, 0u);
}

struct SaturationCase {
    const char *name;
    uint32_t mw;    // the device's reading
    uint16_t field; // expected
};

class SaturationTest : public L2DataTest, public ::testing::WithParamInterface<SaturationCase> {};

TEST_P(SaturationTest, PowersAtOrAbove65536MilliwattsSaturate)
{
    const auto &c = GetParam();
    link_i2c();
    PortDevice d = bt_device();
    d.alt_a_mw = c.mw;
    d.alt_b_mw = c.mw;
    d.auto_class_mw = c.mw;
    plug(1, d);
    poe_portL2Data_t rec[64] = {};
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({1}), rec), 0);
    EXPECT_EQ(rec[1].altAPower, c.field);
    EXPECT_EQ(rec[1].altBPower, c.field);
    EXPECT_EQ(rec[1].autoClassPower, c.field);
}

// The fields are 16 bits wide and the frames count in 100 mW steps, so 655 steps, 65500 mW, is the
// last reading that fits; 656 steps give 65600 and are stored as 65535. The largest row is 0xFFFF
// steps, the top of the two reply bytes.
INSTANTIATE_TEST_SUITE_P(Powers, SaturationTest,
                         ::testing::Values(SaturationCase{"Exact65500", 65500, 65500},
                                           SaturationCase{"First65600", 65600, 65535},
                                           SaturationCase{"Seventy70000", 70000, 65535},
                                           SaturationCase{"Largest", 6553500, 65535}),
                         row_name);

// Cut to 16 bits, 70000 would read as 70000 - 65536 = 4464, a plausible but far too small power.
// The reply bytes, high before low, show that the full 700 steps reached the driver.
TEST_F(L2DataTest, SeventyWattsReadsAsTheFieldsTopNotWrapped)
{
    link_i2c();
    PortDevice d = bt_device();
    d.auto_class_mw = 70000; // 0x02BC steps
    plug(1, d);
    poe_portL2Data_t rec[64] = {};
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({1}), rec), 0);
    EXPECT_EQ(mcu().exchanges()[2].reply.data[8], 0x02);
    EXPECT_EQ(mcu().exchanges()[2].reply.data[9], 0xBC);
    EXPECT_EQ(rec[1].autoClassPower, 65535u);
}

struct MismatchCase {
    const char *name;
    // Also the number of good exchanges to let pass first, since port 1's priority query is
    // exchange 0.
    int query; // 1: status, 2: auto-class
};

class SoftMismatchTest : public L2DataTest, public ::testing::WithParamInterface<MismatchCase> {};

// Unlike a wrong port in the priority reply, one in the status or auto-class reply does not stop
// the walk: later queries and ports are still read, and the failure is returned at the end.
TEST_P(SoftMismatchTest, LeavesThatQuerysFieldsGoesOnAndFailsTheRead)
{
    link_i2c();
    set_level(4);
    plug(1, bt_device());
    plug(2, bt_device());
    plug(9, bt_device());
    // Port 9 gets a class and a power unlike the other two ports, so data taken over from it would
    // show in rec[1] as 1 or 100.
    mcu().state().port_dev[9].pd_class = 1;
    mcu().state().port_dev[9].alt_a_mw = 100;
    name_other_after(GetParam().query, 1, 9);
    poe_portL2Data_t rec[64];
    rec[1] = marked();
    rec[2] = marked();
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({1, 2}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent().size(), 6u) << "every query of both ports is sent";
    if (GetParam().query == 1) {
        EXPECT_EQ(rec[1].pdClass, int32_t(kMarked32));
        EXPECT_EQ(rec[1].maxAvailablePower, kMarked16);
        EXPECT_EQ(rec[1].altAPower, 30000u);
    } else {
        EXPECT_EQ(rec[1].pdClass, 4);
        EXPECT_EQ(rec[1].altAPower, kMarked16);
        EXPECT_EQ(rec[1].autoClassPD, 0xAB);
    }
    EXPECT_EQ(rec[2].pdClass, 4);
    EXPECT_EQ(rec[2].altAPower, 30000u);
    EXPECT_EQ(op_log(),
              (std::vector<std::string>{tagged("custom_poe_portL2Data_get portId 1 pri is 0\r\n"),
                                        tagged("custom_poe_portL2Data_get portId 2 pri is 0\r\n"),
                                        tagged("Customized PoE Port L2 Data Get. ret = 1024")}))
        << "no line for the mismatch";
}

INSTANTIATE_TEST_SUITE_P(Queries, SoftMismatchTest,
                         ::testing::Values(MismatchCase{"Status", 1}, MismatchCase{"AutoClass", 2}),
                         row_name);

TEST_F(L2DataTest, PriorityReplyNamingAnotherPortStopsTheWalk)
{
    link_i2c();
    set_level(1);
    // Three exchanges complete port 1, so the fourth, port 2's priority query, is the one answered
    // for port 7. Port 3 is never asked, and no closing line with the result is logged.
    name_other_after(3, 2, 7);
    poe_portL2Data_t rec[64];
    rec[2] = marked();
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({1, 2, 3}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(rec[2].pri, kMarked32);
    EXPECT_EQ(op_log(), std::vector<std::string>{
                            tagged("custom_poe_portL2Data_get lp is 2 not equal portId 7\r\n")});
}

struct FailureCase {
    const char *name;
    int query;
    const char *title;
};

class L2FailureTest : public L2DataTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(L2FailureTest, ExchangeFailureOfAnyQueryEndsTheWalkWithItsDump)
{
    const auto &c = GetParam();
    link_i2c();
    set_level(5);
    plug(0, bt_device());
    plug(4, bt_device());
    mcu().state().port_cfg[4].priority = 2;
    fail_exchange_after(3 + c.query); // port 0 complete, then port 4's query
    poe_portL2Data_t rec[64];
    rec[4] = marked();
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({0, 4, 5}), rec), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(rec[0].autoClassPower, 4400u) << "the first record is complete";
    // Each query stores its fields before the next is sent, so what is filled in depends on where
    // the failure falls: with query 1 failing, pri is already 2 but pdClass keeps the mark.
    // altAPower comes from the last query, so it stays marked in each row.
    EXPECT_EQ(rec[4].pri, c.query >= 1 ? 2u : kMarked32);
    EXPECT_EQ(rec[4].pdClass, c.query >= 2 ? 4 : int32_t(kMarked32));
    EXPECT_EQ(rec[4].altAPower, kMarked16);
    const auto lines = op_log();
    // Sixteen lines: the failure line, then the separator, the title, twelve byte lines and the
    // closing separator. No result line follows them.
    const std::vector<std::string> tail(lines.end() - 16, lines.end());
    EXPECT_EQ(tail, concat({{tagged("custom_poe_portL2Data_get rcv response cmd to mcu fail\r\n")},
                            failure_block(c.title, mcu().exchanges().back().reply)}));
}

INSTANTIATE_TEST_SUITE_P(
    Queries, L2FailureTest,
    ::testing::Values(FailureCase{"Priority", 0, "custom_poe_portL2Data_get port pri response"},
                      FailureCase{"Status", 1, "custom_poe_portL2Data_get port pd class response"},
                      FailureCase{"AutoClass", 2,
                                  "custom_poe_portL2Data_get port auto class PD response"}),
    row_name);

TEST_F(L2DataTest, RangeNothingSelectedAndNull)
{
    link_i2c(0x3C, 24);
    set_level(3);
    poe_portL2Data_t rec[64] = {};
    // Bit 0 of the third word would be port 64, which the walk does not reach, so this counts as
    // nothing selected and still succeeds with its closing line.
    EXPECT_EQ(custom_poe_portL2Data_get(poe_portmask_t{{0, 0, 1}}, rec), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({0}), nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    // Port 0 gets its three queries before port 30 is rejected without a frame, so a failed call
    // may already have written records.
    EXPECT_EQ(custom_poe_portL2Data_get(ports_mask({0, 30}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(log(),
              (std::vector<std::string>{tagged("Customized PoE Port L2 Data Get. ret = 0"),
                                        tagged("custom_poe_portL2Data_get portId 0 pri is 0\r\n"),
                                        tagged("port is 30, larger than max port 23\r\n")}));
}

// The result is 0 even for a null array and an empty mask, so it does not mean that anything was
// applied; only the log line tells.
TEST_F(L2DataTest, SetIsNotSupportedAndSendsNothing)
{
    link_i2c();
    set_level(3);
    poe_portL2Data_t rec[64];
    rec[0] = marked();
    EXPECT_EQ(custom_poe_portL2Data_set(ports_mask({0, 1}), rec), 0);
    EXPECT_EQ(custom_poe_portL2Data_set(poe_portmask_t{}, nullptr), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rec[0].pri, kMarked32);
    const std::string line =
        tagged("Customized PoE Port L2 Data Set. Doesn't Support Right Now. ret = 0\r\n");
    EXPECT_EQ(log(), (std::vector<std::string>{line, line}));
}

} // namespace
} // namespace poe::test
