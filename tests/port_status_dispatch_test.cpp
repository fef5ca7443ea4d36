// The port reads and legacy detection through the control device: the block
// words each command takes and returns, and the lines the dispatcher prints
// per port from the records the operations filled.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Registers with the control device and brings the link up before each test, then clears the log,
// so that whole-log comparisons see just the lines of the command under test.
class PortDispatchTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        poe_ioctl_req_t b = block();
        ASSERT_EQ(ioctl(POE_IOC_REGISTER, b), 0);
        link_i2c(0x3C, 48);
        poe::host::clear_log();
    }
    // A block with the given port words and a pattern after them.
    static poe_ioctl_req_t ports_block(uint32_t w4, uint32_t w8)
    {
        poe_ioctl_req_t b{};
        for (size_t i = 0; i < POE_IOCTL_ARG_WORDS; ++i) {
            // Each word carries its own index, so a word that was overwritten or moved can be told
            // from one returned as sent. The result starts at -3 for the same reason.
            b.args[i] = 0xA5000000u + static_cast<uint32_t>(i);
        }
        b.args[0] = w4;
        b.args[1] = w8;
        b.result = -3;
        return b;
    }
};

TEST_F(PortDispatchTest, LegacySetAndGet)
{
    g_productId = 7;
    g_maxPoePort = 24;
    poe_ioctl_req_t set = block({1});
    EXPECT_EQ(ioctl(POE_IOC_LEGACY_SET, set), 0);
    EXPECT_EQ(set.result, 0);
    // 24 ports in groups of four make 6 requests. The read further down asks port by port and adds
    // 24 queries.
    EXPECT_EQ(sent().size(), 6u);
    EXPECT_EQ(mcu().state().port_cfg[23].detect_mode, 5);

    poe_ioctl_req_t get = block({0, 0x1234});
    EXPECT_EQ(ioctl(POE_IOC_LEGACY_GET, get), 0);
    EXPECT_EQ(get.result, 0);
    EXPECT_EQ(get.args[0], 1u);
    // The get writes its answer to W4 alone; W8 comes back as given.
    EXPECT_EQ(get.args[1], 0x1234u);
    EXPECT_EQ(sent().size(), 6u + 24u);

    // A failed read reports 0 in W4 and the failure in the result word.
    mcu().fault_always(Fault{FaultKind::kNoReply});
    // W4 starts at 7, so the 0 checked below must have been written despite the failure.
    poe_ioctl_req_t failed = block({7});
    EXPECT_EQ(ioctl(POE_IOC_LEGACY_GET, failed), 0);
    EXPECT_EQ(failed.result, POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(failed.args[0], 0u);
}

// port0 and port2 are the values expected in the block, after the driver has converted what the
// controller holds.
struct ReadbackCase {
    const char *name;
    uint32_t cmd;
    int32_t port0; // expected entries
    int32_t port2;
};

class TableReadbackTest : public PortDispatchTest,
                          public ::testing::WithParamInterface<ReadbackCase> {};

TEST_P(TableReadbackTest, SelectedEntriesComeBackInBytes12To267)
{
    const auto &c = GetParam();
    auto &cfg = mcu().state().port_cfg;
    cfg[0] = {};
    cfg[0].enable = 1;
    cfg[0].detect_mode = 2;
    cfg[0].priority = 1;
    cfg[0].limit_mode = 3;
    cfg[0].power_limit = 150;
    cfg[0].power_up_mode = 2;
    // Port 2 starts as a copy of port 0 and then differs in the settings below, so an entry filled
    // from the wrong port would show.
    cfg[2] = cfg[0];
    cfg[2].enable = 0;
    cfg[2].detect_mode = 5;
    cfg[2].priority = 3;
    cfg[2].limit_mode = 1;
    cfg[2].power_limit = 255;
    cfg[2].power_up_mode = 5;
    cfg[1] = cfg[2]; // not selected: must not come back
    poe_ioctl_req_t b = ports_block(5, 0);
    const poe_ioctl_req_t before = b;
    EXPECT_EQ(ioctl(c.cmd, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.args[0], 5u);
    EXPECT_EQ(b.args[1], 0u);
    EXPECT_EQ(static_cast<int32_t>(b.args[2]), c.port0);
    EXPECT_EQ(static_cast<int32_t>(b.args[4]), c.port2);
    // Unselected entries come back as 0, not as the pattern they were sent with: the 64-entry
    // table is returned whole.
    for (int p = 0; p < 64; ++p) {
        if (p != 0 && p != 2) {
            EXPECT_EQ(b.args[2 + p], 0u) << "entry " << p;
        }
    }
    // The table is args[2] to args[65]. With the result word in front, args[66] starts at byte 4 +
    // 66 * 4 = 268.
    EXPECT_EQ(std::memcmp(&b.args[66], &before.args[66], sizeof(uint32_t) * (128 - 66)), 0)
        << "bytes 268 to 515 return as sent";
    EXPECT_TRUE(log().empty()) << "nothing printed at the initial level";
}

// Two rows convert: the limits are 150 * 200 = 30000 mW in mode 2 and 255 * 400 = 102000 mW in
// mode 5, and the controller's mode 5 is reported as 6.
INSTANTIATE_TEST_SUITE_P(
    Commands, TableReadbackTest,
    ::testing::Values(ReadbackCase{"Enable15", POE_IOC_PORT_ENABLE_GET, 1, 0},
                      ReadbackCase{"DetectMode17", POE_IOC_PORT_DETECT_MODE_GET, 2, 5},
                      ReadbackCase{"Priority19", POE_IOC_PORT_PRIORITY_GET, 1, 3},
                      ReadbackCase{"LimitMode21", POE_IOC_PORT_LIMIT_MODE_GET, 3, 1},
                      ReadbackCase{"PowerLimit23", POE_IOC_PORT_POWER_LIMIT_GET, 30000, 102000},
                      ReadbackCase{"PowerMode25", POE_IOC_PORT_POWER_MODE_GET, 2, 6}),
    row_name);

TEST_F(PortDispatchTest, ReadbackFailureStillReturnsTheTable)
{
    mcu().state().port_cfg[0].priority = 2;
    // The first fault changes nothing and lets the query for port 0 pass. The second makes the
    // reply about port 2 name port 9, so entry 2 stays 0 while the value already read for port 0
    // is still returned.
    mcu().fault_next(Fault{}, 1);
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 2, 9});
    poe_ioctl_req_t b = ports_block(5, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_PRIORITY_GET, b), 0);
    EXPECT_EQ(b.result, POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(b.args[2], 2u);
    EXPECT_EQ(b.args[4], 0u);
}

