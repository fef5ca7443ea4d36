// Log gating, the two log settings and the frame dump.
#include "driver/log.h"

#include <cctype>
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

class LogTest : public DriverTest {};

const uint8_t kStatusRequest[12] = {0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x17};

// Builds the per-byte form of the dump for kStatusRequest: a title line, then one line for each of
// the 12 bytes. Values are printed without padding, so a zero byte reads 0x0.
std::vector<std::string> dump_lines(const std::string &title)
{
    std::vector<std::string> out{DriverTest::tagged(title + ":\r\n")};
    const char *values[12] = {"0x20", "0x0",  "0xff", "0xff", "0xff", "0xff",
                              "0xff", "0xff", "0xff", "0xff", "0xff", "0x17"};
    for (int i = 0; i < 12; ++i) {
        out.push_back(
            DriverTest::tagged("DataStr[" + std::to_string(i) + "] = " + values[i] + "\r\n"));
    }
    return out;
}

TEST_F(LogTest, TaggedLinesCarryTheEmergencyMarkerAndAreGated)
{
    // At the starting level 2 the error line alone gets through. Level 0 stops that one too, while
    // poe_log_plain has no gate.
    EXPECT_EQ(debugSeverity, 2u);
    POE_DBG(POE_GATE_ERROR, "err %d\r\n", 1);
    POE_DBG(POE_GATE_RESULT, "result\r\n");
    POE_DBG(POE_GATE_DETAIL, "detail\r\n");
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], std::string("\x01") + "0[PoE DBG]err 1\r\n");

    set_level(0);
    POE_DBG(POE_GATE_ERROR, "silenced\r\n");
    EXPECT_EQ(log().size(), 1u);

    poe_log_plain("plain %s\n", "line");
    EXPECT_EQ(log().back(), "plain line\n") << "plain lines ignore the threshold";
}

TEST_F(LogTest, LevelSetConfirmsFromLevelFour)
{
    EXPECT_EQ(poe_set_kernel_level(3), 0);
    EXPECT_TRUE(log().empty());
    // The confirmation is gated by the new level: the old one is 3 here, yet the line appears, so
    // the level is stored before it is logged.
    EXPECT_EQ(poe_set_kernel_level(4), 0);
    EXPECT_EQ(log(), std::vector<std::string>{tagged("poe_set_kernel_level 4 \r\n")});
    EXPECT_EQ(debugSeverity, 4u);
}

TEST_F(LogTest, MinusOneIsTheHighestLevel)
{
    // The level is compared as unsigned, so all ones passes even the dump's gate, but the
    // confirmation prints it as signed -1. The 13 further lines are the title and the 12 bytes of
    // one dump.
    EXPECT_EQ(poe_set_kernel_level(0xFFFFFFFFu), 0);
    EXPECT_EQ(log(), std::vector<std::string>{tagged("poe_set_kernel_level -1 \r\n")});
    custom_print_tx_rx_data_packets("Request", kStatusRequest);
    EXPECT_EQ(log().size(), 1u + 13u);
}

// flag is the 32-bit argument, stored its low byte and word the state named in the log. The two
// are derived separately: in these rows the word is enable only when the whole flag is 1, so 0x101
// stores 1 but logs disable, and 2 logs disable though it still turns dumps on.
struct DumpSwitchCase {
    const char *name;
    uint32_t flag;
    uint8_t stored;
    const char *word;
};

class DumpSwitchTest : public LogTest, public ::testing::WithParamInterface<DumpSwitchCase> {};

TEST_P(DumpSwitchTest, StoresTheLowByteAndConfirms)
{
    const auto &c = GetParam();
    set_level(4);
    EXPECT_EQ(poe_log_debug_on(c.flag), 0);
    EXPECT_EQ(g_poeLogDebugOn, c.stored);
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged(std::string("poe log debug on ") + c.word + " \r\n")});
}

INSTANTIATE_TEST_SUITE_P(Flags, DumpSwitchTest,
                         ::testing::Values(DumpSwitchCase{"On", 1, 1, "enable"},
                                           DumpSwitchCase{"Off", 0, 0, "disable"},
                                           DumpSwitchCase{"LowByteOnly", 0x101, 1, "disable"},
                                           DumpSwitchCase{"TwoStillDumps", 2, 2, "disable"},
                                           DumpSwitchCase{"ByteWraps", 0x100, 0, "disable"}),
                         row_name);

TEST_F(LogTest, DumpSwitchIsSilentBelowLevelFour)
{
    EXPECT_EQ(poe_log_debug_on(0), 0);
    EXPECT_TRUE(log().empty());
}

