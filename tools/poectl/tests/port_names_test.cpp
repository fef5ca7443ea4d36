// The names poe.conf gives the ports, beside their numbers: show's Name
// column and JSON, port status, the monitor's events and the Prometheus
// labels; where poectl finds the file, and a file it cannot use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_backend.h"
#include "monitor.h"
#include "poectl.h"
#include "temp_dir.h"

namespace poectl {
namespace {

using test::TempDir;
using test::ToolRun;
// Each call takes a whole argument list and gives back a ToolRun with the exit code, the output
// text and the error text.
const auto tool = &test::run_tool;

// The four ports cover each case: port 0 has both a name and an interface, port 1 is absent, port
// 2 has only an interface and port 3 only a name.
constexpr const char *kConf = "# the access switch\n"
                              "port 0 name ge-0/0/1 interface swp1\n"
                              "port 2 interface swp3\n"
                              "port 3 name uplink-cam\n";

// Port 3's status=6 makes it show as denied. Enabling stops at port 3, so port 4 stays disabled
// and gives the table a row of that kind.
constexpr const char *kScenario = "port 0 device class=2 draw=5000\n"
                                  "port 3 device class=4 draw=0 status=6\n"
                                  "run port enable 0-3\n";

// poe.conf from the environment, restored after the test.
class Env {
  public:
    // A null value removes the variable for the life of the object. The name is kept as a pointer,
    // not copied, so it must outlive the object; the tests pass string literals.
    Env(const char *name, const char *value) : name_(name)
    {
        // The old value has to be copied into old_ before setenv or unsetenv runs, because either
        // may invalidate the pointer getenv returned.
        const char *old = std::getenv(name);
        // Tells a variable that was unset from one set to an empty string; old_ is empty in both
        // cases, but the destructor must unset the first and set the second.
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Env()
    {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

TEST(PortNames, ShowHasANameColumnBesideTheNumber)
{
    // Clears any value from the caller's shell, so the names can come only from --config.
    const Env env("POE_CONF", nullptr);
    TempDir dir;
    const std::string conf = dir.file("poe.conf", kConf);
    const std::string scn = dir.file("s.scn", kScenario);
    const ToolRun r = tool({"--sim", "--config", conf, "--scenario", scn, "port", "show", "0-4"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    // Port 2 has no name, so the column falls back to its interface, swp3; port 1 has neither and
    // shows a dash. The 366.0 W is 7.0 W below the 373.0 W that reason_test.cpp expects with
    // nothing delivering: port 0 counts at its Max W, not at its 5.0 W draw.
    EXPECT_EQ(r.out,
              "Port  Name        Enabled  Status      Class  Power W  Max W  Priority  Limit W  "
              "Up-mode\n"
              "   0  ge-0/0/1    yes      delivering      2      5.0    7.0  0             0.0  "
              "0 af/at\n"
              "   1  -           yes      searching       -      0.0      -  0             0.0  "
              "0 af/at\n"
              "   2  swp3        yes      searching       -      0.0      -  0             0.0  "
              "0 af/at\n"
              "   3  uplink-cam  yes      denied          -      0.0      -  0             0.0  "
              "0 af/at\n"
              "   4  -           no       disabled        -      0.0      -  0             0.0  "
              "0 af/at\n"
              "\n"
              "Ports  Not delivering\n"
              "1-2    searching, no device seen\n"
              "3      denied: asks its class's allocation (class not reported while denied), "
              "366.0 W available; reason not reported by the controller\n"
              "4      disabled by the operator\n");
}

// JSON carries both, null where the file gives none; port status too.
TEST(PortNames, JsonHasNameAndInterface)
{
    TempDir dir;
    const std::string conf = dir.file("poe.conf", kConf);
    const std::string scn = dir.file("s.scn", kScenario);
    // No --config is passed below, so this variable is the only way to the file. setenv copies the
    // text, so conf.c_str() need not stay valid afterwards.
    const Env env("POE_CONF", conf.c_str());
    for (const char *cmd : {"show", "status"}) {
        const ToolRun r = tool({"--sim", "--scenario", scn, "--json", "port", cmd, "0-3"});
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        // Each fragment spans line ends and indentation, so it also fixes the order of the keys:
        // port, name, interface. Port 2's name stays null here, although the table shows its
        // interface in the Name column.
        for (const char *want : {"\"port\": 0,\n      \"name\": \"ge-0/0/1\",\n"
                                 "      \"interface\": \"swp1\",",
                                 "\"port\": 1,\n      \"name\": null,\n      \"interface\": null,",
                                 "\"port\": 2,\n      \"name\": null,\n"
                                 "      \"interface\": \"swp3\",",
                                 "\"port\": 3,\n      \"name\": \"uplink-cam\",\n"
                                 "      \"interface\": null,"}) {
            EXPECT_NE(r.out.find(want), std::string::npos) << cmd << ": " << want << "\n" << r.out;
        }
    }
}

// Without a file no column shows and no key changes its value; a file
// given that cannot be read is refused before anything is sent.
TEST(PortNames, NoFileNoNamesAndABadFileIsRefused)
{
    const Env env("POE_CONF", nullptr);
    TempDir dir;
    const ToolRun plain = tool({"--sim", "port", "show", "0"});
    EXPECT_EQ(plain.rc, kExitOk);
    EXPECT_EQ(plain.out.find("Name"), std::string::npos) << plain.out;

    const ToolRun missing = tool({"--sim", "--config", dir.file("none.conf"), "show"});
    EXPECT_EQ(missing.rc, kExitUsage);
    EXPECT_EQ(missing.out, "");
    // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
    // rest of the message open.
    EXPECT_EQ(missing.err.rfind("poectl: cannot read " + dir.file("none.conf"), 0), 0u)
        << missing.err;

    const std::string bad = dir.file("bad.conf", "port 0 name\n");
    const ToolRun refused = tool({"--sim", "--config", bad, "show"});
    EXPECT_EQ(refused.rc, kExitUsage);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("poectl: " + bad + ":1: ", 0), 0u) << refused.err;
}

// The file POE_CONF names is used where it reads, as the switch's own is:
// a missing one names nothing, a bad one nothing with a warning.
TEST(PortNames, PoeConfFromTheEnvironmentIsUsedWhereItReads)
{
    TempDir dir;
    {
        // The inner block ends this Env before the next one is made, so the second case does not
        // save the first case's path as the old value.
        const Env env("POE_CONF", dir.file("none.conf").c_str());
        const ToolRun r = tool({"--sim", "port", "show", "0"});
        EXPECT_EQ(r.rc, kExitOk);
        EXPECT_EQ(r.err, "");
    }
    const std::string bad = dir.file("bad.conf", "port 0 name\n");
    const Env env("POE_CONF", bad.c_str());
    const ToolRun r = tool({"--sim", "port", "show", "0"});
    // The same bad content given through --config ends in kExitUsage; from the environment it
    // costs only the names.
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out.find("Name"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("poectl: warning: " + bad + ":1: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": the ports are shown without names\n"), std::string::npos) << r.err;
}

// The events of a named port carry its name, in JSON and in text.
TEST(PortNames, MonitorEventsCarryTheName)
{
    TempDir dir;
    const std::string conf = dir.file("poe.conf", kConf);
    // No device is present at the start, so the only events are the two plugs, on a named port and
    // on one the file leaves out.
    const std::string scn = dir.file("s.scn", "run port enable 0-3\n"
                                              "at 2s plug 0 class=2 draw=5000\n"
                                              "at 3s plug 1 class=2 draw=5000\n");
    // Four seconds takes in both plugs, at 2 s and 3 s.
    const ToolRun json =
        tool({"--sim", "--config", conf, "--scenario", scn, "monitor", "--json", "--for", "4"});
    EXPECT_EQ(json.rc, kExitOk) << json.err;
    // Port 1's event leaves out the name and interface keys, where show's JSON writes null.
    EXPECT_EQ(json.out,
              "{\"time\":\"+2.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":0,"
              "\"name\":\"ge-0/0/1\",\"interface\":\"swp1\",\"class\":2,\"power_mw\":5000,"
              "\"seq\":1}\n"
              "{\"time\":\"+3.000\",\"event\":\"delivering\",\"severity\":\"info\",\"port\":1,"
              "\"class\":2,\"power_mw\":5000,\"seq\":2}\n");
    const ToolRun text =
        tool({"--sim", "--config", conf, "--scenario", scn, "monitor", "--for", "4"});
    EXPECT_EQ(text.out, "+2.000 port 0 (ge-0/0/1) delivering: class 2, 5.0 W\n"
                        "+3.000 port 1 delivering: class 2, 5.0 W\n");
}

// Labels: the name and the interface beside the number, escaped as the
// text format asks (backslash, quote, line end).
TEST(PortNames, PrometheusLabels)
{
    monitor::Snapshot known;
    known.port_count = 3;
    for (unsigned p = 0; p < 3; ++p) {
        known.port[p].state_read = true;
    }
    // The entries are sparse: index 1 holds port 2, so a lookup must compare the port field and
    // not use the port number as an index.
    std::vector<PortName> names(2);
    names[0].port = 0;
    names[0].label = "ge-0/0/1";
    names[0].interface = "swp1";
    names[1].port = 2;
    // The label is a\b"c; in the output the backslash and the quote each gain a backslash, giving
    // a\\b\"c. With no interface set, that label is left out.
    names[1].label = "a\\b\"c";
    const std::string text = monitor::prometheus_text(known, 0, names);
    for (const char *want : {"poe_port_class{port=\"0\",name=\"ge-0/0/1\",interface=\"swp1\"} -1\n",
                             "poe_port_class{port=\"1\"} -1\n",
                             "poe_port_class{port=\"2\",name=\"a\\\\b\\\"c\"} -1\n"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
}

} // namespace
} // namespace poectl
