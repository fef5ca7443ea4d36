// show at the floor of the frames: the new gathering (port states four to
// a frame, status and power only where the state says power may flow, the
// settings reading's two frames a port) against the reference, one reading
// per column, on every scenario the suite runs. The output, text and JSON,
// must be the same byte for byte; the frames are counted by command code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "commands.h"
#include "save_read.h"
#include "scenario.h"
#include "session.h"
#include "show.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace poectl {
namespace {

const std::string kData = POECTL_TEST_DATA;

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ShowRun {
    int rc = 0;
    std::string out;
    std::string err;
    std::map<int, int> frames; // by command code
    int total = 0;
};

// A switch with the scenario placed and its start-up commands run, and a
// session on it whose readings source is chosen (a version query, which
// sends nothing); the simulator's record is cleared.
class Switch {
  public:
    explicit Switch(const Scenario &scn, bool json = false)
    {
        SimOptions so;
        so.attach = [&](poe::sim::Controller &c) { place_scenario(scn, c); };
        backend_ = std::make_unique<SimBackend>(so);
        o_.json = json;
        Session start(opener(), o_, quiet_, quiet_);
        for (const auto &[line, cmd] : scn.runs) {
            EXPECT_EQ(dispatch(start, cmd), kExitOk) << scn.name << ":" << line;
        }
        session_ = std::make_unique<Session>(opener(), o_, out_, err_);
        (void)session_->readings();
        poe::sim::controller().clear_records();
    }
    Session &session()
    {
        return *session_;
    }
    std::string out() const
    {
        return out_.str();
    }
    std::string err() const
    {
        return err_.str();
    }

  private:
    Session::Opener opener()
    {
        return [this]() -> Backend & { return *backend_; };
    }
    std::unique_ptr<SimBackend> backend_;
    Options o_;
    std::ostringstream quiet_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::unique_ptr<Session> session_;
};

void count_frames(ShowRun &r)
{
    for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
        ++r.frames[e.request.data[0]];
        ++r.total;
    }
}

// One show; only its own exchanges are counted.
ShowRun run_show(const Scenario &scn, ShowGathering how, bool json, bool summary,
                 const PortSet &ports)
{
    Switch sw(scn, json);
    ShowRun r;
    r.rc = print_show(sw.session(), summary ? "show" : "port show", ports, summary, how);
    count_frames(r);
    r.out = sw.out();
    r.err = sw.err();
    return r;
}

ShowRun run_save(const Scenario &scn, SettingsGathering how)
{
    Switch sw(scn);
    settings::Settings now;
    std::vector<std::string> problems;
    read_settings(sw.session(), nullptr, now, problems, how);
    ShowRun r;
    count_frames(r);
    r.out = settings::format(now, {"# saved"});
    for (const std::string &p : problems) {
        r.err += p + "\n";
    }
    return r;
}

std::string all_delivering()
{
    return "port 0-47 device class=2 draw=5000\nrun port enable 0-47\n";
}

// Every state a port can be in, on every fourth port, the others searching,
// disabled or with settings of both power-limit units; legacy detection on
// (the other scenarios have it off).
std::string every_state()
{
    return "port 0 device class=4 draw=25500\n"
           "port 4 device class=3 fault=5\n"
           "port 8 device class=1 other-fault=8\n"
           "port 12 device class=4 status=3\n"
           "port 16 device class=4 status=6\n"
           "port 20 device class=4 draw=0 status=6 denied=1\n"
           "port 24 device class=0 draw=100 voltage=44000\n"
           "run port enable 0-30\n"
           "run port priority 0-3 3\n"
           "run port mode 1-2 4\n"
           "run port power-limit 1 60000\n"
           "run port power-limit 2 30000\n"
           "run legacy on\n";
}

struct ScenarioRow {
    const char *name;
    std::string text;
    // The floor's frames of show on 48 ports: the controller's four, 12
    // status-state frames (unless the state query is skipped), 2 for each
    // port that may carry power, 2 settings frames a port.
    int frames;
    // Whether a port of port show's few is denied: its reason names the
    // power available, which port show then reads (two frames).
    bool few_denied;
};

