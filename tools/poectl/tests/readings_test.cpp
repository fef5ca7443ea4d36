// The readings sources: with the read family no command of poectl reads
// the kernel log (each back end reads it only when a request asks for its
// log records: the device back end opens /dev/kmsg then, and only then),
// and a command's help lists the control-device commands it sends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "commands.h"
#include "fake_backend.h"
#include "sim_backend.h"
#include "temp_dir.h"

namespace poectl::test {
namespace {

// One request as a back end saw it.
struct Seen {
    bool read_family;
    uint32_t nr; // 'R' command, or the read-family value's number
    bool read_log;
};

// The simulator's back end (which has the read family), recording each
// request.
class Recording final : public Backend {
  public:
    explicit Recording(std::vector<Seen> &seen) : seen_(seen)
    {
        SimOptions o;
        inner_ = std::make_unique<SimBackend>(o);
    }
    Response issue(uint32_t nr, const poe_ioctl_req_t &block, bool read_log) override
    {
        seen_.push_back({false, nr, read_log});
        return inner_->issue(nr, block, read_log);
    }
    long read(uint32_t cmd, void *block, size_t size) override
    {
        seen_.push_back({true, cmd & 0xFFu, false});
        return inner_->read(cmd, block, size);
    }
    std::string describe() const override
    {
        return inner_->describe();
    }
    uint64_t now_ms() override
    {
        return inner_->now_ms();
    }
    void wait_ms(uint64_t ms) override
    {
        inner_->wait_ms(ms);
    }

