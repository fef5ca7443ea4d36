// The read family of the control device: the version query, the readings
// each command returns in its block beside the frames and lines of its 'R'
// counterpart, the filled flags, and the errors.
#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <thread>
#include <vector>

#include "driver/read_family.h"
#include "poe/poe_read.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// A command value of the family's type with any number and size.
constexpr uint32_t rd_cmd(uint32_t nr, size_t size)
{
    // _IOWR takes the size from a type and so can't make a mismatched one. _IOC takes a plain
    // number, which lets the error cases ask for a size four bytes short.
    return _IOC(_IOC_READ | _IOC_WRITE, POE_READ_TYPE, nr, size);
}

// Passes the block's address as the ioctl argument, as a caller in user space would. The last
// argument is 1 here; the test for a read-only file calls read_family_ioctl with false instead.
template <typename Block> long rd(uint32_t cmd, Block &b)
{
    return poe_ioctl(nullptr, cmd, reinterpret_cast<unsigned long>(&b), 1);
}

// Gives each test a registered driver on a 48-port I2C link with an empty log. Tests of the state
// before registration use DriverTest directly, because this SetUp registers.
class ReadFamilyTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        poe_ioctl_req_t b = block();
        // Registration comes first, because readings before it return -POE_ENODEV.
        ASSERT_EQ(ioctl(POE_IOC_REGISTER, b), 0);
        link_i2c(0x3C, 48);
        // Bringing up the link writes lines of its own. They are dropped so that a test can
        // require an empty log.
        poe::host::clear_log();
    }
    // Two powered ports, a faulted one and counters, so that every kind has
    // values other than zero.
    static void seed_switch()
    {
        plug(1, device_15w());
        plug(34, device_15w());
        report_status(2, 4, 5);
        cfg(1).priority = 2;
        // This is the MCU's own code; the driver reads 3 back as 1.
        cfg(1).disconnect_type = 3;
        mcu().state().port_dev[2].overload = 3;
        mcu().state().port_dev[1].mps_absent = 7;
        mcu().state().port_dev[34].invalid_signature = 9;
    }
    // Empties the recorded frames and the log together. Tests call it between the 'R' command and
    // its counterpart, so that the second run's records can be compared as a whole with the
    // first's.
    static void clear_records()
    {
        mcu().clear_records();
        poe::host::clear_log();
    }
    // Log records without the dispatcher's plain lines.
    static std::vector<std::string> tagged_log()
    {
        std::vector<std::string> out;
        for (const auto &l : log()) {
            // rfind with position 0 can match at the start alone, so this is a prefix test. Lines
            // with a log level begin with the byte \001.
            if (l.rfind("\001", 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
    // The complement of tagged_log: each record lands in exactly one of the two lists.
    static std::vector<std::string> plain_log()
    {
        std::vector<std::string> out;
        for (const auto &l : log()) {
            if (l.rfind("\001", 0) != 0) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// Version query.

struct VersionCase {
    // One row: how to reach a link state, and the four link fields the version query must then
    // report.
    const char *name;
    void (*setup)();
    uint32_t product;
    uint32_t port_count;
    uint32_t link;
    uint32_t device_id;
};

// SetUp has already brought a link up. With the port count set back to 0 the query has to report
// no link, with product, link and device id 0 as well.
void no_bringup()
{
    g_maxPoePort = 0;
}
// The block's arguments carry product 9 and device id 0x3C. The call has two outcomes, the ioctl's
// return value and the result in the block, and both must be 0. A failed ASSERT leaves this
// function only, not the test that called it.
void i2c_bringup()
{
    poe_ioctl_req_t b = DriverTest::block({9, 1, 0x3C});
    ASSERT_EQ(DriverTest::ioctl(POE_IOC_SMI_INIT, b), 0);
    ASSERT_EQ(b.result, 0);
}
// Replaces the I2C link made by SetUp with product 19 on UART. The device id must then read 0 and
// not keep the earlier 0x3C.
void uart_bringup()
{
    poe_ioctl_req_t b = DriverTest::block({19, 0, 0});
    ASSERT_EQ(DriverTest::ioctl(POE_IOC_SMI_INIT, b), 0);
    ASSERT_EQ(b.result, 0);
}

const VersionCase kVersionCases[] = {
    {"NoLinkYet", no_bringup, 0, 0, 0, 0},
    {"I2cBringUp", i2c_bringup, 9, 48, 1, 0x3C},
    {"UartBringUp", uart_bringup, 19, 24, 2, 0},
};

class VersionTest : public ReadFamilyTest, public ::testing::WithParamInterface<VersionCase> {};

// Runs the bring-up, clears its log lines and then queries into a block filled with 0xEE, so a
// field the driver failed to write would show.
TEST_P(VersionTest, SaysWhatBringUpChose)
{
    const VersionCase &c = GetParam();
    c.setup();
    poe::host::clear_log();
    poe_rd_version_t v;
    std::memset(&v, 0xEE, sizeof(v));
    EXPECT_EQ(rd(POE_RD_IOC_VERSION, v), 0);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.interface_version, 1u);
    // The build names the version; whatever it is, it is printable text,
    // terminated, with nothing left of the caller's bytes after it.
    const size_t len = strnlen(v.driver_version, POE_RD_VERSION_TEXT_LEN);
    EXPECT_GT(len, 0u);
    // A length below the buffer's size means that a terminator was found inside it.
    EXPECT_LT(len, size_t{POE_RD_VERSION_TEXT_LEN});
    for (size_t i = 0; i < POE_RD_VERSION_TEXT_LEN; ++i) {
        const char ch = v.driver_version[i];
        // Before the terminator, characters from '!' to '~' are accepted, so a space fails too.
        // After it, each byte must be 0. This catches remains of the 0xEE fill behind a short
        // text.
        EXPECT_TRUE(i < len ? ch > ' ' && ch < 0x7F : ch == '\0') << "byte " << i;
    }
    EXPECT_EQ(v.product, c.product);
    EXPECT_EQ(v.port_count, c.port_count);
    EXPECT_EQ(v.link, c.link);
    EXPECT_EQ(v.device_id, c.device_id);
    // The answer comes from what the driver already holds: no exchange with the MCU and no line.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, VersionTest, ::testing::ValuesIn(kVersionCases), row_name);

// A bring-up that moves the link from product 9 (48 ports, I2C device
// 0x3C) to product 19 (24 ports, UART), caught half-way: the version query
// gives the whole set of one bring-up or of the other, never the product
// of one beside the port count of the other.
struct LinkSet {
    uint32_t product;
    uint32_t port_count;
    uint32_t link;
    uint32_t device_id;
    // Lets the tests compare the four fields as one value, so a mixture of two bring-ups equals
    // neither set.
    bool operator==(const LinkSet &) const = default;
};

// The test framework uses this to print a set when a comparison fails.
std::ostream &operator<<(std::ostream &os, const LinkSet &l)
{
    return os << "product " << l.product << ", " << l.port_count << " ports, link " << l.link
              << ", device id " << l.device_id;
}

// Also called from a hook in the middle of a bring-up. It uses EXPECT because ASSERT can't be used
// in a function that returns a value.
LinkSet version_link()
{
    poe_rd_version_t v{};
    EXPECT_EQ(rd(POE_RD_IOC_VERSION, v), 0);
    return {v.product, v.port_count, v.link, v.device_id};
}

enum class Moment : uint8_t {
    kWaitingForTheBusLock, // another caller's exchange holds it
    kStartingTheUart,      // in the SDK's UART start and speed calls
};

struct MidBringUpCase {
    const char *name;
    Moment moment;
};

class VersionDuringBringUpTest : public ReadFamilyTest,
                                 public ::testing::WithParamInterface<MidBringUpCase> {};

// Queries the version while the move to UART is held up at one of two points. At both, the answer
// must still be the complete I2C set, and the UART set appears once the bring-up is over.
TEST_P(VersionDuringBringUpTest, GivesTheSetOfOneBringUp)
{
    const LinkSet before{9, 48, POE_RD_LINK_I2C, 0x3C};
    const LinkSet after{19, 24, POE_RD_LINK_UART, 0};
    i2c_bringup();
    // Makes sure that the starting set is really in place; otherwise "before" during the change
    // would prove nothing.
    ASSERT_EQ(version_link(), before);
    std::vector<LinkSet> seen;
    if (GetParam().moment == Moment::kStartingTheUart) {
        // The hook runs inside the SDK's start call and again inside its speed call, so two equal
        // looks are expected.
        poe::sim::sdk().during_bring_up = [&seen] { seen.push_back(version_link()); };
        uart_bringup();
        // The hook refers to the local vector seen, so it has to be removed before the test
        // returns.
        poe::sim::sdk().during_bring_up = nullptr;
        EXPECT_EQ(seen, std::vector<LinkSet>(2, before)) << "one look in each of the two calls";
    } else {
        // The lock is taken before the thread starts, so the bring-up has to wait for it.
        poe_plat_lock(POE_LOCK_BUS);
        std::thread bringing_up(uart_bringup);
        // Waits until the bring-up is really blocked on the lock. A query made earlier might run
        // before the thread had begun and would pass without testing anything.
        const bool waiting =
            eventually([] { return poe::host::killable_waiters(POE_LOCK_BUS) == 1; });
        // This thread holds the bus lock itself, so the query has to answer without waiting for
        // that lock.
        seen.push_back(version_link());
        // The unlock comes before the join; the other way round, the join would wait for a thread
        // that is waiting for this lock.
        poe_plat_unlock(POE_LOCK_BUS);
        bringing_up.join();
        // Checked after the join, so that the thread has ended whatever the outcome. Destroying a
        // std::thread that was not joined ends the program.
        EXPECT_TRUE(waiting) << "the bring-up never waited for the bus lock";
        EXPECT_EQ(seen, std::vector<LinkSet>{before});
    }
    EXPECT_EQ(version_link(), after);
}

const MidBringUpCase kMidBringUpCases[] = {
    {"WaitingForTheBusLock", Moment::kWaitingForTheBusLock},
    {"StartingTheUart", Moment::kStartingTheUart},
};

INSTANTIATE_TEST_SUITE_P(Moments, VersionDuringBringUpTest, ::testing::ValuesIn(kMidBringUpCases),
                         row_name);

// The module is loaded but not registered and has no link. The version query still answers, unlike
// the readings, which return -POE_ENODEV in this state.
TEST_F(DriverTest, VersionAnswersBeforeRegistration)
{
    ASSERT_EQ(custom_poe_mapper_module_init(), 0);
    poe_rd_version_t v{};
    EXPECT_EQ(rd(POE_RD_IOC_VERSION, v), 0);
    EXPECT_EQ(v.interface_version, 1u);
    EXPECT_EQ(v.link, 0u);
    custom_poe_mapper_module_exit();
}

TEST(ReadFamilyValues, CommandValuesAreIowrOfTheBlockSizes)
{
    // _IOWR('Y', nr, size): direction 3 in bits 30-31, size from bit 16,
    // the same on x86-64 and MIPS.
    EXPECT_EQ(POE_RD_IOC_VERSION, 0xC0385901u);
    // Size 0x410 is 1040 bytes: a head of 16 and 64 records of 16, which are the filled flag and
    // three 32-bit values. Spelling the numbers out catches a change made to both headers at once,
    // which a comparison of the two can't see.
    EXPECT_EQ(POE_RD_IOC_PORT_POWER, 0xC4105902u);
    EXPECT_EQ(POE_RD_IOC_PORT_STATUS, 0xC7105903u);
    EXPECT_EQ(POE_RD_IOC_PORT_STATE, 0xC3105904u);
    EXPECT_EQ(POE_RD_IOC_PORT_COUNTERS, 0xC6105905u);
    EXPECT_EQ(POE_RD_IOC_PORT_L2DATA, 0xCD105906u);
    EXPECT_EQ(POE_RD_IOC_PORT_DISCONNECT, 0xC2105907u);
    EXPECT_EQ(POE_RD_IOC_POWER, 0xC0205908u);
    EXPECT_EQ(POE_RD_IOC_RAW, 0xC04C5909u);
    EXPECT_EQ(POE_RD_IOC_STATUS, 0xC038590Au);
}

// ---------------------------------------------------------------------------
// The six port readings against their 'R' commands: the same frames and
// tagged lines, and records that print as the 'R' command's lines.

struct KindCase {
    // Pairs an 'R' command with the function that runs its counterpart and prints the records in
    // that command's own line format.
    const char *name;
    uint32_t r_cmd;
    // Runs the family's command for ports; returns the lines its records
    // make in the 'R' command's format (the counters: its level-4 line).
    std::vector<std::string> (*family)(const poe_portmask_t &ports, int32_t &result,
                                       uint64_t &filled);
};

// Runs one port command on a block filled with a pattern, checks the flags of the selected and the
// unselected ports, and collects the lines and a 64-bit mask of the filled ports. It checks with
// EXPECT, which doesn't return early, so the delete at the end is reached.
template <typename Req, typename Line>
std::vector<std::string> run_kind(uint32_t cmd, const poe_portmask_t &ports, int32_t &result,
                                  uint64_t &filled, Line line)
{
    auto *req = new Req;
    std::memset(req, 0x5A, sizeof(*req));
    // The pattern would leave this word non-zero, and the driver refuses such a block with
    // -POE_EINVAL.
    req->set.reserved = 0;
    req->set.ports[0] = ports.bits[0];
    req->set.ports[1] = ports.bits[1];
    // A planted result, so that 0 afterwards means the driver wrote it.
    req->set.result = -3;
    EXPECT_EQ(rd(cmd, *req), 0);
    result = req->set.result;
    filled = 0;
    std::vector<std::string> lines;
    for (int p = 0; p < 64; ++p) {
        // Port 34 is bit 2 of the second word: 34 / 32 is 1 and 34 % 32 is 2.
        if ((ports.bits[p / 32] >> (p % 32) & 1u) != 0) {
            lines.push_back(line(p, req->port[p]));
        } else {
            EXPECT_EQ(req->port[p].filled, 0u) << "port " << p;
        }
        filled |= static_cast<uint64_t>(req->port[p].filled & 1u) << p;
        // The mask takes the lowest bit, and 0x5A5A5A5A has that bit clear. An unwritten flag
        // would look like 0 there, so the full value is checked too.
        EXPECT_LE(req->port[p].filled, 1u);
    }
    delete req;
    return lines;
}

// The text must match the line of the 'R' command character for character, since the test compares
// strings. A changed format there has to be repeated here, and the same holds for the other kinds.
std::vector<std::string> family_power(const poe_portmask_t &ports, int32_t &result,
                                      uint64_t &filled)
{
    return run_kind<poe_rd_port_power_req_t>(
        POE_RD_IOC_PORT_POWER, ports, result, filled, [](int p, const poe_rd_port_power_t &r) {
            return fmt("Port[%d].mW = %dmW, mA = %dmA, mV = %dmV\r\n", p, r.power.mWatt,
                       r.power.mAmpere, r.power.mVoltage);
        });
}

std::vector<std::string> family_status(const poe_portmask_t &ports, int32_t &result,
                                       uint64_t &filled)
{
    return run_kind<poe_rd_port_status_req_t>(
        POE_RD_IOC_PORT_STATUS, ports, result, filled, [](int p, const poe_rd_port_status_t &r) {
            const poe_rd_status_values_t &s = r.status;
            return fmt("Port[%d].mW = %dmW,mA = %dmA,mV = %dmV, operStatus = %d,class = "
                       "%d,statusCode = %d\r\n",
                       p, s.power.mWatt, s.power.mAmpere, s.power.mVoltage, s.operStatus, s.pdClass,
                       s.statusCode);
        });
}

std::vector<std::string> family_state(const poe_portmask_t &ports, int32_t &result,
                                      uint64_t &filled)
{
    return run_kind<poe_rd_port_state_req_t>(
        POE_RD_IOC_PORT_STATE, ports, result, filled, [](int p, const poe_rd_port_state_t &r) {
            return fmt("Port[%d].operStatus = %d, statusCode = %d\r\n", p, r.state.operStatus,
                       r.state.statusCode);
        });
}

// The counters are compared with the line the operation logs at level 4, so the text gets the log
// prefix through tagged(); the other kinds compare with plain lines.
std::vector<std::string> family_counters(const poe_portmask_t &ports, int32_t &result,
                                         uint64_t &filled)
{
    return run_kind<poe_rd_port_counters_req_t>(
        POE_RD_IOC_PORT_COUNTERS, ports, result, filled,
        [](int p, const poe_rd_port_counters_t &r) {
            const poe_rd_counter_values_t &c = r.counters;
            return DriverTest::tagged(fmt("poePortStats Port[%d]:mpsAbsent = %d, overload = %d, "
                                          "shortCurrent = %d, powerDenied = %d, "
                                          "invalidSignature = %d\r\n",
                                          p, c.mpsAbsent, c.overload, c.shortCurrent, c.powerDenied,
                                          c.invalidSignature));
        });
}

// The spare fields have no place in the command's line and so are not compared here.
std::vector<std::string> family_l2(const poe_portmask_t &ports, int32_t &result, uint64_t &filled)
{
    return run_kind<poe_rd_port_l2data_req_t>(
        POE_RD_IOC_PORT_L2DATA, ports, result, filled, [](int p, const poe_rd_port_l2data_t &r) {
            const poe_rd_l2_values_t &l = r.l2;
            return fmt("poePortL2Data[%d]:pri = %d, pdClass = %d,autoClassPD = %d,altAPower = "
                       "%d,altBPower = %d,autoClassPower = %d,powerStatus = %d,extendedPair = "
                       "%d,maxAvailablePower = %d,dualClass = %d\r\n",
                       p, l.pri, l.pdClass, l.autoClassPD, l.altAPower, l.altBPower,
                       l.autoClassPower, l.powerStatus, l.extendedPair, l.maxAvailablePower,
                       l.dualClass);
        });
}

std::vector<std::string> family_disconnect(const poe_portmask_t &ports, int32_t &result,
                                           uint64_t &filled)
{
    return run_kind<poe_rd_port_disconnect_req_t>(
        POE_RD_IOC_PORT_DISCONNECT, ports, result, filled,
        [](int p, const poe_rd_port_disconnect_t &r) {
            return fmt("disconnectionType[%d]:disconnectionType = %d\r\n", p, r.type);
        });
}

// Each row has the same signature in its last field, so the two tests below run unchanged for all
// six kinds.
const KindCase kKinds[] = {
    {"Power", POE_IOC_PORT_POWER_GET, family_power},
    {"Status", POE_IOC_PORT_STATUS_GET, family_status},
    {"StatusState", POE_IOC_PORT_STATUS_STATE_GET, family_state},
    {"Counters", POE_IOC_PORT_STATS_GET, family_counters},
    {"L2Data", POE_IOC_PORT_L2DATA_GET, family_l2},
    {"DisconnectType", POE_IOC_PORT_DISCONNECT_TYPE_GET, family_disconnect},
};

class ReadKindTest : public ReadFamilyTest, public ::testing::WithParamInterface<KindCase> {};

// Runs the 'R' command, keeps its frames and lines, clears the records and runs the family's
// command on the same ports. Equal frames show that both do the same exchanges, and equal lines
// that the records carry the same values.
TEST_P(ReadKindTest, SameFramesLinesAndReadingsAsTheRCommand)
{
    const KindCase &c = GetParam();
    seed_switch();
    // The counters' line appears at level 4, and with that level set the tagged lines of both runs
    // are compared as well.
    set_level(4);
    // Port 0 has nothing plugged in, port 1 is powered, port 2 is faulted, and port 34 lies in the
    // second word of the set.
    const poe_portmask_t ports = ports_mask({0, 1, 2, 34});
    poe_ioctl_req_t b = block({ports.bits[0], ports.bits[1]});
    ASSERT_EQ(ioctl(c.r_cmd, b), 0);
    ASSERT_EQ(b.result, 0);
    const std::vector<std::string> r_frames = sent();
    const std::vector<std::string> r_tagged = tagged_log();
    std::vector<std::string> r_lines = plain_log();
    // For the counters, the operation's own lines replace the plain ones, since family_counters
    // prints in that format.
    if (c.r_cmd == POE_IOC_PORT_STATS_GET) {
        r_lines = lines_starting("poePortStats Port[");
    }
    // One line for each of the four ports. Without this, two empty lists would compare equal at
    // the end.
    ASSERT_EQ(r_lines.size(), 4u);
    clear_records();

    int32_t result = -1;
    uint64_t filled = 0;
    const std::vector<std::string> lines = c.family(ports, result, filled);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(filled,
              (uint64_t{1} << 0) | (uint64_t{1} << 1) | (uint64_t{1} << 2) | (uint64_t{1} << 34));
    EXPECT_EQ(sent(), r_frames);
    EXPECT_EQ(tagged_log(), r_tagged);
    // The plain lines come from the 'R' command's pass over the ports, which the family's command
    // doesn't make.
    EXPECT_TRUE(plain_log().empty()) << "no port pass";
    EXPECT_EQ(lines, r_lines);
}

// Selects 64 ports on a 48-port link. The refusal must come from the operation when it reaches
// port 48 and not from a check of the dispatcher, so one range line is expected and no plain line.
TEST_P(ReadKindTest, SixtyFourPortsAreRefusedPastTheProductByTheOperation)
{
    const KindCase &c = GetParam();
    seed_switch();
    set_level(4);
    const poe_portmask_t all = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0}};
    int32_t result = -1;
    uint64_t filled = 0;
    (void)c.family(all, result, filled);
    EXPECT_EQ(result, POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(plain_log().empty()) << "no port pass, no line of the dispatcher";
    std::vector<std::string> range_lines;
    for (const std::string &l : log()) {
        if (l.find("larger than max port") != std::string::npos) {
            range_lines.push_back(l);
        }
    }
    ASSERT_EQ(range_lines.size(), 1u) << "only the operation's range line";
    EXPECT_NE(range_lines[0].find("[PoE DBG]"), std::string::npos);
    EXPECT_NE(range_lines[0].find("port is 48, larger than max port 47\r\n"), std::string::npos);
    // The walks read the ports below the product before meeting port 48;
    // the status-state poll tests the whole set first and sends nothing.
    const bool polled = c.r_cmd == POE_IOC_PORT_STATUS_STATE_GET;
    // The shift less one sets bits 0 to 47, so exactly the 48 ports of the product are filled.
    EXPECT_EQ(filled, polled ? 0u : (uint64_t{1} << 48) - 1);
    EXPECT_EQ(sent().empty(), polled);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadKindTest, ::testing::ValuesIn(kKinds), row_name);

// Checks one command field by field with plain numbers, without the 'R' command as a yardstick.
TEST_F(ReadFamilyTest, PortPowerRecordsCarryTheMeasurementAndTheFilledFlag)
{
    plug(3, device_15w());
    poe_rd_port_power_req_t req;
    std::memset(&req, 0x5A, sizeof(req));
    // 0x9 sets bits 0 and 3, so ports 0 and 3 are read, in rising order and with one query each.
    req.set.ports[0] = 0x9;
    req.set.ports[1] = 0;
    req.set.reserved = 0;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_POWER, req), 0);
    EXPECT_EQ(req.set.result, 0);
    EXPECT_EQ(req.set.reserved, 0u);
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x30, 0), query(0x30, 3)}));
    EXPECT_EQ(req.port[3].filled, 1u);
    EXPECT_EQ(req.port[3].power.mWatt, 15400u);
    EXPECT_EQ(req.port[3].power.mAmpere, 300u);
    EXPECT_EQ(req.port[3].power.mVoltage, 54009u);
    // The flag tells a port that was read as 0 from one that was not read; the measurement is 0 in
    // both.
    EXPECT_EQ(req.port[0].filled, 1u) << "read, and nothing plugged in";
    EXPECT_EQ(req.port[0].power.mWatt, 0u);
    EXPECT_EQ(req.port[1].filled, 0u);
    EXPECT_EQ(req.port[1].power.mWatt, 0u) << "unselected entries are cleared";
    EXPECT_TRUE(log().empty());
}

