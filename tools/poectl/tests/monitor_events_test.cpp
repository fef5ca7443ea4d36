// The monitor's event engine on its own: sequences of snapshots in, the
// exact JSON lines and text lines of the events out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor.h"

namespace poectl::monitor {
namespace {

// One port of a test snapshot; the others of its four read as disabled.
struct P {
    // An index into the snapshot's ports; build gives state to ports 0 to 3 only.
    unsigned port;
    uint32_t oper;
    // The detail behind oper. In the rows below, code 5 comes out as the fault "overload" and code
    // 8 as "fault type 2".
    uint32_t code;
    // -1 stands for no class. Together with a power of 0 it makes build leave the port's power
    // unread.
    int32_t pd_class = -1;
    uint32_t power_mw = 0;
};

// One poll in short form. The rows fill it by position, so a new field belongs at the end with a
// default; one put in the middle would shift the values of every longer row.
struct Snap {
    // The poll's time, which run_json turns into the stamp: 1000 becomes "+1000".
    uint64_t ms;
    std::vector<P> ports;
    // With any value but kUp the ports and settings given here are ignored, since build stops
    // before them.
    Link link = Link::kUp;
    bool reset = false;
    int64_t allocated_mw = -1; // -1: the poll did not read the controller's power
    // Used only when allocated_mw is 0 or more; otherwise the snapshot carries no budget at all. A
    // budget of 0 that was read is the power-on default, which the engine may take as a sign of a
    // reset.
    uint32_t budget_mw = 100000;
    uint32_t guard_band_mw = 0;
    // The settings read in this poll, a letter a port from port 0: '-' at
    // every power-on default, 'e' enabled only, 'c' disabled but configured
    // beyond its enable, 'b' both. Empty: not read.
    std::string settings = {};
};

// Turns the short form into the Snapshot the engine takes. What a poll did not read is told by the
// flags power_read, state_read and settings_read, not by special values, so each flag is set only
// where the row gives the data.
Snapshot build(const Snap &in)
{
    Snapshot s;
    s.time_ms = in.ms;
    s.link = in.link;
    s.reset_indicated = in.reset;
    s.port_count = 4;
    // 0 is a real reading, a controller that has allocated nothing, so only a negative value means
    // unread. The check also keeps the cast below from turning -1 into a huge power.
    if (in.allocated_mw >= 0) {
        s.power_read = true;
        s.budget_mw = in.budget_mw;
        s.guard_band_mw = in.guard_band_mw;
        s.allocated_mw = static_cast<uint32_t>(in.allocated_mw);
    }
    // Without a link no port was read, so state_read stays unset for all of them. The engine then
    // has to keep its earlier port states: in the link-lost row port 2 does not stop delivering
    // while the link is away.
    if (in.link != Link::kUp) {
        return s;
    }
    // All four ports count as read, listed or not. A port that a row leaves out after it was
    // delivering is therefore seen as disabled, which is how DisableStopsDelivering gets its
    // event.
    for (unsigned p = 0; p < 4; ++p) {
        s.port[p].state_read = true;
    }
    // Only ports with a letter count as read. "--" covers ports 0 and 1 and leaves 2 and 3 unread,
    // so it cannot show that every port is back at its defaults. A string must not be longer than
    // the four ports.
    for (size_t p = 0; p < in.settings.size(); ++p) {
        PortSnapshot &ps = s.port[p];
        ps.settings_read = true;
        // The letter splits into two independent facts: 'b' gives enable 1 and configured true,
        // 'c' gives enable 0 and configured true, 'e' gives enable 1 and configured false, and '-'
        // gives neither.
        ps.enable = in.settings[p] == 'e' || in.settings[p] == 'b' ? 1 : 0;
        ps.configured = in.settings[p] == 'c' || in.settings[p] == 'b';
    }
    // Runs after the state loop, so a listed port replaces the disabled state it would otherwise
    // have.
    for (const P &p : in.ports) {
        PortSnapshot &ps = s.port[p.port];
        ps.oper = p.oper;
        ps.code = p.code;
        // Either value is enough to count as a reading. {1, kDelivering, 3, -1, 25400} has its
        // power read with the class unknown, while {1, kDelivering, 3} has neither and its event
        // shows null for both.
        if (p.pd_class >= 0 || p.power_mw != 0) {
            ps.power_read = true;
            ps.pd_class = p.pd_class;
            ps.power_mw = p.power_mw;
        }
    }
    return s;
}

// Feeds the polls to one engine in order and joins the JSON lines of all the events. The engine
// has to live through the whole sequence, since most rows turn on what changed from one poll to a
// later one.
std::string run_json(const std::vector<Snap> &seq, unsigned warn_percent = 90)
{
    EventEngine engine(warn_percent);
    std::string out;
    for (const Snap &s : seq) {
        for (const Event &e : engine.step(build(s))) {
            // A plain "+" and the milliseconds stand in for the UTC time, so the expected text is
            // fixed and shows which poll an event came from.
            std::string stamp = "+";
            stamp += std::to_string(e.time_ms);
            out += event_json(e, stamp).line();
        }
    }
    return out;
}

// Values for P::oper. Disabled has no constant because it is 0, what a port has when a row does
// not list it.
constexpr uint32_t kSearching = 1;
constexpr uint32_t kDenied = 2;
constexpr uint32_t kDelivering = 3;
constexpr uint32_t kFault = 5;
constexpr uint32_t kOtherFault = 6;

// A named sequence of polls and the whole output it must give.
struct Row {
    std::string name;
    std::vector<Snap> seq;
    // Every event line in order, each with its newline; an empty string demands that the sequence
    // gives no event.
    std::string want;
};
// GoogleTest builds the test's name from this, so names must be unique and hold only letters,
// digits and underscores.
std::string row_name(const testing::TestParamInfo<Row> &i)
{
    return i.param.name;
}

// Most rows start with a poll that sets the scene and gives no event. In the threshold row 89999
// mW is below 90 % of 100000 and 90000 reaches it. The poll at 2000 reads no power and must not
// end the warning, or 95000 at 3000 would give a second power-high; 40000 then gives power-normal.
// When several signs of a reset come in one poll, one event is given, and its source is the status
// reply before the budget, and the budget before the settings.
const Row kRows[] = {
    // A standing fault or denial reaches the log after a restart; a
    // delivering port does not.
    {"StartReportsTheDeniedAndFaultedPorts",
     {{0, {{1, kDelivering, 3, 4, 25500}, {2, kFault, 5}, {3, kDenied, 2}}},
      {1000, {{1, kDelivering, 3}, {2, kFault, 5}, {3, kDenied, 2}}}},
     "{\"time\":\"+0\",\"event\":\"fault\",\"severity\":\"err\",\"port\":2,\"fault\":"
     "\"overload\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: overload; limit not read, "
     "draw not reported by the controller\",\"fault\":\"overload\",\"limit_mw\":null}}\n"
     "{\"time\":\"+0\",\"event\":\"denied\",\"severity\":\"warning\",\"port\":3,\"reason\":{"
     "\"cause\":\"denied\",\"text\":\"denied: its limit mode was not read, available power not "
     "read; reason not reported by the controller\",\"asked_mw\":null,\"available_mw\":null}}\n"},
    {"EndedDenialAndFaultAreCleared",
     {{0, {{1, kSearching, 1}, {2, kSearching, 1}}},
      {1000, {{1, kDenied, 2}, {2, kFault, 5}}},
      {2000, {{1, kSearching, 1}, {2, kDelivering, 3}}}},
     "{\"time\":\"+1000\",\"event\":\"denied\",\"severity\":\"warning\",\"port\":1,\"reason\":{"
     "\"cause\":\"denied\",\"text\":\"denied: its limit mode was not read, available power not "
     "read; reason not reported by the controller\",\"asked_mw\":null,\"available_mw\":null}}\n"
     "{\"time\":\"+1000\",\"event\":\"fault\",\"severity\":\"err\",\"port\":2,\"fault\":"
     "\"overload\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: overload; limit not read, "
     "draw not reported by the controller\",\"fault\":\"overload\",\"limit_mw\":null}}\n"
     "{\"time\":\"+2000\",\"event\":\"cleared\",\"severity\":\"notice\",\"port\":1,\"ended\":"
     "\"denied\"}\n"
     "{\"time\":\"+2000\",\"event\":\"cleared\",\"severity\":\"notice\",\"port\":2,\"ended\":"
     "\"fault: overload\"}\n"
     "{\"time\":\"+2000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":2,\"class\":"
     "null,\"power_mw\":null}\n"},
    {"PlugDeliversWithClassAndPower",
     {{0, {{1, kSearching, 1}}}, {1000, {{1, kDelivering, 3, 4, 25500}}}},
     "{\"time\":\"+1000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":1,\"class\":4,"
     "\"power_mw\":25500}\n"},
    {"UnplugStopsDelivering",
     {{0, {{2, kDelivering, 3}}}, {1000, {{2, kSearching, 1}}}},
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":2,\"status\":"
     "\"searching\",\"reason\":{\"cause\":\"searching\",\"text\":\"searching, no device "
     "seen\"}}\n"},
    {"DisableStopsDelivering",
     {{0, {{0, kDelivering, 3}}}, {1000, {}}},
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled; its enable setting was "
     "not read\"}}\n"},
    {"OverloadIsAFaultByName",
     {{0, {{3, kDelivering, 3}}}, {1000, {{3, kFault, 5}}}},
     "{\"time\":\"+1000\",\"event\":\"fault\",\"severity\":\"err\",\"port\":3,\"fault\":"
     "\"overload\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: overload; limit not read, "
     "draw not reported by the controller\",\"fault\":\"overload\",\"limit_mw\":null}}\n"},
    {"OtherFaultIsNamedByItsType",
     {{0, {{3, kSearching, 1}}}, {1000, {{3, kOtherFault, 8}}}},
     "{\"time\":\"+1000\",\"event\":\"fault\",\"severity\":\"err\",\"port\":3,\"fault\":\"fault "
     "type 2\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: fault type 2\",\"fault\":\"fault "
     "type 2\",\"limit_mw\":null}}\n"},
    {"DeniedPort",
     {{0, {{1, kSearching, 1}}}, {1000, {{1, kDenied, 2}}}},
     "{\"time\":\"+1000\",\"event\":\"denied\",\"severity\":\"warning\",\"port\":1,\"reason\":{"
     "\"cause\":\"denied\",\"text\":\"denied: its limit mode was not read, available power not "
     "read; reason not reported by the controller\",\"asked_mw\":null,\"available_mw\":null}}\n"},
    {"SearchingAfterDisabledIsNoEvent", {{0, {}}, {1000, {{1, kSearching, 1}}}, {2000, {}}}, ""},
    {"UnchangedStateIsNoEvent",
     {{0, {{1, kSearching, 1}}},
      {1000, {{1, kDelivering, 3, 4, 25500}}},
      {2000, {{1, kDelivering, 3, -1, 25400}}}},
     "{\"time\":\"+1000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":1,\"class\":4,"
     "\"power_mw\":25500}\n"},
    {"AllocatedPowerCrossesTheThresholdBothWays",
     {{0, {}, Link::kUp, false, 89999},
      {1000, {}, Link::kUp, false, 90000},
      {2000, {}},
      {3000, {}, Link::kUp, false, 95000},
      {4000, {}, Link::kUp, false, 40000}},
     "{\"time\":\"+1000\",\"event\":\"power-high\",\"severity\":\"warning\",\"allocated_mw\":90000,"
     "\"power_budget_mw\":100000,"
     "\"guard_band_mw\":0,"
     "\"warn_percent\":90}\n"
     "{\"time\":\"+4000\",\"event\":\"power-normal\",\"severity\":\"info\",\"allocated_mw\":40000,"
     "\"power_budget_mw\":100000,"
     "\"guard_band_mw\":0,"
     "\"warn_percent\":90}\n"},
    // 90 % of the 53 W that a 60 W budget less a 7 W guard band leaves the
    // ports is 47.7 W; 90 % of the budget itself (54 W) would never warn.
    {"PowerHighIsOfTheBudgetLessTheGuardBand",
     {{0, {}, Link::kUp, false, 47600, 60000, 7000},
      {1000, {}, Link::kUp, false, 47700, 60000, 7000}},
     "{\"time\":\"+1000\",\"event\":\"power-high\",\"severity\":\"warning\",\"allocated_mw\":47700,"
     "\"power_budget_mw\":60000,"
     "\"guard_band_mw\":7000,\"warn_percent\":90}\n"},
    {"AllocatedPowerOverTheThresholdAtTheStart",
     {{0, {}, Link::kUp, false, 95000}},
     "{\"time\":\"+0\",\"event\":\"power-high\",\"severity\":\"warning\",\"allocated_mw\":95000,"
     "\"power_budget_mw\":100000,"
     "\"guard_band_mw\":0,"
     "\"warn_percent\":90}\n"},
    {"ResetFromTheStatusReplyComesBeforeItsPortEvents",
     {{0, {{0, kDelivering, 3}, {1, kDelivering, 3}}}, {1000, {}, Link::kUp, true}, {2000, {}}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-reply\"}"
     "\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the controller's "
     "reset\"}}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":1,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the controller's "
     "reset\"}}\n"},
    {"BudgetBackToThePowerOnDefaultIsOneReset",
     {{0, {{0, kDelivering, 3}}, Link::kUp, false, 15400},
      {1000, {}, Link::kUp, false, 0, 0},
      {2000, {}, Link::kUp, false, 0, 0},
      {3000, {}, Link::kUp, false, 0, 100000}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"defaults\"}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the controller's "
     "reset\"}}\n"
     // The budget event beside the reset it implies.
     "{\"time\":\"+1000\",\"event\":\"budget\",\"severity\":\"warning\",\"power_budget_mw\":0,"
     "\"guard_band_mw\":0,\"before\":\"100.0 W budget, 0.0 W guard band\"}\n"
     "{\"time\":\"+3000\",\"event\":\"budget\",\"severity\":\"notice\",\"power_budget_mw\":100000,"
     "\"guard_band_mw\":0,\"before\":\"0.0 W budget, 0.0 W guard band\"}\n"},
    {"ResetBitAndDefaultBudgetAreOneReset",
     {{0, {}, Link::kUp, false, 0}, {1000, {}, Link::kUp, true, 0, 0}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-reply\"}"
     "\n"
     "{\"time\":\"+1000\",\"event\":\"budget\",\"severity\":\"warning\",\"power_budget_mw\":0,"
     "\"guard_band_mw\":0,\"before\":\"100.0 W budget, 0.0 W guard band\"}\n"},
    {"ABudgetNeverProgrammedIsNoReset",
     {{0, {}, Link::kUp, false, 0, 0}, {1000, {}, Link::kUp, false, 0, 0}},
     ""},
    // Every port back at every power-on default, where one was configured
    // beyond its enable: a reset, once; the budget was not read.
    {"SettingsBackAtThePowerOnDefaultsIsOneReset",
     {{0, {{0, kDelivering, 3}}, Link::kUp, false, -1, 0, 0, "bc--"},
      {1000, {}, Link::kUp, false, -1, 0, 0, "----"},
      {2000, {}, Link::kUp, false, -1, 0, 0, "----"}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"settings\"}\n"
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"reset\",\"text\":\"disabled by the controller's "
     "reset\"}}\n"},
    // A disable leaves the other settings: disabling every port is no reset.
    {"DisablingEveryPortIsNoReset",
     {{0, {{0, kDelivering, 3}}, Link::kUp, false, -1, 0, 0, "bc--"},
      {1000, {}, Link::kUp, false, -1, 0, 0, "-c--"}},
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled by the operator\"}}\n"},
    // Ports given only their enable tell a reset and a disable apart by
    // nothing: only the budget (or the status reply) can then say.
    {"OnlyEnablesGivenIsNoResetBySettings",
     {{0, {{0, kDelivering, 3}}, Link::kUp, false, -1, 0, 0, "e---"},
      {1000, {}, Link::kUp, false, -1, 0, 0, "----"}},
     "{\"time\":\"+1000\",\"event\":\"stopped\",\"severity\":\"notice\",\"port\":0,\"status\":"
     "\"disabled\",\"reason\":{\"cause\":\"disabled\",\"text\":\"disabled by the operator\"}}\n"},
    // A read that missed ports says nothing of them.
    {"SettingsOfSomePortsOnlyAreNoReset",
     {{0, {}, Link::kUp, false, -1, 0, 0, "cccc"}, {1000, {}, Link::kUp, false, -1, 0, 0, "--"}},
     ""},
    {"ResetBitAndDefaultSettingsAreOneReset",
     {{0, {}, Link::kUp, false, -1, 0, 0, "c---"},
      {1000, {}, Link::kUp, true, -1, 0, 0, "----"},
      {2000, {}, Link::kUp, false, -1, 0, 0, "----"}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-reply\"}"
     "\n"},
    // After a reset the settings are the defaults until read again: a
    // later read at the defaults is no second reset.
    {"AfterAResetTheDefaultsAreNoSecondReset",
     {{0, {}, Link::kUp, false, -1, 0, 0, "c---"},
      {1000, {}, Link::kUp, true},
      {2000, {}, Link::kUp, false, -1, 0, 0, "----"}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-reply\"}"
     "\n"},
    // The budget says it first; the settings add no second reset.
    {"DefaultBudgetAndSettingsAreOneReset",
     {{0, {}, Link::kUp, false, 0, 100000, 0, "c---"},
      {1000, {}, Link::kUp, false, 0, 0, 0, "----"}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"defaults\"}\n"
     "{\"time\":\"+1000\",\"event\":\"budget\",\"severity\":\"warning\",\"power_budget_mw\":0,"
     "\"guard_band_mw\":0,\"before\":\"100.0 W budget, 0.0 W guard band\"}\n"},
    // A controller that reset before the monitor started tells of it once.
    {"ResetAtTheStartIsOneReset",
     {{0, {}, Link::kUp, true, -1, 0, 0, "----"},
      {1000, {}, Link::kUp, false, -1, 0, 0, "c---"},
      {2000, {}}},
     "{\"time\":\"+0\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"status-reply\"}"
     "\n"},
    {"BootRomAnswerIsOneReset",
     {{0, {}}, {1000, {}, Link::kBootRom}, {2000, {}, Link::kBootRom}, {3000, {}}},
     "{\"time\":\"+1000\",\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"boot-rom\"}\n"},
    {"LinkLostOnceAndBackWithTheChangesMeanwhile",
     {{0, {{2, kDelivering, 3}}},
      {1000, {}, Link::kLost},
      {2000, {}, Link::kLost},
      {3000, {{2, kFault, 5}}}},
     "{\"time\":\"+1000\",\"event\":\"link-lost\",\"severity\":\"err\"}\n"
     "{\"time\":\"+3000\",\"event\":\"link-back\",\"severity\":\"notice\"}\n"
     "{\"time\":\"+3000\",\"event\":\"fault\",\"severity\":\"err\",\"port\":2,\"fault\":"
     "\"overload\",\"reason\":{\"cause\":\"fault\",\"text\":\"fault: overload; limit not read, "
     "draw not reported by the controller\",\"fault\":\"overload\",\"limit_mw\":null}}\n"},
};

// One test for each sequence; every test gets a fresh engine through run_json, so no state passes
// from row to row.
class EngineTest : public testing::TestWithParam<Row> {};

TEST_P(EngineTest, GivesExactlyTheseEvents)
{
    // Compares the full text, so an extra, missing or misplaced event fails too. The order inside
    // a poll is part of the contract: a reset or link-back comes before the port events, cleared
    // events before the new states, and a budget change after the ports.
    EXPECT_EQ(run_json(GetParam().seq), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Monitor, EngineTest, testing::ValuesIn(kRows), row_name);

TEST(MonitorWarnPercent, SetsTheShareOfTheBudget)
{
    // 50 % of the default 100000 mW budget is 50000 mW: 49000 stays silent, and 50000 warns
    // because reaching the threshold is enough. At the usual 90 % neither poll would give an
    // event.
    const std::vector<Snap> seq = {{0, {}, Link::kUp, false, 49000},
                                   {1000, {}, Link::kUp, false, 50000}};
    EXPECT_EQ(
        run_json(seq, 50),
        "{\"time\":\"+1000\",\"event\":\"power-high\",\"severity\":\"warning\",\"allocated_mw\":"
        "50000,\"power_budget_mw\":100000,\"guard_band_mw\":0,\"warn_percent\":50}\n");
}

// One event made by hand and the line event_text must give for it, without an engine in between.
struct TextRow {
    std::string name;
    Event event;
    // Starts with "T", the stamp the test passes in, and ends with the newline.
    std::string want;
};
std::string text_row_name(const testing::TestParamInfo<TextRow> &i)
{
    return i.param.name;
}

// The base for all the events below. Port -1 marks an event of the controller as a whole. What
// detail means depends on the kind: the new status for kStopped, the fault's name for kFault, the
// source for kReset.
Event ev(EventKind kind, int port = -1, std::string detail = {})
{
    Event e;
    e.kind = kind;
    e.port = port;
    e.detail = std::move(detail);
    return e;
}

// The flag read is separate from mw because 0 mW can be a true reading. With read false the text
// says "power not read", and a class of -1 becomes "class unknown".
Event delivering(int32_t pd_class, uint32_t mw, bool read)
{
    Event e = ev(EventKind::kDelivering, 7);
    e.pd_class = pd_class;
    e.power_mw = mw;
    e.power_read = read;
    return e;
}

// A power event against a 370 W budget at 90 %, which puts the threshold at 333000 mW, the figure
// the PowerHigh row uses. The guard band keeps the default of Event, and the text then speaks of
// the budget alone.
Event power(EventKind kind, uint32_t allocated)
{
    Event e = ev(kind);
    e.allocated_mw = allocated;
    e.budget_mw = 370000;
    e.warn_percent = 90;
    return e;
}

// Power is shown in watts with one decimal, rounded to the nearest: 25460 mW reads 25.5 W, and
// 100050 mW, just halfway, goes up to 100.1 W. The four resets differ only in detail, and each
// source needs its own sentence.
const TextRow kTextRows[] = {
    {"Delivering", delivering(4, 25460, true), "T port 7 delivering: class 4, 25.5 W\n"},
    {"DeliveringUnread", delivering(-1, 0, false),
     "T port 7 delivering: class unknown, power not read\n"},
    {"Stopped", ev(EventKind::kStopped, 7, "searching"),
     "T port 7 stopped delivering: searching\n"},
    {"Denied", ev(EventKind::kDenied, 7), "T port 7 denied power\n"},
    {"Fault", ev(EventKind::kFault, 7, "overload"), "T port 7 fault: overload\n"},
    {"PowerHigh", power(EventKind::kPowerHigh, 333000),
     "T allocated power 333.0 W reached 90 % of the 370.0 W budget\n"},
    {"PowerHighWithAGuardBand",
     [] {
         // With a guard band the share is taken of what is left for the ports: 60000 - 7000 =
         // 53000 mW, and 90 % of that is 47700 mW. The text has to name all three figures, or 47.7
         // W would look wrong beside a 60 W budget.
         Event e = power(EventKind::kPowerHigh, 47700);
         e.budget_mw = 60000;
         e.guard_band_mw = 7000;
         return e;
     }(),
     "T allocated power 47.7 W reached 90 % of the 53.0 W the ports can get (the 60.0 W budget "
     "less the 7.0 W guard band)\n"},
    {"PowerNormal", power(EventKind::kPowerNormal, 100050),
     "T allocated power 100.1 W is below 90 % of the 370.0 W budget\n"},
    {"ResetByStatus", ev(EventKind::kReset, -1, "status-reply"),
     "T controller reset: the status reply says so\n"},
    {"ResetByBootRom", ev(EventKind::kReset, -1, "boot-rom"),
     "T controller reset: it answers from its boot ROM\n"},
    {"ResetByDefaults", ev(EventKind::kReset, -1, "defaults"),
     "T controller reset: its power budget is back to the power-on default\n"},
    {"ResetBySettings", ev(EventKind::kReset, -1, "settings"),
     "T controller reset: every port's settings are back to the power-on defaults\n"},
    {"LinkLost", ev(EventKind::kLinkLost), "T controller link lost: no valid answer\n"},
    {"LinkBack", ev(EventKind::kLinkBack), "T controller link back\n"},
};

class EventTextTest : public testing::TestWithParam<TextRow> {};

TEST_P(EventTextTest, IsOneLine)
{
    // The whole line is compared, so the stamp, the wording, the rounding and the single newline
    // at the end are all fixed here.
    EXPECT_EQ(event_text(GetParam().event, "T"), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Monitor, EventTextTest, testing::ValuesIn(kTextRows), text_row_name);

} // namespace
} // namespace poectl::monitor
