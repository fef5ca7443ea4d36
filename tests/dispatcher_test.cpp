// The control-device dispatcher, driven with stub operations placed in the
// table so that every argument and result channel is observable.
#include <cstring>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// What the last stub call received.
struct Seen {
    // Lets a test tell "not called" from "called with zeros", which the other fields cannot show.
    int calls = 0;
    poe_portmask_t ports{};
    int32_t values[64] = {};
    uint32_t scalar = 0;
    uint32_t scalar2 = 0;
    uint32_t product = 0;
    poe_smi_if_t smi{};
    // Holds 32 bytes whatever the count was, so the bytes after the counted ones can be checked as
    // well.
    std::vector<uint8_t> raw;
    uint32_t raw_len = 0;
};
// Shared by the stubs and reset in SetUp. A test that calls several times and counts must clear
// calls itself.
Seen g_seen;
// The status the stubs return. Tests set it to a nonzero code to see whether it lands in the
// block's result word or in the return value of the ioctl.
int32_t g_stub_result = 0;

// Copies the full 64 entries, not just the selected ones, so a test can see what the dispatcher
// put in entries of ports outside the mask.
int32_t stub_table_set(poe_portmask_t ports, int32_t *values)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    std::memcpy(g_seen.values, values, sizeof(g_seen.values));
    return g_stub_result;
}

// Fills the entry of every selected port with 100 + port.
int32_t stub_table_get(poe_portmask_t ports, int32_t *values)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    for (int p = 0; p < 64; ++p) {
        // Word p / 32, bit p % 32: port 48 is bit 16 of bits[1], which is 0x10000. Entries of
        // unselected ports are left alone, so they show what the dispatcher handed over.
        if ((ports.bits[p / 32] >> (p % 32)) & 1u) {
            values[p] = 100 + p;
        }
    }
    return g_stub_result;
}

// Fills the record of port 0 alone, in the order mW, mV, mA. Another selected port prints what the
// buffer held before the call.
int32_t stub_port_power(poe_portmask_t ports, poe_portPower_t *rec)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    rec[0] = poe_portPower_t{15400, 54009, 300};
    return g_stub_result;
}

// The record is indexed by port number, not by position among the selected ports: the values for
// port 3 go to rec[3]. The order is class, operStatus, statusCode, then mW, mV and mA.
int32_t stub_port_status(poe_portmask_t ports, poe_portStatus_t *rec)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    rec[3] = poe_portStatus_t{4, 1, 2, {7000, 53000, 132}};
    return g_stub_result;
}

// Uses 47, the highest port the port pass accepts, to cover the end of the record array.
int32_t stub_status_state(poe_portmask_t ports, poe_portStatusState_t *rec)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    rec[47] = poe_portStatusState_t{5, 9};
    return g_stub_result;
}

// The fields get mostly different values so that two swapped fields would show in the printed
// line.
int32_t stub_l2(poe_portmask_t ports, poe_portL2Data_t *rec)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    rec[1].pri = 2;
    rec[1].pdClass = 4;
    rec[1].autoClassPD = 1;
    rec[1].altAPower = 100;
    rec[1].altBPower = 200;
    rec[1].autoClassPower = 300;
    rec[1].powerStatus = 1;
    rec[1].extendedPair = 1;
    rec[1].maxAvailablePower = 25500;
    rec[1].dualClass = 3;
    return g_stub_result;
}

// Writes a nonzero counter so that an empty log means the command prints nothing, not that there
// was nothing to report.
int32_t stub_stats(poe_portmask_t ports, poe_portStats_t *rec)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    rec[0].overload = 9;
    return g_stub_result;
}

int32_t stub_led_mode(poe_portmask_t ports, uint32_t action)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    g_seen.scalar = action;
    return g_stub_result;
}

// The value is wider than a byte, so a result cut to its low byte would be noticed.
int32_t stub_get_word(uint32_t *out)
{
    ++g_seen.calls;
    *out = 0xABCD;
    return g_stub_result;
}

int32_t stub_scalar(uint32_t v)
{
    ++g_seen.calls;
    g_seen.scalar = v;
    return g_stub_result;
}

int32_t stub_two_scalars(uint32_t a, uint32_t b)
{
    ++g_seen.calls;
    g_seen.scalar = a;
    g_seen.scalar2 = b;
    return g_stub_result;
}

