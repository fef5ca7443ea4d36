// Concurrent callers: sixteen threads mix port setters and getters, LED
// writes, extended-parameter sets, log-level changes and table registration,
// through the control device and through the exported operations, against
// one simulated controller. Run under ThreadSanitizer it shows that only the
// globals meant to be shared without a lock are (and those atomically);
// everywhere it shows that no bus call overlaps another or runs outside the
// bus lock, that every call succeeds, and that the controller ends up with
// the last value each writer wrote.
#include <array>
#include <atomic>
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 24;
// Result word planted before a table command: still there afterwards means
// the table slot was empty and nothing ran.
constexpr int32_t kNotRun = 77;

// Writers of the LED settings: one thread each, so the final block is known.
constexpr int kLedEnableWriter = 14;
constexpr int kLedModeWriter = 15;

// Port LED mode codes and the block bytes 4 and 7 they set.
constexpr std::array<std::array<uint8_t, 2>, 4> kLedModeBytes = {{{0, 1}, {1, 1}, {2, 2}, {0, 0}}};
// System LED action codes 0, 2, 3 and the block byte 0 they set.
uint8_t system_led_byte(uint32_t action)
{
    return action == 2 ? 0 : 1;
}

// Thread t owns ports t, t + 16 and t + 32 for its port settings.
std::array<int, 3> owned_ports(int t)
{
    return {t, t + 16, t + 32};
}

poe_portmask_t owned_mask(int t)
{
    return ports_mask({t, t + 16, t + 32});
}

// What a thread last wrote and saw run; -1 until a write ran.
struct Written {
    int32_t priority = -1;
    int32_t enable = -1;
    int32_t detect_mode = -1;
    int32_t limit_mw = -1;
    int32_t led_enable = -1;
    int32_t led_mode = -1;
    int32_t system_led = -1;
    int32_t led_flag = -1;
    int failures = 0;
    std::string first_failure;
};

class StressTest : public DriverTest {
  protected:
    static void fail(Written &w, const std::string &what, int32_t status)
    {
        if (w.failures++ == 0) {
            w.first_failure = what + " returned " + std::to_string(status);
        }
    }
    static void check(Written &w, const char *what, int32_t status)
    {
        if (status != 0) {
            fail(w, what, status);
        }
    }

    // A table command through the control device; true when it ran.
    static bool table_command(Written &w, const char *what, uint32_t cmd, poe_ioctl_req_t &b)
    {
        b.result = kNotRun;
        const long rc = ioctl(cmd, b);
        if (rc != 0) {
            fail(w, std::string(what) + " handler", static_cast<int32_t>(rc));
            return false;
        }
        if (b.result == kNotRun) {
            return false;
        }
        check(w, what, b.result);
        return true;
    }

    static void worker(int t, Written &w, std::atomic<int> &start)
    {
        start.fetch_sub(1);
        while (start.load() > 0) {
            std::this_thread::yield();
        }
        const poe_portmask_t mine = owned_mask(t);
        const poe_portmask_t next = owned_mask((t + 1) % kThreads);
        for (int i = 0; i < kRounds; ++i) {
            if (i % 8 == t % 8) {
                poe_ioctl_req_t b = block();
                check(w, "register", ioctl(POE_IOC_REGISTER, b) == 0 ? b.result : -1);
            }
            // Port settings of the thread's own ports.
            const int32_t priority = (t + i) % 4;
            poe_ioctl_req_t b =
                block({mine.bits[0], mine.bits[1], static_cast<uint32_t>(priority)});
            if (table_command(w, "priority set", POE_IOC_PORT_PRIORITY_SET, b) && b.result == 0) {
                w.priority = priority;
            }
            const int32_t enable = (t + i) & 1;
            const uint32_t bits = enable != 0 ? 0xFFFFFFFFu : 0;
            b = block({mine.bits[0], mine.bits[1], bits, bits});
            if (table_command(w, "enable set", POE_IOC_PORT_ENABLE_SET, b) && b.result == 0) {
                w.enable = enable;
            }
            std::array<int32_t, POE_PORT_TABLE_SIZE> table{};
            const int32_t limit_mw = (10 + i) * 1000;
            table.fill(limit_mw);
            if (custom_poe_portPowerLimit_set(mine, table.data()) == 0) {
                w.limit_mw = limit_mw;
            } else {
                fail(w, "power limit set", -1);
            }
            const int32_t detect = 1 + (i % 3);
            table.fill(detect);
            if (custom_poe_portDetectMode_set(mine, table.data()) == 0) {
                w.detect_mode = detect;
            } else {
                fail(w, "detect mode set", -1);
            }

            // Getters over the neighbour's ports, which another thread is
            // writing meanwhile.
            b = block({next.bits[0], next.bits[1]});
            if (table_command(w, "enable get", POE_IOC_PORT_ENABLE_GET, b)) {
                for (int p : owned_ports((t + 1) % kThreads)) {
                    if (b.args[2 + p] > 1) {
                        fail(w, "enable get entry", static_cast<int32_t>(b.args[2 + p]));
                    }
                }
            }
            b = block({next.bits[0], next.bits[1]});
            if (table_command(w, "priority get", POE_IOC_PORT_PRIORITY_GET, b)) {
                for (int p : owned_ports((t + 1) % kThreads)) {
                    if (b.args[2 + p] > 3) {
                        fail(w, "priority get entry", static_cast<int32_t>(b.args[2 + p]));
                    }
                }
            }
            table.fill(-1);
            check(w, "disconnect type get", custom_poe_portDisconnectType_get(next, table.data()));
            std::array<poe_portStatus_t, POE_PORT_TABLE_SIZE> port_status{};
            check(w, "port status get", custom_poe_portStatus_get(next, port_status.data()));
            std::array<poe_portStatusState_t, POE_PORT_TABLE_SIZE> state{};
            check(w, "status state get", custom_poe_portStatusState_get(next, state.data()));
            poe_status_t status{};
            check(w, "status get", custom_poe_status_get(&status));
            poe_power_t power{};
            check(w, "power get", custom_poe_power_get(&power));
            uint32_t ext = 0;
            check(w, "ext param get", custom_poe_extParamEnable_get(i & 1, &ext));

            // Log settings, through the control device and as another
            // module writes the exported threshold.
            b = block({static_cast<uint32_t>((t + i) % 5)});
            check(w, "set level", ioctl(POE_IOC_SET_KERNEL_LEVEL, b) == 0 ? b.result : -1);
            b = block({static_cast<uint32_t>(i & 1)});
            check(w, "dump switch", ioctl(POE_IOC_LOG_DEBUG_ON, b) == 0 ? b.result : -1);
            if (t == 0) {
                __atomic_store_n(&debugSeverity, static_cast<uint32_t>(i % 4), __ATOMIC_RELAXED);
            }

            // Extended parameters from every thread, both parameters at
            // once: the last frame must carry the latest value of each.
            check(w, "ext param set", custom_poe_extParamEnable_set(t & 1, (t + i) % 3 == 0));
            check(w, "ext param set", custom_poe_extParamEnable_set(t & 1, (t + i) % 2));

            // The LED settings, one writer each so the final block is known.
            const int32_t v = i & 1;
            if (t == kLedEnableWriter) {
                check(w, "port LED enable set", custom_poe_portLedEnable_set(v));
                w.led_enable = v;
                const uint32_t action = i % 3 == 0 ? 0 : (i % 3 == 1 ? 2 : 3);
                check(w, "system LED set", custom_poe_kelo_systemLedAction_set(action));
                w.system_led = static_cast<int32_t>(action);
                check(w, "LED mode set", custom_poe_ledModeSet(v));
                w.led_flag = v;
            } else if (t == kLedModeWriter) {
                check(w, "port LED mode set", custom_poe_kelo_portLedMode_set(mine, i % 4));
                w.led_mode = i % 4;
            }
        }
    }
};

