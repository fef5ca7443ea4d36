// The LLDP power decision on tables of ports: each bound of a grant, the
// budget shared by priority, partial grants and the rounding to the
// controller's limit step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lldp_policy.h"

namespace poe::lldp {
namespace {

struct PortRow {
    unsigned port;
    uint32_t requested_mw; // 0: no request
    int32_t pd_class = 4;
    uint8_t mode = 0;
    uint8_t rank = 3; // low
    uint32_t operator_mw = 0;
    uint32_t held_mw = 30000;
    Priority device = Priority::kUnknown;
    bool delivering = true;
};

struct Want {
    unsigned port;
    uint32_t grant_mw;
    uint32_t limit_mw;
    Bound bound;
};

struct Case {
    const char *name;
    Budget budget;
    std::vector<PortRow> ports;
    std::vector<Want> want;
    std::vector<unsigned> undecided = {};
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

// Budget 190 W less 10 W guard band. Unless a row says otherwise every port
// is AF/AT, class 4, holding its class allocation of 30 W. Requests and
// grants are power at the device; limits and the budget power at the port,
// by the Type's worst-case cable (25.5 W at a Type 2 device is 30 W at the
// port, 12.95 W at a Type 1 device 15.4 W).
const Case kCases[] = {
    {"25.5 W at a class 4 device is 30 W at the port",
     {190000, 10000, 30000},
     {{2, 25500}},
     {{2, 25500, 30000, Bound::kRequest}}},
    {"the port's side is rounded up to a step",
     // 13 W at the device: 15.295 W at the port, 15.4 W in 200 mW steps.
     {190000, 10000, 30000},
     {{0, 13000}},
     {{0, 13000, 15400, Bound::kRequest}}},
    {"BT mode rounds the limit to 400 mW",
     // 20 W: 23.53 W at the port, 23.6 W in 400 mW steps.
     {190000, 10000, 30000},
     {{3, 20000, 4, 4}},
     {{3, 20000, 23600, Bound::kRequest}}},
    {"AF/AT mode holds a class 8 device to 30 W at the port",
     // 30 W at the port of a Type 4 device's 90 W is 23.766 W at it.
     {190000, 10000, 90000},
     {{1, 60000, 8, 0, 3, 0, 90000}},
     {{1, 23700, 30000, Bound::kMode}}},
    {"class 3 holds a device to its Type's 15.4 W at the port",
     {190000, 10000, 15400},
     {{1, 25500, 3, 0, 3, 0, 15400}},
     {{1, 12900, 15400, Bound::kClass}}},
    {"unknown class counts as class 0",
     {190000, 10000, 15400},
     {{1, 20000, -1, 0, 3, 0, 15400}},
     {{1, 12900, 15400, Bound::kClass}}},
    {"class 6 in BT mode may reach 60 W at the port",
     {190000, 10000, 60000},
     {{5, 51000, 6, 4, 3, 0, 60000}},
     {{5, 51000, 60000, Bound::kRequest}}},
    {"a limit that rounding up would pass the class with is rounded down",
     // 12.95 W is 15.4 W at the port: 15.6 W in 400 mW steps passes it,
     // 15.2 W (12.78 W at the device) does not.
     {190000, 10000, 15400},
     {{5, 12950, 3, 4, 3, 0, 15400}},
     {{5, 12700, 15200, Bound::kClass}}},
    {"operator limit caps the request",
     // 20 W at the port is 17 W at a Type 2 device.
     {190000, 10000, 30000},
     {{4, 25500, 4, 0, 3, 20000}},
     {{4, 17000, 20000, Bound::kOperator}}},
    {"operator limit off a step is rounded down",
     {190000, 10000, 30000},
     {{4, 25500, 4, 0, 3, 20100}},
     {{4, 17000, 20000, Bound::kOperator}}},
    {"operator limit above the request does not raise it",
     // 12 W: 14.118 W at the port, 14.2 W in steps.
     {190000, 10000, 30000},
     {{4, 12000, 4, 0, 3, 20000}},
     {{4, 12000, 14200, Bound::kRequest}}},
    {"the port's own holding is counted as free for it",
     // 180 W usable, 180 W allocated of which the port holds 30 W.
     {190000, 10000, 180000},
     {{0, 25500}},
     {{0, 25500, 30000, Bound::kRequest}}},
    {"budget short: the most that fits, on a step",
     // 180 W usable, 170 W held by others: 10 W at the port, 8.5 W at the device.
     {190000, 10000, 170000},
     {{0, 25500, 4, 0, 3, 0, 0}},
     {{0, 8500, 10000, Bound::kBudget}}},
    {"budget short by an odd amount rounds down",
     // 9.9 W left: 9.8 W in steps, 8.33 W at the device, said as 8.3 W.
     {190000, 10000, 170100},
     {{0, 25500, 4, 0, 3, 0, 0}},
     {{0, 8300, 9800, Bound::kBudget}}},
    {"nothing left grants nothing",
     {190000, 10000, 190000},
     {{0, 25500, 4, 0, 3, 0, 0}},
     {{0, 0, 0, Bound::kBudget}}},
    {"the port's critical priority is served before its high",
     // 40 W usable for the two requesting ports, which hold nothing.
     {50000, 10000, 0},
     {{0, 25500, 4, 0, 2, 0, 0}, {1, 25500, 4, 0, 1, 0, 0}},
     {{1, 25500, 30000, Bound::kRequest}, {0, 8500, 10000, Bound::kBudget}}},
    {"equal port priorities: the device's critical before high",
     {50000, 10000, 0},
     {{0, 25500, 4, 0, 1, 0, 0, Priority::kHigh}, {1, 25500, 4, 0, 1, 0, 0, Priority::kCritical}},
     {{1, 25500, 30000, Bound::kRequest}, {0, 8500, 10000, Bound::kBudget}}},
    {"equal in all: the lower port first",
     {50000, 10000, 0},
     {{7, 25500, 4, 0, 1, 0, 0}, {3, 25500, 4, 0, 1, 0, 0}},
     {{3, 25500, 30000, Bound::kRequest}, {7, 8500, 10000, Bound::kBudget}}},
    {"an unknown device priority comes after low",
     {50000, 10000, 0},
     {{0, 25500, 4, 0, 1, 0, 0, Priority::kUnknown}, {1, 25500, 4, 0, 1, 0, 0, Priority::kLow}},
     {{1, 25500, 30000, Bound::kRequest}, {0, 8500, 10000, Bound::kBudget}}},
    {"a port that does not deliver is not decided",
     {190000, 10000, 0},
     {{0, 25500, 4, 0, 3, 0, 0, Priority::kUnknown, false}},
     {},
     {0}},
    {"a port without a request is not decided and keeps its power",
     // Port 1 holds 30 W outside the requests: 150 W usable for port 0.
     {190000, 10000, 60000},
     {{0, 25500}, {1, 0}},
     {{0, 25500, 30000, Bound::kRequest}},
     {1}},
    {"guard band above the budget leaves nothing",
     {10000, 20000, 0},
     {{0, 25500, 4, 0, 3, 0, 0}},
     {{0, 0, 0, Bound::kBudget}}},
    {"allocated total below the holdings counts as the holdings",
     // A reading from before the agent's last grants: never a negative rest.
     {100000, 10000, 20000},
     {{0, 25500, 4, 0, 3, 0, 30000}, {1, 25500, 4, 0, 3, 0, 30000}},
     {{0, 25500, 30000, Bound::kRequest}, {1, 25500, 30000, Bound::kRequest}}},
};

class DecideTest : public ::testing::TestWithParam<Case> {};

TEST_P(DecideTest, Grants)
{
    const Case &c = GetParam();
    PortFacts facts[kMaxPorts];
    for (const PortRow &r : c.ports) {
        PortFacts &f = facts[r.port];
        f.managed = true;
        f.delivering = r.delivering;
        f.pd_class = r.pd_class;
        f.power_up_mode = r.mode;
        f.priority_rank = r.rank;
        f.operator_limit_mw = r.operator_mw;
        f.held_mw = r.held_mw;
        f.has_request = r.requested_mw != 0;
        f.request = Request{TlvKind::kDot3, r.requested_mw, 2, r.device};
    }
    Decision out[kMaxPorts];
    decide(facts, 48, c.budget, out);
    for (const Want &w : c.want) {
        SCOPED_TRACE("port " + std::to_string(w.port));
        const Decision &d = out[w.port];
        EXPECT_TRUE(d.decided);
        EXPECT_EQ(d.grant_mw, w.grant_mw);
        EXPECT_EQ(d.limit_mw, w.limit_mw);
        EXPECT_EQ(bound_name(d.bound), bound_name(w.bound));
        EXPECT_EQ(d.partial(), w.bound != Bound::kRequest);
        EXPECT_LE(d.grant_mw, d.limit_mw);
    }
    for (unsigned p : c.undecided) {
        EXPECT_FALSE(out[p].decided) << "port " << p;
        EXPECT_EQ(out[p].grant_mw, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecideTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return n;
                         });

// Partial grants never add up to more than the budget less the guard band,
// whatever the order of the ports.
TEST(DecideTest, GrantsStayWithinTheBudget)
{
    PortFacts facts[kMaxPorts];
    for (unsigned p = 0; p < 48; ++p) {
        facts[p].managed = true;
        facts[p].delivering = true;
        facts[p].pd_class = static_cast<int32_t>(p % 9);
        facts[p].power_up_mode = static_cast<uint8_t>(p % 7);
        facts[p].priority_rank = static_cast<uint8_t>(1 + p % 3);
        facts[p].held_mw = class_allocation_mw(facts[p].pd_class);
        facts[p].has_request = true;
        facts[p].request = Request{TlvKind::kMed, 7000 + 1300 * p, 0, Priority::kHigh};
    }
    const Budget budget{370000, 20000, 500000};
    Decision out[kMaxPorts];
    decide(facts, 48, budget, out);
    uint64_t limits = 0;
    for (unsigned p = 0; p < 48; ++p) {
        ASSERT_TRUE(out[p].decided);
        EXPECT_LE(out[p].grant_mw, facts[p].request.requested_mw);
        EXPECT_EQ(out[p].limit_mw % limit_step_mw(facts[p].power_up_mode), 0u);
        limits += out[p].limit_mw;
    }
    EXPECT_LE(limits, 350000u);
    EXPECT_GE(limits, 350000u - 48 * 400u); // what is left is less than a step a port
}

TEST(ClassTablesTest, Values)
{
    const uint32_t alloc[] = {15400, 4000, 7000, 15400, 30000, 45000, 60000, 75000, 90000};
    const uint32_t cap[] = {15400, 15400, 15400, 15400, 30000, 60000, 60000, 90000, 90000};
    for (int32_t c = 0; c <= 8; ++c) {
        EXPECT_EQ(class_allocation_mw(c), alloc[c]) << c;
        EXPECT_EQ(class_cap_mw(c), cap[c]) << c;
    }
    EXPECT_EQ(class_allocation_mw(-1), 15400u);
    EXPECT_EQ(class_allocation_mw(9), 15400u);
    EXPECT_EQ(class_cap_mw(-1), 15400u);
    EXPECT_EQ(class_cap_mw(9), 15400u);
    EXPECT_EQ(mode_cap_mw(3), 30000u);
    EXPECT_EQ(mode_cap_mw(4), 90000u);
    EXPECT_EQ(limit_step_mw(3), 200u);
    EXPECT_EQ(limit_step_mw(6), 400u);
}

// Each Type's most at the device is its most at the port, and back.
TEST(ClassTablesTest, DeviceAndPortSides)
{
    struct Row {
        int32_t pd_class;
        uint32_t device_mw;
        uint32_t port_mw;
    };
    const Row rows[] = {{0, 12950, 15400}, {3, 12950, 15400}, {4, 25500, 30000},
                        {5, 51000, 60000}, {6, 51000, 60000}, {7, 71300, 90000},
                        {8, 71300, 90000}, {-1, 12950, 15400}};
    for (const Row &r : rows) {
        EXPECT_EQ(port_side_mw(r.device_mw, r.pd_class), r.port_mw) << r.pd_class;
        EXPECT_EQ(device_side_mw(r.port_mw, r.pd_class), r.device_mw) << r.pd_class;
    }
    // The port's side is rounded up, the device's down.
    EXPECT_EQ(port_side_mw(13000, 4), 15295u);
    EXPECT_EQ(device_side_mw(9800, 4), 8330u);
}

} // namespace
} // namespace poe::lldp