  private:
    std::vector<Seen> &seen_;
    std::unique_ptr<SimBackend> inner_;
};

// Every command of poectl, with arguments; FILE is a file of the test's
// own directory. A new command fails EveryCommandHasALine until it has one.
const std::vector<std::string> kLines = {
    "show",
    "port show 0-3",
    "register",
    "bringup 9 i2c 0x3c",
    "init",
    "power",
    "power set 380000 7000",
    "mgmt-mode",
    "mgmt-mode 2",
    "status",
    "driver",
    "legacy",
    "legacy off",
    "ext pre-alloc",
    "ext pre-alloc on",
    "ext staggered",
    "ext staggered on",
    "port enable 0-3",
    "port disable 4",
    "port detect-mode 0 2",
    "port priority 0-1 2",
    "port limit-mode 0 1",
    "port power-limit 0 30100 --round",
    "port mode 0 4",
    "port disconnect 0 dc-delayed",
    "port get enable",
    "port get detect-mode 0",
    "port get priority",
    "port get limit-mode 0",
    "port get power-limit",
    "port get mode 0",
    "port get disconnect",
    "port reset 0",
    "port power",
    "port status",
    "port state",
    "port l2",
    "port counters",
    "led sw-control on",
    "led port-enable on",
    "led system 0",
    "led port-mode 0 1",
    "log level 4",
    "log dump off",
    "raw 20 00",
    "batch FILE",
    "monitor --count 2",
    "save FILE",
    "apply FILE",
    "help",
};

std::vector<std::string> line_words(const std::string &line, const TempDir &dir,
                                    const std::string &file)
{
    std::vector<std::string> out;
    for (std::string &w : words(line)) {
        out.push_back(w == "FILE" ? dir.file(file) : w);
    }
    return out;
}

TEST(NoKernelLogWithTheReadFamily, EveryCommandHasALine)
{
    std::set<std::string_view> covered;
    for (const std::string &line : kLines) {
        size_t used = 0;
        const Command *c = find_command(words(line), used);
        ASSERT_NE(c, nullptr) << line;
        covered.insert(c->name);
    }
    for (const Command &c : commands()) {
        EXPECT_TRUE(covered.count(c.name)) << "no line runs " << c.name;
    }
}

// The 'R' commands whose readings reach user space only through the kernel
// log (power: the guard band; raw: the reply); with the read family poectl
// sends the family's command instead.
const std::set<uint32_t> kLogReadings = {POE_NR_POWER_GET,       POE_NR_PORT_POWER_GET,
                                         POE_NR_PORT_STATUS_GET, POE_NR_PORT_STATUS_STATE_GET,
                                         POE_NR_PORT_STATS_GET,  POE_NR_PORT_L2DATA_GET,
                                         POE_NR_DBG_RAW,         POE_NR_PORT_DISCONNECT_TYPE_GET};

class NoKernelLog : public ::testing::TestWithParam<std::string> {};

TEST_P(NoKernelLog, WithTheReadFamily)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    dir.file("batch", "port status 0\nshow 0\nport counters 0\n");
    // The settings apply sends, as save writes them.
    ASSERT_EQ(run_tool({"--sim", "save", dir.file("settings")}).rc, kExitOk);
    for (const bool verbose : {false, true}) {
        std::vector<Seen> seen;
        std::vector<std::string> args = {"--sim"};
        if (verbose) {
            args.push_back("-v");
        }
        const std::string file = GetParam().rfind("batch", 0) == 0 ? "batch" : "settings";
        for (std::string &w : line_words(GetParam(), dir, file)) {
            args.push_back(std::move(w));
        }
        std::ostringstream out;
        std::ostringstream err;
        const int rc = run(args, out, err, [&seen](const GlobalOptions &) {
            return std::make_unique<Recording>(seen);
        });
        EXPECT_NE(rc, kExitUsage) << err.str();
        for (const Seen &s : seen) {
            EXPECT_FALSE(s.read_log) << (verbose ? "-v " : "") << GetParam() << ": 'R' command "
                                     << s.nr << " asked for the kernel log";
            EXPECT_TRUE(s.read_family || kLogReadings.count(s.nr) == 0)
                << (verbose ? "-v " : "") << GetParam() << ": sent 'R' command " << s.nr
                << " for a reading the read family has";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, NoKernelLog, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name;
                             for (const char ch : info.param) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// Against a driver without the family (the fake back end), the 'R'
// commands each command sends are among those its help lists.
TEST(HelpListsTheRequests, WithoutTheReadFamily)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const std::string &line : kLines) {
        size_t used = 0;
        const Command *c = find_command(words(line), used);
        ASSERT_NE(c, nullptr);
        if (c->ioctls.empty()) {
            continue;
        }
        const std::string one = line == "monitor --count 2" ? "monitor --count 1" : line;
        const ToolRun r = run_fake(words(one));
        for (const Sent &s : r.sent) {
            EXPECT_NE(std::find(c->ioctls.begin(), c->ioctls.end(), s.nr), c->ioctls.end())
                << line << " sent command " << s.nr << ", which its help does not list";
        }
    }
}

// A driver without the family: the readings come from the kernel log, and
// -v shows the driver's lines of each request.
TEST(KernelLogSource, ReadsThePortLinesAndShowsThemUnderVerbose)
{
    const auto responder = [](uint32_t nr, Response &r) {
        if (nr == POE_NR_PORT_STATUS_GET) {
            r.log = {printed("Port[1].mW = 15400mW,mA = 290mA,mV = 53000mV, operStatus = "
                             "3,class = 4,statusCode = 1\r\n")};
        }
    };
    const ToolRun r = run_fake(words("-v port status 1"), responder);
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].nr, static_cast<uint32_t>(POE_NR_PORT_STATUS_GET));
    EXPECT_TRUE(r.sent[0].read_log);
    EXPECT_NE(r.err.find("poectl:    log: Port[1].mW = 15400mW,mA = 290mA,mV = 53000mV, "
                         "operStatus = 3,class = 4,statusCode = 1\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "Port  Status      Fault  Class  Power mW  Current mA  Voltage mV\n"
                     "   1  delivering  -          4     15400         290       53000\n");
    // A setter asks for no log records unless -v shows them.
    const ToolRun quiet = run_fake(words("port priority 1 2"));
    ASSERT_EQ(quiet.sent.size(), 1u);
    EXPECT_FALSE(quiet.sent[0].read_log);
}

// The source is chosen once a run: the demo's start-up commands, a chain
// and a batch all use the first answer.
TEST(ReadFamilySource, IsChosenOncePerRun)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string batch = dir.file("batch", "port state 0\npower\n");
    const ToolRun r = run_tool({"--sim", "-v", "port", "power", "0", ";", "status", ";", "batch",
                                batch, ";", "show", "0"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    size_t probes = 0;
    for (size_t at = r.err.find("-> read 1 "); at != std::string::npos;
         at = r.err.find("-> read 1 ", at + 1)) {
        ++probes;
    }
    EXPECT_EQ(probes, 1u) << r.err;
}

// --json names the request the handler sent, not one its row lists.
TEST(JsonNamesTheRequestSent, GetterAndReading)
{
    struct Case {
        std::string line;
        std::string member;
    };
    const Case cases[] = {
        {"mgmt-mode", "\"ioctl\": 5,"},                 // the getter, not the setter (4)
        {"mgmt-mode 2", "\"ioctl\": 4,"},               // the setter
        {"ext staggered", "\"ioctl\": 9,"},             // the getter, not the setter (8)
        {"port get disconnect 0", "\"read\": 7,"},      // the read family's, not 39
        {"status", "\"read\": 10,"},                    // not 12
        {"port power-limit 0 30000", "\"ioctl\": 25,"}, // the mode read before 22
    };
    for (const Case &c : cases) {
        const ToolRun r = run_tool(words("--sim --scenario none --json " + c.line));
        EXPECT_EQ(r.rc, kExitOk) << c.line << ": " << r.err;
        const std::string head = "{\n  \"command\": \"";
        ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
        const size_t second = r.out.find('\n', head.size()) + 1;
        EXPECT_EQ(r.out.substr(second, 2 + c.member.size()), "  " + c.member) << c.line << "\n"
                                                                              << r.out;
    }
}

// A reading before the operations table is registered: the read family
// refuses it (ENODEV), and poectl says what to do.
TEST(ReadFamilySource, NamesAnUnregisteredTable)
{
    const ToolRun r = run_tool(words("--sim --no-bringup --scenario none port power 0"));
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "poectl: port power: the driver ran no operation for read command 2: its "
                     "operations table is empty (issue `poectl register` first)\n");
}

} // namespace
} // namespace poectl::test
