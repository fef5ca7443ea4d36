// Why a dark port is dark: every reason on a small simulated switch, in the
// exact words of show's text, port status's text and the JSON of both, and
// the reasons the replies cannot give ("reason not reported by the
// controller") where the cause is the controller's own.
#include <gtest/gtest.h>

#include <sstream>

#include "commands.h"
#include "poectl.h"
#include "reason.h"
#include "scenario.h"
#include "session.h"
#include "show.h"
#include "sim/sdk_stub.h"
#include "sim/simulator.h"
#include "sim_backend.h"

namespace poectl {
namespace {

// A switch with the scenario placed and its start-up commands run.
class Switch {
  public:
    explicit Switch(const std::string &text)
    {
        const Scenario scn = parse_scenario(text, "test.scn", std::nullopt);
        SimOptions so;
        so.attach = [scn](poe::sim::Controller &c) { place_scenario(scn, c); };
        backend_ = std::make_unique<SimBackend>(so);
        Session start(opener(), o_, quiet_, quiet_);
        for (const auto &[line, cmd] : scn.runs) {
            EXPECT_EQ(dispatch(start, cmd), kExitOk) << "test.scn:" << line << " " << quiet_.str();
        }
    }
    // The output of one command line on the switch.
    std::string run(const std::string &line, bool json, int &rc)
    {
        Options o = o_;
        o.json = json;
        o.json_lines = json;
        std::ostringstream out;
        std::ostringstream err;
        Session s(opener(), o, out, err);
        rc = dispatch(s, words(line));
        return out.str() + err.str();
    }

  private:
    static std::vector<std::string> words(const std::string &line)
    {
        std::vector<std::string> out;
        std::istringstream in(line);
        for (std::string w; in >> w;) {
            out.push_back(w);
        }
        return out;
    }
    Session::Opener opener()
    {
        return [this]() -> Backend & { return *backend_; };
    }
    std::unique_ptr<SimBackend> backend_;
    Options o_;
    std::ostringstream quiet_;
};

// The JSON member "reason" of the only port of a one-line document.
std::string reason_member(const std::string &doc)
{
    const size_t at = doc.find("\"reason\":");
    if (at == std::string::npos) {
        return "(no reason in " + doc + ")";
    }
    size_t end = at + 9;
    if (doc.compare(end, 4, "null") == 0) {
        return "null";
    }
    int depth = 0;
    for (; end < doc.size(); ++end) {
        depth += doc[end] == '{' ? 1 : doc[end] == '}' ? -1 : 0;
        if (depth == 0 && doc[end] == '}') {
            break;
        }
    }
    return doc.substr(at + 9, end - at - 8);
}

struct ReasonRow {
    const char *name;
    const char *scenario;
    const char *port;
    const char *text; // the reason's words
    const char *json; // the reason member, as one line
};

void PrintTo(const ReasonRow &r, std::ostream *os)
{
    *os << r.name;
}

const ReasonRow kReasonRows[] = {
    {"DisabledByTheOperator", "port 0 device class=2 draw=5000\n", "0", "disabled by the operator",
     R"({"cause":"disabled","text":"disabled by the operator"})"},
    {"SearchingNoDevice", "run port enable 0\n", "0", "searching, no device seen",
     R"({"cause":"searching","text":"searching, no device seen"})"},
    // The budget less the guard band holds port 0 only; port 1, of lower
    // priority, asks its 30 W limit with nothing left.
    {"DeniedNoPowerLeft",
     "port 0 device class=4 draw=20000\nport 1 device class=4 draw=20000\n"
     "run port enable 0-1\nrun port priority 0 critical\nrun port priority 1 low\n"
     "run port power-limit 1 30000\nrun port limit-mode 1 1\nrun power set 37000 7000 --force\n",
     "1", "denied: asks 30.0 W (its power limit), 0.0 W available",
     R"({"cause":"denied","text":"denied: asks 30.0 W (its power limit), 0.0 W available",)"
     R"("asked_mw":30000,"available_mw":0})"},
    // Denied while the controller has more than the port asks: the status
    // reply gives no cause.
    {"DeniedWithPowerLeft",
     "port 0 device class=4 draw=0 status=6\nrun port enable 0\n"
     "run port power-limit 0 30000\nrun port limit-mode 0 1\n",
     "0",
     "denied: asks 30.0 W (its power limit), 373.0 W available; reason not reported by the "
     "controller",
     R"({"cause":"denied","text":"denied: asks 30.0 W (its power limit), 373.0 W available; )"
     R"(reason not reported by the controller","asked_mw":30000,"available_mw":373000})"},
    // Held to its class, whose number the controller gives only while the
    // port delivers: what it asks is not known.
    {"DeniedByClass", "port 0 device class=4 draw=0 status=6\nrun port enable 0\n", "0",
     "denied: asks its class's allocation (class not reported while denied), 373.0 W available; "
     "reason not reported by the controller",
     R"({"cause":"denied","text":"denied: asks its class's allocation (class not reported while )"
     R"(denied), 373.0 W available; reason not reported by the controller","asked_mw":null,)"
     R"("available_mw":373000})"},
    {"OverloadAboveItsLimit",
     "port 0 device class=4 draw=35000\nrun port enable 0\n"
     "run port power-limit 0 30000\nrun port limit-mode 0 1\n",
     "0",
     "fault: overload, draw above the 30.0 W limit (its power limit); draw not reported by the "
     "controller",
     R"({"cause":"fault","text":"fault: overload, draw above the 30.0 W limit (its power limit); )"
     R"(draw not reported by the controller","fault":"overload","limit_mw":30000})"},
    {"OverloadAboveItsClass", "port 0 device class=2 draw=9000\nrun port enable 0\n", "0",
     "fault: overload, draw above its class's allocation; class and draw not reported by the "
     "controller",
     R"({"cause":"fault","text":"fault: overload, draw above its class's allocation; class and )"
     R"(draw not reported by the controller","fault":"overload","limit_mw":null})"},
    {"FaultOfAnotherType", "port 0 device class=3 fault=5\nrun port enable 0\n", "0",
     "fault: fault type 5",
     R"({"cause":"fault","text":"fault: fault type 5","fault":"fault type 5","limit_mw":null})"},
    {"OtherFault", "port 0 device class=1 other-fault=8\nrun port enable 0\n", "0",
     "fault: fault type 8",
     R"({"cause":"fault","text":"fault: fault type 8","fault":"fault type 8","limit_mw":null})"},
    {"TestMode", "port 0 device class=4 status=3\nrun port enable 0\n", "0", "in test mode",
     R"({"cause":"test","text":"in test mode"})"},
};

