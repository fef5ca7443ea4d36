// Extended power parameters: the module's copy of both flags, the frames
// that carry them, the query, and concurrent sets.
#include <chrono>
#include <latch>
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Adds nothing to the linked fixture except a suite name of its own, and serves as the base of the
// parameterized suite below.
class ExtParamTest : public LinkedTest {};

// One set in a sequence. The module keeps both flags between calls, so the expected frame depends
// on the steps before it and the order of the table matters.
struct SetStep {
    uint32_t param;
    uint32_t value;
    const char *frame;
    const char *detail; // the level-4 line naming the parameter, or nullptr
};

TEST_F(ExtParamTest, EverySetSendsBothFlagsFromTheModulesCopy)
{
    set_level(4);
    const SetStep steps[] = {
        // After load the other parameter goes out as 0: pre-allocation enabled.
        {1, 1, "0B 00 00 01 FF FF FF FF FF FF FF 05", "PowerUp Staggered"},
        {0, 0, "0B 00 01 01 FF FF FF FF FF FF FF 06", "PreAlloc"},
        {0, 1, "0B 00 00 01 FF FF FF FF FF FF FF 05", "PreAlloc"},
        {0, 2, "0B 00 01 01 FF FF FF FF FF FF FF 06", "PreAlloc"}, // only 1 enables
        {1, 0x102, "0B 00 01 02 FF FF FF FF FF FF FF 07", "PowerUp Staggered"},
        {5, 9, "0B 00 01 02 FF FF FF FF FF FF FF 07", nullptr}, // selects neither
    };
    for (const SetStep &s : steps) {
        // Names the step in a failure message by its frame; steps that repeat a frame, such as the
        // second and the fourth, share that name.
        SCOPED_TRACE(s.frame);
        mcu().clear_records();
        poe::host::clear_log();
        // Tracing bytes 2 and 3 of the frame, disable flag and staggered value: 00 01, then 01 01
        // once pre-allocation is off, 00 01 when it is on again, and 01 01 for the value 2. 0x102
        // is cut to 02, and parameter 5 resends 01 02 unchanged.
        ASSERT_EQ(custom_poe_extParamEnable_set(s.param, s.value), 0);
        EXPECT_EQ(sent(), std::vector<std::string>{s.frame});
        std::vector<std::string> lines;
        if (s.detail != nullptr) {
            lines.push_back(
                tagged(std::string("Customized Set Power Ext Param, ") + s.detail + " \r\n"));
        }
        // The closing line prints the caller's full words, so step five logs 258 although 02 was
        // sent.
        lines.push_back(tagged("Customized Set Power Ext Param Enable Success. poeExtParm = " +
                               std::to_string(s.param) + ", poeExtParamEnable = " +
                               std::to_string(s.value) + ", ret = 0\r\n"));
        EXPECT_EQ(log(), lines);
    }
    // The controller ends with the last value of each flag, although no single step set both.
    EXPECT_EQ(sys().prealloc_disable, 1);
    EXPECT_EQ(sys().staggered, 2);
}

TEST_F(ExtParamTest, FailedExchangePassesItsCodeOnAndKeepsTheNewFlag)
{
    set_level(1);
    mcu().fault_always(Fault{FaultKind::kSendError, -12});
    EXPECT_EQ(custom_poe_extParamEnable_set(1, 3), -12);
    // The flag is changed before the exchange and is not rolled back when that fails.
    EXPECT_EQ(g_powerUpStaggeredEnableFlag, 3);
    EXPECT_EQ(log().back(), tagged("Customized Set Power Ext Param Enable Error. ret = -12\r\n"));
    // The faults must go before the next set can succeed, and the records of the failed tries must
    // go so that sent() holds one frame.
    mcu().clear_faults();
    mcu().clear_records();
    EXPECT_EQ(custom_poe_extParamEnable_set(0, 1), 0);
    // Setting parameter 0 delivers the 03 that the failed call could not, because the frame is
    // built from the module's copy.
    EXPECT_EQ(sent(), std::vector<std::string>{"0B 00 00 03 FF FF FF FF FF FF FF 07"});
}

TEST_F(ExtParamTest, RefusalByTheMcuReturns1024)
{
    set_level(4);
    // Every acknowledgement tried here other than 0 is a refusal, 2 included. The budget and mode
    // commands differ: they take an odd acknowledgement as accepted.
    for (uint8_t ack : {1, 2}) {
        sys().forced_ack = ack;
        poe::host::clear_log();
        EXPECT_EQ(custom_poe_extParamEnable_set(0, 0), POE_MAPPER_ERR_FAILED);
        EXPECT_EQ(log(),
                  (std::vector<std::string>{
                      tagged("Customized Set Power Ext Param, PreAlloc \r\n"),
                      tagged("Customized Set Power Ext Param Enable Error. ret = 1024\r\n")}))
            << "ack " << int(ack);
    }
    EXPECT_EQ(g_preAllocDisableFlag, 1) << "the module's copy holds what it last sent";
}

// The two bytes the controller reports, the parameter asked for and the value the caller should
// end up with. For pre-allocation only a byte of 1 means disabled, so 0 and 2 both read as 1; the
// staggered byte is passed through whole.
struct GetCase {
    const char *name;
    uint8_t prealloc_byte;
    uint8_t staggered_byte;
    uint32_t param;
    uint32_t expected; // 77: left as the caller had it
};

