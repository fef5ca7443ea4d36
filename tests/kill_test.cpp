// Callers that are being killed: an exchange sends nothing more once its
// caller has a fatal signal pending, a wait for the bus lock ends with the
// signal, and an operation of several exchanges stops at the first one that
// fails for it, with 1032 and the lines of that failure. Other callers see
// no change.
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

constexpr int32_t kKilled = POE_MAPPER_ERR_MCU_RESPONSE;

// The calling thread's fatal signal arrives once the MCU has taken count
// requests (at once for 0): during the try that sent the last of them, or
// between two exchanges when that try was answered.
void kill_after_requests(size_t count)
{
    poe::host::raise_fatal_signal_when(
        [count] { return poe::sim::controller().exchanges().size() >= count; });
}

// --- One exchange ------------------------------------------------------------

struct ExchangeCase {
    const char *name;
    FaultKind fault; // on every try
    size_t kill_after;
    uint32_t level;
    std::vector<std::string> lines; // the whole log
};

class KilledExchangeTest : public LinkedTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(KilledExchangeTest, SendsNoFurtherTryAndFails)
{
    const auto &c = GetParam();
    mcu().fault_always(Fault{c.fault});
    set_level(c.level);
    kill_after_requests(c.kill_after);
    poe_mcu_frame_t reply{};
    EXPECT_EQ(poe_mcu_req_send(&reply, kCmdPortSettings, 0, 5), kKilled);
    EXPECT_EQ(sent(), std::vector<std::string>(c.kill_after, query(kCmdPortSettings, 5)));
    EXPECT_EQ(log(), c.lines);
}

// The report of a try whose reply to the query of port 5 had a bad
// checksum: the reply sums to 0x27 (26 00 05, four zero settings, four 0xFF)
// and carries 0x28.
std::string bad_checksum_try(int try_no)
{
    return DriverTest::tagged(
        fmt("mcu resp crc ERROR!!!! cmd = 0x26, rsp[0] = 0x26, rsp[1] = 0x0, seq = 0x0, "
            "rsp[11] = 0x28, cacl = 0x27, loopTimes = %d\r\n",
            try_no));
}

// No row has the final report of 16 failed tries: the kill is not one.
INSTANTIATE_TEST_SUITE_P(
    Tries, KilledExchangeTest,
    ::testing::Values(ExchangeCase{"PendingBeforeTheFirstTry", FaultKind::kNone, 0, 5, {}},
                      ExchangeCase{
                          "ArrivingDuringTheThirdUnansweredTry", FaultKind::kNoReply, 3, 1, {}},
                      ExchangeCase{"ArrivingDuringTheSecondBadReply",
                                   FaultKind::kBadChecksum,
                                   2,
                                   4,
                                   {bad_checksum_try(0), bad_checksum_try(1)}}),
    row_name);

// --- The wait for the bus lock -----------------------------------------------

// Every wait for a lock whose holder may be waiting out a silent MCU: the
// bus lock (an exchange, and bring-up), the LED lock and the
// extended-parameter lock. Another caller holds the lock; the waiting
// caller's signal ends its wait at once, with 1032, nothing sent and
// nothing changed.
struct LockWaitCase {
    const char *name;
    poe_plat_lock_id lock;
    std::function<int32_t()> run;
    std::vector<std::string> lines; // the whole log, at the load-time level
    std::function<void()> expect_unchanged;
};

class KilledLockWaitTest : public LinkedTest, public ::testing::WithParamInterface<LockWaitCase> {};

TEST_P(KilledLockWaitTest, EndsWithTheFatalSignal)
{
    const auto &c = GetParam();
    poe_plat_lock(c.lock);
    std::atomic<int32_t> result{0};
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        result = c.run();
        returned = true;
    });
    const bool waiting = eventually([&] { return poe::host::killable_waiters(c.lock) == 1; });
    poe::host::raise_fatal_signal(caller.get_id());
    const bool returned_while_held = eventually([&] { return returned.load(); });
    poe_plat_unlock(c.lock);
    caller.join();
    EXPECT_TRUE(waiting) << "the caller never waited for the lock";
    EXPECT_TRUE(returned_while_held) << "the caller waited on after its fatal signal";
    EXPECT_EQ(result, kKilled);
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(log(), c.lines);
    c.expect_unchanged();
}

