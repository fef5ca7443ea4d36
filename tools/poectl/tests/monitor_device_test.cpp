// poectl monitor on a driver without the read family: the status command
// tells an answer, a boot-ROM answer and none apart, a poll sends exactly
// the commands it needs, and a device's events carry the UTC time.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "fake_backend.h"
#include "temp_dir.h"

namespace poectl::test {
namespace {

struct Row {
    std::string name;
    uint32_t oper_status; // the status command's answer
    std::vector<uint32_t> sent;
    std::string event; // the line after its time; empty: no event
};

const Row kRows[] = {
    // The ports' state, the counters of every port at the start and the
    // controller's power; no port delivers, so no port status or power.
    // The first poll also reads the ports' settings for the metrics.
    {"Answered",
     0,
     {POE_NR_STATUS_GET, 29, POE_NR_PORT_STATS_GET, POE_NR_POWER_GET, POE_NR_PORT_ENABLE_GET,
      POE_NR_PORT_PRIORITY_GET, POE_NR_PORT_LIMIT_MODE_GET, POE_NR_PORT_POWER_LIMIT_GET},
     ""},
    {"BootRom",
     1,
     {POE_NR_STATUS_GET},
     "\"event\":\"reset\",\"severity\":\"warning\",\"source\":\"boot-rom\",\"seq\":1}"},
    {"NoAnswer", 2, {POE_NR_STATUS_GET}, "\"event\":\"link-lost\",\"severity\":\"err\",\"seq\":1}"},
};

class MonitorWithoutFamily : public testing::TestWithParam<Row> {};

TEST_P(MonitorWithoutFamily, ReadsTheStatusCommand)
{
    const Row &row = GetParam();
    const ToolRun r =
        run_fake({"monitor", "--json", "--count", "1"}, [&](uint32_t nr, Response &resp) {
            if (nr == POE_NR_STATUS_GET) {
                resp.block.args[0] = row.oper_status;
            }
        });
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<uint32_t> sent;
    for (const Sent &s : r.sent) {
        sent.push_back(s.nr);
    }
    EXPECT_EQ(sent, row.sent);
    if (row.event.empty()) {
        EXPECT_EQ(r.out, "");
    } else {
        const std::regex line("\\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                              "\\.[0-9]{3}Z\",(.*)\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
        EXPECT_EQ(m[1].str(), row.event);
    }
}
INSTANTIATE_TEST_SUITE_P(Device, MonitorWithoutFamily, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &i) { return i.param.name; });

// Without the read family the metrics' settings come from the four
// getters, each port's value at its place in the block: port 0 enabled at
// priority 2 (high) with a 30 W limit, port 1 off at the defaults.
TEST(MonitorWithoutFamily, TheGettersSettingsReachTheTextfile)
{
    TempDir dir;
    const std::string prom = dir.file("poe.prom");
    const ToolRun r = run_fake({"monitor", "--count", "1", "--prometheus", prom},
                               [](uint32_t nr, Response &resp) {
                                   const std::pair<uint32_t, int32_t> port0[] = {
                                       {POE_NR_PORT_ENABLE_GET, 1},
                                       {POE_NR_PORT_PRIORITY_GET, 2},
                                       {POE_NR_PORT_LIMIT_MODE_GET, 1},
                                       {POE_NR_PORT_POWER_LIMIT_GET, 30000},
                                   };
                                   for (const auto &[getter, value] : port0) {
                                       if (nr == getter) {
                                           resp.block.args[2] = static_cast<uint32_t>(value);
                                       }
                                   }
                               });
    ASSERT_EQ(r.rc, 0) << r.err;
    std::ifstream in(prom);
    std::stringstream text;
    text << in.rdbuf();
    for (const char *want :
         {"poe_port_enabled{port=\"0\"} 1\n", "poe_port_enabled{port=\"1\"} 0\n",
          "poe_port_priority{port=\"0\"} 2\n", "poe_port_priority{port=\"1\"} 0\n",
          "poe_port_power_limit_watts{port=\"0\"} 30\n",
          "poe_port_power_limit_watts{port=\"1\"} 0\n"}) {
        EXPECT_NE(text.str().find(want), std::string::npos) << want << " not in:\n" << text.str();
    }
}

} // namespace
} // namespace poectl::test
