// Power budget and guard band, allocated power, power-management mode.
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Shared base for the budget, power and mode tests: the linked fixture plus two helpers for logs
// that include the exchange's own records.
class PowerTest : public LinkedTest {
  protected:
    // The exchange's own final report after 16 tries that left the reply
    // buffer zero (every try failed in a driver call).
    static std::string final_report(const char *cmd)
    {
        return tagged(std::string("mcu resp crc ERROR!!!! cmd = ") + cmd +
                      ", rsp[0] = 0x0, rsp[1] = 0x0, seq = 0x0, rsp[11] = 0x0, cacl = 0x0, "
                      "loopTimes = 16\r\n");
    }
    // Log records from index from on.
    static std::vector<std::string> log_from(size_t from)
    {
        return {log().begin() + static_cast<long>(from), log().end()};
    }
};

// A request in mW with the frame and the single level-3 line it should give. The null frame also
// selects the expected result: 1024 rather than 0.
struct BudgetCase {
    const char *name;
    uint32_t power_mw;
    uint32_t guard_mw;
    const char *frame; // nullptr: nothing sent
    const char *closing;
};

// Combines the helpers of PowerTest with one BudgetCase per run.
class BudgetFrameTest : public PowerTest, public ::testing::WithParamInterface<BudgetCase> {};

// Division by 100 drops the remainder, so 190099 mW gives 1900 counts. 6553599 gives 65535, the
// largest value of the 16-bit field. 6600000 gives 66000, which cut to 16 bits would program 464
// counts, and a guard band of 6553600 would become 0; both are refused before sending.
TEST_P(BudgetFrameTest, SendsCountsOf100mWOrRefusesThoseBeyond16Bits)
{
    const BudgetCase &c = GetParam();
    set_level(3);
    const int32_t expected = c.frame != nullptr ? 0 : POE_MAPPER_ERR_FAILED;
    EXPECT_EQ(custom_poe_power_set(c.power_mw, c.guard_mw), expected);
    if (c.frame != nullptr) {
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    } else {
        EXPECT_TRUE(sent().empty());
    }
    // The closing line appears on refusal too and shows the counts before any cut to 16 bits, such
    // as 66000.
    EXPECT_EQ(log(), std::vector<std::string>{tagged(c.closing)});
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, BudgetFrameTest,
    ::testing::Values(
        BudgetCase{"Exact", 190000, 7000, "18 00 08 07 6C 00 46 FF FF FF FF D5",
                   "Customized poe power set. budget = 1900, guardBand = 70, ret = 0\r\n"},
        BudgetCase{"RemaindersDropped", 190099, 7099, "18 00 08 07 6C 00 46 FF FF FF FF D5",
                   "Customized poe power set. budget = 1900, guardBand = 70, ret = 0\r\n"},
        BudgetCase{"LargestCount", 6553599, 0, "18 00 08 FF FF 00 00 FF FF FF FF 1A",
                   "Customized poe power set. budget = 65535, guardBand = 0, ret = 0\r\n"},
        BudgetCase{"BudgetBeyond16Bits", 6600000, 7000, nullptr,
                   "Customized poe power set. budget = 66000, guardBand = 70, ret = 1024\r\n"},
        BudgetCase{"GuardBandBeyond16Bits", 190000, 6553600, nullptr,
                   "Customized poe power set. budget = 1900, guardBand = 65536, ret = 1024\r\n"}),
    row_name);

// Compared with level 3, level 4 adds the acknowledgement line ahead of the closing one.
TEST_F(PowerTest, AcceptedBudgetIsProgrammedAndAcknowledgedAtLevel4)
{
    set_level(4);
    EXPECT_EQ(custom_poe_power_set(380000, 7000), 0);
    EXPECT_EQ(sys().budget, 3800);
    EXPECT_EQ(sys().guard_band, 70);
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("Customized PoE Power Set Success, response ack ok\r\n"),
                  tagged("Customized poe power set. budget = 3800, guardBand = 70, ret = 0\r\n")}));
}

TEST_F(PowerTest, RefusedBudgetReturns1024WithTheNegAckLine)
{
    set_level(4);
    // 3800 counts are above this limit, so the controller answers but declines. The exchange
    // itself is good; the refusal is found only in byte 3 of the reply, which is 1.
    sys().supply_limit = 3000;
    EXPECT_EQ(custom_poe_power_set(380000, 7000), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sys().budget, 0);
    EXPECT_EQ(mcu().exchanges()[0].reply.data[3], 1);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized PoE Power Set Success, response neg ack\r\n"),
                         tagged("Customized poe power set. budget = 3800, guardBand = 70, ret = "
                                "1024\r\n")}));
}

