// The simulator's power model, seen through the driver: what each port
// reports and what the controller says it has allocated after the settings
// a row makes, and the scripted events and the clock that play them.
#include "sim/power.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;
using poe::sim::Event;
using poe::sim::EventKind;

struct Pd {
    int port;
    uint8_t pd_class;
    uint32_t draw_mw;
    uint8_t priority = 0;
    uint8_t limit_mode = 0;
    uint8_t power_limit = 0; // in the controller's steps
    uint8_t power_up_mode = 0;
};

// One driver call: enable or disable ports.
struct Step {
    bool enable;
    std::vector<int> ports;
};

// operStatus and statusCode as the driver reads them: 3/3 delivering, 2/2
// denied, 5/5 a fault of type 1.
struct Reading {
    int port;
    uint32_t oper_status;
    uint32_t status_code;
};

struct RuleCase {
    const char *name;
    uint32_t budget_mw;
    uint32_t guard_mw;
    std::vector<Pd> devices;
    std::vector<Step> steps;
    std::vector<Reading> readings;
    uint32_t allocated_mw;
    std::vector<std::pair<int, uint8_t>> denied_counts; // port, power-denied counter
    std::vector<std::pair<int, uint8_t>> overload_counts;
};

class PowerModelTest : public LinkedTest {
  protected:
    void SetUp() override
    {
        LinkedTest::SetUp();
        mcu().state().power.managed = true;
    }
    static void seed(const Pd &d)
    {
        PortDevice dev;
        dev.pd_class = d.pd_class;
        dev.power_mw = d.draw_mw;
        dev.voltage_mv = 54000;
        mcu().state().port_dev[d.port] = dev;
        mcu().state().port_dev[d.port].attached = true;
        cfg(d.port).priority = d.priority;
        cfg(d.port).limit_mode = d.limit_mode;
        cfg(d.port).power_limit = d.power_limit;
        cfg(d.port).power_up_mode = d.power_up_mode;
    }
    static void set_enable(const Step &s)
    {
        poe_portmask_t m{{0, 0, 0}};
        for (int p : s.ports) {
            m.bits[p / 32] |= 1u << (p % 32);
        }
        std::vector<int32_t> table(64, s.enable ? 1 : 0);
        ASSERT_EQ(custom_poe_portEnable_set(m, table.data()), 0);
    }
    static uint32_t allocated_mw()
    {
        poe_power_t p{};
        EXPECT_EQ(custom_poe_power_get(&p), 0);
        return p.allocated;
    }
    static poe_portStatus_t status_of(int port)
    {
        poe_portStatus_t rec[64] = {};
        EXPECT_EQ(custom_poe_portStatus_get(ports_mask({port}), rec), 0);
        return rec[port];
    }
};

class PowerRuleTest : public PowerModelTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PowerRuleTest, PortsReportTheModelsDecision)
{
    const RuleCase &c = GetParam();
    ASSERT_EQ(custom_poe_power_set(c.budget_mw, c.guard_mw), 0);
    for (const Pd &d : c.devices) {
        seed(d);
    }
    for (const Step &s : c.steps) {
        set_enable(s);
    }
    for (const Reading &r : c.readings) {
        const poe_portStatus_t st = status_of(r.port);
        EXPECT_EQ(st.operStatus, r.oper_status) << "port " << r.port;
        EXPECT_EQ(st.statusCode, r.status_code) << "port " << r.port;
    }
    EXPECT_EQ(allocated_mw(), c.allocated_mw);
    for (const auto &[port, n] : c.denied_counts) {
        EXPECT_EQ(mcu().state().port_dev[port].power_denied, n) << "port " << port;
    }
    for (const auto &[port, n] : c.overload_counts) {
        EXPECT_EQ(mcu().state().port_dev[port].overload, n) << "port " << port;
    }
}