int32_t stub_ext_get(uint32_t which, uint32_t *out)
{
    ++g_seen.calls;
    g_seen.scalar = which;
    *out = 77;
    return g_stub_result;
}

int32_t stub_smi(uint32_t product, poe_smi_if_t *smi)
{
    ++g_seen.calls;
    g_seen.product = product;
    g_seen.smi = *smi;
    return g_stub_result;
}

// The first field, 11, has no place in the returned block; the other three come back in the first
// three argument words.
int32_t stub_power_get(poe_power_t *p)
{
    ++g_seen.calls;
    *p = poe_power_t{11, 380000, 15400, 12000};
    return g_stub_result;
}

// Sets more than operStatus on purpose, so that the test can show the other fields do not reach
// the caller.
int32_t stub_status_get(poe_status_t *s)
{
    ++g_seen.calls;
    s->operStatus = 2;
    s->mcuType = 9;
    s->fwVersion.major = 3;
    return g_stub_result;
}

// Copies 32 bytes from req whatever *req_len says, so the caller's buffer must be at least that
// long. The reply byte and length are set so that a leak of the reply into the block would be
// seen.
int32_t stub_raw(uint8_t *req, uint32_t *req_len, uint8_t *resp, uint32_t *resp_len)
{
    ++g_seen.calls;
    g_seen.raw.assign(req, req + 32);
    g_seen.raw_len = *req_len;
    resp[0] = 0x55;
    *resp_len = 12;
    return g_stub_result;
}

// Starts without registration and lets each test put stubs straight into g_poeOpsFun. Slots a test
// does not fill are expected to be null, which makes their commands do nothing.
class DispatcherTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        g_seen = Seen{};
        g_stub_result = 0;
    }
    // A block whose every byte is a recognisable pattern.
    static poe_ioctl_req_t patterned()
    {
        poe_ioctl_req_t b;
        auto *bytes = reinterpret_cast<uint8_t *>(&b);
        for (size_t i = 0; i < sizeof(b); ++i) {
            // Neighbouring bytes differ by 7 modulo 256, so a value repeats only after 256 bytes.
            // Byte 0 is 3, byte 1 is 10 and byte 37 is 262 cut to 6. A shifted or overwritten byte
            // therefore shows up in a comparison.
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        return b;
    }
    static bool same(const poe_ioctl_req_t &a, const poe_ioctl_req_t &b)
    {
        return std::memcmp(&a, &b, sizeof(a)) == 0;
    }
};

TEST_F(DispatcherTest, CommandValuesOutsideTheRangeAreNotForThisDevice)
{
    // 0x00 and 0x28 in the low byte are the numbers 0 and 40, just outside 1 to 39. 0x40045201 has
    // the valid number 1 but different upper bits, so the whole value must match. The answer is
    // -25, ENOTTY.
    for (uint32_t cmd : {0xC0045200u, 0xC0045228u, 0u, 0xC0045201u - 1u, 0x40045201u}) {
        poe_ioctl_req_t b = patterned();
        const poe_ioctl_req_t before = b;
        EXPECT_EQ(ioctl(cmd, b), -25) << std::hex << cmd;
        EXPECT_TRUE(same(b, before));
    }
}

TEST_F(DispatcherTest, AnUnreadableBlockFailsBeforeTheCommandIsLookedAt)
{
    poe_ioctl_req_t b = patterned();
    const poe_ioctl_req_t before = b;
    // Offset 515 is the last byte of the 516-byte block, so the failure shows that the whole block
    // is read, not just the words a command uses.
    poe::host::fail_user_read_at(reinterpret_cast<unsigned long>(&b) + 515);
    // Number 40 would give -25 if the command were checked first; -14 shows that the read comes
    // before it.
    EXPECT_EQ(ioctl(0xC0045228u, b), -14);
    EXPECT_EQ(ioctl(POE_IOC_REGISTER, b), -14);
    EXPECT_TRUE(same(b, before));
    EXPECT_EQ(g_poeOpsFun.dbg_raw_set, nullptr) << "command 1 did not run";
    EXPECT_EQ(poe_ioctl(nullptr, POE_IOC_REGISTER, 0, 1), -14);
}