TEST_F(PowerTest, ReplyNamingAnotherPowerSourceFailsWith1024)
{
    set_level(4);
    // Makes the controller answer for a source other than the one the frame names. The reply
    // passes the exchange's checks, so there is no retry and a single frame is recorded; the
    // budget operation itself rejects it.
    sys().power_source = 9;
    EXPECT_EQ(custom_poe_power_set(190000, 7000), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent(), std::vector<std::string>{"18 00 08 07 6C 00 46 FF FF FF FF D5"});
    EXPECT_EQ(sys().budget, 0) << "the controller did not take it";
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized PoE Power Set Error\r\n"),
                         tagged("Customized poe power set. budget = 1900, guardBand = 70, ret = "
                                "1024\r\n")}));
}

TEST_F(PowerTest, InitAnsweredForAnotherPowerSourceFailsWith1028)
{
    set_level(4);
    sys().power_source = 9;
    // The same mismatch as above, reached through init, which replaces the 1024 of the budget step
    // with its own code.
    EXPECT_EQ(custom_poe_init(9), POE_MAPPER_ERR_INIT);
    EXPECT_EQ(sys().budget, 0);
    EXPECT_EQ(log().back(), tagged("Customized PoE Init Product Id 9, ret = 1028\r\n"));
}

TEST_F(PowerTest, OddAcknowledgementCountsAsAcceptedWithoutALine)
{
    set_level(4);
    // Only 1 is a refusal for this command. A 2 returns 0 like a normal acknowledgement but lacks
    // the line that reports one.
    sys().forced_ack = 2;
    EXPECT_EQ(custom_poe_power_set(190000, 7000), 0);
    EXPECT_EQ(log(), std::vector<std::string>{tagged(
                         "Customized poe power set. budget = 1900, guardBand = 70, ret = 0\r\n")});
}

TEST_F(PowerTest, FailedBudgetExchangePassesItsOwnCodeOn)
{
    set_level(4);
    mcu().fault_always(Fault{FaultKind::kSendError, -21});
    // The driver's code reaches the caller unchanged, unlike in the mode commands, which turn it
    // into 1032.
    EXPECT_EQ(custom_poe_power_set(190000, 7000), -21);
    EXPECT_EQ(
        log(),
        (std::vector<std::string>{
            final_report("0x18"), tagged("Customized PoE Power Set Error\r\n"),
            tagged("Customized poe power set. budget = 1900, guardBand = 70, ret = -21\r\n")}));
}

TEST_F(PowerTest, PowerGetDecodesBudgetAndAllocatedPower)
{
    set_level(3);
    sys().budget = 0x076C;
    sys().guard_band = 70;
    sys().allocated = 0x012C;
    // Distinct presets show which fields are written; spare must keep its 0xAAAA.
    poe_power_t p{0xAAAA, 1, 2, 3};
    EXPECT_EQ(custom_poe_power_get(&p), 0);
    // Two requests fill the record, the budget first and the allocated power second. There is none
    // for consumed, which takes the allocated value.
    EXPECT_EQ(sent(), (std::vector<std::string>{"27 08 FF FF FF FF FF FF FF FF FF 26",
                                                "23 00 FF FF FF FF FF FF FF FF FF 1A"}));
    EXPECT_EQ(p.spare, 0xAAAAu);
    EXPECT_EQ(p.power, 190000u);
    EXPECT_EQ(p.allocated, 30000u);
    EXPECT_EQ(p.consumed, 30000u);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("poePower->power = 190000, guardband = 7000\r\n"),
                         tagged("poePower->allocated = 30000, poe available power = 153000\r\n"),
                         tagged("poePower->consumed = 30000\r\n"),
                         tagged("Customized poe power get. ret = 0\r\n")}));
}

TEST_F(PowerTest, PowerGetNullRecordIsRefused)
{
    set_level(1);
    // Refused before either of the two requests.
    EXPECT_EQ(custom_poe_power_get(nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged("Customized PoE power get, poePower is NULL \r\n")});
}

