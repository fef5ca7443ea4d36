// Port power, status and counter reads: query frames, measurement decoding,
// the status translation, partial records and the walk's failures.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Checks the power, status and counter reads against the simulated controller: the frames sent,
// the decoding into records and what a failed read leaves behind. The power read sends 0x30 per
// port, the status read 0x30 and then 0x21, the counter read 0x22. Ports are walked in ascending
// order and records are filled as replies arrive, so on a failure earlier ports keep their
// results. StatusTranslationTest reuses the fixture to run the status read over two tables.
class PortPowerTest : public DriverTest {};

TEST_F(PortPowerTest, MeasurementBytesGiveMillivoltsMilliampsAndMilliwatts)
{
    link_i2c();
    set_level(4);
    plug(3, device_15w());
    poe_portPower_t rec[64] = {};
    EXPECT_EQ(custom_poe_portPower_get(ports_mask({3}), rec), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"30 00 03 FF FF FF FF FF FF FF FF 2B"});
    // Voltage 0x0346 steps of 64.45 mV, current 0x012C mA, power 0x009A x 100 mW.
    EXPECT_EQ(poe::sim::hex(mcu().exchanges()[0].reply), "30 00 03 03 46 01 2C FF FF 00 9A 41");
    // 0x0346 is 838 steps, or 54009.1 mV, stored as whole millivolts; 0x9A is 154 steps, hence
    // 15400 mW.
    EXPECT_EQ(rec[3].mVoltage, 54009u);
    EXPECT_EQ(rec[3].mAmpere, 300u);
    EXPECT_EQ(rec[3].mWatt, 15400u);
    EXPECT_EQ(op_log(), (std::vector<std::string>{
                            tagged("poePortPower[3].mWatt = 15400, mAmpere = 300, mVoltage = "
                                   "54009\r\n"),
                            tagged("Customized PoE Port power get. ret = 0\r\n")}));
}

TEST_F(PortPowerTest, LargestReadingsStayExact)
{
    link_i2c();
    PortDevice d;
    // 65535 x 64.45 is 4223730.75, and the expected 4223730 shows that the fraction is dropped,
    // not rounded. The power, 65535 x 100, is also held in full, unlike in the 16-bit link-layer
    // fields.
    d.voltage_mv = 4223730; // 0xFFFF steps
    d.current_ma = 0xFFFF;
    d.power_mw = 6553500;
    plug(0, d);
    poe_portPower_t rec[64] = {};
    EXPECT_EQ(custom_poe_portPower_get(ports_mask({0}), rec), 0);
    EXPECT_EQ(rec[0].mVoltage, 4223730u);
    EXPECT_EQ(rec[0].mAmpere, 65535u);
    EXPECT_EQ(rec[0].mWatt, 6553500u);
}

// Both queries of a port are finished before the next port starts. Unlike the power read, this
// read logs no closing line with its result.
TEST_F(PortPowerTest, StatusReadsTheMeasurementThenTheStatusOfEachPort)
{
    link_i2c();
    set_level(4);
    plug(1, device_15w());
    poe_portStatus_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatus_get(ports_mask({1, 5}), rec), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x30, 1), query(0x21, 1), query(0x30, 5),
                                                query(0x21, 5)}));
    EXPECT_EQ(rec[1].pdClass, 4);
    EXPECT_EQ(rec[1].operStatus, 3u);
    EXPECT_EQ(rec[1].statusCode, 3u);
    EXPECT_EQ(rec[1].power.mWatt, 15400u);
    EXPECT_EQ(rec[1].power.mVoltage, 54009u);
    EXPECT_EQ(rec[1].power.mAmpere, 300u);
    // Port 5 is disabled and has nothing plugged in.
    EXPECT_EQ(rec[5].pdClass, -1);
    EXPECT_EQ(rec[5].operStatus, 0u);
    EXPECT_EQ(op_log(),
              (std::vector<std::string>{
                  tagged("poePortStatus[1].power.mWatt = 15400, power.mAmpere = 300, "
                         "power.mVoltage = 54009\r\n"),
                  tagged("poePortStatus[1].operStatus = 3,class = 4, statusCode = 3\r\n"),
                  tagged("poePortStatus[5].power.mWatt = 0, power.mAmpere = 0, power.mVoltage = "
                         "0\r\n"),
                  tagged("poePortStatus[5].operStatus = 0,class = -1, statusCode = 0\r\n")}));
}