TEST_F(PortDispatchTest, PortPowerPrintsOneLinePerSelectedPort)
{
    plug(3, device_15w());
    poe_ioctl_req_t b = ports_block(0x9, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_POWER_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x30, 0), query(0x30, 3)}));
    // The lines the dispatcher prints carry no tag, unlike those the operations log. Port 0 has no
    // device and still gets its line, with zeros.
    EXPECT_EQ(log(),
              (std::vector<std::string>{"Port[0].mW = 0mW, mA = 0mA, mV = 0mV\r\n",
                                        "Port[3].mW = 15400mW, mA = 300mA, mV = 54009mV\r\n"}));
    EXPECT_EQ(b.args[2], 0xA5000002u) << "the readings are not copied into the block";
}

TEST_F(PortDispatchTest, PortPowerBeyondThePrintingBoundEndsTheRequest)
{
    plug(0, device_15w());
    poe_ioctl_req_t b = ports_block(1, 0x10000);
    const poe_ioctl_req_t before = b;
    // Here the call itself returns the failure, where other failed operations return 0 and report
    // through the result word. As nothing is copied back, the caller's result word keeps its old
    // value, and the line for port 0 has already been printed.
    EXPECT_EQ(ioctl(POE_IOC_PORT_POWER_GET, b), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(std::memcmp(&b, &before, sizeof(b)), 0) << "the block is not copied back";
    EXPECT_EQ(sent().size(), 1u) << "the operation refused port 48 itself";
    // The operation's own range line (an error line) comes first, then the
    // dispatcher's lines.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("custom_poe_portPower_get port is 48, larger than max port 47\r\n"),
                         "Port[0].mW = 15400mW, mA = 300mA, mV = 54009mV\r\n",
                         "port is 48, larger than max port 47\r\n"}));
}