TEST_F(PowerTest, FailedBudgetReadStillReadsAllocatedPowerAndReturnsItsFailure)
{
    set_level(3);
    sys().budget = 1900;
    sys().allocated = 300;
    // Sixteen bad replies exhaust the budget read alone, so the 17th frame is the allocated read,
    // sent in spite of the failure.
    mcu().fault_next(Fault{FaultKind::kWrongSequence}, 16);
    poe_power_t p{0, 11, 22, 33};
    EXPECT_EQ(custom_poe_power_get(&p), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(sent().size(), 17u);
    EXPECT_EQ(sent().back(), "23 00 FF FF FF FF FF FF FF FF FF 1A");
    EXPECT_EQ(p.power, 11u) << "a failed read leaves the field";
    EXPECT_EQ(p.allocated, 30000u);
    EXPECT_EQ(p.consumed, 30000u);
    // The reply buffer shows the last rejected reply's byte 1.
    EXPECT_EQ(log()[1], tagged("Customized get power buget Error, ret = 1032, "
                               "responseDataStr[1] = 9\r\n"));
    // The later success does not hide the earlier failure.
    EXPECT_EQ(log().back(), tagged("Customized poe power get. ret = 1032\r\n"));
}

TEST_F(PowerTest, FailedAllocatedReadReturnsItsCodeAndLeavesThoseFields)
{
    set_level(4);
    sys().budget = 1900;
    // An empty fault takes one place in the queue and lets the budget read through, so the sixteen
    // that follow all hit the allocated read.
    mcu().fault_next(Fault{}, 1);
    mcu().fault_next(Fault{FaultKind::kSendError, -4}, 16);
    poe_power_t p{0, 11, 22, 33};
    EXPECT_EQ(custom_poe_power_get(&p), -4);
    EXPECT_EQ(p.power, 190000u);
    EXPECT_EQ(p.allocated, 22u);
    EXPECT_EQ(p.consumed, 33u);
    // Skips record 0, which belongs to the successful budget read.
    EXPECT_EQ(log_from(1),
              (std::vector<std::string>{final_report("0x23"),
                                        tagged("POE_MAPPER_ERROR get allocated power Error\r\n"),
                                        tagged("Customized poe power get. ret = -4\r\n")}));
}

TEST_F(PowerTest, WhenBothReadsFailTheFirstFailureIsReturned)
{
    // Two different faults tell the failures apart: the budget read gives -8 and the allocated
    // read would give 1032. The 32 frames show that both used all their tries.
    mcu().fault_next(Fault{FaultKind::kSendError, -8}, 16);
    mcu().fault_next(Fault{FaultKind::kWrongCommand}, 16);
    poe_power_t p{};
    EXPECT_EQ(custom_poe_power_get(&p), -8);
    EXPECT_EQ(sent().size(), 32u);
}

TEST_F(PowerTest, ModeSetSendsTheModeAndLogsAtLevels3And4)
{
    set_level(4);
    // The mode travels in byte 2 and the other payload bytes are filled with FF. Level 4
    // contributes the success line, level 3 the closing one.
    EXPECT_EQ(custom_poe_limitMode_set(2), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"17 00 02 FF FF FF FF FF FF FF FF 11"});
    EXPECT_EQ(sys().pm_mode, 2);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized PoE Limit Mode Set success \r\n"),
                         tagged("Customized PoE Limit Mode Set, poePM = 2, ret = 0\r\n")}));
}

TEST_F(PowerTest, ModeSetRefusedByTheControllerHasNoClosingLine)
{
    set_level(4);
    EXPECT_EQ(custom_poe_limitMode_set(3), POE_MAPPER_ERR_FAILED);
    // The controller keeps the mode it started with. The refusal line is the only record, as this
    // path returns before the closing line.
    EXPECT_EQ(sys().pm_mode, 1);
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged("Customized PoE Limit Mode Set Mcu Rsp fail \r\n")});
}

TEST_F(PowerTest, ModeSetWithAnOddAcknowledgementSucceeds)
{
    set_level(4);
    // Any acknowledgement that is not a refusal counts as success, but only the closing line is
    // logged, without the level-4 success line.
    sys().forced_ack = 7;
    EXPECT_EQ(custom_poe_limitMode_set(1), 0);
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized PoE Limit Mode Set, poePM = 1, ret = 0\r\n")});
}