struct MidSetCase {
    const char *name;
    void (*fault)();
    int32_t result;
};

// Three exchanges pass, for ports 0, 1 and 2, so the fault meets port 3. The second case makes
// port 3's reply name port 9.
const MidSetCase kMidSet[] = {
    {"Unanswered", [] { DriverTest::fail_exchange_after(3); }, POE_MAPPER_ERR_MCU_RESPONSE},
    {"OtherPort", [] { DriverTest::name_other_after(3, 3, 9); }, POE_MAPPER_ERR_FAILED},
};

class MidSetFailureTest : public ReadFamilyTest,
                          public ::testing::WithParamInterface<MidSetCase> {};

// Asks for ports 0 to 7. The ioctl itself returns 0 because the block was carried out and written
// back; the failure is in the block's result, and the filled flags tell the caller which records
// to use.
TEST_P(MidSetFailureTest, PortsFromTheFailingOneOnAreNotFilled)
{
    seed_switch();
    GetParam().fault();
    poe_rd_port_counters_req_t req{};
    req.set.ports[0] = 0xFF;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_COUNTERS, req), 0);
    EXPECT_EQ(req.set.result, GetParam().result);
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(req.port[p].filled, p < 3 ? 1u : 0u) << "port " << p;
    }
    EXPECT_EQ(req.port[1].counters.mpsAbsent, 7u);
    EXPECT_EQ(req.port[2].counters.overload, 3u);
    // Byte 2 of a request is its port. The last request is still for port 3, also when an
    // unanswered one was tried again.
    EXPECT_EQ(mcu().requests().back().data[2], 3) << "nothing sent past the failing port";
    EXPECT_TRUE(plain_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, MidSetFailureTest, ::testing::ValuesIn(kMidSet), row_name);

