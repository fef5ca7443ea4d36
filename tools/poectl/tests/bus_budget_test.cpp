// The poller's bus budget: what it reads is fitted to a share of the MCU
// link, and a simulated hour with every port delivering stays within it,
// measured on the simulator's clock by the wire time of every exchange.
#include <gtest/gtest.h>

#include <sstream>

#include "all_delivering.h"
#include "monitor.h"
#include "poe/poe_ops.h"
#include "scenario.h"
#include "session.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace poectl {
namespace {

struct BudgetRow {
    const char *name;
    unsigned percent;
    uint64_t interval_ms;    // planned from an asked 1 s
    unsigned power_reads;    // per poll
    uint64_t power_stale_ms; // with 48 ports delivering
};

// 5 %: 1 status, 12 status-state and 7 power frames a second (20.43 with
// the controller's power and the ports' settings every 600 polls, at most
// 240 frames) are 4.86 % at 238 clocks a frame on 100 kHz. 2 % leaves no room
// for a power read in a second: the poll stretches to 1.8 s with one power
// read, a port's power read every 48 polls.
const BudgetRow kBudgets[] = {
    {"FivePercent", 5, 1000, 7, 7 * 1000},
    {"TwoPercent", 2, 1800, 1, 48 * 1800},
};

class BusBudget : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(BusBudget, PlanFitsTheReadsToTheBudget)
{
    const BudgetRow &b = GetParam();
    const monitor::PollPlan plan = monitor::plan_poll({b.percent, 100000, 238}, 48, 1000);
    EXPECT_EQ(plan.interval_ms, b.interval_ms);
    EXPECT_EQ(plan.power_reads, b.power_reads);
    EXPECT_LE(plan.share_percent, b.percent);
    EXPECT_GT(plan.share_percent, b.percent * 0.9) << "the budget is used, not left idle";
    EXPECT_EQ(plan.power_stale_ms, b.power_stale_ms);
    EXPECT_EQ(plan.state_stale_ms, b.interval_ms);
    EXPECT_EQ(plan.controller_power_stale_ms, 60 * b.interval_ms);
}

TEST_P(BusBudget, ASimulatedHourWithEveryPortDeliveringKeepsToIt)
{
    const BudgetRow &b = GetParam();
    const monitor::PollPlan plan = monitor::plan_poll({b.percent, 100000, 238}, 48, 1000);
    test::AllDelivering sw;
    ASSERT_TRUE(sw.enable_all());
    SimBackend &backend = sw.backend;
    Session &s = sw.s;
    // 238 clock cycles of a 100 kHz bus for every exchange.
    poe::sim::controller().set_exchange_time_us(poe::sim::i2c_exchange_time_us(100000));

    monitor::Poller poller(s, 48, plan.power_reads);
    const uint64_t start_ms = backend.now_ms();
    const uint64_t busy_before = poe::sim::controller().wire_busy_us();
    constexpr uint64_t kHourMs = 3600 * 1000;
    uint64_t polls = 0;
    uint32_t last_power = 0;
    for (uint64_t next = start_ms; next < start_ms + kHourMs; next += plan.interval_ms) {
        const uint64_t now = backend.now_ms();
        if (now < next) {
            backend.wait_ms(next - now);
        }
        const monitor::Snapshot snap = poller.poll(backend.now_ms());
        ASSERT_EQ(snap.link, monitor::Link::kUp) << "poll " << polls;
        last_power = snap.port[47].power_mw != 0 ? snap.port[47].power_mw : last_power;
        ++polls;
    }
    const uint64_t elapsed_us = (backend.now_ms() - start_ms) * 1000;
    const uint64_t busy_us = poe::sim::controller().wire_busy_us() - busy_before;
    const double share = 100.0 * static_cast<double>(busy_us) / static_cast<double>(elapsed_us);
    RecordProperty("share_percent", std::to_string(share));
    EXPECT_LE(share, b.percent) << polls << " polls";
    EXPECT_NEAR(share, plan.share_percent, 0.05) << "the steady plan is what ran";
    EXPECT_EQ(polls, (kHourMs + plan.interval_ms - 1) / plan.interval_ms);
    EXPECT_EQ(last_power, 3000u) << "the last port's power came round";
}

INSTANTIATE_TEST_SUITE_P(Budgets, BusBudget, ::testing::ValuesIn(kBudgets),
                         [](const ::testing::TestParamInfo<BudgetRow> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace poectl
