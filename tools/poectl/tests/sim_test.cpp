// poectl against the user-space driver and the simulated controller: the
// golden show and --json of a fixed scenario, the scenario file, bring-up by
// hand, and every command end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_backend.h"
#include "temp_dir.h"
#include "poe/poe_ops.h"
#include "poectl.h"
#include "scenario.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace poectl {
namespace {

using test::TempDir;
using test::ToolRun;
using test::words;
// Runs one command line and hands back its exit status and what it wrote to each stream. It runs
// inside the test process, which is why tests can look at poe::sim::controller(), poe::sim::sdk()
// or debugSeverity after a call and find the state the command left.
const auto sim = &test::run_tool;

const std::string kData = POECTL_TEST_DATA;
// Built from kData, so it must stay below it: constants in one source file that need run-time
// construction are initialised in the order they are written, and the other way round this would
// read an unconstructed string.
const std::string kScenario = kData + "/golden/switch.scn";

// Returns the whole file as text. A file that cannot be opened gives an empty string and no error,
// so a missing golden file shows up as a mismatch against empty text rather than as a failure to
// read.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with a golden file; POECTL_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string &name, const std::string &got)
{
    const std::string path = kData + "/golden/" + name;
    // Only the presence of the variable is tested, so any value, even 0 or an empty one, rewrites
    // the file. In that mode nothing is compared and this check cannot fail.
    if (std::getenv("POECTL_UPDATE_GOLDEN") != nullptr) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before anything reads the file again. The tests below write their scenario and batch
        // files the same way, before the tool opens them.
        std::ofstream(path) << got;
        return;
    }
    EXPECT_EQ(got, read_file(path))
        << "golden file " << path << " (POECTL_UPDATE_GOLDEN=1 rewrites it)";
}