// This reading makes several queries for a port, and its walk notes a mismatch and goes on. One
// bad reply leaves port 0 unfilled and gives the result, while port 1 is still read.
TEST_F(ReadFamilyTest, L2DataPortWithANotedMismatchIsNotFilled)
{
    plug(0, device_15w());
    plug(1, device_15w());
    // Lets port 0's first query through, so that the fault meets its second one, whose reply then
    // names port 6.
    mcu().fault_next(Fault{}, 1);
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 0, 6}); // port 0's status query
    poe_rd_port_l2data_req_t req{};
    req.set.ports[0] = 0x3;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_L2DATA, req), 0);
    EXPECT_EQ(req.set.result, POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(req.port[0].filled, 0u);
    EXPECT_EQ(req.port[0].l2.altAPower, 8000u) << "the record as the operation left it";
    EXPECT_EQ(req.port[1].filled, 1u);
    EXPECT_EQ(req.port[1].l2.dualClass, 6u);
}

// A port status the driver cannot decode is no reading: the port is not
// filled, and its record says why, with the status as the MCU sent it. The
// 'R' command's records and lines stay as they were (both fields 0).
struct UnknownStatusCase {
    const char *name;
    int status;
};

class UnknownStatusTest : public ReadFamilyTest,
                          public ::testing::WithParamInterface<UnknownStatusCase> {};