TEST_F(LogTest, FrameDumpPrintsTitleAndTwelveBytesAtLevelFive)
{
    custom_print_tx_rx_data_packets("Request", kStatusRequest);
    EXPECT_TRUE(log().empty()) << "level 2 dumps nothing though dumps are on";
    set_level(5);
    custom_print_tx_rx_data_packets("Request", kStatusRequest);
    EXPECT_EQ(log(), dump_lines("Request"));
}

// What the dump switch's values print for one frame at level 5: the
// default and every other non-zero value but 2 one record, title and bytes;
// 2 the per-byte form older tools parse.
struct DumpFormCase {
    const char *name;
    uint8_t dump_switch;
    bool per_byte;
};

class DumpFormTest : public LogTest, public ::testing::WithParamInterface<DumpFormCase> {};

TEST_P(DumpFormTest, OneRecordPerFrameUnlessTheSwitchAsksForBytes)
{
    const DumpFormCase &c = GetParam();
    set_level(5);
    // The switch is written directly and not through poe_log_debug_on, so no confirmation line
    // joins the dump in the log.
    __atomic_store_n(&g_poeLogDebugOn, c.dump_switch, __ATOMIC_RELAXED);
    custom_print_tx_rx_data_packets("Request", kStatusRequest);
    if (c.per_byte) {
        EXPECT_EQ(log(), dump_lines("Request"));
    } else {
        EXPECT_EQ(log(), std::vector<std::string>{
                             tagged("Request: 20 00 ff ff ff ff ff ff ff ff ff 17\r\n")});
    }
}

// 0x80 stands for the non-zero values other than 1 and 2. It must give the single record, so the
// driver has to test for exactly 2 and not for anything above 1.
INSTANTIATE_TEST_SUITE_P(Switch, DumpFormTest,
                         ::testing::Values(DumpFormCase{"LoadTimeDefault", 1, false},
                                           DumpFormCase{"PerByte", 2, true},
                                           DumpFormCase{"AnyOtherValue", 0x80, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogTest, AnExchangeAtLevelFiveIsOneRecordPerFrame)
{
    // The switch as the module loads it, not the suite's per-byte form.
    __atomic_store_n(&g_poeLogDebugOn, kInitialDumpOn, __ATOMIC_RELAXED);
    link_i2c();
    set_level(5);
    poe::host::clear_log();
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, 0), POE_MAPPER_OK);
    ASSERT_EQ(mcu().exchanges().size(), 1u);
    std::string reply_hex = poe::sim::hex(mcu().exchanges().back().reply);
    // The model writes hex in capitals, the dump in small letters. The inner cast is needed
    // because tolower is undefined for negative char values.
    for (char &ch : reply_hex) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(log(),
              (std::vector<std::string>{tagged("Request: 20 00 ff ff ff ff ff ff ff ff ff 17\r\n"),
                                        tagged("Response: " + reply_hex + "\r\n")}));
}

TEST_F(LogTest, FrameDumpNeedsTheSwitchAndBothPointers)
{
    set_level(5);
    // Both null cases run at level 5 with the switch still on, so the missing pointer is the one
    // thing that can hold the dump back. The switch is turned off afterwards for a case of its
    // own.
    custom_print_tx_rx_data_packets(nullptr, kStatusRequest);
    custom_print_tx_rx_data_packets("Request", nullptr);
    g_poeLogDebugOn = 0;
    custom_print_tx_rx_data_packets("Request", kStatusRequest);
    EXPECT_TRUE(log().empty());
    POE_DBG(POE_GATE_DETAIL, "still there\r\n");
    EXPECT_EQ(log().size(), 1u) << "dumps off leaves the other levels";
}

TEST_F(LogTest, FailureDumpBlockIsSeparatorDumpSeparator)
{
    set_level(5);
    poe_mcu_frame_t reply;
    for (int i = 0; i < 12; ++i) {
        reply.data[i] = kStatusRequest[i];
    }
    // The separators and the dump have different gates. At level 5 the block is 15 lines: a
    // separator, the title, 12 bytes and a separator. At level 4 just the two separators remain.
    poe::log_failure_dump("custom_poe_limitMode_set", reply);
    std::vector<std::string> expected{tagged("######################\r\n")};
    for (const auto &l : dump_lines("custom_poe_limitMode_set response")) {
        expected.push_back(l);
    }
    expected.push_back(tagged("######################\r\n"));
    EXPECT_EQ(log(), expected);

    poe::host::clear_log();
    set_level(4);
    poe::log_failure_dump("custom_poe_limitMode_set", reply);
    EXPECT_EQ(log(), std::vector<std::string>(2, tagged("######################\r\n")));
}

} // namespace
} // namespace poe::test