// The caller's content of the fields a status leaves unwritten.
constexpr int32_t kCallerClass = 55;
// The caller's values lie outside what the tables expect from the translation, operStatus 0 to 6
// and statusCode 0 to 12, so a field that still holds one was not written.
constexpr uint32_t kCallerOper = 77;
constexpr uint32_t kCallerCode = 88;
// Negative, so it cannot be mistaken for an expected status or code.
constexpr int kUnwritten = -1000;

struct TranslationCase {
    const char *name;
    int status;
    int fault;
    int32_t pd_class; // expected
    int oper;         // expected, kUnwritten: the caller's content
    int code;
};

class StatusTranslationTest : public PortPowerTest,
                              public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(StatusTranslationTest, PortStatusAndFaultTypeGiveTheRecordsFields)
{
    const auto &c = GetParam();
    link_i2c();
    PortDevice d;
    // Class 4 is present in each row, so an expected -1 shows that the class is dropped unless the
    // port delivers.
    d.pd_class = 4;
    plug(7, d);
    // Must follow plug(), which replaces the whole device and would wipe the override.
    report_status(7, c.status, c.fault);
    poe_portStatus_t rec[64] = {};
    rec[7] = poe_portStatus_t{kCallerClass, kCallerOper, kCallerCode, {}};
    EXPECT_EQ(custom_poe_portStatus_get(ports_mask({7}), rec), 0);
    EXPECT_EQ(mcu().exchanges()[1].reply.data[3], c.status);
    EXPECT_EQ(mcu().exchanges()[1].reply.data[4], c.fault);
    EXPECT_EQ(rec[7].pdClass, c.pd_class);
    EXPECT_EQ(rec[7].operStatus, c.oper == kUnwritten ? kCallerOper : uint32_t(c.oper));
    EXPECT_EQ(rec[7].statusCode, c.code == kUnwritten ? kCallerCode : uint32_t(c.code));
}

// Status 3 sets operStatus to 4 but keeps the caller's code; statuses 7, 8, 9 and 255 write only
// the class. A caller that reuses records must clear them, or such a port shows an earlier result.
// The fault type counts only with status 4 or 5: in the last row it is 5, and the code is still
// the 1 of a searching port.
INSTANTIATE_TEST_SUITE_P(
    PortStatuses, StatusTranslationTest,
    ::testing::Values(TranslationCase{"Disabled", 0, 0, -1, 0, 0},
                      TranslationCase{"Searching", 1, 0, -1, 1, 1},
                      TranslationCase{"DeliveringTakesTheClass", 2, 0, 4, 3, 3},
                      TranslationCase{"TestLeavesTheCode", 3, 0, -1, 4, kUnwritten},
                      TranslationCase{"Fault", 4, 0, -1, 5, 4},
                      TranslationCase{"OtherFault", 5, 0, -1, 6, 4},
                      TranslationCase{"Denied", 6, 0, -1, 2, 2},
                      TranslationCase{"Status7", 7, 0, -1, kUnwritten, kUnwritten},
                      TranslationCase{"Status8", 8, 0, -1, kUnwritten, kUnwritten},
                      TranslationCase{"Status9", 9, 3, -1, kUnwritten, kUnwritten},
                      TranslationCase{"Status255", 255, 0, -1, kUnwritten, kUnwritten},
                      TranslationCase{"SearchingIgnoresTheFaultType", 1, 5, -1, 1, 1}),
    row_name);

// Types 0 to 8 each have their own code, in no numeric order: 1 gives 5, 2 gives 8, 4 gives 6. For
// 9 and 255 the code keeps the caller's 88 while operStatus is still set. operStatus follows the
// status alone: 5 for status 4, 6 for status 5.
INSTANTIATE_TEST_SUITE_P(
    FaultTypes, StatusTranslationTest,
    ::testing::Values(
        TranslationCase{"Fault0", 4, 0, -1, 5, 4}, TranslationCase{"Fault1", 4, 1, -1, 5, 5},
        TranslationCase{"Fault2", 4, 2, -1, 5, 8}, TranslationCase{"Fault3", 4, 3, -1, 5, 9},
        TranslationCase{"Fault4", 4, 4, -1, 5, 6}, TranslationCase{"Fault5", 4, 5, -1, 5, 12},
        TranslationCase{"Fault6", 5, 6, -1, 6, 7}, TranslationCase{"Fault7", 5, 7, -1, 6, 11},
        TranslationCase{"Fault8", 5, 8, -1, 6, 10},
        TranslationCase{"Fault9LeavesTheCode", 4, 9, -1, 5, kUnwritten},
        TranslationCase{"Fault255LeavesTheCode", 5, 255, -1, 6, kUnwritten}),
    row_name);

