// The MIB's side of the agent without net-snmp: the values served for a
// snapshot, the checks of a SET, the Counter32 accumulation, the
// notifications' rate limit and the state file.
#include <gtest/gtest.h>

#include "pse_mib.h"

namespace poed::test {
namespace {

using poectl::monitor::Link;
using poectl::monitor::Snapshot;

// Four ports: 0 delivering class 4 at 25.5 W, 1 disabled, 2 denied, 3 in
// fault; a 100 W budget.
Snapshot four_ports()
{
    // The link is left as a new Snapshot has it, which main_oper_status takes as a working
    // controller: with this budget it answers on (1).
    Snapshot s;
    s.port_count = 4;
    s.power_read = true;
    s.budget_mw = 100000;
    // Indexed by the driver's port, from 0. The MIB's rows count from 1, so the fault code 5 of
    // oper[3] is looked up below as port_oid(column, 4).
    const uint32_t oper[] = {3, 0, 2, 5};
    for (unsigned p = 0; p < 4; ++p) {
        s.port[p].state_read = true;
        s.port[p].oper = oper[p];
    }
    // Only port 0 gets a power reading and a class, so the consumption of the whole switch is its
    // 25500 mW, and no other port has a class to serve.
    s.port[0].power_read = true;
    s.port[0].power_mw = 25500;
    s.port[0].pd_class = 4;
    return s;
}

// Returns a pointer into v, good only while v lives unchanged. nullptr means that no instance has
// exactly this OID, which the tests use to check that an unknown value is left out and not served
// as 0.
const Value *value_at(const std::vector<Instance> &v, const Oid &o)
{
    for (const Instance &i : v) {
        if (i.oid == o) {
            return &i.value;
        }
    }
    return nullptr;
}

// The row index is the group and then the MIB port (from 1), after the column:
// port_oid(kAdminEnable, 2) ends in 3.1.2. No range is checked, so the SET cases can build rows
// that don't exist, such as ports 0 and 49.
Oid port_oid(uint32_t column, uint32_t port)
{
    Oid o = kPsePortEntry;
    o.insert(o.end(), {column, kGroup, port});
    return o;
}

TEST(PseMib, ServesEveryColumnOfTheSnapshotInOidOrder)
{
    const Snapshot s = four_ports();
    AgentState st;
    // Differs from the default of 90, so the threshold row proves that the value comes from the
    // state.
    st.usage_threshold = 80;
    st.type[1] = "camera";
    // The index follows kCounterColumns, not the column numbers: 1 is the overload counter, served
    // in column 13, and driver's port 3 is row 4.
    st.counters[3].total[1] = 7; // overload
    // One entry for each of the snapshot's four ports, as build_instances expects. Ports 1 and 3
    // keep an empty priority_code, so their priority rows must be absent.
    PortSettings set[4];
    set[0].priority_code = 1;
    set[2].priority_code = 0; // the power-on default, named by no row
    const std::vector<Instance> v = build_instances({&s, &st, set});
    // Comparing neighbours is enough because the order is transitive. A duplicate fails too, since
    // an OID is not less than itself.
    for (size_t i = 1; i < v.size(); ++i) {
        EXPECT_TRUE(oid_less(v[i - 1].oid, v[i].oid)) << oid_text(v[i].oid);
    }
    struct Want {
        Oid oid;
        int64_t number;
    };
    // Numbers as they go on the wire: truth values are 1 and 2, and class 4 is served as 5. Power
    // is in whole watts, with the fraction dropped: 25500 mW gives 25.
    const Want want[] = {
        {port_oid(kAdminEnable, 1), kTrue},
        {port_oid(kAdminEnable, 2), kFalse},
        {port_oid(kPowerPairsControlAbility, 1), kFalse},
        {port_oid(kPowerPairs, 4), 1},
        {port_oid(kDetectionStatus, 1), 3},      // deliveringPower
        {port_oid(kDetectionStatus, 2), 1},      // disabled
        {port_oid(kDetectionStatus, 3), 2},      // denied: searching
        {port_oid(kDetectionStatus, 4), 4},      // fault
        {port_oid(kPowerPriority, 1), 1},        // critical
        {port_oid(kPowerPriority, 3), 3},        // low
        {port_oid(kPowerClassifications, 1), 5}, // class4
        {port_oid(kOverLoadCounter, 4), 7},
        {port_oid(kMpsAbsentCounter, 4), 0},
        {{1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 2, 1}, 100},
        {{1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 3, 1}, 1},
        {{1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 4, 1}, 25},
        {{1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 5, 1}, 80},
        {{1, 3, 6, 1, 2, 1, 105, 1, 4, 1, 1, 2, 1}, kTrue},
    };
    for (const Want &w : want) {
        // ASSERT ends the test on a missing row, before got is dereferenced.
        const Value *got = value_at(v, w.oid);
        ASSERT_NE(got, nullptr) << oid_text(w.oid);
        EXPECT_EQ(got->number, w.number) << oid_text(w.oid);
    }
    EXPECT_EQ(value_at(v, port_oid(kType, 2))->text, "camera");
    EXPECT_EQ(value_at(v, port_oid(kOverLoadCounter, 4))->syntax, Syntax::kCounter);
    // A port's label from poe.conf is its type until a manager sets one.
    const std::vector<poectl::PortName> names = {{1, "lobby-ap", "swp2", 1},
                                                 {2, "ge-0/0/3", "swp3", 2}};
    const std::vector<Instance> named = build_instances({&s, &st, set, &names});
    // Row 1 has neither a type in the state nor a name in the list, and is still served, with an
    // empty string.
    EXPECT_EQ(value_at(named, port_oid(kType, 1))->text, "");
    EXPECT_EQ(value_at(named, port_oid(kType, 2))->text, "camera");
    EXPECT_EQ(value_at(named, port_oid(kType, 3))->text, "ge-0/0/3");
    // Unknown: the priority of ports never read, the class of a port that
    // does not deliver.
    EXPECT_EQ(value_at(v, port_oid(kPowerPriority, 2)), nullptr);
    EXPECT_EQ(value_at(v, port_oid(kPowerClassifications, 3)), nullptr);
}

TEST(PseMib, AnEnableSetShowsBeforeThePollDoes)
{
    const Snapshot s = four_ports();
    AgentState st;
    PortSettings set[4];
    // Driver's port 1 has oper 0, which alone would give kFalse as in the test above. The pending
    // enable must win over the snapshot until a poll shows it.
    set[1].enable_set = true;
    const std::vector<Instance> v = build_instances({&s, &st, set});
    EXPECT_EQ(value_at(v, port_oid(kAdminEnable, 2))->number, kTrue);
}

TEST(PseMib, TheControllerSilentOrInItsBootRomIsFaulty)
{
    Snapshot s = four_ports();
    EXPECT_EQ(main_oper_status(s), 1);
    s.link = Link::kBootRom;
    EXPECT_EQ(main_oper_status(s), 3);
    s.link = Link::kLost;
    EXPECT_EQ(main_oper_status(s), 3);
    // The link has to be up again here, so that the budget of 0 alone turns the answer to off (2)
    // and not faulty.
    s.link = Link::kUp;
    s.budget_mw = 0;
    EXPECT_EQ(main_oper_status(s), 2);
}

// target and number are what check_set must hand on, and are compared only for an accepted SET, so
// the refused cases leave them at their defaults.
struct SetCase {
    const char *name;
    Oid oid;
    Value value;
    SetError error;
    SetTarget target = SetTarget::kAdminEnable;
    int64_t number = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in SetCase's namespace. A
// failing case then prints its name instead of its raw bytes.
void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetChecks : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetChecks, RefuseOrAccept)
{
    const SetCase &c = GetParam();
    // 48 ports make rows 1 to 48 valid, so ports 0 and 49 are the nearest ones refused on each
    // side.
    const SetCheck got = check_set(c.oid, c.value, 48);
    EXPECT_EQ(got.error, c.error);
    if (c.error == SetError::kNone) {
        EXPECT_EQ(got.request.target, c.target);
        EXPECT_EQ(got.request.number, c.number);
    }
}

const Value kInt1{Syntax::kInteger, 1, {}};
Value integer(int64_t n)
{
    return Value{Syntax::kInteger, n, {}};
}

// Each limit is tried from outside: priority 0 and 4, threshold 0 and 100, a type of 256 octets
// against kMaxTypeLength. An accepted truth value comes back as 0 or 1, so the MIB's 2 (false) is
// expected as 0, while priority and threshold pass unchanged. The last argument makes test names
// from the case names, so these must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryObject, SetChecks,
    ::testing::Values(
        SetCase{"EnableTrue", port_oid(kAdminEnable, 5), integer(1), SetError::kNone,
                SetTarget::kAdminEnable, 1},
        SetCase{"EnableFalse", port_oid(kAdminEnable, 5), integer(2), SetError::kNone,
                SetTarget::kAdminEnable, 0},
        SetCase{"EnableThree", port_oid(kAdminEnable, 5), integer(3), SetError::kWrongValue},
        SetCase{"EnableString", port_oid(kAdminEnable, 5), Value{Syntax::kString, 0, "1"},
                SetError::kWrongType},
        SetCase{"EnablePort49", port_oid(kAdminEnable, 49), integer(1), SetError::kNoCreation},
        SetCase{"EnablePort0", port_oid(kAdminEnable, 0), integer(1), SetError::kNoCreation},
        SetCase{"EnableGroup2",
                {1, 3, 6, 1, 2, 1, 105, 1, 1, 1, 3, 2, 1},
                integer(1),
                SetError::kNoCreation},
        SetCase{"PriorityCritical", port_oid(kPowerPriority, 1), integer(1), SetError::kNone,
                SetTarget::kPriority, 1},
        SetCase{"PriorityLow", port_oid(kPowerPriority, 1), integer(3), SetError::kNone,
                SetTarget::kPriority, 3},
        SetCase{"PriorityZero", port_oid(kPowerPriority, 1), integer(0), SetError::kWrongValue},
        SetCase{"PriorityFour", port_oid(kPowerPriority, 1), integer(4), SetError::kWrongValue},
        SetCase{"TypeText", port_oid(kType, 1), Value{Syntax::kString, 0, "ap"}, SetError::kNone,
                SetTarget::kType, 0},
        SetCase{"TypeLong", port_oid(kType, 1), Value{Syntax::kString, 0, std::string(256, 'x')},
                SetError::kWrongLength},
        SetCase{"PairsNotWritable", port_oid(kPowerPairs, 1), integer(1), SetError::kNotWritable},
        SetCase{"StatusNotWritable", port_oid(kDetectionStatus, 1), integer(1),
                SetError::kNotWritable},
        SetCase{"CounterNotWritable", port_oid(kShortCounter, 1), integer(1),
                SetError::kNotWritable},
        SetCase{"Threshold",
                {1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 5, 1},
                integer(75),
                SetError::kNone,
                SetTarget::kThreshold,
                75},
        SetCase{"Threshold0",
                {1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 5, 1},
                integer(0),
                SetError::kWrongValue},
        SetCase{"Threshold100",
                {1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 5, 1},
                integer(100),
                SetError::kWrongValue},
        SetCase{"PowerNotWritable",
                {1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1, 2, 1},
                integer(100),
                SetError::kNotWritable},
        SetCase{"NotifyOff",
                {1, 3, 6, 1, 2, 1, 105, 1, 4, 1, 1, 2, 1},
                integer(2),
                SetError::kNone,
                SetTarget::kNotifications,
                0},
        SetCase{"NotifyGroup2",
                {1, 3, 6, 1, 2, 1, 105, 1, 4, 1, 1, 2, 2},
                integer(2),
                SetError::kNoCreation}),
    [](const auto &info) { return std::string(info.param.name); });

// The controller's 8-bit counters, read in turn; the totals served.
TEST(Counters, NeverGoBackAcrossResetsAndClears)
{
    struct Step {
        uint32_t reading;
        bool reset_before;
        uint32_t total;
    };
    const Step steps[] = {
        {3, false, 3}, // the first reading: all new
        {5, false, 5}, // two more
        {5, false, 5}, // none
        {1, true, 6},  // a reset: from 0 again, one new
        {0, false, 6}, // a clear-on-read: the reading drops, the total holds
        {2, false, 8}, // two after the clear
        {2, true, 10}, // a reset, then two: counted although equal to the last
    };
    // Kept across all steps, since each total builds on the total and the last reading before it.
    PortCounters c;
    for (const Step &s : steps) {
        if (s.reset_before) {
            // Needed when the reading after a reset is not below the last one. In the final step
            // last is 2 and the reading is 2: without this call nothing would count, with it last
            // is 0 and the total goes from 8 to 10.
            restart_from_zero(c);
        }
        const uint32_t r[5] = {s.reading, 0, 0, 0, 0};
        (void)accumulate(c, r);
        EXPECT_EQ(c.total[0], s.total) << "reading " << s.reading;
    }
}

TEST(Counters, WrapAtTwoToThe32)
{
    PortCounters c;
    // The last reading is 0, so all 4 counts are new: 0xFFFFFFFE + 4 is 2^32 + 2, which leaves 2.
    // The call still reports a change, although the total became smaller.
    c.total[2] = 0xFFFFFFFEu;
    const uint32_t r[5] = {0, 0, 4, 0, 0};
    EXPECT_TRUE(accumulate(c, r));
    EXPECT_EQ(c.total[2], 2u);
}

// Varies port 0 alone, so any notification comes from it. Its power counts only while delivering
// (oper 3); otherwise it is 0, and the usage falls with it.
Snapshot with_port0(uint32_t oper, uint32_t power_mw)
{
    Snapshot s = four_ports();
    s.port[0].oper = oper;
    s.port[0].power_mw = oper == 3 ? power_mw : 0;
    return s;
}

std::vector<std::string> whats(const std::vector<Notification> &v)
{
    std::vector<std::string> out;
    for (const Notification &n : v) {
        out.push_back(n.what);
    }
    return out;
}

using Names = std::vector<std::string>;

TEST(Notifications, OnePerObjectAndKindPerHold)
{
    // One Notifier takes all the steps, as it remembers what was sent and when. Usage is 25.5 % or
    // 0 here, so only port notifications can appear.
    Notifier n;
    // 25.5 W of 100 W: under a 30 % threshold.
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 0, 30)), Names{});
    // Sent at 1000, so the hold runs to 6000: 5999 is still silent, and 6000 is the first time
    // that may send.
    EXPECT_EQ(whats(n.step(with_port0(1, 0), 1000, 30)), Names{"port 0 off"});
    // Back on within the hold: kept back.
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 2000, 30)), Names{});
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 5999, 30)), Names{});
    // The hold ends with the port delivering again: told once.
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 6000, 30)), Names{"port 0 on"});
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 12000, 30)), Names{});
    // Off and on again within one hold: the manager's last word holds.
    EXPECT_EQ(whats(n.step(with_port0(1, 0), 12000 + 4000, 30)), Names{"port 0 off"});
    // The off sent at 16000 holds until 21000. The port is on at 17000 and off again at 18000, so
    // by 30000 its state equals what was last sent and nothing is due.
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 17000, 30)), Names{});
    EXPECT_EQ(whats(n.step(with_port0(1, 0), 18000, 30)), Names{});
    EXPECT_EQ(whats(n.step(with_port0(1, 0), 30000, 30)), Names{});
}

