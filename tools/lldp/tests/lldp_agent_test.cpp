// The LLDP power agent on the monitor's poller against the simulated
// controller, with lldpd's side recorded: the frames a grant sends and the
// limits they leave, a poll that costs no more with the agent than without
// while no neighbour changes, the resend after a reset, the return to the
// port's own limit, and the operator's limit as a cap.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "lldp_agent.h"
#include "monitor.h"
#include "scenario.h"
#include "session.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace poe::lldp {
namespace {

namespace monitor = poectl::monitor;

class RecordingLink final : public LldpLink {
  public:
    struct Sent {
        std::string ifname;
        Advert advert;
    };
    std::string advertise(const std::string &ifname, const Advert &advert) override
    {
        sent.push_back({ifname, advert});
        return refuse;
    }
    bool connected() const override
    {
        return up;
    }
    std::vector<Sent> sent;
    std::string refuse;
    bool up = true;
};

// Ports 0 and 1 carry LLDP devices (class 4 and class 2), port 2 a device
// without LLDP; 57 W usable.
constexpr const char *kScenario = "port 0 device class=4 draw=18000\n"
                                  "port 1 device class=2 draw=5000\n"
                                  "port 2 device class=3 draw=9000\n";

class AgentTest : public ::testing::Test {
  protected:
    AgentTest()
        : scn_(poectl::parse_scenario(kScenario, "t", std::nullopt)), backend_(sim_options()),
          session_([this]() -> poectl::Backend & { return backend_; }, poectl::Options{}, out_,
                   out_),
          poller_(session_, 48, 7), control_(session_)
    {
        config_.port_count = 48;
        config_.ifname[0] = "sw0";
        config_.ifname[1] = "sw1";
        EXPECT_TRUE(session_.request(POE_NR_POWER_SET, poectl::block_of({62000, 5000})).ok());
        enable(0x7, true);
    }

    poectl::SimOptions sim_options()
    {
        poectl::SimOptions so;
        so.attach = [this](poe::sim::Controller &c) { poectl::place_scenario(scn_, c); };
        return so;
    }

    void enable(uint32_t mask, bool on)
    {
        EXPECT_TRUE(
            session_.request(POE_NR_PORT_ENABLE_SET, poectl::block_of({mask, 0, on ? mask : 0, 0}))
                .ok());
    }

    // One poll and, with an agent, its step; the exchanges it took.
    std::vector<int> poll(Agent *agent, std::vector<AgentEvent> *events = nullptr)
    {
        poe::sim::controller().clear_records();
        const monitor::Snapshot snap = poller_.poll(now_ += 1000);
        monitor::merge_readings(known_, snap);
        if (agent != nullptr) {
            std::vector<AgentEvent> e = agent->step(known_, snap, now_);
            if (events != nullptr) {
                events->insert(events->end(), e.begin(), e.end());
            }
        }
        return codes();
    }

    // The agent's answer to neighbour news without a poll.
    std::vector<AgentEvent> tell(Agent &agent, const NeighbourChange &c)
    {
        poe::sim::controller().clear_records();
        agent.neighbour(c, now_);
        monitor::Snapshot none;
        none.port_count = 48;
        return agent.step(known_, none, now_);
    }

    static std::vector<int> codes()
    {
        std::vector<int> out;
        for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
            out.push_back(e.request.data[0]);
        }
        return out;
    }
    static std::vector<std::vector<int>> limit_frames()
    {
        std::vector<std::vector<int>> out;
        for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
            if (e.request.data[0] == 0x15 || e.request.data[0] == 0x16) {
                out.emplace_back(e.request.data, e.request.data + 12);
            }
        }
        return out;
    }
    static const poe::sim::PortConfig &cfg(int port)
    {
        return poe::sim::controller().state().port_cfg[port];
    }

    static NeighbourChange dot3(const std::string &ifname, uint32_t mw)
    {
        NeighbourChange c{ifname, true, true, Request{TlvKind::kDot3, mw, 2, Priority::kHigh}};
        return c;
    }
    static NeighbourChange med(const std::string &ifname, uint32_t mw)
    {
        NeighbourChange c{ifname, true, true, Request{TlvKind::kMed, mw, 0, Priority::kHigh}};
        return c;
    }
    static NeighbourChange gone(const std::string &ifname)
    {
        return NeighbourChange{ifname, false, false, Request{}};
    }

    poectl::Scenario scn_;
    poectl::SimBackend backend_;
    std::ostringstream out_;
    poectl::Session session_;
    monitor::Poller poller_;
    SessionPortControl control_;
    AgentConfig config_;
    RecordingLink link_;
    monitor::Snapshot known_;
    uint64_t now_ = 0;
};

