// poectl monitor against the simulated controller: scripted scenarios give
// exactly their events on the simulator's clock, --restore puts back what a
// reset took, a poll sends exactly the frames it should, and the textfile.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fake_backend.h"
#include "temp_dir.h"
#include "all_delivering.h"
#include "monitor.h"
#include "poectl.h"
#include "scenario.h"
#include "session.h"
#include "sim/power.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace poectl {
namespace {

using test::TempDir;
using test::ToolRun;
// Short name for the helper that runs poectl with a list of arguments and hands back its exit
// status, stdout and stderr as rc, out and err.
const auto tool = &test::run_tool;

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// needs the file to exist has to check that by other means.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One scripted run: the scenario text goes to a file for the simulator, the options bound the
// monitor, and want is its whole standard output.
struct ScenarioRow {
    std::string name;
    std::string scenario;
    // These must hold --count or --for, since the monitor refuses to run without a bound on the
    // simulator's clock.
    std::vector<std::string> options; // after "monitor --json"
    // Compared byte for byte, so the order of the JSON fields, the seq numbers and the last
    // newline all count.
    std::string want;
};
// Gives each test its row's name instead of an index. GoogleTest accepts only letters, digits and
// underscores here, and two rows of a suite must not share a name.
std::string row_name(const testing::TestParamInfo<ScenarioRow> &i)
{
    return i.param.name;
}

// Events carry the time of the poll that saw them, not of the script line. With the default
// interval, link-up at 5500ms shows at +6.000; with --interval 30, an unplug at 50s shows at
// +60.000. In the denial row, 40 W less the 5 W guard band leaves 35 W: port 0 holds 30 W, which
// is 75 percent of the budget and so the warning. Port 1's higher priority then sheds it, and two
// class 3 ports hold 30.8 W, leaving 4.2 W. MonitorRestore reuses row 0, so a change there changes
// that test too.
const ScenarioRow kScenarios[] = {
    {"PlugOverloadUnplugReset",
     "run port enable 0-7\n"
     "run port priority 0-3 2\n"
     "run power set 100000 0\n"
     "at 2s plug 1 class=4 draw=25500\n"
     "at 4s plug 2 class=2 draw=6000\n"
     "at 6s overload 1 draw=40000\n"
     "at 8s unplug 2\n"
     "at 10s reset\n",
     {"--for", "12"},
     "{\"time\":\"+2.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":1,\"class\":4,"
     "\"power_mw\":25500,\"seq\":1}\n"
     "{\"time\":\"+4.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":2,\"class\":2,"
     "\"power_mw\":6000,\"seq\":2}\n"
     "{\"time\":\"+6.000\",\"event\":\"fault\",\"severity\":\"err\",\"port\":1,\"fault\":"
     "\"overload\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: overload, draw above the 30.0 "
     "W limit (class 4); draw not reported by the "
     "controller\",\"fault\":\"overload\",\"limit_mw\":30000},\"seq\":3}\n"
     "{\"time\":\"+8.000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":2,\"status\":"
     "\"searching\",\"reason\":{\"cause\":\"searching\",\"text\":\"searching, no device "
     "seen\"},\"seq\":4}\n"
     "{\"time\":\"+10.000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-"
     "reply\",\"seq\":5}\n"
     // The reset ends the overload cut.
     "{\"time\":\"+10.000\",\"event\":\"cleared\",\"severity\":\"notice\",\"port\":1,"
     "\"ended\":\"fault: overload\",\"seq\":6}\n"
     // The reset leaves the controller without a budget.
     "{\"time\":\"+10.000\",\"event\":\"budget\",\"severity\":\"warning\",\"power_budget_mw\":0,"
     "\"guard_band_mw\":0,\"before\":\"100.0 W budget, 0.0 W guard band\",\"seq\":7}\n"},
    {"MinutesOfScriptOnTheSimulatorsClock",
     "port 0-1 device class=2 draw=5000\n"
     "run port enable 0-3\n"
     "at 4min reset\n",
     {"--for", "300"},
     "{\"time\":\"+240.000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-"
     "reply\",\"seq\":1}\n"
     "{\"time\":\"+240.000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the controller's "
     "reset\"},\"seq\":2}\n"
     "{\"time\":\"+240.000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":1,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the controller's "
     "reset\"},\"seq\":3}\n"
     "{\"time\":\"+240.000\",\"event\":\"budget\",\"severity\":\"warning\",\"power_budget_mw\":0,"
     "\"guard_band_mw\":0,\"before\":\"380.0 W budget, 7.0 W guard band\",\"seq\":4}\n"},
    {"AnIntervalOfItsOwn",
     "port 0 device class=2 draw=5000\n"
     "run port enable 0-3\n"
     "at 50s unplug 0\n",
     {"--interval", "30", "--count", "3"},
     "{\"time\":\"+60.000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"searching\",\"reason\":{\"cause\":\"searching\",\"text\":\"searching, no device "
     "seen\"},\"seq\":1}\n"},
    {"DeniedAndShedByPriority",
     "port 0 device class=4 draw=20000\n"
     "run port enable 0-3\n"
     "run power set 40000 5000\n"
     "run port priority 1 3\n"
     "at 2s plug 2 class=3 draw=10000\n"
     "at 4s plug 1 class=3 draw=10000\n",
     {"--for", "6", "--warn-percent", "75"},
     "{\"time\":\"+0.000\",\"event\":\"power-high\",\"severity\":\"warning\",\"allocated_mw\":"
     "30000,\"power_budget_mw\":40000,"
     "\"guard_band_mw\":5000,"
     "\"warn_percent\":75,\"seq\":1}\n"
     // A denial carries the budget as the controller had it.
     "{\"time\":\"+2.000\",\"event\":\"denied\",\"severity\":\"warning\",\"port\":2,"
     "\"power_budget_mw\":40000,\"guard_band_mw\":5000,\"allocated_mw\":30000,\"available_mw\":5000"
     ",\"reason\":{\"cause\":\"denied\",\"text\":\"denied: asks its class's allocation (class not "
     "reported while denied), 5.0 W available; reason not reported by the "
     "controller\",\"asked_mw\":null,\"available_mw\":5000},\"seq\":2}\n"
     "{\"time\":\"+4.000\",\"event\":\"denied\",\"severity\":\"warning\",\"port\":0,"
     "\"power_budget_mw\":40000,\"guard_band_mw\":5000,\"allocated_mw\":30800,\"available_mw\":4200"
     ",\"reason\":{\"cause\":\"denied\",\"text\":\"denied: asks 30.0 W (class 4), 4.2 W "
     "available\",\"asked_mw\":30000,\"available_mw\":4200},\"seq\":3}\n"
     "{\"time\":\"+4.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":1,\"class\":3,"
     "\"power_mw\":10000,\"seq\":4}\n"
     "{\"time\":\"+4.000\",\"event\":\"cleared\",\"severity\":\"notice\",\"port\":2,"
     "\"ended\":\"denied\",\"seq\":5}\n"
     "{\"time\":\"+4.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":2,\"class\":3,"
     "\"power_mw\":10000,\"seq\":6}\n"},
    {"LinkLostAndBack",
     "port 0 device class=2 draw=5000\n"
     "run port enable 0-3\n"
     "at 3s link-down\n"
     "at 5500ms link-up\n"
     "at 7s plug 1 class=4 draw=20000\n",
     {"--for", "9"},
     "{\"time\":\"+3.000\",\"event\":\"link-lost\",\"severity\":\"err\",\"seq\":1}\n"
     "{\"time\":\"+6.000\",\"event\":\"link-back\",\"severity\":\"notice\",\"seq\":2}\n"
     "{\"time\":\"+7.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":1,\"class\":4,"
     "\"power_mw\":20000,\"seq\":3}\n"},
};

class MonitorScenario : public testing::TestWithParam<ScenarioRow> {};

TEST_P(MonitorScenario, PrintsExactlyTheScriptedEvents)
{
    TempDir dir;
    const std::string scn = dir.file("s.scn", GetParam().scenario);
    // The simulator options stand before the command word, the row's own options after it, where
    // they belong to monitor.
    std::vector<std::string> args = {"--sim", "--scenario", scn, "monitor", "--json"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const ToolRun r = tool(args);
    EXPECT_EQ(r.rc, 0) << r.err;
    // A run that ends well must also be silent on stderr, so a stray warning fails the test even
    // when the events are right.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Sim, MonitorScenario, testing::ValuesIn(kScenarios), row_name);

// Under systemd the text lines carry their journal priority: plug, deny,
// overload, reset and the settings restored after it, each at its level.
TEST(MonitorJournal, EachLineCarriesItsPriority)
{
    TempDir dir;
    // The numbers are chosen so that one port fits and two do not: 40 W less the 5 W guard band is
    // 35 W, and port 1's class 4 takes 30 W of it. Port 2, also class 4, is denied with 5 W left,
    // until the overload at 6s cuts port 1 and frees its 30 W.
    const std::string scn = dir.file("s.scn", "run port enable 0-7\n"
                                              "run port priority 1 critical\n"
                                              "run power set 40W 5W\n"
                                              "at 2s plug 1 class=4 draw=25500\n"
                                              "at 3s plug 2 class=4 draw=20000\n"
                                              "at 6s overload 1 draw=40000\n"
                                              "at 10s reset\n");
    // The same budget and guard band as the scenario sets at its start. The two settings go out
    // together, which is why the last line expected below counts 1 request for two lines of the
    // file.
    const std::string saved = dir.file("saved.conf", "power-budget 40W\nguard-band 5W\n");
    const ToolRun r = tool(
        {"--sim", "--scenario", scn, "monitor", "--journal", "--for", "12", "--restore", saved});
    EXPECT_EQ(r.rc, 0) << r.err;
    // The number in angle brackets is the syslog level that journald reads from the start of a
    // line: 3 is err, 4 warning, 5 notice and 6 info.
    EXPECT_EQ(r.out, "<6>+2.000 port 1 delivering: class 4, 25.5 W\n"
                     "<4>+3.000 port 2 denied power: asks its class's allocation (class not "
                     "reported while denied), 5.0 W available (the 40.0 W budget less the 5.0 W "
                     "guard band and the 30.0 W allocated); reason not reported by the "
                     "controller\n"
                     "<3>+6.000 port 1 fault: overload, draw above the 30.0 W limit (class 4); "
                     "draw not reported by the controller\n"
                     // The cut port's budget goes to the denied one.
                     "<5>+6.000 port 2 cleared: denied ended\n"
                     "<6>+6.000 port 2 delivering: class 4, 20.0 W\n"
                     "<4>+10.000 controller reset: the status reply says so\n"
                     "<5>+10.000 port 1 cleared: fault: overload ended\n"
                     "<5>+10.000 port 2 stopped delivering: disabled by the controller's reset\n"
                     "<4>+10.000 power budget now 0.0 W, guard band 0.0 W (before: 40.0 W "
                     "budget, 5.0 W guard band)\n"
                     "<5>+10.000 restored the settings of " +
                         saved + ": 1 requests, 0 failed\n");
}

// After the reset, --restore sends the saved file: a save afterwards reads
// back the same file. Without it the reset's defaults stay.
struct RestoreRow {
    // The name ends up in the test's name; restore decides whether monitor gets --restore, and
    // same is whether the two saves must then be equal.
    std::string name;
    bool restore;
    bool same;
};
// The second row keeps the first one honest: if the reset changed nothing that save writes, the
// files would match without --restore as well, and this row would fail.
const RestoreRow kRestoreRows[] = {{"WithRestore", true, true}, {"WithoutRestore", false, false}};

class MonitorRestore : public testing::TestWithParam<RestoreRow> {};

TEST_P(MonitorRestore, ASaveAfterTheResetMatchesTheSavedFile)
{
    TempDir dir;
    // Row 0 supplies the reset at 10s and the seven events expected first. The two added lines put
    // a power limit and a detect mode into the saved file, besides enables, priorities and budget.
    // The limit of 30000 mW equals the 30.0 W in row 0's overload text, so that text still holds.
    const std::string scn =
        dir.file("s.scn", kScenarios[0].scenario + "run port power-limit 0-1 30000\n"
                                                   "run port detect-mode 4-5 1\n");
    // Only paths at this point; the two save commands of the run write the files.
    const std::string before = dir.file("before.conf");
    const std::string after = dir.file("after.conf");
    // The semicolons part three commands of a single run: save, monitor, save. They have to share
    // a run, as the second save must read the controller in the state in which the monitor left
    // it.
    std::vector<std::string> args = {"--sim", "--scenario", scn,      "save",  before,
                                     ";",     "monitor",    "--json", "--for", "12"};
    // Has to come before the next semicolon is added, or the option would go to the second save
    // instead of to monitor.
    if (GetParam().restore) {
        args.insert(args.end(), {"--restore", before});
    }
    args.insert(args.end(), {";", "save", after});
    const ToolRun r = tool(args);
    // Stops here on a failed run, since two files that were never written would both read as empty
    // and compare equal.
    ASSERT_EQ(r.rc, 0) << r.err;
    // Compares the outcome of the comparison with the row, so that files that match when they
    // should not are a failure too.
    EXPECT_EQ(read_file(before) == read_file(after), GetParam().same) << read_file(after);
    // What --restore adds after row 0's seven events, hence seq 8 to 10. The restore is reported
    // at +10.000, in the poll that saw the reset; what it changed on the controller shows at the
    // next poll, at +11.000.
    const std::string restored =
        "{\"time\":\"+10.000\",\"event\":\"restored\",\"severity\":\"notice\",\"file\":\"" +
        before +
        "\",\"requests\":16,\"failed\":0,\"differences\":[],\"problems\":[],\"seq\":8}\n"
        // The device on port 1 still draws 40 W: cut again once re-enabled.
        "{\"time\":\"+11.000\",\"event\":\"fault\",\"severity\":\"err\",\"port\":1,\"fault\":"
        "\"overload\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: overload, draw above its "
        "class's allocation; class and draw not reported by the "
        "controller\",\"fault\":\"overload\",\"limit_mw\":null},\"seq\":9}\n"
        // The file's budget is back.
        "{\"time\":\"+11.000\",\"event\":\"budget\",\"severity\":\"notice\",\"power_budget_mw\":"
        "100000,"
        "\"guard_band_mw\":0,\"before\":\"0.0 W budget, 0.0 W guard band\",\"seq\":10}\n";
    // --json holds for the whole run, and a run holding monitor streams:
    // the saves' objects are JSON lines too.
    const auto saved = [](const std::string &file) {
        return "{\"command\":\"save\",\"file\":\"" + file +
               "\",\"written\":true,\"problems\":[]}\n";
    };
    // The output follows the order of the commands: the first save's line, the monitor's events,
    // the second save's line. Without --restore nothing may stand between the budget event of the
    // reset and that last line.
    EXPECT_EQ(r.out, saved(before) + kScenarios[0].want + (GetParam().restore ? restored : "") +
                         saved(after));
}
INSTANTIATE_TEST_SUITE_P(Sim, MonitorRestore, testing::ValuesIn(kRestoreRows),
                         [](const testing::TestParamInfo<RestoreRow> &i) { return i.param.name; });

// Every port of a 48-port switch delivering: after the start, a poll is one
// status query, twelve status-state frames and the power of seven delivering
// ports, the next seven at the next poll.
TEST(MonitorPoll, SendsTheStatusTheStateAndSomeDeliveringPorts)
{
    test::AllDelivering sw;
    // The frame counts below hold only if the ports deliver, so a failed set-up ends the test
    // here.
    ASSERT_TRUE(sw.enable_all());
    Session &s = sw.s;

    // Watches 48 ports and reads the power of at most 7 delivering ports in a poll. The two polls
    // that follow get the reads of the start out of the way; the round of power reads then stands
    // at port 7, where the first checked poll goes on.
    monitor::Poller poller(s, 48, 7);
    (void)poller.poll(0);
    (void)poller.poll(1000);
    // Both checked polls are given the same time, so the move from ports 7-13 to 14-20 comes from
    // the count of polls and not from the clock.
    std::vector<int> want_ports[2] = {{7, 8, 9, 10, 11, 12, 13}, {14, 15, 16, 17, 18, 19, 20}};
    for (const std::vector<int> &power_ports : want_ports) {
        // The simulator keeps adding to its record of frames; without clearing it, the lists below
        // would hold the earlier polls' frames too.
        poe::sim::controller().clear_records();
        const monitor::Snapshot snap = poller.poll(2000);
        std::vector<int> codes;
        std::vector<int> read;
        for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
            codes.push_back(e.request.data[0]);
            // The first byte of a request is its command. In a power request, 0x30, the third byte
            // is the port, which shows which ports this poll chose.
            if (e.request.data[0] == 0x30) {
                read.push_back(e.request.data[2]);
            }
        }
        // One status query (0x20), then 48 ports at four to a status-state frame (0x28) make 12,
        // then 7 power reads: 20 frames. The comparison covers order as well as number, and the
        // states come before the power reads because they tell which ports deliver.
        std::vector<int> want = {0x20};
        want.insert(want.end(), 12, 0x28);
        want.insert(want.end(), 7, 0x30);
        EXPECT_EQ(codes, want);
        EXPECT_EQ(read, power_ports);
        // A port whose power this poll has read carries the reading in milliwatts in the same
        // snapshot.
        EXPECT_EQ(snap.port[power_ports[0]].power_mw, 3000u);
        // Stays false when a poll has read the power of 7 ports out of 48.
        EXPECT_FALSE(snap.power_read);
    }
}

// A reset that neither the status reply nor the budget tells of: a start-up
// run by hand meanwhile (poe-setup without a settings file) took the
// indication with its status query and gave the budget back with its init.
// Once every port reads disabled, the poll reads every port's settings and
// finds them all back at the power-on defaults. Disabling every port leaves their other settings:
// no reset. Four ports of the switch are watched.
struct SettingsRow {
    std::string name;
    bool reset; // else the ports are disabled
    std::string want;
};
// The times here are plain milliseconds and there is no seq field, because the test formats the
// engine's events itself instead of running the tool. Both rows end with four disabled ports; they
// differ in the reset event that leads the first row and in the cause given for each stop.
const SettingsRow kSettingsRows[] = {
    {"AResetIsSeen", true,
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":"
     "\"settings\"}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the "
     "controller's reset\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":1,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the "
     "controller's reset\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":2,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the "
     "controller's reset\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":3,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the "
     "controller's reset\"}}\n"},
    {"DisablingEveryPortIsNoReset", false,
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled by the "
     "operator\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":1,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled by the "
     "operator\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":2,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled by the "
     "operator\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":3,"
     "\"status\":\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled by the "
     "operator\"}}\n"},
};

class MonitorSettingsDefaults : public testing::TestWithParam<SettingsRow> {};

TEST_P(MonitorSettingsDefaults, TellAResetFromADisable)
{
    test::AllDelivering sw;
    ASSERT_TRUE(sw.enable_all());
    // A reference into the simulator, so the changes below take effect without a frame being sent.
    // The poller can learn of them only through what it reads.
    poe::sim::State &st = poe::sim::controller().state();
    for (int p = 0; p < 4; ++p) {
        // Moves a setting other than enable away from its power-on default. This is what tells the
        // rows apart: a reset puts it back, while disabling the ports leaves it at 2.
        st.port_cfg[p].priority = 2;
    }
    // The poller and the engine live across the polls of the test: the poller takes a snapshot,
    // and the engine turns it into events by what has changed since the one before.
    monitor::Poller poller(sw.s, 4, 7);
    monitor::EventEngine engine(90);
    std::string out;
    std::vector<int> codes;
    // Runs one poll and records both sides of it. The events are added to out over the whole test,
    // while codes is emptied each time and holds the commands of the latest poll alone.
    const auto poll = [&](uint64_t ms) {
        poe::sim::controller().clear_records();
        for (const monitor::Event &e : engine.step(poller.poll(ms))) {
            // Built piece by piece: "+" + std::to_string(...) trips GCC 12's
            // -Wrestrict in a Release build.
            std::string when = "+";
            when += std::to_string(e.time_ms);
            out += monitor::event_json(e, when).line();
        }
        codes.clear();
        for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
            codes.push_back(e.request.data[0]);
        }
    };
    // Counts the two commands that read port settings, 0x25 and 0x26. With four ports watched and
    // both sent for each port, a full read is 8 frames.
    const auto settings_frames = [&] {
        return std::count(codes.begin(), codes.end(), 0x25) +
               std::count(codes.begin(), codes.end(), 0x26);
    };
    poll(0);
    EXPECT_EQ(settings_frames(), 8) << "the first poll reads the settings";
    poll(500);
    EXPECT_EQ(settings_frames(), 0) << "a steady poll reads no settings";
    if (GetParam().reset) {
        // The reset has to come first, as the next three lines overwrite what it leaves. Clearing
        // the flag hides it from the status reply, and 3800 and 70, in units of 100 mW, put back
        // 380 W and 7 W so that no budget event appears. Only the port settings are left to give
        // the reset away.
        poe::sim::power_on_reset(st);
        st.system.reset_since_query = false;
        st.system.budget = 3800;
        st.system.guard_band = 70;
    } else {
        // Clears enable alone, so each port reads as disabled but keeps its priority of 2, which
        // no reset would have left.
        for (int p = 0; p < 4; ++p) {
            st.port_cfg[p].enable = 0;
        }
    }
    // The poll that has to decide. It first finds the four ports disabled, then reads their
    // settings before the stops get a cause, either the reset or the operator.
    poll(1000);
    EXPECT_EQ(settings_frames(), 8) << "every port disabled at once: the settings are read";
    // The ports are still disabled, yet the settings are not read again: the change to disabled
    // sets off the read, not the state itself.
    poll(2000);
    EXPECT_EQ(settings_frames(), 0);
    // Since out holds the events of the four polls, this also shows that the polls at 0, 500 and
    // 2000 ms gave none.
    EXPECT_EQ(out, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Sim, MonitorSettingsDefaults, testing::ValuesIn(kSettingsRows),
                         [](const testing::TestParamInfo<SettingsRow> &i) { return i.param.name; });

TEST(MonitorPrometheus, WritesTheTextfileWithUnitsHelpAndType)
{
    TempDir dir;
    // Port 1 delivers, port 2 is in fault, port 0 is enabled with no device and port 4 is left
    // disabled, so the file gets a port of each kind.
    const std::string scn = dir.file("s.scn", "product 1\n"
                                              "port 1 device class=4 draw=25500 voltage=53000\n"
                                              "port 2 device class=3 fault=1 overload=3\n"
                                              "run port enable 0-3\n"
                                              "run port priority 1 high\n"
                                              "run port power-limit 1 30W\n"
                                              "run power set 370000 10000\n");
    const std::string prom = dir.file("poe.prom");
    const ToolRun r =
        tool({"--sim", "--scenario", scn, "monitor", "--count", "2", "--prometheus", prom});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string text = read_file(prom);
    // Each entry must appear in the file as one unbroken piece, so entries of several lines also
    // fix the order of those lines. Some values follow from others: 370 W less the 10 W guard band
    // and 30 W allocated leaves 330 W available, and 25.5 W at 53.042 V is 0.481 A. Port 2, in
    // fault, has no class and shows -1.
    const char *const kLines[] = {
        "# HELP poe_controller_up 1 when the controller answered the last status query, 0 when "
        "it did not\n# TYPE poe_controller_up gauge\npoe_controller_up 1\n",
        "# TYPE poe_controller_resets_total counter\npoe_controller_resets_total 0\n",
        "# TYPE poe_power_budget_watts gauge\npoe_power_budget_watts 370\n",
        "poe_power_guard_band_watts 10\n",
        "# TYPE poe_power_allocated_watts gauge\npoe_power_allocated_watts 30\n",
        "# TYPE poe_port_power_watts gauge\npoe_port_power_watts{port=\"0\"} 0\n"
        "poe_port_power_watts{port=\"1\"} 25.5\npoe_port_power_watts{port=\"2\"} 0\n",
        "poe_port_voltage_volts{port=\"1\"} 53.042\n",
        "poe_port_current_amperes{port=\"1\"} 0.481\n",
        "poe_port_class{port=\"1\"} 4\npoe_port_class{port=\"2\"} -1\n",
        // Every state of a port, so that no series vanishes on a change.
        "poe_port_state{port=\"1\",state=\"disabled\"} 0\n"
        "poe_port_state{port=\"1\",state=\"searching\"} 0\n"
        "poe_port_state{port=\"1\",state=\"denied\"} 0\n"
        "poe_port_state{port=\"1\",state=\"delivering\"} 1\n"
        "poe_port_state{port=\"1\",state=\"test\"} 0\n"
        "poe_port_state{port=\"1\",state=\"fault\"} 0\n"
        "poe_port_state{port=\"1\",state=\"other-fault\"} 0\n",
        "poe_port_state{port=\"2\",state=\"delivering\"} 0\n"
        "poe_port_state{port=\"2\",state=\"test\"} 0\n"
        "poe_port_state{port=\"2\",state=\"fault\"} 1\n",
        "# TYPE poe_power_available_watts gauge\npoe_power_available_watts 330\n",
        "# TYPE poe_power_consumed_watts gauge\npoe_power_consumed_watts 25.5\n",
        "# TYPE poe_port_enabled gauge\npoe_port_enabled{port=\"0\"} 1\n",
        "poe_port_enabled{port=\"3\"} 1\npoe_port_enabled{port=\"4\"} 0\n",
        "# TYPE poe_port_priority gauge\npoe_port_priority{port=\"0\"} 0\n"
        "poe_port_priority{port=\"1\"} 2\n",
        "# TYPE poe_port_power_limit_watts gauge\npoe_port_power_limit_watts{port=\"0\"} 0\n"
        "poe_port_power_limit_watts{port=\"1\"} 30\n",
        "# TYPE poe_port_events_total counter\n",
        "poe_port_events_total{port=\"2\",event=\"overload\"} 3\n",
    };
    // Checks the entries one by one, so a failure names the missing piece and prints the whole
    // file next to it.
    for (const char *line : kLines) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    // Ports count from 0, and the product chosen in the scenario must give no series for a port
    // 24, even though the simulator can model larger switches.
    EXPECT_EQ(text.find("port=\"24\""), std::string::npos);
    // The textfile is replaced by a rename: no temporary file is left beside it.
    DIR *d = opendir(dir.path().c_str());
    // readdir must not be given a null handle, so a directory that does not open ends the test
    // here.
    ASSERT_NE(d, nullptr);
    for (const dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        // Searching backwards from position 0 can match only at the start of the name. The
        // textfile itself, poe.prom, lacks the final dot and gives npos, while a name such as
        // poe.prom.tmp gives 0 and fails.
        EXPECT_NE(std::string(e->d_name).rfind("poe.prom.", 0), 0u) << e->d_name << " stays";
    }
    closedir(d);
}

// A controller that answers from its boot ROM is a reset at the first poll,
// and no port is read while it does.
TEST(MonitorBootRom, IsAResetAndNoPortIsRead)
{
    TempDir dir;
    const std::string scn = dir.file("s.scn", "system boot-rom=1\n");
    const ToolRun r = tool({"--sim", "--scenario", scn, "monitor", "--json", "--count", "3"});
    EXPECT_EQ(r.rc, 0);
    // Three polls, but one event: the condition lasts through the run and is reported when it is
    // first seen, not again at each poll.
    EXPECT_EQ(r.out, "{\"time\":\"+0.000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":"
                     "\"boot-rom\",\"seq\":1}\n");
    // The simulator's record of frames outlives the run of the tool, so the frames that the
    // monitor sent can be examined afterwards.
    int status_queries = 0;
    for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
        EXPECT_NE(e.request.data[0], 0x28) << "a status-state frame";
        status_queries += e.request.data[0] == 0x20 ? 1 : 0;
    }
    // One query for each of the three polls: the monitor goes on asking for the status while the
    // boot ROM answers, and so could notice a change.
    EXPECT_EQ(status_queries, 3);
}

// A command line that must be refused, with the exact text expected on stderr.
struct UsageRow {
    std::string name;
    std::vector<std::string> args;
    std::string err;
};
// The three bad intervals fail for different reasons: zero, a unit that is not known, and a value
// finer than a millisecond. An option without its value is the one case here whose error is
// followed by the usage text.
const UsageRow kUsageRows[] = {
    {"ZeroInterval",
     {"--sim", "monitor", "--interval", "0", "--count", "1"},
     "poectl: monitor: bad interval \"0\": it must be above 0\n"},
    {"IntervalNotADuration",
     {"--sim", "monitor", "--interval", "1sec", "--count", "1"},
     "poectl: monitor: bad interval \"1sec\": write a number with ms, s, m or h after it (250ms, "
     "1s, 2m, 1.5h); a bare number is seconds\n"},
    {"IntervalBelowAMillisecond",
     {"--sim", "monitor", "--interval", "0.5ms", "--count", "1"},
     "poectl: monitor: bad interval \"0.5ms\": the monitor counts whole milliseconds\n"},
    {"ZeroCount",
     {"--sim", "monitor", "--count", "0"},
     "poectl: monitor: bad poll count 0: give 1 or more\n"},
    {"SimWithoutBound",
     {"--sim", "monitor"},
     "poectl: monitor: monitor --sim needs --count or --for: the simulator's clock does not wait, "
     "so an "
     "unbounded run never ends\n"},
    {"MissingValue",
     {"--sim", "monitor", "--for"},
     "poectl: monitor: --for needs a value\nusage: poectl monitor [--interval DURATION] [--count "
     "N] [--for DURATION] [--json]\n         [--warn-percent P] [--restore FILE] [--prometheus "
     "FILE] [--journal]\n"},
};

class MonitorUsage : public testing::TestWithParam<UsageRow> {};

TEST_P(MonitorUsage, IsRefusedBeforeAnyPoll)
{
    const ToolRun r = tool(GetParam().args);
    EXPECT_EQ(r.rc, kExitUsage);
    // With nothing on stdout, the refusal came before the monitor printed an event.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}
INSTANTIATE_TEST_SUITE_P(Sim, MonitorUsage, testing::ValuesIn(kUsageRows),
                         [](const testing::TestParamInfo<UsageRow> &i) { return i.param.name; });

TEST(MonitorRestoreFile, AFaultyFileStopsItBeforeTheFirstPoll)
{
    TempDir dir;
    const std::string bad = dir.file("bad.conf", "# saved\nport 0 bogus 1\n");
    const ToolRun r = tool({"--sim", "monitor", "--count", "1", "--restore", bad});
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "poectl: monitor: " + bad +
                         ":2: unknown port setting \"bogus\"; poectl help settings lists them\n");
}

} // namespace
} // namespace poectl