class DarkPort : public ::testing::TestWithParam<ReasonRow> {};

// show and port status give the same words, in text after the table and
// in JSON beside the port.
TEST_P(DarkPort, HasItsReason)
{
    const ReasonRow &row = GetParam();
    Switch sw(row.scenario);
    const std::string block =
        std::string("\nPorts  Not delivering\n") + row.port + "      " + row.text + "\n";
    for (const std::string cmd : {"port show ", "port status "}) {
        int rc = -1;
        const std::string text = sw.run(cmd + row.port, false, rc);
        EXPECT_EQ(rc, kExitOk) << text;
        ASSERT_GE(text.size(), block.size()) << text;
        EXPECT_EQ(text.substr(text.size() - block.size()), block) << cmd << "\n" << text;
        const std::string json = sw.run(cmd + row.port, true, rc);
        EXPECT_EQ(rc, kExitOk) << json;
        EXPECT_EQ(reason_member(json), row.json) << cmd;
    }
}

INSTANTIATE_TEST_SUITE_P(Reasons, DarkPort, ::testing::ValuesIn(kReasonRows),
                         [](const ::testing::TestParamInfo<ReasonRow> &i) {
                             return std::string(i.param.name);
                         });

// The demo's port 12 is denied with 271.2 W left; the controller gives no
// cause, and its class is not reported while it is denied.
TEST(DarkPort, TheDemosDeniedPort)
{
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run({"--sim", "port", "show", "12"}, out, err), kExitOk) << err.str();
    const std::string text = out.str();
    const std::string block = "\nPorts  Not delivering\n"
                              "12     denied: asks its class's allocation (class not reported "
                              "while denied), 271.2 W available; reason not reported by the "
                              "controller\n";
    ASSERT_GE(text.size(), block.size()) << text;
    EXPECT_EQ(text.substr(text.size() - block.size()), block) << text;
}

// A delivering port has no reason, and no block follows the table.
TEST(DarkPort, DeliveringHasNone)
{
    Switch sw("port 0 device class=2 draw=5000\nrun port enable 0\n");
    int rc = -1;
    const std::string text = sw.run("port show 0", false, rc);
    EXPECT_EQ(text.find("Not delivering"), std::string::npos) << text;
    EXPECT_EQ(reason_member(sw.run("port status 0", true, rc)), "null");
}