TEST_F(AgentTest, GrantSetsTheLimitThenTheModeAndAdvertisesIt)
{
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    // With no request yet, each port advertises its class allocation.
    ASSERT_EQ(link_.sent.size(), 2u);
    EXPECT_EQ(link_.sent[0].ifname, "sw0");
    EXPECT_EQ(link_.sent[0].advert.kind, TlvKind::kNone);
    EXPECT_EQ(link_.sent[0].advert.allocated_mw, 30000u);
    EXPECT_EQ(link_.sent[1].advert.allocated_mw, 7000u);
    link_.sent.clear();

    const std::vector<AgentEvent> events = tell(agent, dot3("sw0", 25500));
    // 25.5 W at the device is 30 W at the port, 150 steps of 200 mW (0x96):
    // limit first, then limit mode 1, so the port is never held to a limit
    // it was not given.
    const std::vector<std::vector<int>> want = {
        {0x16, 0x00, 0x00, 0x96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA5},
        {0x15, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
    };
    EXPECT_EQ(limit_frames(), want);
    EXPECT_EQ(cfg(0).limit_mode, 1);
    EXPECT_EQ(cfg(0).power_limit_mw(), 30000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kGranted);
    EXPECT_EQ(events[0].allocated_mw, 25500u);
    EXPECT_EQ(events[0].limit_mw, 30000u);
    EXPECT_EQ(event_json(events[0], "+1.000").line(),
              "{\"time\":\"+1.000\",\"event\":\"lldp-granted\",\"port\":0,\"interface\":\"sw0\","
              "\"tlv\":\"dot3\",\"requested_mw\":25500,\"allocated_mw\":25500,\"limit_mw\":30000,"
              "\"bound\":\"request\",\"answer_ms\":0}\n");
    ASSERT_EQ(link_.sent.size(), 1u);
    const Advert &a = link_.sent[0].advert;
    EXPECT_EQ(a.kind, TlvKind::kDot3);
    EXPECT_EQ(a.allocated_mw, 25500u);
    EXPECT_EQ(a.requested_mw, 25500u);
    EXPECT_EQ(a.pd_type, 2);
    // The PSE's priority for the port: code 0, the power-on default, is low.
    EXPECT_EQ(a.priority, Priority::kLow);
}

// A new request costs the port's settings, read in one port configuration
// and one port settings query (the getters took five), then the limit
// setter's unit query for each of its group's four entries (a filler
// entry's too) and its write, and the limit mode: 8 frames where there
// were 11, every one byte for byte.
TEST_F(AgentTest, NewRequestReadsTheSettingsInTwoFrames)
{
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    (void)tell(agent, dot3("sw0", 25500));
    std::vector<std::string> frames;
    for (const poe::sim::Exchange &e : poe::sim::controller().exchanges()) {
        frames.push_back(poe::sim::hex(e.request));
    }
    const std::vector<std::string> want = {
        "25 00 00 FF FF FF FF FF FF FF FF 1D", "26 00 00 FF FF FF FF FF FF FF FF 1E",
        "26 00 00 FF FF FF FF FF FF FF FF 1E", "26 00 FF FF FF FF FF FF FF FF FF 1D",
        "26 00 FF FF FF FF FF FF FF FF FF 1D", "26 00 FF FF FF FF FF FF FF FF FF 1D",
        "16 00 00 96 FF FF FF FF FF FF FF A5", "15 00 00 01 FF FF FF FF FF FF FF 0F",
    };
    EXPECT_EQ(frames, want);
}

// The poll's exchanges with the agent on and a neighbour granted are the
// poll's exchanges without it.
TEST_F(AgentTest, NoExchangeIsAddedToThePollWhileNoNeighbourChanges)
{
    std::vector<std::vector<int>> off;
    (void)poll(nullptr);
    for (int i = 0; i < 4; ++i) {
        off.push_back(poll(nullptr));
    }
    Agent agent(config_, control_, link_);
    (void)tell(agent, dot3("sw0", 25500));
    (void)tell(agent, med("sw1", 9000));
    ASSERT_EQ(cfg(1).power_limit_mw(), 10800);
    std::vector<std::vector<int>> on;
    for (int i = 0; i < 4; ++i) {
        on.push_back(poll(&agent));
    }
    EXPECT_EQ(on, off);
    EXPECT_FALSE(on[0].empty());
    // The same request again (lldpd reports each refresh) sends nothing.
    EXPECT_TRUE(tell(agent, dot3("sw0", 25500)).empty());
    EXPECT_TRUE(codes().empty());
}

TEST_F(AgentTest, PartialGrantIsRaisedWhenPowerFrees)
{
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    (void)tell(agent, dot3("sw0", 25500));
    // 57 W less port 2's 15.4 W and port 0's 30 W leaves 11.6 W at the port,
    // 9.7 W at the Type 1 device (12 W would be 14.4 W at the port).
    const std::vector<AgentEvent> partial = tell(agent, med("sw1", 12000));
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].kind, AgentEventKind::kPartial);
    EXPECT_EQ(partial[0].allocated_mw, 9700u);
    EXPECT_EQ(partial[0].cap_mw, 12000u);
    EXPECT_EQ(partial[0].available_mw, 11600u);
    EXPECT_EQ(partial[0].bound, Bound::kBudget);
    EXPECT_EQ(cfg(1).power_limit_mw(), 11600);
    EXPECT_EQ(event_text(partial[0], "+1.000"),
              "+1.000 port 1 (sw1) LLDP med request of 12.0 W granted 9.7 W (held by the "
              "budget: the port's cap 12.0 W, 11.6 W available at the port)\n");
    EXPECT_EQ(link_.sent.back().advert.kind, TlvKind::kMed);
    EXPECT_EQ(link_.sent.back().advert.allocated_mw, 9700u);

    enable(0x4, false);
    std::vector<AgentEvent> events;
    (void)poll(&agent, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kGranted);
    EXPECT_FALSE(events[0].first_answer);
    EXPECT_EQ(events[0].allocated_mw, 12000u);
    EXPECT_EQ(cfg(1).power_limit_mw(), 14400);
    EXPECT_EQ(link_.sent.back().advert.allocated_mw, 12000u);
}