namespace poectl {
namespace {

// Rewrites the --restore file after the first poll, as an operator
// editing it while the monitor runs.
class RewriteAfterFirstPoll : public monitor::PollHook {
  public:
    RewriteAfterFirstPoll(std::string path, std::string text)
        : path_(std::move(path)), text_(std::move(text))
    {
    }
    void polled(Session &, const monitor::Snapshot &, const monitor::Snapshot &,
                const std::vector<monitor::Event> &) override
    {
        if (!done_) {
            // The temporary stream empties the file, writes the new text and closes it at the end
            // of the statement, so the text is complete on disk before the monitor goes on.
            std::ofstream(path_) << text_;
            done_ = true;
        }
    }
    // Nothing to do between polls; the rewrite belongs to the first poll alone.
    void idle(Session &, uint64_t) override {}

  private:
    std::string path_;
    std::string text_;
    // Set by the first poll, so that later ones leave the file as it is.
    bool done_ = false;
};

// One rewrite of the settings file, with the exit status, the budget and the severity of the
// restored event that must follow from it.
struct RereadRow {
    std::string name;
    std::string rewritten; // the file after the first poll
    int rc;
    uint16_t budget; // the controller's budget after the reset, in 100 mW
    std::string severity;
};

class MonitorRestoreReread : public testing::TestWithParam<RereadRow> {};

// --restore reads its file again at the reset, as boot does; a file that
// no longer reads leaves the copy read at the start, and the restore is an
// error that the exit status carries.
TEST_P(MonitorRestoreReread, TheFileOfTheResetIsSent)
{
    TempDir dir;
    // The reset comes at 3s, well after the first poll, so the file has been read at the start and
    // rewritten by the hook before it is needed.
    const std::string scn = dir.file("s.scn", "at 3s reset\n");
    const std::string file = dir.file("saved.conf", "power-budget 40W\nguard-band 5W\n");
    RewriteAfterFirstPoll hook(file, GetParam().rewritten);
    // The monitor keeps a bare pointer to an object on this test's stack. It therefore has to be
    // set before the run and taken back after it, or a later test's monitor would call a hook that
    // no longer exists.
    monitor::set_poll_hook(&hook);
    const ToolRun r =
        tool({"--sim", "--scenario", scn, "monitor", "--json", "--for", "5", "--restore", file});
    monitor::set_poll_hook(nullptr);
    EXPECT_EQ(r.rc, GetParam().rc) << r.err;
    // Tells which text was sent: 500 is the 50 W of the edited file, 400 the 40 W of the copy read
    // at the start. Without a restore the reset would leave 0.
    EXPECT_EQ(poe::sim::controller().state().system.budget, GetParam().budget);
    // Looks for the event and its severity side by side, leaving out fields that are not this
    // test's concern, such as the path of the file.
    EXPECT_NE(r.out.find("\"event\":\"restored\",\"severity\":\"" + GetParam().severity + "\""),
              std::string::npos)
        << r.out;
}

// In the Broken row, lots is not a power value, so the file cannot be read again. The budget still
// comes back, from the first copy, but the run ends with status 1 and the event is an err instead
// of a notice.
INSTANTIATE_TEST_SUITE_P(Sim, MonitorRestoreReread,
                         testing::Values(RereadRow{"Edited", "power-budget 50W\nguard-band 5W\n", 0,
                                                   500, "notice"},
                                         RereadRow{"Broken", "power-budget lots\n", 1, 400, "err"}),
                         [](const testing::TestParamInfo<RereadRow> &i) { return i.param.name; });

} // namespace
} // namespace poectl