TEST_F(PortPowerTest, CountersQueryCarriesTheReadFlag)
{
    link_i2c();
    set_level(4);
    // The port is neither plugged in nor enabled here; its counters are read all the same. Each
    // value differs, so swapped fields would show.
    PortDevice &d = mcu().state().port_dev[5];
    d.mps_absent = 1;
    d.overload = 2;
    d.short_current = 3;
    d.power_denied = 4;
    d.invalid_signature = 255;
    poe_portStats_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStats_get(ports_mask({5}), rec), 0);
    // The fourth byte is 01 where the measurement query leaves FF, and it enters the checksum:
    // 0x22 + 0x05 + 0x01 + 7 x 0xFF = 0x721, hence 21.
    EXPECT_EQ(sent(), std::vector<std::string>{"22 00 05 01 FF FF FF FF FF FF FF 21"});
    EXPECT_EQ(rec[5].mpsAbsent, 1u);
    EXPECT_EQ(rec[5].overload, 2u);
    EXPECT_EQ(rec[5].shortCurrent, 3u);
    EXPECT_EQ(rec[5].powerDenied, 4u);
    EXPECT_EQ(rec[5].invalidSignature, 255u);
    EXPECT_EQ(op_log(), std::vector<std::string>{tagged(
                            "poePortStats Port[5]:mpsAbsent = 1, overload = 2, shortCurrent = 3, "
                            "powerDenied = 4, invalidSignature = 255\r\n")});
}