// Kept as it is: a block the caller cannot receive back gets EFAULT before
// the operation runs, also for a port pass that selects port 48, which with
// a writable block runs the operation, prints its lines and returns 1024.
struct UnwritablePassCase {
    const char *name;
    uint32_t cmd;
};

class UnwritablePortPassTest : public PortDispatchTest,
                               public ::testing::WithParamInterface<UnwritablePassCase> {};

TEST_P(UnwritablePortPassTest, GetsEfaultWithNothingSentAndNoLine)
{
    // A high level lets log lines through, so that the empty log below shows that the operation
    // did not run.
    set_level(5);
    plug(0, device_15w());
    poe_ioctl_req_t b = ports_block(1, 0x10000);
    const poe_ioctl_req_t before = b;
    // The block is 4 + 128 * 4 = 516 bytes long, so this makes just its last byte unwritable. A
    // test of the first bytes alone would miss it and let the operation run.
    poe::host::fail_user_write_at(reinterpret_cast<unsigned long>(&b) + 515);
    EXPECT_EQ(ioctl(GetParam().cmd, b), -14);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(std::memcmp(&b, &before, sizeof(b)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    PortPasses, UnwritablePortPassTest,
    ::testing::Values(UnwritablePassCase{"PortPower27", POE_IOC_PORT_POWER_GET},
                      UnwritablePassCase{"PortStatus28", POE_IOC_PORT_STATUS_GET},
                      UnwritablePassCase{"PortStatusState29", POE_IOC_PORT_STATUS_STATE_GET},
                      UnwritablePassCase{"PortStats30", POE_IOC_PORT_STATS_GET},
                      UnwritablePassCase{"PortLedMode33", POE_IOC_PORT_LED_MODE_SET},
                      UnwritablePassCase{"PortL2Data34", POE_IOC_PORT_L2DATA_GET},
                      UnwritablePassCase{"DisconnectTypeGet39", POE_IOC_PORT_DISCONNECT_TYPE_GET}),
    row_name);

TEST_F(PortDispatchTest, PortStatusPrintsMeasurementStatusAndClass)
{
    plug(1, device_15w());
    report_status(2, 4, 5);
    poe_ioctl_req_t b = ports_block(0x6, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_STATUS_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    // Two queries for each selected port, one for the measurement and one for the status.
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Port[1].mW = 15400mW,mA = 300mA,mV = 54009mV, operStatus = 3,class = "
                         "4,statusCode = 3\r\n",
                         "Port[2].mW = 0mW,mA = 0mA,mV = 0mV, operStatus = 5,class = "
                         "-1,statusCode = 12\r\n"}));
}

TEST_F(PortDispatchTest, PortStatusOfATestModePortPrintsTheClearedCode)
{
    // The controller's status 3 is printed as operStatus 4, and the status code comes out as 0.
    report_status(0, 3);
    poe_ioctl_req_t b = ports_block(1, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_STATUS_GET, b), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"Port[0].mW = 0mW,mA = 0mA,mV = 0mV, operStatus = "
                                              "4,class = -1,statusCode = 0\r\n"});
}

TEST_F(PortDispatchTest, StatusStatePollsEveryGroupAndPrintsTheSelectedPorts)
{
    plug(5, device_15w());
    report_status(40, 5, 7);
    poe_ioctl_req_t b = ports_block(1u << 5, 1u << 8);
    EXPECT_EQ(ioctl(POE_IOC_PORT_STATUS_STATE_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    // 48 ports in groups of four make 12 requests, although the mask touches two groups. Within a
    // request the value 1 marks the selected ports, as for port 5 in the second group and port 40
    // in the eleventh.
    EXPECT_EQ(sent().size(), 12u);
    EXPECT_EQ(sent()[1], frame({0x28, 0, 4, 0, 5, 1, 6, 0, 7, 0}));
    EXPECT_EQ(sent()[10], frame({0x28, 0, 40, 1, 41, 0, 42, 0, 43, 0}));
    EXPECT_EQ(log(), (std::vector<std::string>{"Port[5].operStatus = 3, statusCode = 3\r\n",
                                               "Port[40].operStatus = 6, statusCode = 11\r\n"}));
}

TEST_F(PortDispatchTest, StatsAreReadAndDropped)
{
    // A nonzero counter, so that readings copied into the block or printed would be noticed.
    mcu().state().port_dev[0].overload = 3;
    poe_ioctl_req_t b = ports_block(0x3, 0);
    const poe_ioctl_req_t before = b;
    EXPECT_EQ(ioctl(POE_IOC_PORT_STATS_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"22 00 00 01 FF FF FF FF FF FF FF 1C",
                                                "22 00 01 01 FF FF FF FF FF FF FF 1D"}));
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(std::memcmp(&b.args, &before.args, sizeof(b.args)), 0);

    // The reply about port 0 names port 4. The mismatch shows in the result word alone, as this
    // command prints nothing.
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 0, 4});
    poe_ioctl_req_t failed = ports_block(0x1, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_STATS_GET, failed), 0);
    EXPECT_EQ(failed.result, POE_MAPPER_ERR_FAILED);
}