TEST_F(AgentTest, ResetIsFollowedByEveryAllocationSentAgain)
{
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    (void)tell(agent, dot3("sw0", 25500));
    (void)tell(agent, med("sw1", 9000));
    poe::sim::Event reset;
    reset.kind = poe::sim::EventKind::kReset;
    poe::sim::apply_event(poe::sim::controller().state(), reset);
    ASSERT_EQ(cfg(0).limit_mode, 0);
    std::vector<AgentEvent> events;
    (void)poll(&agent, &events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kResent);
    EXPECT_EQ(events[0].port, 0u);
    EXPECT_EQ(events[1].port, 1u);
    const std::vector<std::vector<int>> want = {
        {0x16, 0x00, 0x00, 0x96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA5},
        {0x15, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
        {0x16, 0x00, 0x01, 0x36, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x46},
        {0x15, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10},
    };
    EXPECT_EQ(limit_frames(), want);
    EXPECT_EQ(cfg(0).power_limit_mw(), 30000);
    EXPECT_EQ(cfg(1).power_limit_mw(), 10800);
}

// An operator's limit caps the grant and is what the port returns to.
TEST_F(AgentTest, OperatorLimitCapsTheGrantAndComesBack)
{
    ASSERT_TRUE(
        session_.request(POE_NR_PORT_POWER_LIMIT_SET, poectl::block_of({1, 0, 20000})).ok());
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    const std::vector<AgentEvent> events = tell(agent, dot3("sw0", 25500));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kPartial);
    EXPECT_EQ(events[0].bound, Bound::kOperator);
    EXPECT_EQ(events[0].allocated_mw, 17000u);
    EXPECT_EQ(cfg(0).limit_mode, 1);
    EXPECT_EQ(cfg(0).power_limit_mw(), 20000);

    const std::vector<AgentEvent> released = tell(agent, gone("sw0"));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].kind, AgentEventKind::kReleased);
    EXPECT_EQ(released[0].tlv, TlvKind::kDot3);
    // Back to the class limit mode the operator left, with the limit kept:
    // the mode goes first, so the port is never held to the old grant.
    const std::vector<std::vector<int>> want = {
        {0x15, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0E},
        {0x16, 0x00, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x73},
    };
    EXPECT_EQ(limit_frames(), want);
    EXPECT_EQ(cfg(0).limit_mode, 0);
    EXPECT_EQ(link_.sent.back().advert.kind, TlvKind::kNone);
    EXPECT_EQ(link_.sent.back().advert.allocated_mw, 30000u);
}