TEST_F(DispatcherTest, AnUnwritableBlockFailsBeforeTheOperationRuns)
{
    // The stub is in place so that a call would be counted. With an empty slot, zero calls would
    // prove nothing.
    g_poeOpsFun.limitMode_set = stub_scalar;
    poe_ioctl_req_t b = patterned();
    const poe_ioctl_req_t before = b;
    // Only the last byte refuses the write, so the check before the operation has to cover the
    // full 516 bytes.
    poe::host::fail_user_write_at(reinterpret_cast<unsigned long>(&b) + 515);
    EXPECT_EQ(ioctl(POE_IOC_LIMIT_MODE_SET, b), -14);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_TRUE(same(b, before)) << "the probe writes back only the bytes it read";
    // The early return must release the scratch memory too.
    EXPECT_EQ(poe::host::live_allocations(), 0);
}

TEST_F(DispatcherTest, ScratchAllocationFailureRunsNothing)
{
    g_poeOpsFun.limitMode_set = stub_scalar;
    poe_ioctl_req_t b = patterned();
    const poe_ioctl_req_t before = b;
    // Makes the first allocation fail. The request ends with -12, ENOMEM, before the stub is
    // reached and without touching the block.
    poe::host::fail_alloc(1);
    EXPECT_EQ(ioctl(POE_IOC_LIMIT_MODE_SET, b), -12);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_TRUE(same(b, before));
    EXPECT_EQ(poe::host::live_allocations(), 0);
}

TEST_F(DispatcherTest, EveryTableCommandBeforeRegistrationReturnsTheBlockUnchanged)
{
    for (uint32_t nr = 2; nr <= 39; ++nr) {
        // These two reach the log settings without going through the operation table, so they work
        // before registration. Command 1 is left out because it is the registration.
        if (nr == 35 || nr == 36) {
            continue;
        }
        poe_ioctl_req_t b = patterned();
        // An empty slot must not even clear the result: 77 has to come back, which tells "no such
        // operation" from an operation that returned 0.
        b.result = 77;
        b.args[0] = 0x10001; // ports 0 and 16
        b.args[1] = 0x10000; // port 48: the port pass would end the request
        const poe_ioctl_req_t before = b;
        EXPECT_EQ(ioctl(POE_IOCTL_CMD(nr), b), 0) << "command " << nr;
        EXPECT_TRUE(same(b, before)) << "command " << nr;
    }
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(mcu().exchanges().empty());
}