TEST(Notifications, UsageCrossesTheThresholdBothWays)
{
    Notifier n;
    EXPECT_EQ(whats(n.step(with_port0(3, 25500), 0, 30)), Names{});
    // 31000 mW of the 100000 mW budget is 31 %, over the 30 % threshold. The port stays on, so the
    // usage notification comes alone.
    const auto on = n.step(with_port0(3, 31000), 1000, 30);
    EXPECT_EQ(whats(on), Names{"usage on"});
    ASSERT_EQ(on[0].varbinds.size(), 1u);
    EXPECT_EQ(on[0].trap, kUsageOnNotification);
    EXPECT_EQ(on[0].varbinds[0].value.number, 31);
    // 7000 is past the hold that began at 1000, so the fall to 29 % is told at once.
    EXPECT_EQ(whats(n.step(with_port0(3, 29000), 7000, 30)), Names{"usage off"});
    // Usage already over the threshold at the start is told at once.
    Notifier first;
    EXPECT_EQ(whats(first.step(with_port0(3, 31000), 0, 30)), Names{"usage on"});
}

TEST(StateFile, KeepsCountersTypesAndSettings)
{
    AgentState s;
    // This and the next value differ from the defaults (90 and true), so a setting lost on the way
    // would show.
    s.usage_threshold = 42;
    s.notifications = false;
    // Above the largest signed 32-bit number, 2147483647, so the total has to be read back as
    // unsigned.
    s.counters[3].total[4] = 4000000000u;
    s.counters[3].last[4] = 200;
    // The explicit length keeps all 6 octets. The spaces, the control octet and 0xFF would not
    // survive as plain text in a "key value" line, which is why the file holds types in hex.
    s.type[1] = std::string("a \x01\xff b", 6);
    const AgentState back = parse_state(state_text(s, 48), "state", 48);
    EXPECT_EQ(back.usage_threshold, 42u);
    EXPECT_FALSE(back.notifications);
    EXPECT_EQ(back.counters[3].total[4], 4000000000u);
    EXPECT_EQ(back.counters[3].last[4], 200u);
    EXPECT_EQ(back.type[1], s.type[1]);
}

TEST(StateFile, RefusesABadLineWithItsPlace)
{
    try {
        (void)parse_state("usage_threshold 40\ncounters 3 1/2\n", "/var/lib/poe/snmp-state", 48);
        FAIL();
    } catch (const std::runtime_error &e) {
        // The whole message is compared: the name as passed in, the line number, and the refused
        // line quoted in full.
        EXPECT_STREQ(e.what(), "/var/lib/poe/snmp-state:2: unknown line 'counters 3 1/2'");
    }
}

} // namespace
} // namespace poed::test