TEST_F(PowerTest, ModeBeyondOneByteIsRefusedUnsent)
{
    set_level(4);
    // 258 would shrink to mode 2 in a byte, so it is stopped in the module and logged with its
    // full value.
    EXPECT_EQ(custom_poe_limitMode_set(0x102), POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized PoE Limit Mode Set, poePM = 258, ret = 1024\r\n")});
    // 255 still fits the byte and therefore does go out; the refusal comes from the controller.
    // Finding one frame afterwards also confirms that the 258 was not sent.
    EXPECT_EQ(custom_poe_limitMode_set(255), POE_MAPPER_ERR_FAILED) << "refused by the MCU";
    EXPECT_EQ(sent(), std::vector<std::string>{"17 00 FF FF FF FF FF FF FF FF FF 0E"});
}

TEST_F(PowerTest, ModeSetExchangeFailureGives1032AndTheFailureBlock)
{
    set_level(5);
    mcu().fault_always(Fault{FaultKind::kSendError, -2});
    // The driver's -2 is replaced by the response code here.
    EXPECT_EQ(custom_poe_limitMode_set(2), POE_MAPPER_ERR_MCU_RESPONSE);
    // After the exchange's 16 request dumps: the failure line, the separator,
    // the dump of the untouched reply buffer, the separator.
    std::vector<std::string> expected = {
        tagged("Customized PoE Limit Mode Set. rcv response cmd from mcu fail\r\n"),
        tagged("######################\r\n"), tagged("custom_poe_limitMode_set response:\r\n")};
    for (int i = 0; i < 12; ++i) {
        expected.push_back(tagged("DataStr[" + std::to_string(i) + "] = 0x0\r\n"));
    }
    expected.push_back(tagged("######################\r\n"));
    // Each of the 16 tries dumps 13 lines at level 5, which puts the exchange's final report at
    // index 208. The failure block of 16 lines follows, 225 records in all.
    ASSERT_EQ(log().size(), 16u * 13u + 1u + expected.size());
    EXPECT_EQ(log()[16 * 13], final_report("0x17"));
    EXPECT_EQ(log_from(16 * 13 + 1), expected);
}

// A mode byte from the controller, with what the caller's variable and the return value should be.
// A refused mode must leave the preset 7 in place.
struct ModeReplyCase {
    const char *name;
    uint8_t reported;
    uint32_t stored; // the caller's variable after the call, preset to 7
    int32_t result;
};

// Runs the mode query once per reply, on top of PowerTest.
class ModeReplyTest : public PowerTest, public ::testing::WithParamInterface<ModeReplyCase> {};

TEST_P(ModeReplyTest, ModeGetStoresMode1Or2AndRefusesAnyOther)
{
    const ModeReplyCase &c = GetParam();
    set_level(3);
    sys().pm_mode = c.reported;
    uint32_t mode = 7;
    EXPECT_EQ(custom_poe_limitMode_get(&mode), c.result);
    EXPECT_EQ(mode, c.stored);
    EXPECT_EQ(sent(), std::vector<std::string>{"27 00 FF FF FF FF FF FF FF FF FF 1E"});
    // The closing line prints the caller's variable after the call, so a refused mode shows the
    // old 7 together with 1024. The set command, by contrast, has no closing line when the
    // controller refuses.
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged(fmt("Customized PoE Limit Mode Get. *poePM = %u, ret = %d\r\n",
                                    c.stored, c.result))});
}

INSTANTIATE_TEST_SUITE_P(Replies, ModeReplyTest,
                         ::testing::Values(ModeReplyCase{"Mode1", 1, 1, 0},
                                           ModeReplyCase{"Mode2", 2, 2, 0},
                                           ModeReplyCase{"Mode0", 0, 7, 1024},
                                           ModeReplyCase{"Mode3", 3, 7, 1024},
                                           ModeReplyCase{"Mode255", 255, 7, 1024}),
                         row_name);

TEST_F(PowerTest, ModeGetNullOrFailedExchange)
{
    set_level(1);
    EXPECT_EQ(custom_poe_limitMode_get(nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged("Customized PoE Limit Mode, poePM is NULL \r\n")});
    poe::host::clear_log();
    // The get also turns the driver's code into 1032; the original -6 survives only in the log
    // line.
    mcu().fault_always(Fault{FaultKind::kSendError, -6});
    uint32_t mode = 9;
    EXPECT_EQ(custom_poe_limitMode_get(&mode), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(mode, 9u);
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  final_report("0x27"),
                  tagged("custom_poe_limitMode_get Send request cmd to mcu fail, ret = -6 \r\n")}));
}

} // namespace
} // namespace poe::test