// WithParamInterface is mixed in because the base is an ordinary fixture without a parameter.
class ExtParamGetTest : public ExtParamTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(ExtParamGetTest, ReportsOneParameterFromTheQuery)
{
    const GetCase &c = GetParam();
    set_level(3);
    sys().prealloc_disable = c.prealloc_byte;
    sys().staggered = c.staggered_byte;
    // 77 is returned by no other row, so finding it afterwards proves that nothing was stored.
    uint32_t value = 77;
    EXPECT_EQ(custom_poe_extParamEnable_get(c.param, &value), 0);
    EXPECT_EQ(value, c.expected);
    // The same query goes out whatever the parameter is, since one reply holds both values; even
    // parameter 2 costs an exchange.
    EXPECT_EQ(sent(), std::vector<std::string>{"2B 00 FF FF FF FF FF FF FF FF FF 22"});
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized Get Power Ext Param Enable Success, poeExtParm = " +
                                std::to_string(c.param) + ", *poeExtParamEnable = " +
                                std::to_string(c.expected) + ", ret = 0\r\n")});
    EXPECT_EQ(g_preAllocDisableFlag, 0) << "a query does not change the module's copy";
    EXPECT_EQ(g_powerUpStaggeredEnableFlag, 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, ExtParamGetTest,
                         ::testing::Values(GetCase{"PreAllocDisabled", 1, 0, 0, 0},
                                           GetCase{"PreAllocEnabled", 0, 0, 0, 1},
                                           GetCase{"PreAllocOtherByteIsEnabled", 2, 0, 0, 1},
                                           GetCase{"Staggered", 0, 3, 1, 3},
                                           GetCase{"StaggeredFullByte", 1, 0xFE, 1, 0xFE},
                                           GetCase{"OtherParamLeavesTheResult", 1, 3, 2, 77}),
                         row_name);

TEST_F(ExtParamTest, GetNullPointerOrFailedQuery)
{
    set_level(1);
    // The pointer is checked before the exchange, hence the empty record.
    EXPECT_EQ(custom_poe_extParamEnable_get(0, nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{tagged(
                         "Customized PoE extParamEnable get, poeExtParamEnable is NULL \r\n")});
    poe::host::clear_log();
    mcu().fault_always(Fault{FaultKind::kWrongCommand});
    uint32_t value = 5;
    EXPECT_EQ(custom_poe_extParamEnable_get(1, &value), POE_MAPPER_ERR_MCU_RESPONSE);
    // The result is stored only after a good reply, so the caller's 5 survives.
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(log().back(), tagged("Customized Get Power Ext Param Enable Error, ret = 1032\r\n"));
}

TEST_F(ExtParamTest, ConcurrentSetsOfDifferentParametersLeaveTheMcuWithBoth)
{
    // Two sets race each round: whichever frame reaches the MCU last must
    // carry both rounds' values.
    poe::sim::set_bus_call_delay_us(20);
    constexpr int kRounds = 60;
    for (int round = 1; round <= kRounds; ++round) {
        // Both threads wait here until the other has arrived, so that neither set is finished
        // before the other starts.
        std::latch start(2);
        // Both values change each round, so a stale one is noticed: round 1 expects disable 0 and
        // staggered 1, round 2 expects disable 1 and staggered 2. Staying at 60 rounds keeps the
        // staggered value within its byte.
        const uint32_t prealloc = static_cast<uint32_t>(round % 2); // 1 enables
        const uint32_t staggered = static_cast<uint32_t>(round);
        std::thread a([&] {
            start.arrive_and_wait();
            EXPECT_EQ(custom_poe_extParamEnable_set(0, prealloc), 0);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            EXPECT_EQ(custom_poe_extParamEnable_set(1, staggered), 0);
        });
        // Joining comes before the ASSERTs: they return from the test, and destroying a thread
        // that is still joinable ends the process.
        a.join();
        b.join();
        ASSERT_EQ(sys().prealloc_disable, prealloc == 1 ? 0 : 1) << "round " << round;
        ASSERT_EQ(sys().staggered, staggered) << "round " << round;
    }
    // Each set must write once, 120 in total; a set that was merged or dropped would show here
    // even if the final values were right.
    EXPECT_EQ(sys().ext_param_writes, 2u * kRounds);
}

TEST_F(ExtParamTest, ASetWaitingForTheBusKeepsOtherSetsFromChangingTheFlags)
{
    // While the bus is busy, a set that has updated its flag and built its
    // frame holds the extended-parameter lock, so a second set cannot build
    // a frame of its own that might overtake the first one.
    poe_plat_lock(POE_LOCK_BUS);
    std::thread a([] { EXPECT_EQ(custom_poe_extParamEnable_set(0, 0), 0); });
    // The deadline turns a set that never takes the lock into a failed check instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!poe::host::lock_held(POE_LOCK_EXT_PARAM) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    // The state is saved now and checked after the joins. A fatal check at this point would return
    // with the bus locked and a thread running.
    const bool held = poe::host::lock_held(POE_LOCK_EXT_PARAM);
    std::thread b([] { EXPECT_EQ(custom_poe_extParamEnable_set(1, 5), 0); });
    poe_plat_unlock(POE_LOCK_BUS);
    a.join();
    b.join();
    EXPECT_TRUE(held) << "the first set waited for the bus without its own lock";
    // The second frame carries the first set's 01 next to its own 05, so it was built after the
    // first one had updated the copy.
    EXPECT_EQ(sent(), (std::vector<std::string>{"0B 00 01 00 FF FF FF FF FF FF FF 05",
                                                "0B 00 01 05 FF FF FF FF FF FF FF 0A"}));
}

} // namespace
} // namespace poe::test