const RuleCase kRules[] = {
    {"ClassAllocatesTheClassPower",
     380000,
     7000,
     {{0, 4, 25500}, {1, 0, 3000}, {2, 8, 71000}, {3, 2, 6900}},
     {{true, {0, 1, 2, 3}}},
     {{0, 3, 3}, {1, 3, 3}, {2, 3, 3}, {3, 3, 3}},
     30000 + 15400 + 90000 + 7000,
     {},
     {}},
    {"LimitModeAllocatesThePortLimitInTheUnitOfItsMode",
     380000,
     7000,
     // 100 steps: 20 W on an AF/AT port, 40 W on a BT port.
     {{0, 4, 15000, 0, 1, 100, 0}, {1, 4, 15000, 0, 1, 100, 4}},
     {{true, {0, 1}}},
     {{0, 3, 3}, {1, 3, 3}},
     60000,
     {},
     {}},
    {"GuardBandIsNotGivenOut",
     60000,
     15000,
     {{0, 4, 20000}, {1, 4, 20000}},
     {{true, {0}}, {true, {1}}},
     {{0, 3, 3}, {1, 2, 2}},
     30000,
     {{0, 0}, {1, 1}},
     {}},
    {"EqualPriorityNewcomerIsDenied",
     30000,
     0,
     {{5, 4, 20000}, {1, 4, 20000}},
     {{true, {5}}, {true, {1}}},
     {{1, 2, 2}, {5, 3, 3}},
     30000,
     {{1, 1}, {5, 0}},
     {}},
    // Code 1 is critical and served first, 3 (low) last of the three.
    {"CriticalShedsTheLowest",
     60000,
     0,
     {{0, 4, 20000, 3}, {1, 4, 20000, 2}, {2, 4, 20000, 1}},
     {{true, {0, 1}}, {true, {2}}},
     {{0, 2, 2}, {1, 3, 3}, {2, 3, 3}},
     60000,
     {{0, 1}},
     {}},
    // Code 0 is the power-on default, no priority set: after every other.
    {"UnsetPriorityIsServedLast",
     30000,
     0,
     {{0, 4, 20000, 0}, {1, 4, 20000, 3}},
     {{true, {0, 1}}},
     {{0, 2, 2}, {1, 3, 3}},
     30000,
     {{0, 1}, {1, 0}},
     {}},
    {"SmallerDeviceFitsWhereALargerOneWasDenied",
     40000,
     0,
     {{0, 4, 20000}, {1, 4, 20000}, {2, 1, 3000}},
     {{true, {0, 1, 2}}},
     {{0, 3, 3}, {1, 2, 2}, {2, 3, 3}},
     34000,
     {},
     {}},
    {"DrawOverTheClassPowerIsCut",
     380000,
     7000,
     {{0, 2, 9000}, {1, 4, 25500}},
     {{true, {0, 1}}},
     {{0, 5, 5}, {1, 3, 3}},
     30000,
     {},
     {{0, 1}, {1, 0}}},
    {"DrawOverThePortLimitIsCut",
     380000,
     7000,
     // A class 8 device drawing 90 W on a port held to 30 W.
     {{0, 8, 90000, 0, 1, 150, 0}},
     {{true, {0}}},
     {{0, 5, 5}},
     0,
     {},
     {{0, 1}}},
    {"DisablingFreesTheAllocationForADeniedPort",
     45000,
     0,
     {{0, 4, 20000}, {1, 4, 20000}},
     {{true, {0}}, {true, {1}}, {false, {0}}},
     {{0, 0, 0}, {1, 3, 3}},
     30000,
     {{1, 1}},
     {}},
    {"DisablingEveryPortLeavesNothingAllocated",
     380000,
     7000,
     {{0, 4, 25500}, {1, 4, 21300}, {2, 3, 12900}, {3, 2, 6100}},
     {{true, {0, 1, 2, 3}}, {false, {0, 1, 2, 3}}},
     {{0, 0, 0}, {3, 0, 0}},
     0,
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Rules, PowerRuleTest, ::testing::ValuesIn(kRules), row_name);

TEST_F(PowerModelTest, AnOffModelKeepsTheSeededAllocation)
{
    mcu().state().power.managed = false;
    sys().allocated = 731;
    seed({0, 4, 99000});
    set_enable({true, {0}});
    EXPECT_EQ(allocated_mw(), 73100u);
    EXPECT_EQ(status_of(0).operStatus, 3u);
}

// The status reply of command 0x20: byte 9 carries the reset indication in
// bit 1, once.
TEST_F(PowerModelTest, ResetReturnsThePowerOnSettingsAndIndicatesItOnce)
{
    ASSERT_EQ(custom_poe_power_set(380000, 7000), 0);
    seed({3, 4, 20000, 2, 1, 150, 4});
    sys().port_led[0] = 0x11;
    sys().sw_version = 0x23;
    set_enable({true, {3}});
    ASSERT_EQ(allocated_mw(), 60000u);
    mcu().state().port_dev[3].overload = 4;

    mcu().schedule(Event{5000000, EventKind::kReset, {}, {}, 0});
    mcu().advance_us(5000000);

    const poe::sim::State &st = mcu().state();
    EXPECT_EQ(st.port_cfg[3].enable, 0);
    EXPECT_EQ(st.port_cfg[3].priority, 0);
    EXPECT_EQ(st.port_cfg[3].limit_mode, 0);
    EXPECT_EQ(st.port_cfg[3].power_limit, 0);
    EXPECT_EQ(st.port_cfg[3].power_up_mode, 0);
    EXPECT_EQ(st.system.budget, 0);
    EXPECT_EQ(st.system.guard_band, 0);
    EXPECT_EQ(st.system.port_led[0], 0);
    EXPECT_EQ(st.port_dev[3].overload, 0);
    EXPECT_TRUE(st.port_dev[3].attached); // the device is still plugged in
    EXPECT_EQ(st.system.sw_version, 0x23);
    mcu().clear_records();
    poe_status_t s{};
    ASSERT_EQ(custom_poe_status_get(&s), 0);
    ASSERT_EQ(custom_poe_status_get(&s), 0);
    ASSERT_EQ(mcu().exchanges().size(), 2u);
    EXPECT_EQ(poe::sim::hex(mcu().exchanges()[0].reply), "20 00 00 00 00 00 00 23 00 02 00 45");
    EXPECT_EQ(poe::sim::hex(mcu().exchanges()[1].reply), "20 00 00 00 00 00 00 23 00 00 00 43");
    EXPECT_EQ(allocated_mw(), 0u);
}

// One device through its life: each checkpoint advances the clock to its
// time and reads the port.
struct Checkpoint {
    uint64_t at_ms;
    uint32_t oper_status;
    uint32_t status_code;
    uint32_t power_mw;
    uint32_t allocated_mw;
    uint8_t overload;
    uint8_t mps_absent;
};

TEST_F(PowerModelTest, ScheduledEventsPlayWhenTheClockReachesThem)
{
    ASSERT_EQ(custom_poe_power_set(380000, 7000), 0);
    set_enable({true, {7}});
    PortDevice camera;
    camera.pd_class = 3;
    camera.power_mw = 12900;
    camera.voltage_mv = 54000;
    // Scheduled out of order: the clock plays them by time.
    mcu().schedule(Event{20000000, EventKind::kUnplug, {7}, {}, 0});
    mcu().schedule(Event{10000000, EventKind::kOverload, {7}, {}, 16000});
    mcu().schedule(Event{60000000, EventKind::kPlug, {7}, camera, 0});
    mcu().schedule(Event{1000000, EventKind::kPlug, {7}, camera, 0});
    const Checkpoint script[] = {
        {0, 1, 1, 0, 0, 0, 0},               // searching
        {999, 1, 1, 0, 0, 0, 0},             // a millisecond early
        {1000, 3, 3, 12900, 15400, 0, 0},    // plugged in: delivering
        {10000, 5, 5, 0, 0, 1, 0},           // 16 W on a 15.4 W class: cut
        {19999, 5, 5, 0, 0, 1, 0},           // stays cut
        {20000, 1, 1, 0, 0, 1, 0},           // unplugged: searching again
        {60000, 3, 3, 12900, 15400, 1, 0},   // back
        {3600000, 3, 3, 12900, 15400, 1, 0}, // an hour on, nothing left to play
    };
    for (const Checkpoint &c : script) {
        mcu().advance_us(c.at_ms * 1000 - mcu().now_us());
        const poe_portStatus_t st = status_of(7);
        EXPECT_EQ(st.operStatus, c.oper_status) << "at " << c.at_ms << " ms";
        EXPECT_EQ(st.statusCode, c.status_code) << "at " << c.at_ms << " ms";
        EXPECT_EQ(st.power.mWatt, c.power_mw) << "at " << c.at_ms << " ms";
        EXPECT_EQ(allocated_mw(), c.allocated_mw) << "at " << c.at_ms << " ms";
        EXPECT_EQ(mcu().state().port_dev[7].overload, c.overload) << "at " << c.at_ms << " ms";
        EXPECT_EQ(mcu().state().port_dev[7].mps_absent, c.mps_absent) << "at " << c.at_ms;
    }
    EXPECT_EQ(mcu().next_event_us(), poe::sim::Controller::kNever);
}

// Events of one time play in the order they were scheduled, whatever was
// scheduled between them: an unplug and a plug at 5 s leave the device in,
// a plug and an unplug at 8 s take it out.
TEST_F(PowerModelTest, EventsOfOneTimeKeepTheirOrder)
{
    PortDevice camera;
    camera.pd_class = 3;
    camera.power_mw = 12900;
    mcu().schedule(Event{8000000, EventKind::kPlug, {4}, camera, 0});
    mcu().schedule(Event{5000000, EventKind::kUnplug, {4}, {}, 0});
    mcu().schedule(Event{1000000, EventKind::kPlug, {4}, camera, 0});
    mcu().schedule(Event{5000000, EventKind::kPlug, {4}, camera, 0});
    mcu().schedule(Event{8000000, EventKind::kUnplug, {4}, {}, 0});
    const struct {
        uint64_t at_ms;
        bool attached;
    } script[] = {{999, false}, {1000, true}, {5000, true}, {7999, true}, {8000, false}};
    for (const auto &c : script) {
        mcu().advance_us(c.at_ms * 1000 - mcu().now_us());
        EXPECT_EQ(mcu().state().port_dev[4].attached, c.attached) << "at " << c.at_ms << " ms";
    }
    EXPECT_EQ(mcu().next_event_us(), poe::sim::Controller::kNever);
}

TEST_F(PowerModelTest, UnplugOfADeliveringDeviceCountsTheMissingSignature)
{
    ASSERT_EQ(custom_poe_power_set(380000, 7000), 0);
    seed({2, 4, 20000});
    set_enable({true, {2}});
    mcu().schedule(Event{0, EventKind::kUnplug, {2}, {}, 0});
    mcu().advance_us(0);
    EXPECT_EQ(mcu().state().port_dev[2].mps_absent, 1);
    EXPECT_FALSE(mcu().state().port_dev[2].attached);
    EXPECT_EQ(allocated_mw(), 0u);
}

TEST_F(PowerModelTest, ALinkDownSilencesTheControllerUntilLinkUp)
{
    mcu().schedule(Event{1000000, EventKind::kLinkDown, {}, {}, 0});
    mcu().schedule(Event{2000000, EventKind::kLinkUp, {}, {}, 0});
    struct {
        uint64_t at_ms;
        bool answered;
    } const script[] = {{999, true}, {1000, false}, {1999, false}, {2000, true}};
    for (const auto &c : script) {
        mcu().advance_us(c.at_ms * 1000 - mcu().now_us());
        mcu().clear_records();
        poe_status_t s{};
        const int32_t rc = custom_poe_status_get(&s);
        EXPECT_EQ(rc == 0, c.answered) << "at " << c.at_ms << " ms: " << rc;
        EXPECT_EQ(mcu().exchanges().back().answered, c.answered) << "at " << c.at_ms << " ms";
    }
}

TEST_F(PowerModelTest, EachExchangeMovesTheClockByItsWireTime)
{
    EXPECT_EQ(poe::sim::i2c_exchange_time_us(100000), 2380u);
    EXPECT_EQ(poe::sim::i2c_exchange_time_us(400000), 595u);
    mcu().set_exchange_time_us(poe::sim::i2c_exchange_time_us(100000));
    poe_status_t s{};
    ASSERT_EQ(custom_poe_status_get(&s), 0);
    (void)allocated_mw(); // two exchanges: the budget and the allocated power
    EXPECT_EQ(mcu().now_us(), 3 * 2380u);
    EXPECT_EQ(mcu().wire_busy_us(), 3 * 2380u);
    mcu().advance_us(1000000);
    EXPECT_EQ(mcu().now_us(), 3 * 2380u + 1000000u);
    EXPECT_EQ(mcu().wire_busy_us(), 3 * 2380u);
}

// With a record limit the record keeps the latest exchanges, in order, and
// never more than twice the limit; each exchange is still answered.
TEST_F(PowerModelTest, ARecordLimitKeepsTheLatestExchanges)
{
    mcu().clear_records();
    mcu().set_record_limit(4);
    for (uint32_t n = 0; n < 21; ++n) {
        poe_portPower_t power[POE_PORT_TABLE_SIZE] = {};
        const poe_portmask_t one = {{1u << (n % 16), 0, 0}};
        ASSERT_EQ(custom_poe_portPower_get(one, power), 0) << "exchange " << n;
        const auto &rec = mcu().exchanges();
        EXPECT_GE(rec.size(), std::min<size_t>(n + 1, 4)) << "exchange " << n;
        EXPECT_LE(rec.size(), 8u) << "exchange " << n;
        EXPECT_EQ(rec.back().request.data[2], n % 16) << "the latest is last";
        EXPECT_TRUE(rec.back().answered);
    }
    const auto &rec = mcu().exchanges();
    for (size_t i = 0; i < rec.size(); ++i) {
        EXPECT_EQ(rec[i].request.data[2], (21 - rec.size() + i) % 16) << "in order";
    }
    mcu().set_record_limit(0);
}

} // namespace
} // namespace poe::test