// Reads the same undecodable status three ways: through the operation, the status command and the
// state command. The operation gives 0 in both fields; the two commands leave the port unfilled,
// put the marker in operStatus and the MCU's own number in statusCode.
TEST_P(UnknownStatusTest, IsNotFilledAndCarriesTheStatus)
{
    const uint32_t status = static_cast<uint32_t>(GetParam().status);
    plug(1, device_15w());
    report_status(1, GetParam().status);
    set_level(4);
    poe_portStatus_t r_records[64] = {};
    ASSERT_EQ(custom_poe_portStatus_get(ports_mask({0, 1}), r_records), 0);
    EXPECT_EQ(r_records[1].operStatus, 0u);
    EXPECT_EQ(r_records[1].statusCode, 0u);
    const std::vector<std::string> r_lines = log();
    poe::host::clear_log();

    // Port 0 is selected beside port 1 to show that an unknown status on one port doesn't spoil
    // its neighbour or the result.
    poe_rd_port_status_req_t req{};
    req.set.ports[0] = 0x3;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_STATUS, req), 0);
    EXPECT_EQ(req.set.result, 0);
    EXPECT_EQ(log(), r_lines) << "the same lines as the 'R' command";
    EXPECT_EQ(req.port[0].filled, 1u);
    EXPECT_EQ(req.port[1].filled, 0u);
    EXPECT_EQ(req.port[1].status.operStatus, POE_RD_OPER_UNDECODED);
    EXPECT_EQ(req.port[1].status.statusCode, status);

    // The state command reads the status by a different operation, so the marker is checked on
    // this path separately.
    poe_rd_port_state_req_t state{};
    state.set.ports[0] = 0x3;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_STATE, state), 0);
    EXPECT_EQ(state.set.result, 0);
    EXPECT_EQ(state.port[0].filled, 1u);
    EXPECT_EQ(state.port[1].filled, 0u);
    EXPECT_EQ(state.port[1].state.operStatus, POE_RD_OPER_UNDECODED);
    EXPECT_EQ(state.port[1].state.statusCode, status);
}

INSTANTIATE_TEST_SUITE_P(Statuses, UnknownStatusTest,
                         ::testing::Values(UnknownStatusCase{"Seven", 7},
                                           UnknownStatusCase{"Eight", 8},
                                           UnknownStatusCase{"Fifteen", 15}),
                         row_name);

// ---------------------------------------------------------------------------
// Controller power and the raw exchange.

TEST_F(ReadFamilyTest, PowerGivesGuardBandAndAvailablePower)
{
    // The MCU counts in steps of 100 mW: 3700 is 370000 mW, 50 is 5000 mW and 1200 is 120000 mW.
    // What is left is 370000 - 5000 - 120000 = 245000 mW, the available power expected below.
    sys().budget = 3700;
    sys().guard_band = 50;
    sys().allocated = 1200;
    set_level(3);
    poe_ioctl_req_t b = block();
    ASSERT_EQ(ioctl(POE_IOC_POWER_GET, b), 0);
    const std::vector<std::string> r_frames = sent();
    const std::vector<std::string> r_log = log();
    clear_records();

    poe_rd_power_t p;
    std::memset(&p, 0x5A, sizeof(p));
    // The reserved word must be 0 on the way in, so it is cleared after the pattern is laid down.
    p.reserved = 0;
    EXPECT_EQ(rd(POE_RD_IOC_POWER, p), 0);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.filled, 3u);
    EXPECT_EQ(p.budget_mw, 370000u);
    EXPECT_EQ(p.guard_band_mw, 5000u);
    EXPECT_EQ(p.allocated_mw, 120000u);
    EXPECT_EQ(p.available_mw, 245000u);
    EXPECT_EQ(p.consumed_mw, 120000u);
    EXPECT_EQ(p.reserved, 0u);
    EXPECT_EQ(sent(), r_frames);
    EXPECT_EQ(log(), r_log);
    EXPECT_NE(std::find(log().begin(), log().end(),
                        tagged("poePower->allocated = 120000, poe available power = 245000\r\n")),
              log().end());
}