// A limit set by someone else while a grant is in force wins: it becomes
// the cap at the next decision.
TEST_F(AgentTest, OperatorChangeDuringAGrantBecomesTheCap)
{
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    (void)tell(agent, dot3("sw0", 25500));
    ASSERT_TRUE(
        session_.request(POE_NR_PORT_POWER_LIMIT_SET, poectl::block_of({1, 0, 15000})).ok());
    const std::vector<AgentEvent> events = tell(agent, dot3("sw0", 25000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bound, Bound::kOperator);
    EXPECT_EQ(events[0].allocated_mw, 12700u);
    EXPECT_EQ(cfg(0).power_limit_mw(), 15000);
}

// A grant an earlier run left in force is the agent's again, not an
// operator's limit: kept while its device still asks, released when it
// does not, the operator's if someone set the port since.
TEST_F(AgentTest, EarlierRunsGrantIsTakenBack)
{
    {
        Agent earlier(config_, control_, link_);
        (void)poll(&earlier);
        (void)tell(earlier, dot3("sw0", 25500));
        (void)tell(earlier, med("sw1", 12000));
        ASSERT_EQ(cfg(0).power_limit_mw(), 30000);
    }
    ASSERT_TRUE(
        session_.request(POE_NR_PORT_POWER_LIMIT_SET, poectl::block_of({2, 0, 10000})).ok());
    Agent agent(config_, control_, link_);
    PortSettings own; // class limits, no limit: as the ports were before
    agent.neighbour(dot3("sw0", 25500), now_);
    agent.adopt(0, 30000, own);
    agent.adopt(1, 12000, own);
    std::vector<AgentEvent> events;
    (void)poll(&agent, &events);
    // Port 0's device still asks: answered in full, its limit left as it
    // is. Port 1 was set by someone else since (10 W): not the agent's to
    // release, and nothing is sent for it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].port, 0u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kGranted);
    EXPECT_EQ(events[0].allocated_mw, 25500u);
    const std::vector<std::vector<int>> none;
    EXPECT_EQ(limit_frames(), none);
    EXPECT_EQ(cfg(1).power_limit_mw(), 10000);
    // Port 0's device goes: back to the class limit it had before the
    // earlier run, not to the earlier grant.
    const std::vector<AgentEvent> released = tell(agent, gone("sw0"));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].kind, AgentEventKind::kReleased);
    EXPECT_EQ(cfg(0).limit_mode, 0);
    EXPECT_EQ(cfg(0).power_limit_mw(), 0);
}

TEST_F(AgentTest, EarlierRunsGrantWithoutItsDeviceIsReleased)
{
    {
        Agent earlier(config_, control_, link_);
        (void)poll(&earlier);
        (void)tell(earlier, dot3("sw0", 25500));
    }
    Agent agent(config_, control_, link_);
    agent.adopt(0, 30000, PortSettings{});
    std::vector<AgentEvent> events;
    (void)poll(&agent, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kReleased);
    EXPECT_EQ(cfg(0).limit_mode, 0);
}

TEST_F(AgentTest, RefusalsAreEventsNotSilence)
{
    Agent agent(config_, control_, link_);
    link_.refuse = "no such port";
    std::vector<AgentEvent> events;
    (void)poll(&agent, &events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, AgentEventKind::kFailed);
    EXPECT_EQ(events[0].detail, "lldpd: no such port");
    // Not taken: tried again at the next step, reported again only when
    // the refusal changes.
    link_.sent.clear();
    events.clear();
    (void)poll(&agent, &events);
    EXPECT_EQ(link_.sent.size(), 2u);
    EXPECT_TRUE(events.empty());
    link_.refuse.clear();
    link_.sent.clear();
    (void)poll(&agent);
    EXPECT_EQ(link_.sent.size(), 2u);
    link_.sent.clear();
    (void)poll(&agent);
    EXPECT_TRUE(link_.sent.empty());
}

TEST_F(AgentTest, NothingIsAdvertisedWhileLldpdIsAwayAndAllOnceItIsBack)
{
    link_.up = false;
    Agent agent(config_, control_, link_);
    std::vector<AgentEvent> events;
    (void)poll(&agent, &events);
    EXPECT_TRUE(link_.sent.empty());
    EXPECT_TRUE(events.empty());
    link_.up = true;
    (void)poll(&agent);
    EXPECT_EQ(link_.sent.size(), 2u);
    // A restarted lldpd knows nothing of the agent's answers.
    link_.sent.clear();
    agent.advertise_again();
    (void)poll(&agent);
    EXPECT_EQ(link_.sent.size(), 2u);
}

TEST_F(AgentTest, PrometheusGaugesForRequestedAndAllocated)
{
    Agent agent(config_, control_, link_);
    (void)poll(&agent);
    (void)tell(agent, dot3("sw0", 25500));
    EXPECT_EQ(agent.prometheus_text(),
              "# HELP poe_port_lldp_requested_watts Power the port's device requests over LLDP (at "
              "its input)\n"
              "# TYPE poe_port_lldp_requested_watts gauge\n"
              "poe_port_lldp_requested_watts{port=\"0\",interface=\"sw0\",tlv=\"dot3\"} 25.500\n"
              "# HELP poe_port_lldp_allocated_watts Power allocated to the port's device in answer "
              "to its LLDP request\n"
              "# TYPE poe_port_lldp_allocated_watts gauge\n"
              "poe_port_lldp_allocated_watts{port=\"0\",interface=\"sw0\",tlv=\"dot3\"} 25.500\n");
}

} // namespace
} // namespace poe::lldp