// Ports that share a reason share its row, listed as ranges.
TEST(DarkPort, PortsOfOneReasonShareARow)
{
    Switch sw("port 2 device class=2 draw=5000\nrun port enable 0-1,3,5\n");
    int rc = -1;
    const std::string text = sw.run("port show 0-5", false, rc);
    EXPECT_NE(text.find("\nPorts    Not delivering\n"
                        "0-1,3,5  searching, no device seen\n"
                        "2,4      disabled by the operator\n"),
              std::string::npos)
        << text;
}

// A controller that stops answering tells nothing of its ports: show says
// so for each instead of a state it no longer knows.
TEST(DarkPort, ControllerNotAnswering)
{
    Switch sw("port 0 device class=2 draw=5000\nrun port enable 0\n");
    poe::sim::Event down;
    down.kind = poe::sim::EventKind::kLinkDown;
    down.at_us = poe::sim::controller().now_us();
    poe::sim::controller().schedule(down);
    poe::sim::controller().advance_us(1);
    int rc = -1;
    const std::string text = sw.run("show 0-1", false, rc);
    EXPECT_NE(text.find("\nPorts  Not delivering\n0-1    the controller is not answering\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(reason_member(sw.run("show 0", true, rc)),
              R"({"cause":"no-answer","text":"the controller is not answering"})");
}

// What the replies leave open, straight from the facts.
struct FactsRow {
    const char *name;
    PortFacts facts;
    const char *text;
};

void PrintTo(const FactsRow &r, std::ostream *os)
{
    *os << r.name;
}

PortFacts facts(int32_t oper, int32_t code = 0)
{
    PortFacts f;
    f.state = readings::PortState{oper, code};
    return f;
}

PortFacts with(PortFacts f, void (*edit)(PortFacts &))
{
    edit(f);
    return f;
}

const FactsRow kFactsRows[] = {
    {"StatusNotRead", PortFacts{}, "the port's status was not read"},
    {"DisabledEnableNotRead", facts(0), "disabled; its enable setting was not read"},
    {"DisabledAlthoughEnabled", with(facts(0), [](PortFacts &f) { f.enable = 1; }),
     "disabled although enabled; reason not reported by the controller"},
    {"DeniedNothingRead", facts(2),
     "denied: its limit mode was not read, available power not read; reason not reported by "
     "the controller"},
    {"DeniedLimitNotRead", with(facts(2), [](PortFacts &f) { f.limit_mode = 1; }),
     "denied: its power limit was not read, available power not read; reason not reported by "
     "the controller"},
    {"DeniedKnownClass",
     with(facts(2),
          [](PortFacts &f) {
              f.limit_mode = 0;
              f.pd_class = 8;
              f.available_mw = 60000;
          }),
     "denied: asks 90.0 W (class 8), 60.0 W available"},
    {"OverloadLimitNotRead", facts(5, 5),
     "fault: overload; limit not read, draw not reported by the controller"},
    {"FaultCodeOfNoType", facts(5, 3),
     "fault: status code 3; reason not reported by the controller"},
    // A state outside the driver's numbers.
    {"UnknownState", facts(7), "reason not reported by the controller"},
    {"SilentWinsOverState", with(facts(3), [](PortFacts &f) { f.controller_silent = true; }),
     "the controller is not answering"},
};

class Facts : public ::testing::TestWithParam<FactsRow> {};

TEST_P(Facts, GiveTheWords)
{
    const std::optional<PortReason> r = port_reason(GetParam().facts);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Reasons, Facts, ::testing::ValuesIn(kFactsRows),
                         [](const ::testing::TestParamInfo<FactsRow> &i) {
                             return std::string(i.param.name);
                         });

// The most a port may draw: its limit under limit mode 1, else its
// class's allocation where the class is known.
TEST(MaxDraw, FollowsTheLimitModeAndTheClass)
{
    EXPECT_EQ(max_draw_mw(1, 30000, -1), 30000u);
    EXPECT_EQ(max_draw_mw(1, 30000, 4), 30000u);
    EXPECT_EQ(max_draw_mw(0, 30000, 4), 30000u);
    EXPECT_EQ(max_draw_mw(0, 90000, 3), 15400u);
    EXPECT_EQ(max_draw_mw(2, 0, 1), 4000u);
    EXPECT_EQ(max_draw_mw(0, 0, 8), 90000u);
    EXPECT_EQ(max_draw_mw(0, 0, 9), std::nullopt);
    EXPECT_EQ(max_draw_mw(0, 0, -1), std::nullopt);
    EXPECT_EQ(max_draw_mw(std::nullopt, 30000, 4), std::nullopt);
    EXPECT_EQ(max_draw_mw(1, std::nullopt, 4), std::nullopt);
}

} // namespace
} // namespace poectl