// The budget and the allocation are read by separate exchanges. When the first fails, the second
// still runs, so filled is 2, the budget stays 0 and an allocation of 10 steps reads as 1000 mW.
TEST_F(ReadFamilyTest, PowerWithAFailedBudgetReadSaysWhatWasRead)
{
    sys().allocated = 10;
    fail_next_exchange();
    poe_ioctl_req_t b = block();
    ASSERT_EQ(ioctl(POE_IOC_POWER_GET, b), 0);
    ASSERT_NE(b.result, 0);
    // The 'R' command used up the first fault, so a second one is needed for the family's command
    // to fail in the same way.
    fail_next_exchange();
    poe_rd_power_t p{};
    EXPECT_EQ(rd(POE_RD_IOC_POWER, p), 0);
    EXPECT_EQ(p.result, b.result) << "the budget exchange's own code, as command 10 gives";
    EXPECT_EQ(p.filled, 2u);
    EXPECT_EQ(p.budget_mw, 0u);
    EXPECT_EQ(p.allocated_mw, 1000u);
}

// The status query: what command 12 returns (operStatus) and what its
// operation only logs, from one exchange with the same frames and lines.
struct StatusCase {
    const char *name;
    bool fail;
    int32_t result;
    poe_rd_status_t expected; // result and reserved not compared
};