TEST_F(PortPowerTest, FailedStatusQueryLeavesTheMeasurementOfItsPort)
{
    link_i2c();
    set_level(5);
    plug(1, device_15w());
    plug(2, device_15w());
    // Differs from port 1's 15400, so rec[2] cannot pass with a measurement carried over from port
    // 1.
    mcu().state().port_dev[2].power_mw = 7000;
    fail_exchange_after(3); // 0x30 and 0x21 of port 1, 0x30 of port 2
    poe_portStatus_t rec[64] = {};
    rec[2] = poe_portStatus_t{kCallerClass, kCallerOper, kCallerCode, {}};
    EXPECT_EQ(custom_poe_portStatus_get(ports_mask({1, 2}), rec), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(rec[1].operStatus, 3u);
    EXPECT_EQ(rec[1].power.mWatt, 15400u);
    // Stored when the 0x30 reply arrived, before the status query failed. After an error a record
    // can thus pair a new measurement with the caller's old class and status.
    EXPECT_EQ(rec[2].power.mWatt, 7000u);
    EXPECT_EQ(rec[2].power.mVoltage, 54009u);
    EXPECT_EQ(rec[2].pdClass, kCallerClass);
    EXPECT_EQ(rec[2].operStatus, kCallerOper);
    EXPECT_EQ(rec[2].statusCode, kCallerCode);
    // Three good exchanges, then one frame for each try of the failed one.
    EXPECT_EQ(sent().size(), 3u + poe::kExchangeTries);
    // The buffer holds the last rejected reply.
    const poe_mcu_frame_t last = mcu().exchanges().back().reply;
    const auto lines = op_log();
    ASSERT_GE(lines.size(), 15u);
    const std::vector<std::string> tail(lines.end() - 16, lines.end());
    EXPECT_EQ(tail, concat({{tagged("custom_poe_portStatus_get rcv response cmd to mcu fail\r\n")},
                            failure_block("custom_poe_portStatus_get response", last)}));
}

// Both queries of the status read log the same failure line, so only the title of the dump tells
// which one failed. The titles are compared letter by letter and must stay in step with the
// driver's text.
TEST_F(PortPowerTest, FailedMeasurementOfTheStatusReadIsDumpedUnderItsOwnTitle)
{
    link_i2c();
    set_level(5);
    fail_exchange_after(0);
    poe_portStatus_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatus_get(ports_mask({0}), rec), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(op_log(),
              concat({{tagged("custom_poe_portStatus_get rcv response cmd to mcu fail\r\n")},
                      failure_block("custom_poe_portStatus_get get port pwoer response",
                                    mcu().exchanges().back().reply)}));
}

TEST_F(PortPowerTest, PortBeyondTheCountEndsTheWalkAfterEarlierPorts)
{
    // With 48 ports, 47 is the highest number accepted, and port 48 ends the walk without a frame
    // of its own.
    link_i2c(0x3C, 48);
    plug(0, device_15w());
    poe_portStatus_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatus_get(ports_mask({0, 48}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(rec[0].power.mWatt, 15400u);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(op_log(),
              std::vector<std::string>{tagged("port is 48, larger than max port 47\r\n")});

    // Cleared so that the power read's lines are compared alone; its message names the function,
    // the status read's does not.
    poe::host::clear_log();
    poe_portPower_t power[64] = {};
    EXPECT_EQ(custom_poe_portPower_get(ports_mask({0, 48}), power), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(power[0].mWatt, 15400u);
    EXPECT_EQ(op_log(), std::vector<std::string>{tagged(
                            "custom_poe_portPower_get port is 48, larger than max port 47\r\n")});
}

TEST_F(PortPowerTest, ReplyNamingAnotherPortStopsTheWalk)
{
    link_i2c();
    set_level(1);
    name_other_after(1, 2, 9); // the counters of port 1 pass, port 2's name port 9
    poe_portStats_t rec[64] = {};
    // 42 is the caller's content and 7 is port 9's counter, so the check tells an untouched record
    // from one filled with the other port's data.
    rec[2].overload = 42;
    mcu().state().port_dev[9].overload = 7;
    EXPECT_EQ(custom_poe_portStats_get(ports_mask({1, 2, 3}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(rec[2].overload, 42u);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(op_log(), std::vector<std::string>{
                            tagged("custom_poe_portStats_get lp is 2 not equal portId 9\r\n")});
}

TEST_F(PortPowerTest, NothingSelectedSendsNothing)
{
    link_i2c();
    set_level(3);
    poe_portPower_t power[64] = {};
    poe_portStatus_t status[64] = {};
    poe_portStats_t stats[64] = {};
    // Selects ports 64 and up only; the reads treat this like an empty mask and succeed.
    const poe_portmask_t word2_only{{0, 0, 0xFFFFFFFFu}};
    EXPECT_EQ(custom_poe_portPower_get(word2_only, power), 0);
    EXPECT_EQ(custom_poe_portStatus_get(word2_only, status), 0);
    EXPECT_EQ(custom_poe_portStats_get(poe_portmask_t{}, stats), 0);
    EXPECT_TRUE(sent().empty());
    // Only the power read has a closing line.
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged("Customized PoE Port power get. ret = 0\r\n")});
}

// The null check comes before the first exchange, and its line already appears at level 1.
TEST_F(PortPowerTest, NullArraysAreRefusedBeforeAnyFrame)
{
    link_i2c();
    set_level(1);
    EXPECT_EQ(custom_poe_portPower_get(ports_mask({0}), nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_EQ(custom_poe_portStatus_get(ports_mask({0}), nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_EQ(custom_poe_portStats_get(ports_mask({0}), nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized PoE port power get, poePortPower is NULL \r\n"),
                         tagged("Customized PoE port status get, poePortStatus is NULL \r\n"),
                         tagged("Customized PoE port stats get, poePortStats is NULL \r\n")}));
}

TEST_F(PortPowerTest, StatusAndPowerRecordsHoldTheSameMeasurement)
{
    link_i2c();
    plug(4, device_15w());
    poe_portPower_t power[64] = {};
    poe_portStatus_t status[64] = {};
    ASSERT_EQ(custom_poe_portPower_get(ports_mask({4}), power), 0);
    ASSERT_EQ(custom_poe_portStatus_get(ports_mask({4}), status), 0);
    // The two reads run separate exchanges, but the simulated device's readings do not change
    // between them. Both arrays start zeroed, so the records can be compared byte by byte.
    EXPECT_EQ(std::memcmp(&power[4], &status[4].power, sizeof(poe_portPower_t)), 0);
}

} // namespace
} // namespace poe::test