// Standard error is checked as well as the table: a warning on a plain show of the golden scenario
// counts as a failure here.
TEST(Golden, Show)
{
    const ToolRun r = sim({"--sim", "--scenario", kScenario, "show"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    expect_golden("show.txt", r.out);
}

TEST(Golden, ShowJson)
{
    const ToolRun r = sim({"--sim", "--scenario", kScenario, "--json", "show"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    expect_golden("show.json", r.out);
}

// A list with a gap, 0-1,3, must print just those three ports, without port 2 and without the
// controller's summary. Port 1 runs power-up mode 4 and has a 60.0 W limit, while port 3, in
// fault, has no class and so no maximum either, and is the one port given a reason below the
// table.
TEST(Golden, PortShowOfSomePorts)
{
    const ToolRun r = sim({"--sim", "--scenario", kScenario, "port", "show", "0-1,3"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out,
              "Port  Enabled  Status      Class  Power W  Max W  Priority    Limit W  Up-mode\n"
              "   0  yes      delivering      4     25.5   30.0  1 critical     30.0  0 af/at\n"
              "   1  yes      delivering      3     12.9   15.4  2 high         60.0  4 bt\n"
              "   3  yes      fault           -      0.0      -  0               0.0  0 af/at\n"
              "\n"
              "Ports  Not delivering\n"
              "3      fault: fault type 5\n");
}

// The version query tells a driver that has brought a link up from one that
// has not, which is what poe-setup decides on before it sends anything.
TEST(Driver, VersionQueryGivesTheLinkOfTheLastBringUp)
{
    // One command line and the text its output must end with. In the three cases the link is not
    // yet up, brought up by the tool itself, and brought up by hand with another product over the
    // other bus. A lone ";" word separates chained commands.
    struct Case {
        std::vector<std::string> argv;
        std::string link_line;
    };
    const Case cases[] = {
        {{"--sim", "--no-bringup", "--scenario", "none", "driver"},
         "Link    none (no bring-up yet)\n"},
        {{"--sim", "driver"}, "Link    i2c, device id 0x3c, product 9, 48 ports\n"},
        {{"--sim", "--no-bringup", "--scenario", "none", "register", ";", "bringup", "19", "uart",
          ";", "driver"},
         "Link    uart, product 19, 24 ports\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = sim(c.argv);
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        const std::string want_start = "Driver  ";
        // Only the label that opens the output is fixed; what the driver reports after it may
        // change without breaking the test.
        EXPECT_EQ(r.out.substr(0, want_start.size()), want_start) << r.out;
        // Has to be an ASSERT: with a shorter output the subtraction below would wrap round, since
        // sizes are unsigned, and substr would throw instead of reporting a plain failure.
        ASSERT_GE(r.out.size(), c.link_line.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.link_line.size()), c.link_line) << r.out;
    }
}

TEST(Demo, BareSimShowsTheBuiltInSwitch)
{
    const ToolRun r = sim({"--sim", "show", "0-3"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_NE(r.out.find("Power budget     380.0 W\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   0  yes      delivering"), std::string::npos) << r.out;
    // The file and the compiled-in text are the same.
    EXPECT_EQ(demo_scenario(), read_file(kData + "/../scenarios/demo.scn"));
}

// The scenario name "none" places no devices and runs no start-up commands, so port 0 is still
// disabled, and the reason given is the operator's setting rather than a missing device.
TEST(Scenario, NoneGivesABareSwitch)
{
    const ToolRun r = sim({"--sim", "--scenario", "none", "port", "status", "0"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "Port  Status    Fault  Class  Power mW  Current mA  Voltage mV\n"
                     "   0  disabled  -          -         0           0           0\n"
                     "\n"
                     "Ports  Not delivering\n"
                     "0      disabled by the operator\n");
}

// One malformed scenario. The name becomes part of the test's name, so it may hold only letters
// and digits and must be unique in the table. The message starts at the line number, because the
// test itself puts the path and a colon before it.
struct ScenarioError {
    const char *name;
    const char *text;
    const char *message;
};

// gtest finds this function by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct, which here are
// just pointers.
void PrintTo(const ScenarioError &c, std::ostream *os)
{
    *os << c.name;
}

class BadScenario : public ::testing::TestWithParam<ScenarioError> {};

// A scenario with an error is refused as a usage error before show prints anything, hence the
// empty standard output.
TEST_P(BadScenario, IsRefusedWithItsLine)
{
    const ScenarioError &c = GetParam();
    const TempDir dir;
    const std::string path = dir.file("bad.scn");
    std::ofstream(path) << c.text;
    const ToolRun r = sim({"--sim", "--scenario", path, "show"});
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_EQ(r.out, "");
    // Only the first line of standard error is compared, so text that follows it is free to
    // change. If there is no newline, find returns npos and substr takes the whole string.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "poectl: scenario " + path + ":" + c.message);
}

// Line numbers count comments and blank lines too: "# x" pushes the bad line to 2, and the blank
// line in PortListedTwice puts the second description on 3, with the message pointing back to 1. A
// product line changes the port range for the lines after it, so port 24 fails on product 3, whose
// last port is 23. 1.0000001 s is refused because its last digit is a tenth of a microsecond,
// finer than the microseconds events are kept in.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadScenario,
    ::testing::Values(
        ScenarioError{"UnknownLine", "# x\nplug 3\n",
                      "2: expected \"port PORTS device [KEY=VALUE...]\", \"system KEY=VALUE...\", "
                      "\"at TIME EVENT\", \"run COMMAND\" or \"product ID\""},
        ScenarioError{"PortOutOfRange", "port 48 device\n",
                      "1: port 48 is out of range: ports are 0 to 47"},
        ScenarioError{"PortOutOfRangeFor24", "product 3\nport 24 device\n",
                      "2: port 24 is out of range: ports are 0 to 23"},
        ScenarioError{"UnknownKey", "port 1 device colour=3\n",
                      "1: unknown device key \"colour\" (keys: class, draw, voltage, current, "
                      "power-status, extended-pair, auto-class, auto-class-power, alt-a, alt-b, "
                      "fault, other-fault, status, mps-absent, overload, short, power-denied, "
                      "invalid-signature, denied, bad-signature)"},
        ScenarioError{"KeyWithoutValue", "port 1 device class\n",
                      "1: device key class needs a value: class=VALUE"},
        ScenarioError{"ValueTooBig", "port 1 device class=256\n",
                      "1: class \"256\" is out of range: 0 to 255"},
        ScenarioError{
            "SystemKey", "system budget=5\n",
            "1: unknown system key \"budget\" (keys: allocated, supply, management-mode, pm-mode, "
            "max-ports, device-id, sw-version, ext-version, mcu-type, status-bits, "
            "boot-rom)"},
        ScenarioError{"BadRunLine", "run port priority 0 300\n",
                      "1: port priority: priority \"300\" is out of range: 0 to 255"},
        ScenarioError{"PortListedTwice", "port 1-3 device\n\nport 3 device class=2\n",
                      "3: port 3 is already described on line 1"},
        ScenarioError{"BadTime", "at soon reset\n",
                      "1: bad time \"soon\": write a number with ms, s, m or h after it (250ms, "
                      "1s, 2m, 1.5h); a bare number is seconds"},
        ScenarioError{"TimeWithTooManyDecimals", "at 1.0000001s reset\n",
                      "1: bad time \"1.0000001s\": write a number with ms, s, m or h after it "
                      "(250ms, 1s, 2m, 1.5h); a bare number is seconds"},
        ScenarioError{"EventWithoutPorts", "at 5s plug\n",
                      "1: usage: at TIME plug PORTS [KEY=VALUE...], at TIME unplug PORTS, at "
                      "TIME overload PORTS draw=MW, or at TIME reset, link-down or link-up"},
        ScenarioError{"OverloadWithoutDraw", "at 5s overload 2\n",
                      "1: usage: at TIME plug PORTS [KEY=VALUE...], at TIME unplug PORTS, at "
                      "TIME overload PORTS draw=MW, or at TIME reset, link-down or link-up"},
        ScenarioError{"ResetWithPorts", "at 5s reset 2\n",
                      "1: a reset names no ports: at TIME reset"},
        ScenarioError{"EventPortOutOfRange", "at 1s unplug 48\n",
                      "1: port 48 is out of range: ports are 0 to 47"},
        ScenarioError{"PlugSettingACounter", "at 1s plug 2 class=3 overload=3\n",
                      "1: a plug keeps the port's counters: set overload on a port line"}),
    [](const auto &info) { return std::string(info.param.name); });

// On Linux a directory can be opened for reading and fails only when it is read, so without a
// check of its own it could pass for an empty file. Both places that take a path, --scenario and
// batch, must name the directory in their message.
TEST(Scenario, ADirectoryIsRefusedInWords)
{
    const TempDir tmp;
    const std::string dir = tmp.path();
    const ToolRun scn = sim({"--sim", "--scenario", dir, "show"});
    EXPECT_EQ(scn.rc, kExitUsage);
    EXPECT_EQ(scn.err.substr(0, scn.err.find('\n')),
              "poectl: the scenario " + dir + " is a directory, not a file");
    const ToolRun batch = sim({"--sim", "batch", dir});
    EXPECT_EQ(batch.rc, kExitUsage);
    // Unlike the scenario's message above, this one is compared whole: a batch that cannot be read
    // prints one line and nothing after it.
    EXPECT_EQ(batch.err, "poectl: batch: " + dir + " is a directory, not a batch file\n");
}

// Parses without running anything, to check the units, the port lists and the values each kind of
// event carries. The times are deliberately out of order in the text, and the events must come
// back in the order of the lines, not sorted by time.
TEST(Scenario, EventTimesAndWhatTheyCarry)
{
    const Scenario s = parse_scenario("port 0 device class=4 draw=20000\n"
                                      "at 2min reset\n"
                                      "at 250ms plug 4-5 class=3 draw=9000 voltage=50000\n"
                                      "at 1.5min overload 0 draw=31000\n"
                                      "at 10 unplug 5\n"
                                      "at 3h link-down\n"
                                      "at 3h link-up\n",
                                      "t", std::nullopt);
    // No system line fixes the allocated power in this text, so the power model is left on; the
    // last check of the test covers the opposite case.
    EXPECT_TRUE(s.manage_power);
    using poe::sim::EventKind;
    // An ASSERT, because the lines below index the events up to 5 and would read past the end of a
    // shorter list.
    ASSERT_EQ(s.events.size(), 6u);
    EXPECT_EQ(s.events[0].kind, EventKind::kReset);
    // Two minutes: 2 * 60 * 1,000,000 microseconds.
    EXPECT_EQ(s.events[0].at_us, 120000000u);
    EXPECT_EQ(s.events[1].kind, EventKind::kPlug);
    EXPECT_EQ(s.events[1].at_us, 250000u);
    // The range 4-5 is expanded into single port numbers; one event carries both ports and one
    // device description for them.
    EXPECT_EQ(s.events[1].ports, (std::vector<int>{4, 5}));
    EXPECT_EQ(s.events[1].device.pd_class, 3);
    EXPECT_EQ(s.events[1].device.power_mw, 9000u);
    EXPECT_EQ(s.events[1].device.current_ma, 180u); // 9 W at 50 V
    EXPECT_EQ(s.events[2].kind, EventKind::kOverload);
    // Fractions are kept exactly: 1.5 minutes is 90 seconds, not rounded to a whole minute.
    EXPECT_EQ(s.events[2].at_us, 90000000u);
    EXPECT_EQ(s.events[2].draw_mw, 31000u);
    EXPECT_EQ(s.events[3].kind, EventKind::kUnplug);
    // A bare 10 is read as seconds.
    EXPECT_EQ(s.events[3].at_us, 10000000u);
    EXPECT_EQ(s.events[4].kind, EventKind::kLinkDown);
    // Three hours in microseconds is more than 32 bits can hold (4,294,967,295), so the time field
    // has to be 64 bits wide. The next event has the same time, and the link-down must stay ahead
    // of the link-up.
    EXPECT_EQ(s.events[4].at_us, 10800000000u);
    EXPECT_EQ(s.events[5].kind, EventKind::kLinkUp);
    // A scenario that fixes the allocated power plays without the model.
    EXPECT_FALSE(parse_scenario("system allocated=1000\n", "t", std::nullopt).manage_power);
}

// --no-bringup places the scenario's devices but leaves its start-up
// commands (the demo enables ports 0-15 and gives ports 0-1 priority 1).
struct StartUpCase {
    // The expected values come from two different ports: enable is port 0's setting and priority
    // is port 1's.
    const char *name;
    const char *line;
    uint8_t enable;
    uint8_t priority;
};

class StartUp : public ::testing::TestWithParam<StartUpCase> {};

// The devices must be there in both cases, because they are placed when the simulator is set up;
// only the settings made by the start-up commands may differ. The checks read the controller's
// state after the run has ended.
TEST_P(StartUp, RunsOnlyAfterBringUp)
{
    const StartUpCase &c = GetParam();
    const ToolRun r = sim(words(c.line));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    const poe::sim::State &st = poe::sim::controller().state();
    EXPECT_TRUE(st.port_dev[0].attached);
    EXPECT_EQ(st.port_dev[0].pd_class, 4);
    EXPECT_EQ(st.port_cfg[0].enable, c.enable);
    EXPECT_EQ(st.port_cfg[1].priority, c.priority);
}

// ByHand goes through register, bringup and init itself, so its two zeros come from the start-up
// commands being left out and not from an uninitialised controller. If --no-bringup began to run
// those commands, this row would see 1 and 1.
INSTANTIATE_TEST_SUITE_P(
    Demo, StartUp,
    ::testing::Values(StartUpCase{"BroughtUp", "--sim status", 1, 1},
                      StartUpCase{"ByHand",
                                  "--sim --no-bringup register ; bringup 9 i2c 0x3c ; init", 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NoBringUp, StatusIsNotABackendFailure)
{
    // Nothing registered yet: no operation runs, which is exit 1, not 3.
    const ToolRun r = sim(words("--sim --no-bringup status"));
    EXPECT_EQ(r.rc, kExitFailed);
    // No start-up command may have been tried either: a failure there is reported with the word
    // scenario, as FailingStartUpCommandStopsTheRun shows.
    EXPECT_EQ(r.err.find("scenario"), std::string::npos) << r.err;
}

TEST(Batch, AFailingLineIsNamed)
{
    const TempDir dir;
    const std::string path = dir.file("poectl_sim_batch.txt");
    // A power-management mode the controller refuses.
    std::ofstream(path) << "port enable 0-3\n# the mode\nmgmt-mode 3\nstatus\n";
    const ToolRun r = sim({"--sim", "--scenario", "none", "batch", path});
    EXPECT_EQ(r.rc, kExitFailed);
    const std::string last =
        "poectl: batch: " + path + ":3: the command failed; the batch stops here\n";
    // Guards the subtraction below, which would wrap round if standard error were shorter than the
    // expected ending. Only the ending is compared, because the refused command writes its own
    // lines first.
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    // status opens its output with "Controller", so finding that word would mean the batch had
    // gone on past the failure.
    EXPECT_EQ(r.out.find("Controller"), std::string::npos) << "line 4 ran";
}

// With --json the commands of a batch form one array, which must still be closed when a line
// fails. The failing command keeps its entry, with its problems and an error object holding the
// exit status, and the line after it gets none.
TEST(Batch, JsonIsOneArrayUpToTheFailingLine)
{
    const TempDir dir;
    const std::string path = dir.file("poectl_sim_batch_json.txt");
    std::ofstream(path) << "port priority 2 3\nmgmt-mode 3\nstatus\n";
    const ToolRun r = sim({"--sim", "--scenario", "none", "--json", "batch", path});
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, R"j([
  {
    "command": "port priority",
    "ioctl": 18,
    "result": 0,
    "result_name": "POE_MAPPER_OK",
    "port_list": "2",
    "priority": 3,
    "priority_name": "low"
  },
  {
    "command": "management-mode",
    "ioctl": 4,
    "result": 1024,
    "result_name": "POE_MAPPER_ERR_FAILED",
    "management_mode": 3,
    "problems": [
      "POE_MAPPER_ERR_FAILED (1024)",
      "the controller runs power-management mode 1 or 2, not 3"
    ],
    "error": {
      "exit_status": 1,
      "message": "POE_MAPPER_ERR_FAILED (1024)"
    }
  }
]
)j");
}

// Every port has the same device, so only priority and port number can decide who gets power. The
// scenario asks for 48 * 30 W = 1440 W, nearly four times what there is to share.
TEST(PowerModel, FortyEightDevicesShareTheBudgetByPriority)
{
    const TempDir dir;
    const std::string path = dir.file("poectl_48.scn");
    // 380 W less a 7 W guard band holds twelve class 4 allocations of 30 W.
    std::ofstream(path) << "port 0-47 device class=4 draw=25500\n"
                           "run port priority 40-47 1\n"
                           "run port enable all\n";
    // status changes no port: the state examined below was reached while the scenario's start-up
    // commands ran.
    const ToolRun r = sim({"--sim", "--scenario", path, "status"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    const poe::sim::State &st = poe::sim::controller().state();
    std::vector<int> granted;
    for (int p = 0; p < 48; ++p) {
        if (st.power.port[p].verdict == poe::sim::PowerVerdict::kGranted) {
            granted.push_back(p);
        }
    }
    // 380 - 7 leaves 373 W, and 373 / 30 gives twelve whole allocations. Ports 40 to 47 have
    // priority 1 and take eight; the other four go to the lowest-numbered ports, 0 to 3, whose
    // priority was never set. An unset priority therefore ranks below priority 1.
    EXPECT_EQ(granted, (std::vector<int>{0, 1, 2, 3, 40, 41, 42, 43, 44, 45, 46, 47}));
    // The simulator counts in steps of 100 mW: 3600 is 360 W, twelve times 30 W.
    EXPECT_EQ(st.system.allocated, 3600);
    // Port 4 is the first in line that gets nothing: a thirteenth allocation would bring the total
    // to 390 W, over the 373 W. The refusal must show both in the model's verdict and in the
    // port's own power_denied count.
    EXPECT_EQ(st.power.port[4].verdict, poe::sim::PowerVerdict::kDenied);
    EXPECT_EQ(st.port_dev[4].power_denied, 1);
}

// The simulator back end's clock: a wait plays the scenario's events at once.
struct ClockCheckpoint {
    uint64_t at_ms;
    poe::sim::PowerVerdict port0;
    poe::sim::PowerVerdict port1;
    uint32_t allocated_mw; // as the driver reads it
};

// Works on the back end directly, without the command line, so that the test decides when time
// passes. No real time is spent waiting.
TEST(SimClock, AWaitPlaysTheScenariosEvents)
{
    const Scenario s = parse_scenario("port 0 device class=4 draw=20000\n"
                                      "at 30s plug 1 class=2 draw=5000\n"
                                      "at 1min overload 0 draw=40000\n"
                                      "at 2min unplug 1\n",
                                      "t", std::nullopt);
    SimOptions so;
    // The scenario is captured by reference, so it has to outlive the back end; it does because it
    // is declared first.
    so.attach = [&](poe::sim::Controller &c) { place_scenario(s, c); };
    SimBackend b(so);
    poe_ioctl_req_t enable{};
    // Bits 0 and 1 are ports 0 and 1. Port 1 is enabled while it is still empty, so that the plug
    // at 30 s is enough to power it without another command.
    enable.args[0] = 0x3;
    enable.args[2] = 0x3;
    ASSERT_EQ(b.issue(POE_NR_PORT_ENABLE_SET, enable, false).block.result, 0);
    using V = poe::sim::PowerVerdict;
    // Class 4 takes 30000 mW and class 2 takes 7000 mW. At 30 s the plug makes the sum 37000; at 1
    // min the overload cuts port 0 and leaves 7000; at 2 min the unplug leaves 0. The last row, at
    // 10 min, has no event of its own: a port that was cut must stay cut and not come back by
    // itself.
    const ClockCheckpoint script[] = {
        {0, V::kGranted, V::kOff, 30000},    {30000, V::kGranted, V::kGranted, 37000},
        {60000, V::kCut, V::kGranted, 7000}, {120000, V::kCut, V::kOff, 0},
        {600000, V::kCut, V::kOff, 0},
    };
    for (const ClockCheckpoint &c : script) {
        // wait_ms takes a duration, not a moment: from 0 the steps are 0, 30000, 30000, 60000 and
        // 480000 ms. Each event is due exactly at its checkpoint, so a wait must also play the
        // events that fall on its end.
        b.wait_ms(c.at_ms - b.now_ms());
        EXPECT_EQ(b.now_ms(), c.at_ms);
        const poe_ioctl_req_t power = b.issue(POE_NR_POWER_GET, poe_ioctl_req_t{}, false).block;
        // The allocation is read back through the driver, in mW, while the verdicts below come
        // straight from the simulator; the two views have to agree at each step.
        EXPECT_EQ(POE_IOCTL_WORD(power, 8), c.allocated_mw) << "at " << c.at_ms << " ms";
        const auto &verdicts = poe::sim::controller().state().power.port;
        EXPECT_EQ(verdicts[0].verdict, c.port0) << "at " << c.at_ms << " ms";
        EXPECT_EQ(verdicts[1].verdict, c.port1) << "at " << c.at_ms << " ms";
    }
}

// A product on the command line that contradicts the scenario's is refused with the line that
// names the product, rather than one of them silently winning.
TEST(Scenario, ProductOfTheScenarioAndOfTheCommandLine)
{
    const TempDir dir;
    const std::string path = dir.file("poectl_product.scn");
    std::ofstream(path) << "product 19\n";
    const ToolRun other = sim({"--sim=9", "--scenario", path, "show"});
    EXPECT_EQ(other.rc, kExitUsage);
    EXPECT_EQ(other.err.substr(0, other.err.find('\n')),
              "poectl: scenario " + path +
                  ":1: the scenario is for product 19, the command line asks for 9");
    // Without a product on the command line the scenario's is played.
    const ToolRun own = sim({"--sim", "--scenario", path, "--json", "power"});
    EXPECT_EQ(own.rc, kExitOk) << own.err;
    // The budget gives away which product was played: 720 W belongs to product 19, while product 9
    // starts with 380 W.
    EXPECT_NE(own.out.find("\"power_budget_mw\": 720000"), std::string::npos) << own.out;
}

// Fills a plain State with attach_devices, with no controller or driver running, so the numbers
// checked are exactly what the parser and the placing step produce.
TEST(Scenario, DeviceKeysReachTheSimulatedPort)
{
    const Scenario s = parse_scenario("port 2-3 device class=4 draw=15400 fault=2 overload=7\n"
                                      "port 5 device draw=10000 voltage=50000 current=150\n"
                                      "system allocated=30050 supply=500000\n",
                                      "t", std::nullopt);
    poe::sim::State st{};
    attach_devices(s, st);
    // Port 1 stands just below the range 2-3 and must stay empty; port 3, checked next, is the
    // range's last port and must get the full description.
    EXPECT_FALSE(st.port_dev[1].attached);
    const poe::sim::PortDevice &d = st.port_dev[3];
    EXPECT_TRUE(d.attached);
    EXPECT_EQ(d.pd_class, 4);
    EXPECT_EQ(d.power_mw, 15400u);
    EXPECT_EQ(d.voltage_mv, 54000u); // the default
    EXPECT_EQ(d.current_ma, 285u);   // 15400 mW at 54 V
    // The text gives no status key: a fault type alone is enough to make the port report status 4.
    EXPECT_EQ(d.reported_status, 4);
    EXPECT_EQ(d.fault_type, 2);
    EXPECT_EQ(d.overload, 7);
    // A current that is written out wins over the derived one, which would be 10000 mW / 50 V =
    // 200 mA.
    EXPECT_EQ(st.port_dev[5].current_ma, 150u);
    EXPECT_EQ(st.port_dev[5].voltage_mv, 50000u);
    // The remainder is dropped: 30050 mW is 300.5 steps and is stored as 300.
    EXPECT_EQ(st.system.allocated, 300); // steps of 100 mW
    EXPECT_EQ(st.system.supply_limit, 5000);
}

// A start-up command that fails ends the run with the back-end status, not the one for a failed
// command, because the switch the user asked for could not be set up.
TEST(Scenario, FailingStartUpCommandStopsTheRun)
{
    const TempDir dir;
    const std::string path = dir.file("poectl_fail.scn");
    // The supply gives less than the budget asked for: the controller refuses it.
    std::ofstream(path) << "system supply=100000\nrun power set 380000 7000\n";
    const ToolRun r = sim({"--sim", "--scenario", path, "show"});
    EXPECT_EQ(r.rc, kExitBackend);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "poectl: simulated initialisation: POE_MAPPER_ERR_INIT (1028)\n"
                     "poectl: power set: POE_MAPPER_ERR_FAILED (1024)\n"
                     "poectl: scenario " +
                         path + ":2: the start-up command failed\n");
}

// Two halves: a command before register must fail and say what to issue first, and the same
// command must work once register, bringup and init have been typed in that order.
TEST(BringUp, ByHand)
{
    // Without bring-up the table is empty: nothing runs, and the read
    // family's ENODEV says what to do.
    const ToolRun bare = sim({"--sim", "--no-bringup", "--scenario", "none", "power"});
    EXPECT_EQ(bare.rc, kExitFailed);
    EXPECT_EQ(bare.err, "poectl: power: the driver ran no operation for read command 8: its "
                        "operations table is empty (issue `poectl register` first)\n");
    const ToolRun r = sim(words("--sim --no-bringup --scenario none register ; bringup 9 i2c "
                                "0x3c ; init ; power ; mgmt-mode"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    // After init the controller has its default figures, with nothing allocated: 380.0 - 7.0 - 0.0
    // = 373.0 W available, in management mode 1.
    EXPECT_EQ(r.out, "Power budget  380.0 W\n"
                     "Guard band    7.0 W\n"
                     "Allocated     0.0 W\n"
                     "Available     373.0 W\n"
                     "management-mode: 1\n");
}

// Product 19 differs from the default in three ways that show here: its budget is 720 W, it has no
// guard band, so all of it is available, and it is reached over UART.
TEST(BringUp, ProductOverUart)
{
    const ToolRun r = sim(words("--sim=19 power"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "Power budget  720.0 W\nGuard band    0.0 W\n"
                     "Allocated     0.0 W\nAvailable     720.0 W\n");
    // Correct output alone would not prove which bus was used; characters counted by the UART stub
    // do.
    EXPECT_GT(poe::sim::sdk().uart_putcs, 0);
    // The product has 24 ports, 0 to 23, so 24 is the first number out of range and is refused as
    // a usage error.
    const ToolRun bad = sim(words("--sim=19 port enable 24"));
    EXPECT_EQ(bad.rc, kExitUsage);
}

// A command line run on the golden switch, its exit status, and the text
// expected on one of its streams (standard output for EndToEnd, standard
// error for Told).
struct SwitchRun {
    // The name becomes part of the gtest name, so letters and digits only. The text is compared
    // with the whole stream, so an empty text means that nothing may be printed there.
    const char *name;
    const char *line;
    int rc;
    const char *text;
};
using EndToEnd = SwitchRun;
using Told = SwitchRun;

// Makes gtest name a failing case by its command line, which can be pasted after the scenario
// option to run it by hand.
void PrintTo(const SwitchRun &c, std::ostream *os)
{
    *os << c.line;
}

// Each case starts from a newly placed golden switch with its start-up commands run, so rows do
// not affect each other and may be reordered. Chained commands within one line do share the
// switch.
ToolRun on_switch(const SwitchRun &c)
{
    return sim(words(std::string("--sim --scenario ") + kScenario + " " + c.line));
}

// Every command end to end: the line and what it prints.
class EndToEndCommand : public ::testing::TestWithParam<EndToEnd> {};

// Standard error is shown on failure but not compared, so the rows that expect status 2 prove only
// that standard output stays empty. The wording of refusals is the business of the Explained
// table.
TEST_P(EndToEndCommand, RunsAgainstTheSimulator)
{
    const EndToEnd &c = GetParam();
    const ToolRun r = on_switch(c);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(r.out, c.text);
}

// The golden switch has 61.0 W allocated: with a budget of 190 W and a 7 W guard band 190 - 7 - 61
// = 122 W stays available, and with the default budget 380 - 7 - 61 gives the 312.0 W in the
// reason for port 6. The limit of 15500 mW is 77.5 steps of 200 mW, so --round sends 77 steps,
// 15400 mW. The highest limit in an af/at mode, 51000 mW, is 255 steps of 200 mW.
INSTANTIATE_TEST_SUITE_P(
    Each, EndToEndCommand,
    ::testing::Values(
        EndToEnd{"Register", "register", 0, ""}, EndToEnd{"Init", "init", 0, ""},
        EndToEnd{"MgmtMode", "mgmt-mode 2 ; mgmt-mode", 0, "management-mode: 2\n"},
        EndToEnd{"Legacy", "legacy on ; legacy ; port get detect-mode 0-1", 0,
                 "legacy-detection: on\n"
                 "Port  Detect-mode\n   0            5\n   1            5\n"},
        EndToEnd{"ExtParams", "ext staggered on ; ext staggered ; ext pre-alloc", 0,
                 "ext staggered-power-up: on\next pre-allocation: on\n"},
        EndToEnd{"PowerSet", "power set 190000 7000 ; power", 0,
                 "Power budget  190.0 W\nGuard band    7.0 W\nAllocated     61.0 W\n"
                 "Available     122.0 W\n"},
        // The read family returns the firmware and MCU lines at any log level.
        EndToEnd{"Status", "status", 0,
                 "Controller  answered (operStatus 0)\n"
                 "Firmware    2.3 (release 1, build 2)\n"
                 "MCU type    5 (Nuvoton M0518)\n"},
        EndToEnd{"StatusDetail", "log level 3 ; status", 0,
                 "Controller  answered (operStatus 0)\n"
                 "Firmware    2.3 (release 1, build 2)\n"
                 "MCU type    5 (Nuvoton M0518)\n"},
        EndToEnd{"LedSwControl", "led sw-control on", 0, ""},
        EndToEnd{"EnableAndBack", "port disable 0 ; port get enable 0-1", 0,
                 "Port  Enabled\n   0  no\n   1  yes\n"},
        EndToEnd{"PriorityByName",
                 "port priority 2 high ; port priority 3 critical ; port priority 4 low ; port get "
                 "priority 2-4",
                 0, "Port  Priority\n   2         2\n   3         1\n   4         3\n"},
        EndToEnd{"LimitMode", "port limit-mode 2 1 ; port get limit-mode 2", 0,
                 "Port  Limit-mode\n   2           1\n"},
        EndToEnd{"PowerLimitRoundsToItsStep",
                 "port power-limit 2 15500 --round ; port get power-limit 2", 0,
                 "Port  Limit mW  Range mW  Step mW\n   2     15400   0-51000      200\n"},
        EndToEnd{"PowerLimitTooBigForTheStep", "port power-limit 2 60000", 2, ""},
        EndToEnd{"Mode", "port mode 2 6 ; port get mode 2", 0, "Port  Power-up mode\n   2  6 bt\n"},
        EndToEnd{"Reset", "port reset 1,7", 0, ""},
        EndToEnd{"Power", "port power 0-2", 0,
                 "Port  Power mW  Current mA  Voltage mV\n"
                 "   0     25500         472       54009\n"
                 "   1     12900         238       54009\n"
                 "   2       100           2       44019\n"},
        EndToEnd{"StatusOfEveryKind", "port status 2-7", 0,
                 "Port  Status       Fault         Class  Power mW  Current mA  Voltage mV\n"
                 "   2  delivering   -                 0       100           2       44019\n"
                 "   3  fault        fault type 5      -         0           0           0\n"
                 "   4  other-fault  fault type 8      -         0           0           0\n"
                 "   5  test         -                 -         0           0           0\n"
                 "   6  denied       -                 -         0           0           0\n"
                 "   7  disabled     -                 -         0           0           0\n"
                 "\n"
                 "Ports  Not delivering\n"
                 "3      fault: fault type 5\n"
                 "4      fault: fault type 8\n"
                 "5      in test mode\n"
                 "6      denied: asks its class's allocation (class not reported while denied), "
                 "312.0 W available; reason not reported by the controller\n"
                 "7      disabled by the operator\n"},
        EndToEnd{"State", "port state 0,3", 0,
                 "Port  Status      Fault\n"
                 "   0  delivering  -\n"
                 "   3  fault       fault type 5\n"},
        EndToEnd{"Counters", "port counters 0", 0,
                 "Port  MPS-absent  Overload  Short  Power-denied  Invalid-signature\n"
                 "   0           0         0      0             0                  0\n"},
        EndToEnd{"L2", "port l2 0", 0,
                 "Port  Priority  Class  AutoClass  AltA mW  AltB mW  AutoClass mW  PowerStatus  "
                 "ExtPair  MaxAvail mW  DualClass\n"
                 "   0         1      4          0        0        0             0            "
                 "1        0        60000          6\n"},
        EndToEnd{"LedPortEnable", "led port-enable on", 0, ""},
        EndToEnd{"LedSystem", "led system 3", 0, ""},
        EndToEnd{"LedSystemGreenRefused", "led system 1", 2, ""},
        EndToEnd{"LedPortMode", "led port-mode 0 2", 0, ""},
        EndToEnd{"LogDump", "log dump off", 0, ""},
        EndToEnd{"Raw", "raw 20 00", 0, "reply: 20 00 00 30 00 00 00 23 05 00 12 8a\n"},
        EndToEnd{"Disconnect", "port disconnect 1 dc-delayed ; port get disconnect 0-1", 0,
                 "Port  Disconnect\n   0  dc\n   1  dc-delayed\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// What the user is told on stderr: why the controller refused a value, and
// how a taken one was rounded.
class Explained : public ::testing::TestWithParam<Told> {};

// The mirror of EndToEndCommand: here standard error must match to the last character and standard
// output is not looked at.
TEST_P(Explained, SaysWhy)
{
    const Told &c = GetParam();
    const ToolRun r = on_switch(c);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.err, c.text);
}

// Status 2 means the tool refused before sending, 1 that the controller refused, and 0 that the
// command went through, perhaps with a warning. Rounding goes down to a whole step, so 30 mW and
// 199 mW both become 0. LimitOffTheBtStep names only port 1: 30200 mW is 151 steps of 200 mW on
// port 0 but 75.5 steps of 400 mW on port 1. BudgetBelowTheAllocation compares 50000 - 7000 =
// 43000 mW with the 61000 mW allocated.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Explained,
    ::testing::Values(
        // A limit, budget or guard band the controller would refuse, cut to
        // its step or cut to nothing is refused before anything is sent.
        Told{"LimitAboveTheMode", "port power-limit 4 90000", 2,
             "poectl: port power-limit: port 4 is in power-up mode 0 (802.3af/at): its limit is "
             "0 to 51000 mW, in steps of 200 mW; nothing was sent\n"},
        Told{"LimitAboveTheModes", "port mode 1 4 ; port power-limit 0-3 60000", 2,
             "poectl: port power-limit: ports 0,2-3 are in power-up mode 0 (802.3af/at): their "
             "limit is 0 to 51000 mW, in steps of 200 mW; nothing was sent\n"},
        Told{"NoSuchPowerUpMode", "port mode 0 9", 1,
             "poectl: port power-up-mode: POE_MAPPER_ERR_FAILED (1024)\n"
             "poectl: port power-up-mode: there is no power-up mode 9: 0 to 3 are the 802.3af/at "
             "modes, "
             "4 to 6 the 802.3bt modes\n"},
        Told{"NoSuchManagementMode", "mgmt-mode 3", 1,
             "poectl: management-mode: POE_MAPPER_ERR_FAILED (1024)\n"
             "poectl: management-mode: the controller runs power-management mode 1 or 2, not 3\n"},
        Told{"GuardBandAboveTheBudget", "power set 380000 500000", 2,
             "poectl: power set: the guard band (500000 mW) is larger than the budget (380000 "
             "mW): no power would be left for the ports; nothing was sent\n"},
        Told{"LimitOffStep", "port power-limit 2 15500", 2,
             "poectl: port power-limit: 15500 mW would be sent as 15400 mW to port 2, in "
             "power-up mode 0 (802.3af/at) with steps of 200 mW: write 15400 or 15600 mW, or add "
             "--round; nothing was sent\n"},
        Told{"LimitMeantInWatts", "port power-limit 0 30", 2,
             "poectl: port power-limit: 30 mW would be sent as 0 mW to port 0, in power-up mode 0 "
             "(802.3af/at) with steps of 200 mW: write 0 or 200 mW, or add --round; nothing was "
             "sent\n"},
        Told{"LimitOffTheBtStep", "port power-limit 0-1 30200", 2,
             "poectl: port power-limit: 30200 mW would be sent as 30000 mW to port 1, in "
             "power-up mode 4 (802.3bt) with steps of 400 mW: write 30000 or 30400 mW, or add "
             "--round; nothing was sent\n"},
        Told{"LimitRoundedOnRequest", "port power-limit 2 15500 --round", 0,
             "poectl: port power-limit: warning: 15500 mW is sent as 15400 mW to port 2 (steps "
             "of 200 mW)\n"},
        Told{"LimitRoundedToNothingOnRequest", "port power-limit 2 199 --round", 0,
             "poectl: port power-limit: warning: 199 mW is sent as 0 mW to port 2 (steps of "
             "200 mW)\n"},
        Told{"LimitInWatts", "port power-limit 0-1 30W", 0, ""},
        Told{"LimitOfWholeSteps", "port power-limit 0-1 30000", 0, ""},
        Told{"BudgetOffStep", "power set 380050 7000", 2,
             "poectl: power set: the budget 380050 mW would be sent as 380000 mW (steps of 100 "
             "mW): write 380000 or 380100 mW, or add --round; nothing was sent\n"},
        Told{"BudgetMeantInWatts", "power set 380 7", 2,
             "poectl: power set: the budget 380 mW would be sent as 300 mW (steps of 100 mW): "
             "write 300 or 400 mW, or add --round; the guard band 7 mW would be sent as 0 mW "
             "(steps of 100 mW): write 0 or 100 mW, or add --round; nothing was sent\n"},
        Told{"BudgetRoundedOnRequest", "power set 380050 7000 --round", 0,
             "poectl: power set: warning: 380050 mW is sent as 380000 mW (steps of 100 mW)\n"},
        Told{"BudgetOfNothing", "power set 0 0", 2,
             "poectl: power set: a budget of 0 mW sheds every port that delivers power (3 "
             "delivering ports now); add --force to send it. Nothing was sent\n"},
        Told{"BudgetBelowTheAllocation", "power set 50000 7000", 2,
             "poectl: power set: the budget less the guard band (43000 mW) is below the 61000 mW "
             "allocated now to 3 delivering ports: the controller would shed ports, lowest "
             "priority first, until the allocations fit; add --force to send it. Nothing was "
             "sent\n"},
        Told{"BudgetBelowTheAllocationForced", "power set 50000 7000 --force", 0, ""},
        Told{"BudgetInWatts", "power set 190W 7.5W", 0, ""},
        Told{"LogLevelAboveTheTop", "log level 99", 0,
             "poectl: log level: warning: level 99 logs as level 5 does: no line needs more "
             "(levels are 0 to 5)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The traps of a power value: the refused ones send no frame that sets a
// power (0x16 port limit, 0x18 budget), and the controller keeps its values.
struct Trap {
    const char *name;
    const char *line;
    int rc;
    uint8_t frame; // the set command whose frames are counted
    int frames;    // how many of them reach the controller
};

void PrintTo(const Trap &c, std::ostream *os)
{
    *os << c.line;
}

class PowerTrap : public ::testing::TestWithParam<Trap> {};

// Looks at the frames that reached the controller, which catches a command that reports a refusal
// after it has already sent something.
TEST_P(PowerTrap, SendsOnlyWhatWasMeant)
{
    const Trap &c = GetParam();
    // Counts the requests whose first byte, the command code, is the one this case watches. It
    // reads the controller anew on each call, so the same lambda serves for both runs.
    const auto frames = [&c]() {
        int n = 0;
        for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
            n += e.request.data[0] == c.frame ? 1 : 0;
        }
        return n;
    };
    // The scenario's start-up sends its own: count them first.
    ASSERT_EQ(sim(words(std::string("--sim --scenario ") + kScenario + " status")).rc, 0);
    // The record starts afresh with each run, so the second run holds the start-up's frames once
    // more plus those of the command under test. Subtracting this count leaves the command's own;
    // it is valid only because both runs use the same scenario and status sets no power.
    const int start_up = frames();
    const ToolRun r = sim(words(std::string("--sim --scenario ") + kScenario + " " + c.line));
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(frames() - start_up, c.frames);
}

// Units decide the outcome: a bare 30 is 30 mW, less than one step, and sends nothing, while 30W
// is 30000 mW and sends one frame for its one port. A zero budget goes out only with --force.
INSTANTIATE_TEST_SUITE_P(
    Traps, PowerTrap,
    ::testing::Values(Trap{"LimitMeantInWatts", "port power-limit 0 30", 2, 0x16, 0},
                      Trap{"LimitInWatts", "port power-limit 0 30W", 0, 0x16, 1},
                      Trap{"LimitAboveTheMode", "port power-limit 4 90000", 2, 0x16, 0},
                      Trap{"BudgetMeantInWatts", "power set 380 7", 2, 0x18, 0},
                      Trap{"BudgetOfNothing", "power set 0 0", 2, 0x18, 0},
                      Trap{"BudgetOfNothingForced", "power set 0 0 --force", 0, 0x18, 1},
                      Trap{"GuardBandAboveTheBudget", "power set 380000 500000", 2, 0x18, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the value the controller holds rather than the frames. Greater than zero is enough, since
// the refused command could only have set it to 0.
TEST(PowerTrap, ZeroBudgetRefusedLeavesTheBudget)
{
    const ToolRun r = sim(words(std::string("--sim --scenario ") + kScenario + " power set 0 0"));
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_GT(poe::sim::controller().state().system.budget, 0);
}

// A port's limit in mW survives its power-up mode: the controller counts
// it in steps of 200 mW (af/at) or 400 mW (bt), so it is sent again after
// the mode, or the mode is refused when the limit cannot be kept.
struct ModeCase {
    // Both streams are compared whole: the first text is standard output, the second standard
    // error. An empty error text means that the mode change must pass without a word.
    const char *name;
    const char *line;
    int rc;
    const char *out;
    const char *err;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.line;
}

class LimitAcrossModes : public ::testing::TestWithParam<ModeCase> {};

// The closing power-limit query of a chain prints the limit in the units of the new mode, which
// shows what the controller really holds after the change.
TEST_P(LimitAcrossModes, KeepsTheLimitInMilliwatts)
{
    const ModeCase &c = GetParam();
    const ToolRun r = sim(words(std::string("--sim --scenario ") + kScenario + " " + c.line));
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// 30000 mW is 150 steps in af/at and 75 in bt; a count of 150 left as it was would mean 60000 mW
// after AfToBt. 44000 mW fits both, as 110 steps of 400 or 220 of 200. 90000 mW is over the af/at
// maximum of 51000, and 30200 mW is 75.5 bt steps, so both mode changes are refused, and in the
// first the rest of the chain does not run. Modes 0 and 3 share a step size, so SameFamily sends
// nothing again and prints no message.
INSTANTIATE_TEST_SUITE_P(
    Modes, LimitAcrossModes,
    ::testing::Values(
        ModeCase{
            "AfToBt", "port power-limit 2 30000 ; port mode 2 4 ; port get power-limit 2", 0,
            "Port  Limit mW  Range mW  Step mW\n   2     30000  0-102000      400\n",
            "poectl: port power-up-mode: the power limit of port 2 (30000 mW) was sent again for "
            "power-up mode 4 (802.3bt), whose steps are 400 mW\n"},
        ModeCase{
            "BtLimitAboveAf",
            "port mode 2 4 ; port power-limit 2 90000 ; port mode 2 1 ; port get power-limit 2", 2,
            "",
            "poectl: port power-up-mode: the power limit of port 2 (90000 mW) does not fit: port 2 "
            "is "
            "in power-up mode 1 (802.3af/at): its limit is 0 to 51000 mW, in steps of 200 "
            "mW; set a limit that fits first. Nothing was sent\n"},
        ModeCase{
            "BtKeepsAfLimit",
            "port mode 2 4 ; port power-limit 2 44000 ; port mode 2 1 ; port get power-limit 2", 0,
            "Port  Limit mW  Range mW  Step mW\n   2     44000   0-51000      200\n",
            "poectl: port power-up-mode: the power limit of port 2 (44000 mW) was sent again for "
            "power-up mode 1 (802.3af/at), whose steps are 200 mW\n"},
        ModeCase{"AfLimitOffTheBtStep", "port power-limit 2 30200 ; port mode 2 4", 2, "",
                 "poectl: port power-up-mode: the power limit of port 2 (30200 mW) does not fit: "
                 "30200 mW "
                 "would be sent as 30000 mW to port 2, in power-up mode 4 (802.3bt) with steps of "
                 "400 mW: write 30000 or 30400 mW, or add --round; set a limit that fits first. "
                 "Nothing was sent\n"},
        ModeCase{"SameFamily", "port power-limit 2 30000 ; port mode 2 3 ; port get power-limit 2",
                 0, "Port  Limit mW  Range mW  Step mW\n   2     30000   0-51000      200\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Mode 5 is a valid 802.3bt mode in general, so this refusal depends on the product, and the
// message has to offer mode 6 in its place. The demo warning comes first because no scenario was
// named for product 19.
TEST(BringUp, ProductOverUartRefusesModeFive)
{
    const ToolRun r = sim(words("--sim=19 port mode 0 5"));
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.err,
              "poectl: warning: the built-in demo is a switch of product 9; product 19 is "
              "simulated without devices\n"
              "poectl: port power-up-mode: POE_MAPPER_ERR_FAILED (1024)\n"
              "poectl: port power-up-mode: product 19 cannot run power-up mode 5; mode 6 is its "
              "802.3bt mode with the LLDP maximum\n");
}

// The demo's devices are not placed on a different product. That is a warning and not an error:
// the command still runs and returns kExitOk.
TEST(Demo, OtherProductIsWarnedOfTheDemo)
{
    const ToolRun r = sim(words("--sim --product 3 port enable 0"));
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.err, "poectl: warning: the built-in demo is a switch of product 9; product 3 is "
                     "simulated without devices\n");
    // 24 is a port count, not a product of the driver.
    const ToolRun ports = sim(words("--sim --product 24 port enable 0"));
    EXPECT_EQ(ports.rc, kExitOk);
    // Two separate warnings, in this order: first that 24 is no product the driver knows, then
    // that the demo does not apply to it. The command still succeeds, on a 24-port switch.
    EXPECT_EQ(ports.err, "poectl: warning: product 24 is not in the driver's table (3 to 19): the "
                         "driver runs it as a 24-port switch\n"
                         "poectl: warning: the built-in demo is a switch of product 9; product 24 "
                         "is simulated without devices\n");
}

// The -j stands after the last command but applies to the whole chain, so all three commands
// appear as objects of one array and no plain text comes between them.
TEST(Json, ChainedCommandsPrintOneArray)
{
    const ToolRun r =
        sim(words("--sim --scenario none port priority 2 3 ; port get priority 2 ; power -j"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, R"([
  {
    "command": "port priority",
    "ioctl": 18,
    "result": 0,
    "result_name": "POE_MAPPER_OK",
    "port_list": "2",
    "priority": 3,
    "priority_name": "low"
  },
  {
    "command": "port get priority",
    "ioctl": 19,
    "result": 0,
    "result_name": "POE_MAPPER_OK",
    "ports": [
      {
        "port": 2,
        "priority": 3,
        "priority_name": "low"
      }
    ]
  },
  {
    "command": "power",
    "read": 8,
    "result": 0,
    "result_name": "POE_MAPPER_OK",
    "power_budget_mw": 380000,
    "guard_band_mw": 7000,
    "allocated_mw": 0,
    "available_mw": 373000
  }
]
)");
    // A chain that stops still prints a whole document.
    const ToolRun bad = sim(words("--sim --json port mode 0 9 ; power"));
    EXPECT_EQ(bad.rc, kExitFailed);
    EXPECT_EQ(bad.out.substr(0, 2), "[\n");
    // The failing command's object is closed, and the array after it, so a program reading the
    // output can parse it even though the chain was cut short.
    EXPECT_EQ(bad.out.substr(bad.out.size() - 4), "}\n]\n");
    // The indentation is part of the match: four spaces place "problems" directly inside the
    // command's object. The text stops after the mode number, leaving the rest of the sentence to
    // the Explained table.
    EXPECT_NE(bad.out.find("    \"problems\": [\n"
                           "      \"POE_MAPPER_ERR_FAILED (1024)\",\n"
                           "      \"there is no power-up mode 9"),
              std::string::npos)
        << bad.out;
    // The command after the failure must leave no trace, not even an empty entry.
    EXPECT_EQ(bad.out.find("\"command\": \"power\""), std::string::npos);
}

// The counters and the raw reply must look the same when the driver also logs at level 4;
// ReadFamily checks the other end, level 0.
TEST(EndToEndCommands, CountersAndRawReplyAtLevelFour)
{
    const ToolRun r =
        sim(words("--sim --scenario " + kScenario + " log level 4 ; port counters 0 ; raw 2b 00"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_NE(r.out.find("Port  MPS-absent  Overload  Short  Power-denied  Invalid-signature\n"
                         "   0           0         0      0             0                  0\n"),
              std::string::npos)
        << r.out;
    // Only the start is compared, the two bytes of the request that the reply repeats, so the test
    // does not depend on the rest.
    EXPECT_NE(r.out.find("reply: 2b 00 "), std::string::npos) << r.out;
}

TEST(Verbose, ShowsRequestsAndNoLogWithTheReadFamily)
{
    // The port table of show reads the port status and the settings through
    // the read family; with it nothing reads the kernel log, not even for
    // -v. One port: its status query costs less than the state query of the
    // whole product.
    const ToolRun r = sim(words("--sim --scenario none -v port show 0"));
    EXPECT_EQ(r.rc, kExitOk);
    // The numbers are Linux ioctl codes, which carry the block's size: 0xc038 holds 0x38 = 56,
    // 0xc710 holds 0x710 = 1808 and 0xc810 holds 0x810 = 2064, and the low byte is the read
    // number, 0x0b = 11. A change to the layout of one of these blocks that alters its size
    // therefore alters both the code and the size printed here.
    EXPECT_EQ(r.err, "poectl: -> read 1 0xc0385901 (56-byte block)\n"
                     "poectl: <- handler 0, result word 0\n"
                     "poectl: -> read 3 0xc7105903 (1808-byte block)\n"
                     "poectl: <- handler 0, result word 0\n"
                     "poectl: -> read 11 0xc810590b (2064-byte block)\n"
                     "poectl: <- handler 0, result word 0\n");
}

// port power needs a single reading, read 2, after the same read 1 that opens the show above; a
// further request line here would mean that the command had begun to read more than it prints.
TEST(Verbose, ShowsReadFamilyRequests)
{
    const ToolRun r = sim(words("--sim --scenario none -v port power 0"));
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.err, "poectl: -> read 1 0xc0385901 (56-byte block)\n"
                     "poectl: <- handler 0, result word 0\n"
                     "poectl: -> read 2 0xc4105902 (1040-byte block)\n"
                     "poectl: <- handler 0, result word 0\n");
}

// The readings that reach the kernel log only at level 4 come back through
// the read family at level 0, and the level stays as it was.
TEST(ReadFamily, CountersRawAndPowerAtLevelZero)
{
    const TempDir dir;
    const std::string path = dir.file("poectl_counters.scn");
    // The two ports get devices but are never enabled, since the file has no run line. That is why
    // power still reports 0.0 W allocated, while the overload count of 7 is simply what the
    // scenario gave the ports.
    std::ofstream(path) << "port 2-3 device class=4 draw=15400 overload=7\n";
    // log level 0 comes first in the chain so that each of the readings after it runs with the log
    // at its quietest.
    const ToolRun r = sim(
        words("--sim --scenario " + path + " log level 0 ; port counters 2-3 ; raw 20 00 ; power"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "Port  MPS-absent  Overload  Short  Power-denied  Invalid-signature\n"
                     "   2           0         7      0             0                  0\n"
                     "   3           0         7      0             0                  0\n"
                     "reply: 20 00 00 00 00 00 00 00 00 00 00 20\n"
                     "Power budget  380.0 W\n"
                     "Guard band    7.0 W\n"
                     "Allocated     0.0 W\n"
                     "Available     373.0 W\n");
    // The driver's own level variable, readable here because the driver runs in this process. A
    // command that raised the level for a reading and did not put it back would leave it above 0.
    EXPECT_EQ(debugSeverity, 0u) << "poectl changed no level";
}

} // namespace
} // namespace poectl
