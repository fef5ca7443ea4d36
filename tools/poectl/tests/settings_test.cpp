// poectl save and apply: the settings file's faults by line, the requests
// apply sends, the read-back, the guard band from the log, the atomic
// write, and save, apply on a fresh simulator, save again.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_backend.h"
#include "temp_dir.h"
#include "sim/sdk_stub.h"

namespace poectl::test {
namespace {

// Runs the tool inside the test process and compares its exit code, standard output, standard
// error and sent requests with exact expectations. run_fake records the requests and lets an
// optional responder fill in the answers, which suits tests of parsing, request order and the
// guard band. sim runs the same command lines with --sim, after which a test can look into the
// simulated controller's state. The small file near the middle is shared by the apply and dry-run
// tests, so its text, its request table and the printed commands must change together. FakeDriver
// keeps the log level across the requests of one run, so a test sets its fields before the run and
// reads the level afterwards.
const auto sim = &run_tool;

// A file that cannot be opened reads as an empty string, with no error. Comparing two results
// therefore proves something only when one of them is also checked against known text.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------
// Faults of a file: every one named by its line, nothing sent, exit 2.

struct FileFault {
    // Becomes the last part of the test's name through the lambda of the instantiation, so
    // googletest needs it unique within the list and made of letters, digits and underscores.
    const char *name;
    const char *text;
    std::vector<std::string> errors; // after "poectl: apply: FILE"
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileFault. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FileFault &c, std::ostream *os)
{
    *os << c.name;
}

class BadFile : public ::testing::TestWithParam<FileFault> {};

TEST_P(BadFile, IsReportedByLineAndSendsNothing)
{
    const FileFault &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.conf", c.text);
    const ToolRun r = run_fake({"apply", path});
    EXPECT_EQ(r.rc, kExitUsage);
    // The message indexes sent[0] without a check of its own. That holds because googletest
    // evaluates the streamed part only when the expectation fails, which here means that at least
    // one request was recorded.
    EXPECT_TRUE(r.sent.empty()) << "sent command " << r.sent[0].nr;
    // Joins the expected lines in the order of the list and compares the whole of standard error,
    // so an extra message, a missing one or another order fails the test. An entry starts right
    // after the path, which is why it begins with a colon, with or without a line number.
    std::string want;
    for (const std::string &e : c.errors) {
        want += "poectl: apply: " + path + e + "\n";
    }
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
}

// The limits sit one past the last accepted value. 102400 mW is 256 steps of 400 mW where 255 fit,
// and 102399 is still accepted because it is below the next step; 6553600 mW is 65536 steps of 100
// mW. Mode 0 ends at 255 * 200 = 51000 mW. A value off its step is reported with its two
// neighbours: 30200 / 400 = 75.5 gives 30000 and 30400. A file that tests one fault of the budget
// also has a guard-band line, because a budget alone would be a fault too.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadFile,
    ::testing::Values(
        FileFault{"UnknownSetting",
                  "power-budget 380000\nguard-band 7000\nbudget 5\n",
                  {":3: unknown setting \"budget\"; poectl help settings lists them"}},
        FileFault{"UnknownPortSetting",
                  "port 0 colour red\n",
                  {":1: unknown port setting \"colour\"; poectl help settings lists them"}},
        FileFault{"PortBeyondProduct",
                  "# ports\nport 40-48 priority 1\n",
                  {":2: port 48 is out of range: ports are 0 to 47 (product 9)"}},
        FileFault{"BadPortList",
                  "port 3-1 enable on\n",
                  {":1: bad port range \"3-1\": the first port is above the last"}},
        FileFault{"PriorityTooBig",
                  "port 0 priority 256\n",
                  {":1: priority \"256\" is out of range: 0 to 255"}},
        FileFault{"EnableWord",
                  "port 0 enable sometimes\n",
                  {":1: bad value \"sometimes\" for enable: write on or off"}},
        FileFault{"DisconnectWord",
                  "port 0 disconnect ac\n",
                  {":1: bad disconnect type \"ac\": write dc or dc-delayed"}},
        FileFault{"PowerUpModeSeven",
                  "port 0 power-up-mode 7\n",
                  {":1: power-up mode \"7\" is out of range: 0 to 6"}},
        FileFault{"LimitBeyondBtStep",
                  "port 0 power-limit 102400\n",
                  {":1: power limit \"102400\" is out of range: 0 to 102399 mW"}},
        FileFault{"BudgetBeyondSixteenBits",
                  "power-budget 6553600\nguard-band 0\n",
                  {":1: power budget \"6553600\" is out of range: 0 to 6553599 mW"}},
        FileFault{"PortLineShort",
                  "port 0-3 priority\n",
                  {":1: a port line is: port PORTS SETTING VALUE"}},
        FileFault{"TwoValues", "management-mode 1 2\n", {":1: management-mode takes one value"}},
        FileFault{
            "EveryLineAtOnce",
            "frob 1\nport 0 priority 2 # fine\nport 0 priority x\nlegacy-detection maybe\n",
            {":1: unknown setting \"frob\"; poectl help settings lists them",
             ":3: bad priority \"x\": write critical, high, low or the controller's code, 0 to 255",
             ":4: bad value \"maybe\" for legacy detection: write on or off"}},
        FileFault{"BudgetWithoutGuardBand",
                  "port 0 priority 1\npower-budget 380000\n",
                  {":2: power-budget needs guard-band in the same file: the controller takes "
                   "both in one request"}},
        FileFault{"StaggeredWithoutPreAllocation",
                  "staggered-power-up on\n",
                  {":1: staggered-power-up needs pre-allocation in the same file: the driver "
                   "always sends both together"}},
        FileFault{"LegacyAgainstPortZero",
                  "legacy-detection on\nport 0-47 detect-mode 2\n",
                  {":1: legacy-detection on disagrees with port 0 detect-mode 2 (line 2): the "
                   "controller reports legacy detection as port 0's detection mode 5"}},
        FileFault{"LimitBeyondAfAtStep",
                  "port 0-5 power-up-mode 4\nport 2-3 power-up-mode 0\nport 0-5 power-limit "
                  "60000\n",
                  {":3: power-limit 60000: ports 2-3 are in power-up mode 0 (802.3af/at): their "
                   "limit is 0 to 51000 mW, in steps of 200 mW (power-up-mode on line 2)"}},
        // The command line's checks, in its words: nothing is sent.
        FileFault{"LimitOffTheModesStep",
                  "port 0-1 power-up-mode 4\nport 0-1 power-limit 30200\n",
                  {":2: power-limit 30200: 30200 mW would be sent as 30000 mW to ports 0-1, in "
                   "power-up mode 4 (802.3bt) with steps of 400 mW: write 30000 or 30400 mW "
                   "(power-up-mode on line 1)"}},
        FileFault{"LimitMeantInWatts",
                  "port 0 power-up-mode 0\nport 0 power-limit 30\n",
                  {":2: power-limit 30: 30 mW would be sent as 0 mW to port 0, in power-up mode 0 "
                   "(802.3af/at) with steps of 200 mW: write 0 or 200 mW (power-up-mode on line "
                   "1)"}},
        FileFault{"GuardBandAboveTheBudget",
                  "power-budget 380000\nguard-band 500000\n",
                  {":2: the guard band (500000 mW) is larger than the budget (380000 mW): no "
                   "power would be left for the ports"}},
        FileFault{"BudgetOffStep",
                  "power-budget 380W\nguard-band 7050\n",
                  {":2: the guard band 7050 mW would be sent as 7000 mW (steps of 100 mW): write "
                   "7000 or 7100 mW"}},
        FileFault{"NoSettings", "# nothing here\n\n", {": no settings in the file"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ApplyArguments, AreCheckedBeforeTheFile)
{
    struct Case {
        std::vector<std::string> args;
        const char *error;
    };
    // The last two cases need /nonexistent to be absent on the machine that runs the tests. apply
    // names the file it cannot read, while save names the directory it cannot write in.
    const Case cases[] = {
        {{"apply"}, "poectl: apply: missing arguments; usage: poectl apply FILE [--dry-run]\n"},
        {{"apply", "a", "b"},
         "poectl: apply: one FILE only; usage: poectl apply FILE [--dry-run]\n"},
        {{"apply", "--now", "a"},
         "poectl: apply: unknown option --now; usage: poectl apply FILE [--dry-run]\n"},
        {{"apply", "/nonexistent/poectl.conf"},
         "poectl: apply: cannot read /nonexistent/poectl.conf: No such file or directory\n"},
        {{"save", "/nonexistent/poectl.conf"},
         "poectl: save: cannot write in /nonexistent: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = run_fake(c.args);
        EXPECT_EQ(r.rc, kExitUsage) << c.error;
        EXPECT_EQ(r.err, c.error);
        EXPECT_TRUE(r.sent.empty()) << c.error;
    }
}

// ---------------------------------------------------------------------------
// The requests of apply.

constexpr const char *kSmallFile = "# an edited file\n"
                                   "port all priority 3\n"
                                   "port 0-1 priority 1   # the uplinks first\n"
                                   "port 0-3 enable on\n"
                                   "port 4 enable off\n"
                                   "port 2,33 disconnect dc-delayed\n"
                                   "legacy-detection off\n"
                                   "staggered-power-up 7\n"
                                   "pre-allocation on\n"
                                   "guard-band 5000\n"
                                   "power-budget 300000\n"
                                   "management-mode 2\n"
                                   "port 0 power-limit 60000\n"
                                   "port 0 power-up-mode 4\n";

// args holds the leading argument words only; expect_requests takes the words after them as zero.
struct Request {
    uint32_t nr;
    std::vector<uint32_t> args;
};

// The controller's settings go first and the ports' after them, whatever the order in the file. A
// later port line wins over an earlier one: "all" gets priority 3, then 0-1 get 1, which leaves
// the masks 0x3 for ports 0-1 and 0xFFFFFFFC, 0xFFFF for ports 2-47. The first mask word covers
// ports 0-31, the second the rest, so ports 2 and 33 are 0x4 and 0x2. The power-up mode goes
// before the power limit although the file has them the other way round: 60000 mW fits mode 4 but
// lies above the 51000 mW of mode 0.
const std::vector<Request> kSmallFileRequests = {
    {11, {300000, 5000}},
    {4, {2}},
    {8, {0, 1}},
    {8, {1, 7}},
    {6, {0}},
    {18, {0x3, 0, 1}},
    {18, {0xFFFFFFFC, 0xFFFF, 3}},
    {24, {0x1, 0, 4}},
    {22, {0x1, 0, 60000}},
    {38, {0x4, 0x2, 0x4, 0x2}},
    {14, {0xF, 0, 0xF, 0}},
    {14, {0x10, 0, 0, 0}},
};

// Compares the start of the recorded requests only, so a caller that wants no further ones must
// check the size itself.
void expect_requests(const std::vector<Sent> &sent, const std::vector<Request> &want)
{
    // Guards the indexing below. A failed ASSERT leaves this function but not the calling test,
    // which goes on with its own checks.
    ASSERT_GE(sent.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sent[i].nr, want[i].nr) << "request " << i;
        for (size_t w = 0; w < POE_IOCTL_ARG_WORDS; ++w) {
            // Words past the expected ones must be zero, so a stray value in an unused word is
            // caught. In the message the first word is called W4, the second W8 and so on.
            const uint32_t v = w < want[i].args.size() ? want[i].args[w] : 0;
            EXPECT_EQ(sent[i].block.args[w], v) << "request " << i << " W" << 4 + 4 * w;
        }
    }
}

// Looks at the first twelve requests and at nothing apply sends after them, nor at the exit code.
TEST(Apply, SendsOneRequestPerValueInItsOrder)
{
    TempDir dir;
    const ToolRun r = run_fake({"apply", dir.file("small.conf", kSmallFile)});
    expect_requests(r.sent, kSmallFileRequests);
}

TEST(Apply, DryRunPrintsTheCommandsThatSendTheSameRequests)
{
    TempDir dir;
    const ToolRun r = run_fake({"apply", dir.file("small.conf", kSmallFile), "--dry-run"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(r.sent.empty());
    // One printed line stands for one entry of kSmallFileRequests, in the same order. Nothing but
    // commands may be printed here, because the same text is run as a batch file below.
    EXPECT_EQ(r.out, "power set 300000 5000\n"
                     "mgmt-mode 2\n"
                     "ext pre-alloc on\n"
                     "ext staggered 7\n"
                     "legacy off\n"
                     "port priority 0-1 1\n"
                     "port priority 2-47 3\n"
                     "port mode 0 4\n"
                     "port power-limit 0 60000\n"
                     "port disconnect 2,33 dc-delayed\n"
                     "port enable 0-3\n"
                     "port disable 4\n");
    // Run as a batch, the printed commands send what apply sends. The
    // commands also read what they check a value against first (the power
    // allocated, the ports' modes and limits): a fake that keeps the modes
    // it was sent answers those, and the readings are left out of the
    // comparison.
    uint32_t modes[POE_IOCTL_ARG_WORDS] = {};
    const ToolRun batch =
        run_fake({"batch", dir.file("dry.txt", r.out)}, [&modes](uint32_t nr, Response &resp) {
            if (nr == POE_NR_PORT_POWER_MODE_SET) {
                // The setter carries the mask of ports 0-31 in word 0 and the mode in word 2, so
                // {0x1, 0, 4} stores mode 4 for port 0. The second bound keeps p inside modes and
                // inside the argument block, whatever its number of words.
                for (unsigned p = 0; p < 32 && p + 2 < POE_IOCTL_ARG_WORDS; ++p) {
                    if ((resp.block.args[0] >> p & 1u) != 0) {
                        modes[p] = resp.block.args[2];
                    }
                }
            } else if (nr == POE_NR_PORT_POWER_MODE_GET || nr == POE_NR_PORT_POWER_LIMIT_GET) {
                // An answer holds one word per port from word 2 on. Port 0 has to answer with the
                // mode 4 it was just given: with mode 0 the limits would end at 51000 mW when the
                // batch reaches the 60000 mW command.
                for (unsigned p = 0; p + 2 < POE_IOCTL_ARG_WORDS; ++p) {
                    resp.block.args[2 + p] = nr == POE_NR_PORT_POWER_MODE_GET ? modes[p] : 0;
                }
            }
        });
    EXPECT_EQ(batch.rc, kExitOk) << batch.err;
    std::vector<Sent> setters;
    for (const Sent &sent : batch.sent) {
        // Only these four readings are dropped. Any other additional request stays in the list and
        // breaks the comparison or the count below.
        if (sent.nr != POE_NR_POWER_GET && sent.nr != POE_NR_PORT_POWER_MODE_GET &&
            sent.nr != POE_NR_PORT_POWER_LIMIT_GET && sent.nr != POE_NR_PORT_STATUS_STATE_GET) {
            setters.push_back(sent);
        }
    }
    expect_requests(setters, kSmallFileRequests);
    // Needed besides expect_requests, which accepts a longer list than the wanted one.
    EXPECT_EQ(setters.size(), kSmallFileRequests.size());
}

TEST(Apply, DryRunJsonListsTheRequests)
{
    TempDir dir;
    // Puts --dry-run before the file, while the test above puts it after, so both positions are
    // covered.
    const ToolRun r =
        run_fake({"--json", "apply", "--dry-run", dir.file("a.conf", "port 0-3 limit-mode 2\n")});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    // The JSON is compared as text, so the order of the keys and the indentation are part of what
    // is fixed here.
    EXPECT_EQ(r.out, "{\n"
                     "  \"command\": \"apply\",\n"
                     "  \"file\": \"" +
                         dir.file("a.conf") +
                         "\",\n"
                         "  \"dry_run\": true,\n"
                         "  \"requests\": [\n"
                         "    {\n"
                         "      \"command\": \"port limit-mode 0-3 2\",\n"
                         "      \"ioctl\": 20\n"
                         "    }\n"
                         "  ]\n"
                         "}\n");
}

// ---------------------------------------------------------------------------
// Against the simulator: the round trip, the controller's state, the
// differences.

TEST(SaveApply, ApplyOnAFreshSimulatorReproducesEverySetting)
{
    TempDir dir;
    const std::string a = dir.file("a.conf");
    const std::string b = dir.file("b.conf");
    // The commands between semicolons run in one invocation against one simulator, so save sees
    // what the earlier ones set. The mode of ports 8-11 has to come before the limit of 8-9, since
    // 60000 mW is beyond mode 0.
    std::vector<std::string> args = words(
        "--sim --scenario none port enable 0-3,40 ; port mode 8-11 4 ; port power-limit 8-9 "
        "60000 ; port priority 2-5 3 ; port disconnect 1,3 dc-delayed ; port limit-mode 30 2 ; "
        "port detect-mode 20-23 1 ; power set 370000 8000 ; mgmt-mode 2 ; ext staggered on ; "
        "ext pre-alloc off ; save");
    // Added as an argument of its own and not through words, so the path is passed on exactly as
    // it is.
    args.push_back(a);
    const ToolRun first = sim(args);
    ASSERT_EQ(first.rc, kExitOk) << first.err;
    // For a setting, the ports with the same value share a line, and the lines come in the order
    // of their lowest port: "enable on" stands first because port 0 is on. Together the lines of
    // one setting name the ports 0 to 47 once each, so apply does not depend on any default.
    EXPECT_EQ(read_file(a),
              "# PoE settings of product 9 (ports 0-47), written by poectl save.\n"
              "# poectl apply FILE sets them again; poectl help settings describes the format.\n"
              "\n"
              "# The controller\n"
              "power-budget 370000\n"
              "guard-band 8000\n"
              "management-mode 2\n"
              "legacy-detection off\n"
              "pre-allocation off\n"
              "staggered-power-up on\n"
              "\n"
              "# The ports: port PORTS SETTING VALUE\n"
              "port 0-3,40 enable on\n"
              "port 4-39,41-47 enable off\n"
              "port 0-19,24-47 detect-mode 0\n"
              "port 20-23 detect-mode 1\n"
              "port 0-1,6-47 priority 0\n"
              "port 2-5 priority 3\n"
              "port 0-29,31-47 limit-mode 0\n"
              "port 30 limit-mode 2\n"
              "port 0-7,12-47 power-up-mode 0\n"
              "port 8-11 power-up-mode 4\n"
              "port 0-7,10-47 power-limit 0\n"
              "port 8-9 power-limit 60000\n"
              "port 0,2,4-47 disconnect dc\n"
              "port 1,3 disconnect dc-delayed\n");

    const ToolRun second = sim({"--sim", "--scenario", "none", "apply", a, ";", "save", b});
    ASSERT_EQ(second.rc, kExitOk) << second.err;
    // The 19 requests are five for the controller and fourteen for the ports. The five are budget
    // with guard band, management mode, legacy detection, pre-allocation and staggered power-up;
    // the fourteen come from seven port settings with two groups of ports each.
    EXPECT_EQ(second.out, "apply: 19 requests from " + a +
                              "; every setting reads back as the file has it\n"
                              "save: the settings of ports 0-47 are in " +
                              b + "\n");
    // The text of a was checked in full above, so equality here also proves that b was written and
    // has the right content.
    EXPECT_EQ(read_file(b), read_file(a));
    // The controller holds the settings in its own units and codes.
    const poe::sim::State &st = poe::sim::controller().state();
    // Budget and guard band are held in steps of 100 mW: 370000 becomes 3700 and 8000 becomes 80.
    EXPECT_EQ(st.system.budget, 3700);
    EXPECT_EQ(st.system.guard_band, 80);
    EXPECT_EQ(st.system.pm_mode, 2);
    // The controller's flag has the opposite sense of the file's setting, so "pre-allocation off"
    // is stored as 1.
    EXPECT_EQ(st.system.prealloc_disable, 1);
    EXPECT_EQ(st.system.staggered, 1);
    EXPECT_EQ(st.port_cfg[8].power_up_mode, 4);
    EXPECT_EQ(st.port_cfg[8].power_limit, 150); // steps of 400 mW
    EXPECT_EQ(st.port_cfg[3].disconnect_type, poe::sim::kDisconnectDcDelayed);
    // Ports 40 and 41 lie on either side of a group's edge and in the second mask word, so a mask
    // shifted by one port would show here.
    EXPECT_EQ(st.port_cfg[40].enable, 1);
    EXPECT_EQ(st.port_cfg[41].enable, 0);
    EXPECT_EQ(st.port_cfg[30].limit_mode, 2);
    EXPECT_EQ(st.port_cfg[21].detect_mode, 1);
    EXPECT_EQ(st.port_cfg[5].priority, 3);
}

TEST(SaveApply, ApplyReportsWhatFailedAndEveryDifference)
{
    TempDir dir;
    // The file itself passes the checks: management mode 7 is turned down only by the simulated
    // controller, and 30000 mW is a whole 150 steps of 200 mW. That is why the exit code is
    // kExitFailed and not kExitUsage.
    const std::string path = dir.file("edited.conf", "management-mode 7\n"
                                                     "port 0-3 power-limit 30000\n"
                                                     "port 5 priority 2\n");
    const ToolRun r = sim({"--sim", "--scenario", "none", "apply", path});
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, "apply: 3 requests from " + path + ", 1 failed; 1 read back otherwise\n");
    EXPECT_EQ(r.err, "poectl: apply: " + path +
                         ":1: mgmt-mode 7: POE_MAPPER_ERR_FAILED (1024)\n"
                         "poectl: apply: " +
                         path + ":1: management-mode: the file has 7, the controller holds 1\n");
    // The requests after the refused one were sent.
    EXPECT_EQ(poe::sim::controller().state().port_cfg[5].priority, 2);
}

// A limit whose mode the file leaves to the controller is checked against
// the controller's mode before anything is sent, in the command line's words.
TEST(SaveApply, ALimitOffTheControllersStepSendsNothing)
{
    TempDir dir;
    const std::string path = dir.file("edited.conf", "port 5 priority 2\n"
                                                     "port 0-3 power-limit 30100\n");
    // The empty string stands for a run without the option. The messages must be the same both
    // ways, so a dry run shows the very fault that would stop the real one.
    for (const char *mode : {"--dry-run", ""}) {
        std::vector<std::string> args = {"--sim", "--scenario", "none", "apply", path};
        if (*mode != '\0') {
            args.emplace_back(mode);
        }
        const ToolRun r = sim(args);
        EXPECT_EQ(r.rc, kExitUsage) << mode;
        EXPECT_EQ(r.out, "") << mode;
        // 30100 / 200 is 150.5, so the neighbours offered are 30000 and 30200 mW. The note in
        // brackets names the controller as the source of the mode, where a mode from the file
        // would be given with its line.
        EXPECT_EQ(r.err, "poectl: apply: " + path +
                             ":2: power-limit 30100: 30100 mW would be sent as 30000 mW to ports "
                             "0-3, in power-up mode 0 (802.3af/at) with steps of 200 mW: write "
                             "30000 or 30200 mW (the controller's power-up mode)\n"
                             "poectl: apply: nothing was sent\n")
            << mode;
        EXPECT_EQ(poe::sim::controller().state().port_cfg[5].priority, 0) << mode;
    }
}

// ---------------------------------------------------------------------------
// save against a fake driver: the guard band from the log, and a save that
// cannot read everything.

constexpr const char *kPowerLine = "[PoE DBG]poePower->power = %d, guardband = %d\r\n";

// A driver that answers every getter, logs the disconnect types as the
// driver prints them, and logs the guard band with the power reading from
// level 3 on (or never, or without a readable log).
struct FakeDriver {
    // The driver's current log level. A run changes it through the set-level request, so
    // afterwards it tells whether save put the old level back.
    uint32_t level = 2;
    bool logs_guard_band = true;
    // When not empty, it is handed over with the power reading in place of the log line, as if the
    // log could not be read.
    std::string log_problem;
    // Result code of the power reading; any value but 0 makes that one getter fail while the
    // others go on answering.
    int32_t power_result = 0;

    // The returned function works on this object and not on a copy, so the FakeDriver must outlive
    // the run, and the changed level can be read from it afterwards.
    FakeBackend::Responder responder()
    {
        return [this](uint32_t nr, Response &r) {
            if (nr == POE_NR_SET_KERNEL_LEVEL) {
                level = r.block.args[0];
            } else if (nr == POE_NR_POWER_GET) {
                // The budget and the log line are sent even when power_result is an error, so a
                // failing reading does not also take the guard band away.
                r.block.result = power_result;
                r.block.args[0] = 380000;
                r.log_problem = log_problem;
                if (logs_guard_band && level >= 3 && log_problem.empty()) {
                    r.log.push_back(
                        tagged("[PoE DBG]poePower->power = 380000, guardband = 7000\r\n"));
                }
            } else if (nr == POE_NR_PORT_DISCONNECT_TYPE_GET) {
                // Odd ports get 1 and even ports 0, so no two neighbours share a type and the
                // saved port list cannot be shortened to ranges.
                for (int p = 0; p < 48; ++p) {
                    r.log.push_back(printed("disconnectionType[" + std::to_string(p) +
                                            "]:disconnectionType = " + std::to_string(p % 2) +
                                            "\r\n"));
                }
            } else if (nr == POE_NR_LIMIT_MODE_GET) {
                r.block.args[0] = 1;
            }
        };
    }
};

struct GuardBandCase {
    const char *name;
    uint32_t level;
    bool logged;
    const char *log_problem;
    std::vector<std::pair<uint32_t, uint32_t>> first; // (nr, W4) of the first requests
    // Equal to level in all the cases listed, including those where no guard band was found: a
    // failed search must not leave the driver more talkative.
    uint32_t level_after;
    const char *error; // empty: saved with guard-band 7000
};

void PrintTo(const GuardBandCase &c, std::ostream *os)
{
    *os << c.name;
}

class GuardBand : public ::testing::TestWithParam<GuardBandCase> {};

TEST_P(GuardBand, IsReadFromThePowerReadingsLogLine)
{
    const GuardBandCase &c = GetParam();
    FakeDriver driver;
    driver.level = c.level;
    driver.logs_guard_band = c.logged;
    driver.log_problem = c.log_problem;
    TempDir dir;
    const std::string path = dir.file("s.conf");
    const ToolRun r = run_fake({"save", path}, driver.responder());
    // Strictly greater, because one request after the listed ones is read below.
    ASSERT_GT(r.sent.size(), c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i) {
        EXPECT_EQ(r.sent[i].nr, c.first[i].first) << "request " << i;
        // Sent keeps the block as it was sent, before the answer: a power reading has 0 here
        // although the fake answers 380000 in the same word.
        EXPECT_EQ(r.sent[i].block.args[0], c.first[i].second) << "request " << i;
    }
    // The first request after the listed ones already belongs to another setting, so the search
    // for the guard band ended there. This holds for the failing cases too: save goes on reading
    // the rest and refuses to write only at the end.
    EXPECT_EQ(r.sent[c.first.size()].nr, POE_NR_LIMIT_MODE_GET);
    EXPECT_EQ(driver.level, c.level_after);
    if (std::string(c.error).empty()) {
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        // The leading line break ties the match to the start of a line, and the two settings must
        // follow each other directly.
        EXPECT_NE(read_file(path).find("\npower-budget 380000\nguard-band 7000\n"),
                  std::string::npos);
    } else {
        EXPECT_EQ(r.rc, kExitFailed);
        EXPECT_EQ(r.err, std::string("poectl: save: ") + c.error + "\npoectl: save: " + path +
                             " is not written: not every setting could be read\n");
        // dir.file with a name alone creates nothing, so an empty directory proves that neither
        // the file nor a temporary one was left.
        EXPECT_TRUE(dir.files().empty());
    }
}

// At level 2 the first power reading (10) brings no log line, so the level is raised to 3 (36),
// the reading repeated and the level set to 2 again. At level 4 the line comes with the first
// reading and the level is not touched. A log that cannot be read ends the search after one
// reading, since a higher level would not help.
INSTANTIATE_TEST_SUITE_P(
    LogLevels, GuardBand,
    ::testing::Values(
        GuardBandCase{
            "LevelTwoIsRaisedAndPutBack", 2, true, "", {{10, 0}, {36, 3}, {10, 0}, {36, 2}}, 2, ""},
        GuardBandCase{"LevelFourIsLeftAlone", 4, true, "", {{10, 0}}, 4, ""},
        GuardBandCase{"NotLogged",
                      2,
                      false,
                      "",
                      {{10, 0}, {36, 3}, {10, 0}, {36, 2}},
                      2,
                      "reading the guard band: the driver logged no guard band with the power "
                      "reading"},
        GuardBandCase{"LogNotReadable",
                      2,
                      true,
                      "cannot read the kernel log /dev/kmsg: Permission denied",
                      {{10, 0}},
                      2,
                      "reading the guard band: cannot read the kernel log /dev/kmsg: Permission "
                      "denied"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Save, ReplacesTheFileInOneStepKeepingItsMode)
{
    FakeDriver driver;
    TempDir dir;
    const std::string path = dir.file("s.conf", "old\n");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
    // that dropped the old mode would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const ToolRun r = run_fake({"save", path}, driver.responder());
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "save: the settings of ports 0-47 are in " + path + "\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"s.conf"}); // no temporary file left
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string text = read_file(path);
    // The even ports, which the fake logs with type 0, must come out as dc, written one by one
    // because none of them are adjacent.
    EXPECT_NE(text.find("\nport 0,2,4,6,8,10,12,14,16,18,20,22,24,26,28,30,32,34,36,38,40,42,44,"
                        "46 disconnect dc\n"),
              std::string::npos)
        << text;
}

TEST(Save, LeavesTheOldFileWhenAReadingFails)
{
    FakeDriver driver;
    // Lets only the power reading fail, and one failed reading is enough to give up the whole
    // file.
    driver.power_result = 1032;
    // At level 4 the guard band is logged with the first reading, so the power budget is the only
    // setting missing and the only one named in the error.
    driver.level = 4;
    TempDir dir;
    const std::string path = dir.file("s.conf", "old\n");
    const ToolRun r = run_fake({"save", path}, driver.responder());
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.err, "poectl: save: reading the power budget: POE_MAPPER_ERR_MCU_RESPONSE (1032)\n"
                     "poectl: save: " +
                         path + " is not written: not every setting could be read\n");
    // The old text must survive whole, and the directory listing below shows that no half-written
    // file stays beside it.
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"s.conf"});
}

} // namespace
} // namespace poectl::test