TEST_F(DispatcherTest, RegistrationFillsTheModulesTableAndReportsZero)
{
    poe_ioctl_req_t b = patterned();
    // The registration message has to pass the log threshold for the check below to see it.
    set_level(3);
    EXPECT_EQ(ioctl(POE_IOC_REGISTER, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(log(), std::vector<std::string>{tagged("Customized PoE Mapper Register\r\n")});
}

TEST_F(DispatcherTest, LogCommandsReachTheLogSettings)
{
    set_level(4);
    // 0x101 would still be nonzero as a full word, but so would 0x100 further down. Only taking
    // the low byte turns the first into on and the second into off.
    poe_ioctl_req_t b = block({0x101});
    b.result = 5;
    EXPECT_EQ(ioctl(POE_IOC_LOG_DEBUG_ON, b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(g_poeLogDebugOn, 1);
    EXPECT_EQ(log().back(), tagged("poe log debug on enable \r\n"))
        << "the low byte, 1, was passed";

    b = block({0x100});
    EXPECT_EQ(ioctl(POE_IOC_LOG_DEBUG_ON, b), 0);
    EXPECT_EQ(g_poeLogDebugOn, 0);

    b = block({5});
    EXPECT_EQ(ioctl(POE_IOC_SET_KERNEL_LEVEL, b), 0);
    EXPECT_EQ(debugSeverity, 5u);
    EXPECT_EQ(log().back(), tagged("poe_set_kernel_level 5 \r\n"));
}

TEST_F(DispatcherTest, RawCommandTakesTheLowByteOfEachWord)
{
    g_poeOpsFun.dbg_raw_set = stub_raw;
    // Word 0 is the count and the bytes start in word 1. 0x1FF is cut to 0xFF, and 0x44 lies past
    // the count of 3, so the fourth buffer byte stays 0.
    poe_ioctl_req_t b = block({3, 0x20, 0, 0x1FF, 0x44});
    const poe_ioctl_req_t before = b;
    // The status of the operation goes into the block's result, while the ioctl itself still
    // returns 0.
    g_stub_result = 1032;
    EXPECT_EQ(ioctl(POE_IOC_DBG_RAW, b), 0);
    EXPECT_EQ(g_seen.raw_len, 3u);
    EXPECT_EQ(std::vector<uint8_t>(g_seen.raw.begin(), g_seen.raw.begin() + 4),
              (std::vector<uint8_t>{0x20, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(b.result, 1032);
    EXPECT_EQ(std::memcmp(b.args, before.args, sizeof(b.args)), 0) << "the reply is not returned";
}

TEST_F(DispatcherTest, RawCommandCountAboveTheBufferIsCut)
{
    g_poeOpsFun.dbg_raw_set = stub_raw;
    poe_ioctl_req_t b = patterned();
    // The count is cut to the 32-byte buffer. Byte 31 then comes from args[32], because args[0]
    // holds the count.
    b.args[0] = 0xFFFFFFFFu;
    EXPECT_EQ(ioctl(POE_IOC_DBG_RAW, b), 0);
    EXPECT_EQ(g_seen.raw_len, 32u);
    EXPECT_EQ(g_seen.raw[31], static_cast<uint8_t>(b.args[32] & 0xFF));
}

TEST_F(DispatcherTest, TableReadbackFillsBytes12To267Only)
{
    g_poeOpsFun.portEnable_get = stub_table_get;
    poe_ioctl_req_t b = patterned();
    b.args[0] = 5; // ports 0 and 2
    b.args[1] = 0;
    const poe_ioctl_req_t before = b;
    // A failing status on purpose: a dispatcher that copied the table back only on success would
    // leave the pattern in place.
    g_stub_result = 1024;
    EXPECT_EQ(ioctl(POE_IOC_PORT_ENABLE_GET, b), 0);
    EXPECT_EQ(b.result, 1024) << "the table comes back whatever the status";
    EXPECT_EQ(g_seen.ports.bits[0], 5u);
    EXPECT_EQ(g_seen.ports.bits[1], 0u);
    // The mask type has a third word that the block has no field for; it must reach the operation
    // as zero.
    EXPECT_EQ(g_seen.ports.bits[2], 0u);
    EXPECT_EQ(b.args[2], 100u); // bytes 12 to 15: port 0
    EXPECT_EQ(b.args[3], 0u);   // bytes 16 to 19: port 1, not filled
    EXPECT_EQ(b.args[4], 102u); // bytes 20 to 23: port 2
    // Zeros here, not the pattern, show that the table was cleared before the call. The 64 entries
    // fill args[2] to args[65], and the next word starts at byte 4 + 4 * 66 = 268.
    for (int w = 5; w < 2 + 64; ++w) {
        EXPECT_EQ(b.args[w], 0u) << "word at byte " << 4 + 4 * w;
    }
    EXPECT_EQ(std::memcmp(&b.args[66], &before.args[66], 516 - 268), 0)
        << "bytes 268 to 515 return as sent";
}

TEST_F(DispatcherTest, BitTableSetsAll64EntriesFromW12AndW16)
{
    g_poeOpsFun.portEnable_set = stub_table_set;
    // The ports are 0 to 2, but the two value words are expanded for all ports: 5 sets entries 0
    // and 2, and 0x80000001 sets entries 32 and 63. The mask does not filter the table.
    poe_ioctl_req_t b = block({7, 0, 5, 0x80000001u});
    EXPECT_EQ(ioctl(POE_IOC_PORT_ENABLE_SET, b), 0);
    EXPECT_EQ(g_seen.ports.bits[0], 7u);
    std::vector<int32_t> expected(64, 0);
    expected[0] = 1;
    expected[2] = 1;
    expected[32] = 1;
    expected[63] = 1;
    EXPECT_EQ(std::vector<int32_t>(g_seen.values, g_seen.values + 64), expected);

    g_poeOpsFun.portDisconnectType_set = stub_table_set;
    // A full first word sets entry 31 and must not spill into entry 32, which belongs to the
    // second word.
    b = block({0, 0, 0xFFFFFFFFu, 0});
    EXPECT_EQ(ioctl(POE_IOC_PORT_DISCONNECT_TYPE_SET, b), 0);
    EXPECT_EQ(g_seen.values[31], 1);
    EXPECT_EQ(g_seen.values[32], 0);
}

TEST_F(DispatcherTest, UniformValueGoesToSelectedPortsOnly)
{
    g_poeOpsFun.portPriority_set = stub_table_set;
    // Bit 16 of the second word is port 48. It gets the value here, although the port pass of
    // other commands stops at that number.
    poe_ioctl_req_t b = block({0, 0x10000, 2});
    EXPECT_EQ(ioctl(POE_IOC_PORT_PRIORITY_SET, b), 0);
    EXPECT_EQ(g_seen.ports.bits[1], 0x10000u);
    std::vector<int32_t> expected(64, 0);
    expected[48] = 2;
    EXPECT_EQ(std::vector<int32_t>(g_seen.values, g_seen.values + 64), expected);
    EXPECT_TRUE(log().empty()) << "the dispatcher prints nothing for set commands";
}

TEST_F(DispatcherTest, PortPassStopsAtPort48WithoutCopyingBack)
{
    g_poeOpsFun.portPower_get = stub_port_power;
    poe_ioctl_req_t b = patterned();
    b.args[0] = 1;
    b.args[1] = 0x10000;
    const poe_ioctl_req_t before = b;
    // When the pass meets port 48, the status becomes the return value of the ioctl and the result
    // word is not written. On a normal end it is the other way round.
    g_stub_result = 1024;
    EXPECT_EQ(ioctl(POE_IOC_PORT_POWER_GET, b), 1024);
    EXPECT_EQ(g_seen.ports.bits[0], 1u);
    EXPECT_EQ(g_seen.ports.bits[1], 0x10000u);
    // Port 0 is still printed because the pass runs upwards and ends only on reaching 48.
    EXPECT_EQ(log(), (std::vector<std::string>{"Port[0].mW = 15400mW, mA = 300mA, mV = 54009mV\r\n",
                                               "port is 48, larger than max port 47\r\n"}));
    EXPECT_TRUE(same(b, before));
}

// w4 and w8 are the port words, named after their byte offsets in the block. An empty lines list
// means the command must print nothing.
struct PrintedCase {
    const char *name;
    uint32_t nr;
    uint32_t w4, w8;
    std::vector<std::string> lines;
};

class PortPassLinesTest : public DispatcherTest,
                          public ::testing::WithParamInterface<PrintedCase> {};

TEST_P(PortPassLinesTest, PrintsOneLinePerSelectedPortFromTheRecords)
{
    // Every slot a case may need is filled, so one body serves all rows and the command number
    // alone picks the stub.
    g_poeOpsFun.portPower_get = stub_port_power;
    g_poeOpsFun.portStatus_get = stub_port_status;
    g_poeOpsFun.portStatusState_get = stub_status_state;
    g_poeOpsFun.portStats_get = stub_stats;
    g_poeOpsFun.kelo_portLedMode_set = stub_led_mode;
    g_poeOpsFun.portL2Data_get = stub_l2;
    g_poeOpsFun.portDisconnectType_get = stub_table_get;
    const auto &c = GetParam();
    set_level(0); // the lines ignore the threshold
    poe_ioctl_req_t b = block({c.w4, c.w8, 9});
    // 66 must turn into 0, which shows the result was written although the readings were not.
    b.result = 66;
    const poe_ioctl_req_t before = b;
    EXPECT_EQ(ioctl(POE_IOCTL_CMD(c.nr), b), 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(std::memcmp(b.args, before.args, sizeof(b.args)), 0) << "readings are not returned";
    EXPECT_EQ(log(), c.lines);
}

// Ports not filled by a stub print zeros, which shows the records are cleared before the call. In
// StatusState, 0x8000 in the second word is port 32 + 15 = 47. StatsPrintNothing selects all ports
// from 0 to 47 without meeting the limit message. In DisconnectType, bit 2 of the first word and
// bit 0 of the second give ports 2 and 32, so the stub's 100 + port reads 102 and 132.
INSTANTIATE_TEST_SUITE_P(
    Commands, PortPassLinesTest,
    ::testing::Values(
        PrintedCase{"PortPower",
                    27,
                    0x3,
                    0,
                    {"Port[0].mW = 15400mW, mA = 300mA, mV = 54009mV\r\n",
                     "Port[1].mW = 0mW, mA = 0mA, mV = 0mV\r\n"}},
        PrintedCase{"PortStatus",
                    28,
                    0x8,
                    0,
                    {"Port[3].mW = 7000mW,mA = 132mA,mV = 53000mV, operStatus = 1,class = "
                     "4,statusCode = 2\r\n"}},
        PrintedCase{"StatusState",
                    29,
                    0x1,
                    0x8000,
                    {"Port[0].operStatus = 0, statusCode = 0\r\n",
                     "Port[47].operStatus = 5, statusCode = 9\r\n"}},
        PrintedCase{"StatsPrintNothing", 30, 0xFFFFFFFFu, 0xFFFF, {}},
        PrintedCase{"PortLedModePrintsNothing", 33, 0x1, 0, {}},
        PrintedCase{"L2Data",
                    34,
                    0x2,
                    0,
                    {"poePortL2Data[1]:pri = 2, pdClass = 4,autoClassPD = 1,altAPower = "
                     "100,altBPower = 200,autoClassPower = 300,powerStatus = 1,extendedPair = "
                     "1,maxAvailablePower = 25500,dualClass = 3\r\n"}},
        PrintedCase{"DisconnectType",
                    39,
                    0x4,
                    0x1,
                    {"disconnectionType[2]:disconnectionType = 102\r\n",
                     "disconnectionType[32]:disconnectionType = 132\r\n"}}),
    row_name);

TEST_F(DispatcherTest, PortLedModeTakesPortsAndW12)
{
    g_poeOpsFun.kelo_portLedMode_set = stub_led_mode;
    // 0x6 selects ports 1 and 2, and the action is the word after the two port words.
    poe_ioctl_req_t b = block({0x6, 0, 3});
    EXPECT_EQ(ioctl(POE_IOC_PORT_LED_MODE_SET, b), 0);
    EXPECT_EQ(g_seen.ports.bits[0], 6u);
    EXPECT_EQ(g_seen.scalar, 3u);
}

TEST_F(DispatcherTest, ScalarResultsLandInTheirWords)
{
    g_poeOpsFun.limitMode_get = stub_get_word;
    g_poeOpsFun.legacyEnable_get = stub_get_word;
    g_poeOpsFun.extParamEnable_get = stub_ext_get;
    g_poeOpsFun.power_get = stub_power_get;
    g_poeOpsFun.status_get = stub_status_get;

    poe_ioctl_req_t b = patterned();
    EXPECT_EQ(ioctl(POE_IOC_LIMIT_MODE_GET, b), 0);
    EXPECT_EQ(b.args[0], 0xABCDu);
    b = patterned();
    EXPECT_EQ(ioctl(POE_IOC_LEGACY_GET, b), 0);
    EXPECT_EQ(b.args[0], 0xABCDu);

    // The first word chooses the parameter and must survive; the second, sent as 5, is overwritten
    // with the value read.
    b = block({1, 5});
    EXPECT_EQ(ioctl(POE_IOC_EXT_PARAM_GET, b), 0);
    EXPECT_EQ(g_seen.scalar, 1u);
    EXPECT_EQ(b.args[0], 1u);
    EXPECT_EQ(b.args[1], 77u);

    b = patterned();
    const poe_ioctl_req_t before = b;
    EXPECT_EQ(ioctl(POE_IOC_POWER_GET, b), 0);
    EXPECT_EQ(b.result, 0);
    // The block begins with the second field of the power record, so 380000 lands in args[0] and
    // the leading 11 is dropped.
    EXPECT_EQ(b.args[0], 380000u);
    EXPECT_EQ(b.args[1], 15400u);
    EXPECT_EQ(b.args[2], 12000u);
    EXPECT_EQ(std::memcmp(&b.args[3], &before.args[3], 516 - 16), 0) << "W16 onward as sent";

    b = patterned();
    EXPECT_EQ(ioctl(POE_IOC_STATUS_GET, b), 0);
    EXPECT_EQ(b.args[0], 2u);
    // The stub also set mcuType and the major version, so an unchanged tail shows that neither is
    // passed on.
    EXPECT_EQ(std::memcmp(&b.args[1], &before.args[1], 516 - 8), 0) << "only operStatus";
}

TEST_F(DispatcherTest, ScalarArgumentsComeFromTheirWords)
{
    struct Row {
        uint32_t cmd;
        // Points at a slot in the live table, so the loop can install the stub and issue the
        // matching command from one row.
        int32_t (**slot)(uint32_t);
    };
    // These slots take other signatures than the rows in the loop, so they get their own stubs.
    g_poeOpsFun.extParamEnable_set = stub_two_scalars;
    g_poeOpsFun.power_set = stub_two_scalars;
    g_poeOpsFun.smi_init = stub_smi;
    for (const Row &row :
         {Row{POE_IOC_INIT, &g_poeOpsFun.init},
          Row{POE_IOC_LIMIT_MODE_SET, &g_poeOpsFun.limitMode_set},
          Row{POE_IOC_LEGACY_SET, &g_poeOpsFun.legacyEnable_set},
          Row{POE_IOC_LED_MODE_SET, &g_poeOpsFun.ledModeSet},
          Row{POE_IOC_PORT_LED_ENABLE_SET, &g_poeOpsFun.portLedEnable_set},
          Row{POE_IOC_SYSTEM_LED_ACTION_SET, &g_poeOpsFun.kelo_systemLedAction_set}}) {
        *row.slot = stub_scalar;
        // The value fills all four bytes, so a cut to a byte or half word would show. The 9 in the
        // next word must not be picked up.
        poe_ioctl_req_t b = block({0x12345678u, 9});
        g_stub_result = 1032;
        EXPECT_EQ(ioctl(row.cmd, b), 0);
        EXPECT_EQ(g_seen.scalar, 0x12345678u) << std::hex << row.cmd;
        EXPECT_EQ(b.result, 1032);
    }
    // Two different numbers reveal swapped arguments: the first word is the first parameter.
    for (uint32_t cmd : {uint32_t{POE_IOC_EXT_PARAM_SET}, uint32_t{POE_IOC_POWER_SET}}) {
        poe_ioctl_req_t b = block({380000, 7000});
        EXPECT_EQ(ioctl(cmd, b), 0);
        EXPECT_EQ(g_seen.scalar, 380000u);
        EXPECT_EQ(g_seen.scalar2, 7000u);
    }
    poe_ioctl_req_t b = block({9, 1, 0x3C});
    EXPECT_EQ(ioctl(POE_IOC_SMI_INIT, b), 0);
    EXPECT_EQ(g_seen.product, 9u);
    EXPECT_EQ(g_seen.smi.commMode, 1u);
    EXPECT_EQ(g_seen.smi.devId, 0x3Cu);
}

// Tries the 14 by 14 pairs of filled slot and issued command. The stub may run only where the two
// match, which catches a command wired to its neighbour's slot.
TEST_F(DispatcherTest, ValueTableCommandsCallTheirOwnSlot)
{
    using TableOp = int32_t (*)(poe_portmask_t, int32_t *);
    struct Row {
        uint32_t nr;
        // A pointer to member names the slot without tying it to one table, so it stays usable
        // after the table is replaced.
        TableOp poe_mapper_ops_t::*slot;
    };
    using O = poe_mapper_ops_t;
    const Row rows[] = {
        {14, &O::portEnable_set},         {15, &O::portEnable_get},
        {16, &O::portDetectMode_set},     {17, &O::portDetectMode_get},
        {18, &O::portPriority_set},       {19, &O::portPriority_get},
        {20, &O::portLimitMode_set},      {21, &O::portLimitMode_get},
        {22, &O::portPowerLimit_set},     {23, &O::portPowerLimit_get},
        {24, &O::portPowerMode_set},      {25, &O::portPowerMode_get},
        {38, &O::portDisconnectType_set}, {39, &O::portDisconnectType_get},
    };
    for (const Row &filled : rows) {
        // Clearing the table leaves one filled slot at a time. Commands that read can use the
        // setter stub as well, because both kinds share one signature.
        g_poeOpsFun = poe_mapper_ops_t{};
        g_poeOpsFun.*filled.slot = stub_table_set;
        for (const Row &issued : rows) {
            // The count is reset for each command, since g_seen is otherwise cleared only in
            // SetUp.
            g_seen.calls = 0;
            poe_ioctl_req_t b = block({1, 0, 1});
            EXPECT_EQ(ioctl(POE_IOCTL_CMD(issued.nr), b), 0);
            EXPECT_EQ(g_seen.calls, issued.nr == filled.nr ? 1 : 0)
                << "command " << issued.nr << " with slot of " << filled.nr;
        }
    }
}

} // namespace
} // namespace poe::test
