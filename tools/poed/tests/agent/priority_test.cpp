// The agent in poed's loop on the simulator, without a master agent: the
// PowerPriority it serves follows the poll's reads of every port's settings,
// so a priority set on the controller by another program (poectl, from
// another process) shows by the next full read, and the agent reads the
// priorities itself only after a controller reset.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "monitor.h"
#include "poectl.h"
#include "pse_mib.h"
#include "sim/sdk_stub.h"
#include "sim/simulator.h"
#include "temp_dir.h"

namespace poed::test {
namespace {

using poectl::monitor::kSettingsRefreshPolls;

// The poll after which the simulator's port 4 is set to code 1 (critical),
// as poectl port priority 4 critical would, behind poed's back.
constexpr unsigned kChangedAt = 3;
constexpr uint32_t kPort = 4;

// Hangs in the loop before the agent: changes the simulator, then records
// what the agent serves for port 4 after each poll.
class Recorder final : public poectl::monitor::PollHook {
  public:
    explicit Recorder(Agent &agent) : agent_(agent) {}
    void polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                const poectl::monitor::Snapshot &known,
                const std::vector<poectl::monitor::Event> &events) override
    {
        poe::sim::Controller &c = poe::sim::controller();
        const size_t before = c.exchanges().size();
        agent_.polled(s, snap, known, events);
        agent_exchanges.push_back(c.exchanges().size() - before);
        c.clear_records();
        served.push_back(served_priority());
        if (served.size() == kChangedAt) {
            c.state().port_cfg[kPort].priority = 1;
        }
    }
    void idle(poectl::Session &, uint64_t) override {}

    std::vector<int64_t> served;         // after each poll; -1: not served
    std::vector<size_t> agent_exchanges; // the agent's own, each poll

  private:
    int64_t served_priority() const
    {
        Oid o = kPsePortEntry;
        o.insert(o.end(), {7, kGroup, kPort + 1});
        for (const Instance &i : agent_.instances()) {
            if (i.oid == o) {
                return i.value.number;
            }
        }
        return -1;
    }
    Agent &agent_;
};

TEST(AgentPriorities, APriorityChangedBehindTheAgentShowsAtTheNextSettingsRead)
{
    poectl::test::TempDir dir;
    const std::string scn = dir.file("8.scn", "product 9\nport 0-7 device class=1 draw=3000\n"
                                              "run port enable 0-7\nrun port priority 0-7 3\n");
    AgentOptions o;
    o.agentx_socket = dir.file("no-master");
    o.state_file = dir.file("snmp-state");
    Agent agent(o);
    Recorder rec(agent);
    poectl::monitor::set_poll_hook(&rec);
    std::ostringstream out;
    std::ostringstream err;
    const unsigned polls = kSettingsRefreshPolls + 2;
    const int rc = poectl::run(
        {"--sim", "--scenario", scn, "monitor", "--count", std::to_string(polls)}, out, err);
    poectl::monitor::set_poll_hook(nullptr);
    ASSERT_EQ(rc, 0) << err.str();
    ASSERT_EQ(rec.served.size(), polls);
    // low(3) from the start, without a read of the agent's own.
    EXPECT_EQ(rec.served[0], 3);
    EXPECT_EQ(rec.agent_exchanges[0], 0u);
    // Still low until the poll that reads every port's settings again
    // (the poll counted from 0 at kSettingsRefreshPolls); critical(1) from
    // that poll on.
    EXPECT_EQ(rec.served[kSettingsRefreshPolls - 1], 3);
    EXPECT_EQ(rec.served[kSettingsRefreshPolls], 1);
    EXPECT_EQ(rec.served[polls - 1], 1);
    for (size_t n : rec.agent_exchanges) {
        EXPECT_EQ(n, 0u);
    }
}

} // namespace
} // namespace poed::test