void expect_no_led_change()
{
    EXPECT_EQ(g_poeLedEnable, 0);
    EXPECT_TRUE(poe::sim::sdk().led_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, KilledLockWaitTest,
    ::testing::Values(
        LockWaitCase{"PriorityReadBehindTheBusLock",
                     POE_LOCK_BUS,
                     [] {
                         int32_t table[POE_PORT_TABLE_SIZE] = {};
                         return custom_poe_portPriority_get(ports_mask({0, 1, 2}), table);
                     },
                     {},
                     [] {}},
        // A bring-up to the UART product, killed: the link stays I2C with
        // its 48 ports, and no driver was started.
        LockWaitCase{"BringUpBehindTheBusLock",
                     POE_LOCK_BUS,
                     [] {
                         poe_smi_if_t smi{0, 0};
                         return custom_poe_smi_init(19, &smi);
                     },
                     {},
                     [] {
                         EXPECT_EQ(g_productId, 0u);
                         EXPECT_EQ(g_maxPoePort, 48);
                         EXPECT_EQ(g_comm_mode, 1);
                         EXPECT_EQ(poe::sim::sdk().uart_init_calls, 0);
                         EXPECT_EQ(poe::sim::sdk().baudrate_calls, 0);
                     }},
        LockWaitCase{"PortLedEnableBehindTheLedLock",
                     POE_LOCK_LED,
                     [] { return custom_poe_portLedEnable_set(1); },
                     {},
                     expect_no_led_change},
        LockWaitCase{"SystemLedActionBehindTheLedLock",
                     POE_LOCK_LED,
                     [] { return custom_poe_kelo_systemLedAction_set(0); },
                     {},
                     expect_no_led_change},
        LockWaitCase{"PortLedModeBehindTheLedLock",
                     POE_LOCK_LED,
                     [] { return custom_poe_kelo_portLedMode_set(ports_mask({0}), 2); },
                     {},
                     expect_no_led_change},
        // The flag is not taken over either: a later set still sends the
        // other parameter as it was.
        LockWaitCase{"ExtParamSetBehindItsLock",
                     POE_LOCK_EXT_PARAM,
                     [] { return custom_poe_extParamEnable_set(1, 1); },
                     {},
                     [] {
                         EXPECT_EQ(g_powerUpStaggeredEnableFlag, 0);
                         EXPECT_EQ(g_preAllocDisableFlag, 0);
                     }}),
    row_name);

// --- Operations of several exchanges -----------------------------------------

struct OperationCase {
    const char *name;
    bool silent;
    size_t kill_after;
    uint32_t level;
    std::function<int32_t()> run;
    std::vector<std::string> frames;
    std::vector<std::string> lines; // the operation's own, as op_log() has them
};

class KilledOperationTest : public LinkedTest,
                            public ::testing::WithParamInterface<OperationCase> {};

TEST_P(KilledOperationTest, StopsAtItsFirstFailedExchangeWith1032)
{
    const auto &c = GetParam();
    if (c.silent) {
        mcu().fault_always(Fault{FaultKind::kNoReply});
    }
    set_level(c.level);
    kill_after_requests(c.kill_after);
    EXPECT_EQ(c.run(), kKilled);
    EXPECT_EQ(sent(), c.frames);
    EXPECT_EQ(op_log(), c.lines);
}

int32_t set_power_limits(const poe_portmask_t &ports, int32_t mw)
{
    std::vector<int32_t> table(POE_PORT_TABLE_SIZE, mw);
    return custom_poe_portPowerLimit_set(ports, table.data());
}

int32_t set_priorities(const poe_portmask_t &ports, int32_t priority)
{
    std::vector<int32_t> table(POE_PORT_TABLE_SIZE, priority);
    return custom_poe_portPriority_set(ports, table.data());
}

poe_portmask_t ports_up_to(int last)
{
    poe_portmask_t m{{0, 0, 0}};
    for (int p = 0; p <= last; ++p) {
        m.bits[p / 32] |= 1u << (p % 32);
    }
    return m;
}

std::vector<std::string> priority_lines_of_first_group()
{
    std::vector<std::string> out;
    for (int n = 0; n < 12; ++n) {
        out.push_back(DriverTest::tagged(fmt("portConfig[%d].port = %d, value = 3\r\n", n, n)));
    }
    for (int p = 0; p < 4; ++p) {
        out.push_back(
            DriverTest::tagged(fmt("poe_sub_portPriority_set portId %d response ok\r\n", p)));
    }
    return out;
}

const std::string kSeparator = DriverTest::tagged("######################\r\n");

INSTANTIATE_TEST_SUITE_P(
    Operations, KilledOperationTest,
    ::testing::Values(
        // 48 unit queries of 16 tries each without the kill: 77 s on I2C.
        OperationCase{"PowerLimitsOf48PortsOverASilentMcu",
                      true,
                      3,
                      3,
                      [] { return set_power_limits(ports_up_to(47), 15400); },
                      std::vector<std::string>(3, query(kCmdPortSettings, 0)),
                      {DriverTest::tagged("Customized PoE Port Power Limit Set. ret = 1032\r\n")}},
        // The first group is queried and set; the second group's first
        // unit query is never sent.
        OperationCase{"PowerLimitsBetweenTwoGroups",
                      false,
                      5,
                      3,
                      [] { return set_power_limits(ports_up_to(7), 15400); },
                      {query(kCmdPortSettings, 0), query(kCmdPortSettings, 1),
                       query(kCmdPortSettings, 2), query(kCmdPortSettings, 3),
                       frame({kCmdPortPowerLimitSet, 0, 0, 77, 1, 77, 2, 77, 3, 77})},
                      {DriverTest::tagged("Customized PoE Port Power Limit Set. ret = 1032\r\n")}},
        // Only the second of three groups reports its failed exchange.
        OperationCase{
            "PrioritiesOfTheSecondOfThreeGroups",
            false,
            1,
            4,
            [] { return set_priorities(ports_up_to(11), 3); },
            {frame({kCmdPortPrioritySet, 0, 0, 3, 1, 3, 2, 3, 3, 3})},
            concat(
                {priority_lines_of_first_group(),
                 {DriverTest::tagged("poe_sub_portPriority_set rcv response cmd to mcu fail\r\n"),
                  kSeparator, kSeparator,
                  DriverTest::tagged("Customized PoE Port Pri Set. ret = 1032\r\n")}})},
        // The unit query that fails quietly would otherwise let the walk go
        // on to port 1.
        OperationCase{"PowerLimitReadBetweenAPortsTwoQueries",
                      false,
                      1,
                      4,
                      [] {
                          int32_t table[POE_PORT_TABLE_SIZE] = {};
                          return custom_poe_portPowerLimit_get(ports_mask({0, 1}), table);
                      },
                      {query(kCmdPortSettings, 0)},
                      {}},
        // The allocated-power read is not made after the failed budget read.
        OperationCase{
            "PowerReadAfterTheBudgetRead",
            false,
            0,
            4,
            [] {
                poe_power_t power{};
                return custom_poe_power_get(&power);
            },
            {},
            {DriverTest::tagged(
                 "Customized get power buget Error, ret = 1032, responseDataStr[1] = 0\r\n"),
             DriverTest::tagged("Customized poe power get. ret = 1032\r\n")}},
        // The block was read; its write is cut short, which the MCU did not
        // refuse.
        OperationCase{"PortLedModeBetweenReadAndWrite",
                      false,
                      1,
                      1,
                      [] { return custom_poe_kelo_portLedMode_set(ports_mask({0}), 2); },
                      {frame({kCmdPortLedGet, 0})},
                      {DriverTest::tagged(
                          "custom_poe_kelo_portLedMode_set rcv response cmd to mcu fail\r\n")}},
        OperationCase{
            "InitialisationOfTheBudget",
            false,
            0,
            4,
            [] { return custom_poe_init(9); },
            {},
            {DriverTest::tagged("Customized PoE Power Set Error\r\n"),
             DriverTest::tagged(
                 "Customized poe power set. budget = 3800, guardBand = 70, ret = 1032\r\n"),
             DriverTest::tagged("Customized PoE Init Product Id 9, ret = 1032\r\n")}}),
    row_name);

// --- Everyone else -----------------------------------------------------------

TEST_F(LinkedTest, ACallerNotBeingKilledSeesNoChangeBesideAKilledOne)
{
    std::barrier start(2);
    int32_t killed = 0;
    int32_t spared = -1;
    std::thread dying([&] {
        poe::host::raise_fatal_signal();
        start.arrive_and_wait();
        killed = set_priorities(ports_up_to(47), 1);
    });
    std::thread living([&] {
        start.arrive_and_wait();
        spared = set_priorities(ports_up_to(47), 2);
    });
    dying.join();
    living.join();
    EXPECT_EQ(killed, kKilled);
    EXPECT_EQ(spared, 0);
    std::vector<std::string> frames;
    for (int g = 0; g < 48; g += 4) {
        frames.push_back(frame({kCmdPortPrioritySet, 0, g, 2, g + 1, 2, g + 2, 2, g + 3, 2}));
    }
    EXPECT_EQ(sent(), frames);
    for (int p = 0; p < 48; ++p) {
        EXPECT_EQ(cfg(p).priority, 2) << "port " << p;
    }
}

} // namespace
} // namespace poe::test