TEST_F(StressTest, SixteenCallersLeaveTheControllerWithTheLastWrites)
{
    ASSERT_EQ(custom_poe_mapper_module_init(), 0);
    link_i2c(0x3C, 48);
    // A bus call that lasts lets an exchange of another caller try to cut in.
    poe::sim::set_bus_call_delay_us(1);

    std::array<Written, kThreads> written;
    std::atomic<int> start{kThreads};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t, std::ref(written[t]), std::ref(start));
    }
    for (auto &th : threads) {
        th.join();
    }
    poe::sim::set_bus_call_delay_us(0);

    for (int t = 0; t < kThreads; ++t) {
        const Written &w = written[t];
        EXPECT_EQ(w.failures, 0) << "thread " << t << ": " << w.first_failure;
        // Command 1 ran in every thread's first rounds, so every thread's
        // table commands ran from then on.
        ASSERT_NE(w.priority, -1) << "thread " << t;
        ASSERT_NE(w.enable, -1) << "thread " << t;
        for (int p : owned_ports(t)) {
            const poe::sim::PortConfig &cfg = mcu().state().port_cfg[p];
            EXPECT_EQ(cfg.priority, w.priority) << "port " << p;
            EXPECT_EQ(cfg.enable, w.enable) << "port " << p;
            EXPECT_EQ(cfg.detect_mode, w.detect_mode) << "port " << p;
            EXPECT_EQ(cfg.power_limit_mw(), w.limit_mw) << "port " << p;
        }
    }
    const poe::sim::SystemState &sys = mcu().state().system;
    // The last extended-parameter frame carries both parameters' last values.
    EXPECT_EQ(g_preAllocDisableFlag, sys.prealloc_disable);
    EXPECT_EQ(g_powerUpStaggeredEnableFlag, sys.staggered);
    // Neither LED writer undid the other's bytes of the shared block.
    EXPECT_EQ(sys.port_led[0], written[kLedEnableWriter].led_enable);
    const auto &mode = kLedModeBytes[written[kLedModeWriter].led_mode];
    EXPECT_EQ(sys.port_led[4], mode[0]);
    EXPECT_EQ(sys.port_led[7], mode[1]);
    EXPECT_EQ(sys.system_led[0], system_led_byte(written[kLedEnableWriter].system_led));
    EXPECT_EQ(g_poeLedEnable, written[kLedEnableWriter].led_flag);
    // The switch chip's PoE LED entity last got the flag last applied.
    int32_t last_poe_entity = -1;
    for (const auto &call : poe::sim::sdk().led_calls) {
        if (!call.mode && call.entity == 0) {
            last_poe_entity = static_cast<int32_t>(call.value);
        }
    }
    EXPECT_EQ(last_poe_entity, written[kLedEnableWriter].led_flag);

    // Every frame reached the controller whole and was answered.
    for (const auto &ex : mcu().exchanges()) {
        ASSERT_TRUE(ex.request_checksum_ok) << poe::sim::hex(ex.request);
        ASSERT_TRUE(ex.answered) << poe::sim::hex(ex.request);
    }
    for (int id = 0; id < POE_LOCK_COUNT; ++id) {
        EXPECT_FALSE(poe::host::lock_held(id)) << "lock " << id;
    }
    custom_poe_mapper_module_exit();
}

} // namespace
} // namespace poe::test