TEST_F(PortDispatchTest, L2DataPrintsEveryField)
{
    plug(1, device_15w());
    mcu().state().port_cfg[1].priority = 2;
    poe_ioctl_req_t b = ports_block(0x3, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_L2DATA_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    // Three queries for each port build one record. Port 0 has no device and prints class -1.
    EXPECT_EQ(sent().size(), 6u);
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "poePortL2Data[0]:pri = 0, pdClass = -1,autoClassPD = 0,altAPower = "
                  "0,altBPower = 0,autoClassPower = 0,powerStatus = 0,extendedPair = "
                  "0,maxAvailablePower = 0,dualClass = 0\r\n",
                  "poePortL2Data[1]:pri = 2, pdClass = 4,autoClassPD = 1,altAPower = "
                  "8000,altBPower = 7400,autoClassPower = 15400,powerStatus = 1,extendedPair = "
                  "1,maxAvailablePower = 60000,dualClass = 6\r\n"}));
}

TEST_F(PortDispatchTest, L2DataMismatchFailsTheResultWordButPrintsTheRecords)
{
    plug(0, device_15w());
    // Lets the first query pass so that the renamed reply hits the second. The fields that come
    // from the status reply then stay 0: the class prints as 0, neither the 4 of a plugged device
    // nor the -1 of an empty port.
    mcu().fault_next(Fault{}, 1);
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 0, 6}); // the status query
    poe_ioctl_req_t b = ports_block(0x1, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_L2DATA_GET, b), 0);
    EXPECT_EQ(b.result, POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(log(), std::vector<std::string>{
                         "poePortL2Data[0]:pri = 0, pdClass = 0,autoClassPD = 1,altAPower = "
                         "8000,altBPower = 7400,autoClassPower = 15400,powerStatus = "
                         "0,extendedPair = 0,maxAvailablePower = 0,dualClass = 0\r\n"});
}

TEST_F(PortDispatchTest, DisconnectTypePrintsEachSelectedPort)
{
    mcu().state().port_cfg[0].disconnect_type = 3;
    mcu().state().port_cfg[33].disconnect_type = 2;
    poe_ioctl_req_t b = ports_block(0x1, 0x2);
    const poe_ioctl_req_t before = b;
    EXPECT_EQ(ioctl(POE_IOC_PORT_DISCONNECT_TYPE_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x25, 0), query(0x25, 33)}));
    // Type 3 prints as 1 and type 2 as 0. The block's words stay as sent, so the log is where this
    // command gives its answer.
    EXPECT_EQ(log(), (std::vector<std::string>{"disconnectionType[0]:disconnectionType = 1\r\n",
                                               "disconnectionType[33]:disconnectionType = 0\r\n"}));
    EXPECT_EQ(std::memcmp(&b.args, &before.args, sizeof(b.args)), 0);
}

TEST_F(PortDispatchTest, PrintedLinesIgnoreTheLogLevel)
{
    plug(0, device_15w());
    // Even at level 0 the dispatcher's line appears: it is the answer to the command and not a log
    // message to be filtered.
    set_level(0);
    poe_ioctl_req_t b = ports_block(0x1, 0);
    EXPECT_EQ(ioctl(POE_IOC_PORT_STATUS_STATE_GET, b), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"Port[0].operStatus = 3, statusCode = 3\r\n"});
}

} // namespace
} // namespace poe::test