// The version bytes are split by half-bytes: 0x23 gives major 2 and minor 3, and 0x12 gives
// release 1 and build 2. Status bits 0x05 with bit 1 for the reset make 0x07. Maximum ports 0x18
// is 24.
const StatusCase kStatusCases[] = {
    // Bytes 2 to 10: 02 18 00 0E 4A 23 05 07 12, bit 1 from the reset.
    {"FirmwareAnswer",
     false,
     0,
     {0, POE_RD_STATUS_VERSION | POE_RD_STATUS_SYSTEM, POE_RD_OPER_ANSWERED, 2, 3, 1, 2, 5, 0, 0x02,
      24, 0x0E4A, 0x07, 0}},
    // The exchange's own code of an unanswered request, passed unchanged.
    {"NoAnswer",
     true,
     sim::kNoReplyCode,
     {0, 0, POE_RD_OPER_NO_ANSWER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class StatusReadTest : public ReadFamilyTest, public ::testing::WithParamInterface<StatusCase> {};

// Compares command 12 with the family's status query. The 'R' command returns one of these values,
// while the block carries the others too, so those are checked against the table instead.
TEST_P(StatusReadTest, GivesTheRecordAndTheLoggedFieldsWithCommand12sFramesAndLines)
{
    const StatusCase &c = GetParam();
    const auto seed = [] {
        sys().system_mode = 0x02;
        sys().max_ports = 24;
        sys().status_reserved = 0;
        sys().device_id = 0x0E4A;
        sys().sw_version = 0x23;
        sys().mcu_type = 5;
        sys().status_bits = 0x05;
        sys().reset_since_query = true;
        sys().ext_version = 0x12;
    };
    seed();
    set_level(4);
    g_poeLogDebugOn = 1;
    if (c.fail) {
        fail_next_exchange();
    }
    poe_ioctl_req_t b = block();
    ASSERT_EQ(ioctl(POE_IOC_STATUS_GET, b), 0);
    ASSERT_EQ(b.result, c.result);
    ASSERT_EQ(b.args[0], c.expected.oper_status);
    const std::vector<std::string> r_frames = sent();
    const std::vector<std::string> r_tagged = tagged_log();
    clear_records();

    // The state is seeded again before the second query, because the reset bit tells of a reset
    // since the last query. Without this the second reply would give 0x05 and not 0x07.
    seed();
    if (c.fail) {
        fail_next_exchange();
    }
    poe_rd_status_t st;
    // In the unanswered case the version and system fields must come back as 0, which the pattern
    // makes visible.
    std::memset(&st, 0x5A, sizeof(st));
    st.reserved = 0;
    EXPECT_EQ(rd(POE_RD_IOC_STATUS, st), 0);
    EXPECT_EQ(st.result, c.result);
    const poe_rd_status_t &e = c.expected;
    EXPECT_EQ(st.filled, e.filled);
    EXPECT_EQ(st.oper_status, e.oper_status);
    EXPECT_EQ(st.fw_major, e.fw_major);
    EXPECT_EQ(st.fw_minor, e.fw_minor);
    EXPECT_EQ(st.fw_release, e.fw_release);
    EXPECT_EQ(st.fw_build, e.fw_build);
    EXPECT_EQ(st.mcu_type, e.mcu_type);
    EXPECT_EQ(st.mcu_reserved, e.mcu_reserved);
    EXPECT_EQ(st.system_mode, e.system_mode);
    EXPECT_EQ(st.max_ports, e.max_ports);
    EXPECT_EQ(st.device_id, e.device_id);
    EXPECT_EQ(st.status_bits, e.status_bits);
    EXPECT_EQ(sent(), r_frames);
    EXPECT_EQ(sent().front(), frame({0x20, 0}));
    EXPECT_EQ(tagged_log(), r_tagged);
    EXPECT_TRUE(plain_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, StatusReadTest, ::testing::ValuesIn(kStatusCases), row_name);

// The three values are outside what the other cases use, to show that the block passes on the
// reply's own bytes. No reset is seeded, so the status byte stays exactly 0xF8.
TEST_F(ReadFamilyTest, StatusReservedByteAndModeAreTheReplysOwn)
{
    sys().status_reserved = 0x3C;
    sys().system_mode = 0;
    sys().status_bits = 0xF8;
    poe_rd_status_t st{};
    EXPECT_EQ(rd(POE_RD_IOC_STATUS, st), 0);
    EXPECT_EQ(st.result, 0);
    EXPECT_EQ(st.mcu_reserved, 0x3Cu);
    EXPECT_EQ(st.system_mode, 0u) << "semiautomatic";
    EXPECT_EQ(st.status_bits, 0xF8u) << "bits the driver does not name are passed as received";
}

struct RawCase {
    const char *name;
    uint32_t len;
    std::vector<uint8_t> bytes;
};

// The shortest useful query, and the same one padded to 11 bytes, the largest count the driver
// accepts.
const RawCase kRawCases[] = {
    {"StatusQuery", 2, {0x20, 0x00}},
    {"ElevenBytes", 11, {0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

class RawReadTest : public ReadFamilyTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawReadTest, ReturnsTheReplyWithTheRCommandsFramesAndLines)
{
    const RawCase &c = GetParam();
    sys().sw_version = 0x23;
    sys().mcu_type = 5;
    set_level(4);
    poe_ioctl_req_t b = block({c.len});
    for (size_t i = 0; i < c.bytes.size(); ++i) {
        // The 'R' command takes its count in args[0] and then one byte in each following word,
        // while the family's block holds the bytes side by side in request.
        b.args[1 + i] = c.bytes[i];
    }
    ASSERT_EQ(ioctl(POE_IOC_DBG_RAW, b), 0);
    ASSERT_EQ(b.result, 0);
    const std::vector<std::string> r_frames = sent();
    const std::vector<std::string> r_log = log();
    ASSERT_EQ(mcu().exchanges().size(), 1u);
    // The reply as the simulator recorded it on the wire is the yardstick for the bytes in the
    // block, since the MCU's state is the same for both runs.
    const poe_mcu_frame_t expected = mcu().exchanges()[0].reply;
    clear_records();

    poe_rd_raw_t raw{};
    raw.request_len = c.len;
    std::memcpy(raw.request, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(rd(POE_RD_IOC_RAW, raw), 0);
    EXPECT_EQ(raw.result, 0);
    // A whole reply frame is 12 bytes. The buffer behind it is larger and must be zero from byte
    // 12 on.
    EXPECT_EQ(raw.reply_len, 12u);
    EXPECT_EQ(std::memcmp(raw.reply, expected.data, 12), 0);
    EXPECT_EQ(raw.reply[0], 0x20);
    for (int i = 12; i < POE_RD_RAW_BYTES; ++i) {
        EXPECT_EQ(raw.reply[i], 0) << "byte " << i;
    }
    EXPECT_EQ(sent(), r_frames);
    EXPECT_EQ(log(), r_log);
    EXPECT_EQ(raw.request_len, c.len) << "the block keeps the caller's count";
}

INSTANTIATE_TEST_SUITE_P(Requests, RawReadTest, ::testing::ValuesIn(kRawCases), row_name);

// An unanswered request gives the mapper's error in the block and length 0, so a caller has no
// reply bytes to take.
TEST_F(ReadFamilyTest, RawFailureReturnsNoReply)
{
    fail_next_exchange();
    poe_rd_raw_t raw{};
    raw.request_len = 2;
    raw.request[0] = 0x20;
    EXPECT_EQ(rd(POE_RD_IOC_RAW, raw), 0);
    EXPECT_EQ(raw.result, POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(raw.reply_len, 0u);
}

// ---------------------------------------------------------------------------
// Errors.

struct BadValueCase {
    const char *name;
    uint32_t cmd;
};

// The values change one part at a time: the number on either side of the valid range, the size, or
// the direction. The last clears one of the two direction bits of a valid command.
const BadValueCase kBadValues[] = {
    {"NumberZero", rd_cmd(0, sizeof(poe_rd_version_t))},
    {"NumberPastTheLast", rd_cmd(POE_RD_NR_LAST + 1, sizeof(poe_rd_version_t))},
    {"SizeTooSmall", rd_cmd(POE_RD_NR_PORT_POWER, sizeof(poe_rd_port_power_req_t) - 4)},
    {"SizeOfAnotherBlock", rd_cmd(POE_RD_NR_VERSION, sizeof(poe_rd_raw_t))},
    {"ReadOnlyDirection", POE_RD_IOC_VERSION & ~0x40000000u},
};

class BadValueTest : public ReadFamilyTest, public ::testing::WithParamInterface<BadValueCase> {};

// An unknown value is refused before the block is copied in. The planted read fault would turn the
// answer into -POE_EFAULT if the copy came first.
TEST_P(BadValueTest, IsNotTtyWithTheBlockUntouchedAndUnread)
{
    // Larger than the size encoded in these values, so a stray write within that size lands in
    // bytes the loop below checks.
    uint8_t buf[4096];
    std::memset(buf, 0x77, sizeof(buf));
    // Reading the block would fail: the value is refused before that.
    poe::host::fail_user_read_at(reinterpret_cast<unsigned long>(buf));
    EXPECT_EQ(poe_ioctl(nullptr, GetParam().cmd, reinterpret_cast<unsigned long>(buf), 1),
              -POE_ENOTTY);
    for (uint8_t byte : buf) {
        ASSERT_EQ(byte, 0x77);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, BadValueTest, ::testing::ValuesIn(kBadValues), row_name);

struct CopyFaultCase {
    const char *name;
    bool write; // the block cannot be written back (else: cannot be read)
};

const CopyFaultCase kCopyFaults[] = {{"Unreadable", false}, {"Unwritable", true}};

class CopyFaultTest : public ReadFamilyTest, public ::testing::WithParamInterface<CopyFaultCase> {};

// The fault is planted at the last record, so the front of the block is still accessible. Both
// cases must fail before the first exchange, which means that the way back is tested before the
// MCU is asked.
TEST_P(CopyFaultTest, FaultsWithNothingSent)
{
    poe_rd_port_counters_req_t req{};
    req.set.ports[0] = 0xF;
    req.set.result = 77;
    const unsigned long end_addr = reinterpret_cast<unsigned long>(&req.port[63]);
    // The count of live allocations before the call is the yardstick for the check that the error
    // path frees its scratch memory.
    const int live = poe::host::live_allocations();
    if (GetParam().write) {
        poe::host::fail_user_write_at(end_addr);
    } else {
        poe::host::fail_user_read_at(end_addr);
    }
    EXPECT_EQ(rd(POE_RD_IOC_PORT_COUNTERS, req), -POE_EFAULT);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());
    // The caller's planted result remains: on -POE_EFAULT the block carries no outcome.
    EXPECT_EQ(req.set.result, 77);
    EXPECT_EQ(req.port[0].filled, 0u);
    EXPECT_EQ(poe::host::live_allocations(), live) << "the scratch is freed";
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyFaultTest, ::testing::ValuesIn(kCopyFaults), row_name);

// The scratch memory is allocated before the first query is sent, so a failed allocation leaves
// the MCU and the caller's block as they were.
TEST_F(ReadFamilyTest, NoScratchIsNoMemoryWithNothingSent)
{
    poe_rd_port_power_req_t req{};
    req.set.ports[0] = 1;
    req.set.result = 77;
    poe::host::fail_alloc(1);
    EXPECT_EQ(rd(POE_RD_IOC_PORT_POWER, req), -POE_ENOMEM);
    EXPECT_EQ(req.set.result, 77);
    EXPECT_TRUE(sent().empty());
}

// A raw frame can change the switch; an all-zero one turns port 0 off. It is therefore refused on
// a file not open for writing, with -1, which is -EPERM. The readings change nothing and are
// allowed there.
TEST_F(ReadFamilyTest, RawOnAReadOnlyFileIsNotPermittedAndReadingsAre)
{
    poe_rd_raw_t raw{};
    raw.request_len = 2;
    raw.request[0] = 0x20;
    raw.result = 77;
    // With this fault planted, -1 instead of -POE_EFAULT shows that the permission is tested
    // before the block is read.
    poe::host::fail_user_read_at(reinterpret_cast<unsigned long>(&raw));
    EXPECT_EQ(poe::read_family_ioctl(POE_RD_IOC_RAW, reinterpret_cast<unsigned long>(&raw), false),
              -1);
    EXPECT_EQ(raw.result, 77);
    EXPECT_EQ(raw.reply_len, 0u);
    EXPECT_TRUE(sent().empty());
    // Takes the fault away again; the reading below has to be able to copy its block in.
    poe::host::fail_user_read_at(0);

    poe_rd_port_power_req_t req{};
    req.set.ports[0] = 1;
    EXPECT_EQ(
        poe::read_family_ioctl(POE_RD_IOC_PORT_POWER, reinterpret_cast<unsigned long>(&req), false),
        0);
    EXPECT_EQ(req.port[0].filled, 1u);
}

// The link is up here, so the missing registration is the reason for the refusal. The whole block
// is compared before and after, since -POE_ENODEV must not touch it.
TEST_F(DriverTest, BeforeRegistrationNoDeviceWithTheBlockAsItWent)
{
    ASSERT_EQ(custom_poe_mapper_module_init(), 0);
    link_i2c();
    poe_rd_port_power_req_t req;
    std::memset(&req, 0x5A, sizeof(req));
    req.set.ports[0] = 1;
    req.set.result = 77;
    req.set.reserved = 0;
    const poe_rd_port_power_req_t before = req;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_POWER, req), -POE_ENODEV);
    EXPECT_EQ(std::memcmp(&req, &before, sizeof(req)), 0);
    poe_rd_raw_t raw{};
    raw.result = 77;
    raw.request_len = 2;
    raw.request[0] = 0x20;
    EXPECT_EQ(rd(POE_RD_IOC_RAW, raw), -POE_ENODEV);
    EXPECT_EQ(raw.result, 77);
    poe_rd_status_t st{};
    st.result = 77;
    EXPECT_EQ(rd(POE_RD_IOC_STATUS, st), -POE_ENODEV);
    EXPECT_EQ(st.result, 77);
    EXPECT_TRUE(sent().empty());
    custom_poe_mapper_module_exit();
}

// A block the driver must not act on: a reserved field that is not 0, a raw
// count of 0 (an all-zero frame turns port 0 off) or above the 11 bytes one
// exchange sends. Refused whole: nothing sent or logged, the block as it was.
struct InvalidBlockCase {
    // Describes a block by its size and by the one 32-bit field that spoils it, so that a single
    // test body can serve blocks of different types.
    const char *name;
    uint32_t cmd;
    size_t size;
    size_t offset; // of the 32-bit field set
    uint32_t value;
};

// The reserved words are tried with different bits, among them the highest one alone, so that a
// test of a few bits would not pass. The raw counts are 0, 12 as the first above the limit, 40
// beyond the 32-byte buffer, and the largest 32-bit number.
const InvalidBlockCase kInvalidBlocks[] = {
    {"PowerPortsReserved", POE_RD_IOC_PORT_POWER, sizeof(poe_rd_port_power_req_t),
     offsetof(poe_rd_ports_t, reserved), 1},
    {"StatusPortsReserved", POE_RD_IOC_PORT_STATUS, sizeof(poe_rd_port_status_req_t),
     offsetof(poe_rd_ports_t, reserved), 0x80000000u},
    {"StatePortsReserved", POE_RD_IOC_PORT_STATE, sizeof(poe_rd_port_state_req_t),
     offsetof(poe_rd_ports_t, reserved), 2},
    {"CountersPortsReserved", POE_RD_IOC_PORT_COUNTERS, sizeof(poe_rd_port_counters_req_t),
     offsetof(poe_rd_ports_t, reserved), 0xFFFFFFFFu},
    {"L2DataPortsReserved", POE_RD_IOC_PORT_L2DATA, sizeof(poe_rd_port_l2data_req_t),
     offsetof(poe_rd_ports_t, reserved), 0x100},
    {"DisconnectPortsReserved", POE_RD_IOC_PORT_DISCONNECT, sizeof(poe_rd_port_disconnect_req_t),
     offsetof(poe_rd_ports_t, reserved), 1},
    {"PowerReserved", POE_RD_IOC_POWER, sizeof(poe_rd_power_t), offsetof(poe_rd_power_t, reserved),
     1},
    {"StatusReserved", POE_RD_IOC_STATUS, sizeof(poe_rd_status_t),
     offsetof(poe_rd_status_t, reserved), 0x5A5A5A5Au},
    {"RawCountZero", POE_RD_IOC_RAW, sizeof(poe_rd_raw_t), offsetof(poe_rd_raw_t, request_len), 0},
    {"RawCountTwelve", POE_RD_IOC_RAW, sizeof(poe_rd_raw_t), offsetof(poe_rd_raw_t, request_len),
     12},
    {"RawCountPastTheBuffer", POE_RD_IOC_RAW, sizeof(poe_rd_raw_t),
     offsetof(poe_rd_raw_t, request_len), 40},
    {"RawCountHuge", POE_RD_IOC_RAW, sizeof(poe_rd_raw_t), offsetof(poe_rd_raw_t, request_len),
     0xFFFFFFFFu},
};

class InvalidBlockTest : public ReadFamilyTest,
                         public ::testing::WithParamInterface<InvalidBlockCase> {};

// Builds a block that would run, spoils one field and expects a refusal with no byte changed. It
// then mends that field and runs the block, which proves that the field alone was the reason.
TEST_P(InvalidBlockTest, IsInvalidWithNothingSentAndTheBlockAsItWas)
{
    const InvalidBlockCase &c = GetParam();
    // The driver copies as many bytes as the command value encodes, so the case's block must fit
    // in the buffer.
    ASSERT_LE(c.size, 4096u);
    // A block the command would run: port 0 selected, a status query as
    // the raw request, results planted to show they are not written.
    alignas(8) uint8_t buf[4096] = {};
    const uint32_t planted = 77;
    // The result is the first word of the blocks, so the planted 77 lies where an outcome would be
    // written.
    std::memcpy(buf, &planted, sizeof(planted));
    if (c.cmd == POE_RD_IOC_RAW) {
        buf[offsetof(poe_rd_raw_t, request)] = 0x20;
    } else {
        const uint32_t port0 = 1;
        std::memcpy(buf + offsetof(poe_rd_ports_t, ports), &port0, sizeof(port0));
    }
    std::memcpy(buf + c.offset, &c.value, sizeof(c.value));
    uint8_t before[sizeof(buf)];
    std::memcpy(before, buf, sizeof(buf));
    EXPECT_EQ(poe_ioctl(nullptr, c.cmd, reinterpret_cast<unsigned long>(buf), 1), -POE_EINVAL);
    EXPECT_EQ(std::memcmp(buf, before, sizeof(buf)), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log().empty());

    // The same block with the field made good runs.
    const uint32_t good = c.cmd == POE_RD_IOC_RAW ? 2 : 0;
    std::memcpy(buf + c.offset, &good, sizeof(good));
    EXPECT_EQ(poe_ioctl(nullptr, c.cmd, reinterpret_cast<unsigned long>(buf), 1), 0);
    EXPECT_FALSE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Blocks, InvalidBlockTest, ::testing::ValuesIn(kInvalidBlocks), row_name);

// ---------------------------------------------------------------------------
// Port settings: every setting from one port configuration and one port
// settings query per port, the same values as each setting's own read-back.

struct SettingsCase {
    // One row: the mode and limit codes put into the MCU, and the values the driver must make of
    // them.
    const char *name;
    uint8_t power_up_mode; // the MCU's code
    uint8_t limit_steps;
    uint32_t power_limit_mw;
    uint32_t read_back_mode; // what the power-up mode reads back as
};

// The step depends on the mode: 150 steps of 200 mW are 30000 mW, and with 400 mW they are 60000.
// In mode 5, 225 steps of 400 mW are 90000, and the mode reads back as 6.
const SettingsCase kSettingsCases[] = {
    {"AtMode200mWSteps", 3, 150, 30000, 3},
    {"BtMode400mWSteps", 4, 150, 60000, 4},
    {"BtLldpMaxReadsAs6", 5, 225, 90000, 6},
    {"AfMode", 0, 0, 0, 0},
};

class PortSettingsTest : public ReadFamilyTest,
                         public ::testing::WithParamInterface<SettingsCase> {};

// Reads ports 0 and 5 in one command, checks the frames and the values, and then asks each
// setting's own operation for port 5. The two ways of reading must agree.
TEST_P(PortSettingsTest, TwoFramesAPortAndTheGettersValues)
{
    const SettingsCase &c = GetParam();
    auto &p5 = cfg(5);
    p5.enable = 1;
    p5.detect_mode = 2;
    p5.priority = 3;
    p5.limit_mode = 1;
    p5.power_up_mode = c.power_up_mode;
    p5.power_limit = c.limit_steps;
    p5.disconnect_type = 3;
    cfg(0).enable = 0;
    cfg(0).disconnect_type = 2;
    clear_records();

    poe_rd_port_settings_req_t req;
    std::memset(&req, 0x5A, sizeof(req));
    req.set.ports[0] = (1u << 0) | (1u << 5);
    req.set.ports[1] = 0;
    req.set.reserved = 0;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_SETTINGS, req), 0);
    EXPECT_EQ(req.set.result, 0);
    // Both queries of a port go out before the next port's. Reading the seven settings one by one
    // would need more exchanges.
    EXPECT_EQ(sent(), (std::vector<std::string>{query(0x25, 0), query(0x26, 0), query(0x25, 5),
                                                query(0x26, 5)}));
    EXPECT_TRUE(log().empty()) << "the reading writes no value or result line";
    const poe_rd_settings_values_t &s = req.port[5].settings;
    EXPECT_EQ(req.port[5].filled, 1u);
    EXPECT_EQ(s.enable, 1u);
    EXPECT_EQ(s.detect_mode, 2u);
    EXPECT_EQ(s.disconnect_type, 1u) << "the MCU's 3 is DC DELAYED";
    EXPECT_EQ(s.priority, 3u);
    EXPECT_EQ(s.limit_mode, 1u);
    EXPECT_EQ(s.power_limit_mw, c.power_limit_mw);
    EXPECT_EQ(s.power_up_mode, c.read_back_mode);
    EXPECT_EQ(req.port[0].filled, 1u);
    EXPECT_EQ(req.port[0].settings.enable, 0u);
    // Port 0 was given the MCU's code 2, which reads back as 0, next to 3 reading as 1 on port 5.
    EXPECT_EQ(req.port[0].settings.disconnect_type, 0u);
    EXPECT_EQ(req.port[1].filled, 0u);
    EXPECT_EQ(req.port[1].settings.priority, 0u) << "unselected entries are cleared";

    // Each setting's own operation reads the same value.
    const poe_portmask_t five = {{1u << 5, 0, 0}};
    int32_t v[POE_PORT_TABLE_SIZE] = {};
    // The expected values come from the block just read and not from the table, so this part
    // compares the two ways of reading directly.
    const struct {
        int32_t (*get)(poe_portmask_t, int32_t *);
        uint32_t want;
    } getters[] = {
        {custom_poe_portEnable_get, s.enable},
        {custom_poe_portDetectMode_get, s.detect_mode},
        {custom_poe_portDisconnectType_get, s.disconnect_type},
        {custom_poe_portPriority_get, s.priority},
        {custom_poe_portLimitMode_get, s.limit_mode},
        {custom_poe_portPowerLimit_get, s.power_limit_mw},
        {custom_poe_portPowerMode_get, s.power_up_mode},
    };
    for (const auto &g : getters) {
        // The entry is set to -1 before each call, so a getter that wrote nothing can't pass with
        // the value of the one before.
        v[5] = -1;
        EXPECT_EQ(g.get(five, v), 0);
        EXPECT_EQ(static_cast<uint32_t>(v[5]), g.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PortSettingsTest, ::testing::ValuesIn(kSettingsCases), row_name);

struct SettingsFaultCase {
    const char *name;
    void (*fault)();
    int32_t result;
};

// Port 2's second exchange (the fifth of the set 0 to 3) fails or names
// another port: ports 0 and 1 are filled, 2 and 3 are not, nothing is sent
// past port 2.
const SettingsFaultCase kSettingsFaults[] = {
    {"Unanswered", [] { DriverTest::fail_exchange_after(5); }, POE_MAPPER_ERR_MCU_RESPONSE},
    {"OtherPort", [] { DriverTest::name_other_after(5, 2, 9); }, POE_MAPPER_ERR_FAILED},
};

class PortSettingsFaultTest : public ReadFamilyTest,
                              public ::testing::WithParamInterface<SettingsFaultCase> {};

// Five exchanges pass: two for each of ports 0 and 1, and port 2's 0x25 query. The next, port 2's
// 0x26, meets the fault. Port 2 has then been read by half and must not be filled.
TEST_P(PortSettingsFaultTest, PortsFromTheFailingOneOnAreNotFilled)
{
    cfg(1).priority = 2;
    GetParam().fault();
    poe_rd_port_settings_req_t req{};
    req.set.ports[0] = 0xF;
    EXPECT_EQ(rd(POE_RD_IOC_PORT_SETTINGS, req), 0);
    EXPECT_EQ(req.set.result, GetParam().result);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(req.port[p].filled, p < 2 ? 1u : 0u) << "port " << p;
    }
    EXPECT_EQ(req.port[1].settings.priority, 2u);
    EXPECT_EQ(mcu().requests().back().data[2], 2) << "nothing sent past the failing port";
    // Together with the port above, this shows that the walk ended at port 2's second query and
    // not at its first.
    EXPECT_EQ(mcu().requests().back().data[0], 0x26);
}

INSTANTIATE_TEST_SUITE_P(Faults, PortSettingsFaultTest, ::testing::ValuesIn(kSettingsFaults),
                         row_name);

// ---------------------------------------------------------------------------
// Exchange counts: every request frame sent, by command code, tries too.

TEST_F(ReadFamilyTest, ExchangeCountsCountEveryFrameSentByCommandCode)
{
    // The counters are not reset for a test, so the first reading is the baseline and the checks
    // use differences.
    poe_rd_exchange_counts_t before{};
    ASSERT_EQ(rd(POE_RD_IOC_EXCHANGE_COUNTS, before), 0);
    EXPECT_EQ(before.result, 0);
    mcu().clear_records();
    int32_t v[POE_PORT_TABLE_SIZE] = {};
    poe_portPower_t power[POE_PORT_TABLE_SIZE] = {};
    // Three ports give three 0x30 frames. The power limit of one port, read on the next line,
    // takes two 0x26 frames.
    ASSERT_EQ(custom_poe_portPower_get({{0x7, 0, 0}}, power), 0);
    ASSERT_EQ(custom_poe_portPowerLimit_get({{0x1, 0, 0}}, v), 0);
    // A port configuration query that is never answered: every try goes out.
    DriverTest::fail_exchange_after(0);
    EXPECT_NE(custom_poe_portEnable_get({{0x1, 0, 0}}, v), 0);
    poe_rd_exchange_counts_t after{};
    ASSERT_EQ(rd(POE_RD_IOC_EXCHANGE_COUNTS, after), 0);
    std::map<int, uint32_t> delta;
    for (int c = 0; c < POE_RD_COMMAND_CODES; ++c) {
        // Codes without a change are left out, so the comparison with the expected map also fails
        // if a code not named there was counted.
        if (after.count[c] != before.count[c]) {
            delta[c] = after.count[c] - before.count[c];
        }
    }
    EXPECT_EQ(delta, (std::map<int, uint32_t>{{0x25, poe::kExchangeTries}, {0x26, 2}, {0x30, 3}}));
    std::map<int, uint32_t> recorded;
    // Byte 0 of a request is its command code. Counting the simulator's records gives a second
    // tally that doesn't depend on the driver's counters.
    for (const auto &e : mcu().exchanges()) {
        ++recorded[e.request.data[0]];
    }
    EXPECT_EQ(recorded, delta) << "the simulator saw the same frames";
    // Three power frames and two 0x26 frames make the 5; the unanswered query adds one frame for
    // each try.
    EXPECT_EQ(mcu().exchanges().size(), 5u + poe::kExchangeTries)
        << "the count query sends nothing";
}

// The command selects no ports and takes no input, but it keeps the family's rule that a reserved
// word other than 0 is refused.
TEST_F(ReadFamilyTest, ExchangeCountsWithAReservedWordAreRefused)
{
    poe_rd_exchange_counts_t b{};
    b.reserved = 1;
    EXPECT_EQ(rd(POE_RD_IOC_EXCHANGE_COUNTS, b), -POE_EINVAL);
    EXPECT_EQ(b.count[0x30], 0u) << "nothing written back";
}

} // namespace
} // namespace poe::test