const std::vector<ScenarioRow> &scenario_rows()
{
    static const std::vector<ScenarioRow> rows = {
        {"Demo", std::string(demo_scenario()), 4 + 12 + 2 * 7 + 96, true},
        {"Golden", read_file(kData + "/golden/switch.scn"), 4 + 12 + 2 * 6 + 96, false},
        {"AllDelivering", all_delivering(), 4 + 12 + 2 * 48 + 96, false},
        {"NoneDelivering", "", 4 + 12 + 96, false},
        // Delivering 0 and 24, fault 4, other fault 8, test 12: denied 16
        // and 20 and the searching and disabled ports need no status.
        {"EveryState", every_state(), 4 + 12 + 2 * 5 + 96, true},
    };
    return rows;
}

class ShowFloor : public ::testing::TestWithParam<size_t> {
  protected:
    const ScenarioRow &row() const
    {
        return scenario_rows()[GetParam()];
    }
    Scenario scenario() const
    {
        return parse_scenario(row().text, row().name, std::nullopt);
    }
};

TEST_P(ShowFloor, SameOutputAsOneReadingPerColumn)
{
    const Scenario scn = scenario();
    const PortSet all = PortSet::all(48);
    for (const bool json : {false, true}) {
        const ShowRun ref = run_show(scn, ShowGathering::kPerColumn, json, true, all);
        const ShowRun got = run_show(scn, ShowGathering::kFloor, json, true, all);
        EXPECT_EQ(got.rc, ref.rc);
        EXPECT_EQ(got.out, ref.out) << (json ? "--json" : "text");
        EXPECT_EQ(got.err, ref.err);
        EXPECT_EQ(ref.rc, kExitOk) << ref.err;
        // The reference: the status and power queries and eight settings
        // queries a port (enable, priority, power-up mode, the limit twice,
        // the limit mode), and the controller's four.
        EXPECT_EQ(ref.total, 4 + 48 * 8);
        EXPECT_EQ(got.total, row().frames);
        EXPECT_EQ(got.frames.at(0x25), 48);
        EXPECT_EQ(got.frames.at(0x26), 48);
        EXPECT_EQ(got.frames.at(0x28), 12);
    }
}

// A few ports: their status queries cost less than the state query of the
// whole product, which is then not sent.
TEST_P(ShowFloor, PortShowOfAFewPortsSameOutput)
{
    const Scenario scn = scenario();
    PortSet few;
    for (unsigned p : {0u, 1u, 3u, 4u, 9u, 12u, 20u}) {
        few.add(p);
    }
    const ShowRun ref = run_show(scn, ShowGathering::kPerColumn, false, false, few);
    const ShowRun got = run_show(scn, ShowGathering::kFloor, false, false, few);
    EXPECT_EQ(got.out, ref.out);
    EXPECT_EQ(got.err, ref.err);
    EXPECT_EQ(got.rc, ref.rc);
    EXPECT_EQ(got.frames.count(0x28), 0u);
    const int power = row().few_denied ? 2 : 0;
    EXPECT_EQ(got.total, 7 * 4 + power);
    EXPECT_EQ(ref.total, 7 * 8 + power);
}

// save: the same file from two frames a port. The controller's few: the
// power read's two, the management mode, the two extended parameters; the
// legacy setting comes from port 0's detection mode in the settings
// reading, where its getter reads every port's.
TEST_P(ShowFloor, SaveWritesTheSameFileInTwoFramesAPort)
{
    const Scenario scn = scenario();
    const ShowRun ref = run_save(scn, SettingsGathering::kPerSetting);
    const ShowRun got = run_save(scn, SettingsGathering::kFloor);
    EXPECT_EQ(got.out, ref.out);
    EXPECT_EQ(got.err, ref.err);
    EXPECT_EQ(ref.err, "");
    EXPECT_EQ(got.total, 5 + 2 * 48);
    EXPECT_EQ(got.frames.at(0x25), 48);
    EXPECT_EQ(got.frames.at(0x26), 48);
    // Enable, detection mode, disconnect type and legacy walk the port
    // configuration query; priority, limit mode, power-up mode and the
    // limit (twice) the port settings query.
    EXPECT_EQ(ref.total, 5 + 48 * 9);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShowFloor, ::testing::Range<size_t>(0, 5),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             return std::string(scenario_rows()[i.param].name);
                         });

} // namespace
} // namespace poectl
