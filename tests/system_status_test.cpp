// Controller status: decoding, the status in words at level 4, failures and
// the boot ROM's answer.
#include <algorithm>

#include "mcu/link.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Queries a controller whose status reply is fixed in SetUp, so each test changes just the fields
// it is about. Only the link is brought up, and the operation is called directly rather than
// through the command interface.
class StatusTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The link comes up before the status fields are set, so nothing done during the bring-up
        // can alter the values below.
        link_i2c();
        // Reply bytes 2 to 10: 02 18 00 0E 4A 23 05 07 12.
        auto &s = mcu().state().system;
        s.system_mode = 0x02;
        s.max_ports = 0x18;
        s.status_reserved = 0x00;
        s.device_id = 0x0E4A;
        s.sw_version = 0x23;
        s.mcu_type = 5;
        s.status_bits = 0x07;
        s.ext_version = 0x12;
    }
    static poe::sim::SystemState &sys()
    {
        return mcu().state().system;
    }
    // The three records that end a successful query in normal running, for any debug setting at
    // level 4. The texts are compared byte by byte and the operStatus of 0 is fixed, so the boot
    // ROM test spells out its own lines.
    static std::vector<std::string> closing(const std::string &version, const std::string &type,
                                            int ret = 0)
    {
        return {tagged("Customized PoE Stauts Get. poeStatus operStatus = 0, " + version + "\r\n"),
                tagged("Customized PoE Stauts Get. poeStatus " + type + "\r\n"),
                tagged("Customized PoE Stauts Get. ret = " + std::to_string(ret) + "\r\n")};
    }
};

TEST_F(StatusTest, DecodesTheReplyAndWritesTheStatusInWordsAtLevel4)
{
    set_level(4);
    poe_status_t st{};
    // Version byte 0x23 splits into major 2 and minor 3, and in the log the extended byte 0x12
    // splits into release 1 and build 2, while ext[0] keeps it whole as 18.
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 FF FF FF FF FF FF FF FF FF 17"});
    EXPECT_EQ(st.operStatus, 0u);
    EXPECT_EQ(st.fwVersion.major, 2);
    EXPECT_EQ(st.fwVersion.minor, 3);
    EXPECT_EQ(st.fwVersion.ext[0], 0x12);
    EXPECT_EQ(st.fwVersion.ext[1], 6);
    EXPECT_EQ(st.mcuType, 5);
    EXPECT_EQ(st.reserved, 0);
    EXPECT_EQ(st.infoBitmap, 4);
    // With status bits 0x07 set, only the configuration has a line of its own; the other bits are
    // put into words when they are clear. System mode 0x02 adds no line either.
    std::vector<std::string> expected = {
        tagged("Max Ports: 24, Device Id 0xe4a, Sw Ver Major Num: 2, Minor Num: 3, \r\n"),
        tagged("Mcu Type: Nuvoton M0518 Microcontroller \r\n"),
        tagged("system status: Configuration is dirty, "),
        tagged("extended version information Release Num:1, Build Num: 2\r\n")};
    for (const auto &l : closing("fwVersion.major = 2, fwVersion.minor = 3, fwVersion.ext[0] = 18, "
                                 "fwVersion.ext[1] = 6",
                                 "mcuType = 5, poeStatus->reserved =0, infoBitmap = 4")) {
        expected.push_back(l);
    }
    EXPECT_EQ(log(), expected);
}

TEST_F(StatusTest, WithDumpsOffOnlyTheClosingLinesAppear)
{
    set_level(4);
    // The wording needs both level 4 and this flag. Decoding and the closing lines do not depend
    // on it.
    __atomic_store_n(&g_poeLogDebugOn, 0, __ATOMIC_RELAXED);
    poe_status_t st{};
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(log(), closing("fwVersion.major = 2, fwVersion.minor = 3, fwVersion.ext[0] = 18, "
                             "fwVersion.ext[1] = 6",
                             "mcuType = 5, poeStatus->reserved =0, infoBitmap = 4"));
}

TEST_F(StatusTest, ClearStatusBitsAndSemiautomaticModeHaveTheirOwnLines)
{
    set_level(4);
    // Mode 0 is the value that gets a mode line, and clear status bits bring out the three lines
    // that the fixture's 0x07 suppresses.
    sys().system_mode = 0x00;
    sys().status_bits = 0x00;
    sys().status_reserved = 0x33;
    poe_status_t st{};
    // A preset of all ones shows that the bitmap is assigned as a whole and not merged into what
    // the caller had.
    st.infoBitmap = 0xFFFF;
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(st.infoBitmap, 0);
    EXPECT_EQ(st.reserved, 0x33);
    // Drops the three closing lines, which other tests check, and keeps only the wording.
    const std::vector<std::string> words(log().begin(), log().end() - 3);
    EXPECT_EQ(words,
              (std::vector<std::string>{
                  tagged("System Mode: Semiautomatic"),
                  tagged("Max Ports: 24, Device Id 0xe4a, Sw Ver Major Num: 2, Minor Num: 3, \r\n"),
                  tagged("Mcu Type: Nuvoton M0518 Microcontroller \r\n"),
                  tagged("system status:  Configuration is saved, "),
                  tagged("No system reset from the previous system query command, "),
                  tagged("Global Disable Pin is deasserted, "),
                  tagged("Port map is not present (no port mapping in the MCU data flash).\r\n"),
                  tagged("extended version information Release Num:1, Build Num: 2\r\n")}));
}

TEST_F(StatusTest, TheResetBitTellsOfAResetSinceThePreviousQuery)
{
    set_level(4);
    // Starts with the reset bit clear, unlike the fixture's 0x07, so that the first query has the
    // line to find.
    sys().status_bits = 0x04;
    const std::string no_reset = tagged("No system reset from the previous system query command, ");
    // Each call clears the log and makes one real query, so calling it also has an effect on the
    // controller: the query uses up a pending reset bit.
    const auto has_no_reset_line = [&] {
        poe::host::clear_log();
        poe_status_t st{};
        EXPECT_EQ(custom_poe_status_get(&st), 0);
        return std::find(log().begin(), log().end(), no_reset) != log().end();
    };
    // The line is there at first, missing in the query after the reset, and back in the next one
    // because the query in between cleared the bit.
    EXPECT_TRUE(has_no_reset_line());
    ASSERT_EQ(custom_poe_systemReset_set(), 0);
    EXPECT_FALSE(has_no_reset_line());
    EXPECT_TRUE(has_no_reset_line());
}

// A type code and the level-4 line it should produce. Codes without a known name have no line, but
// the code itself is still stored.
struct McuTypeCase {
    const char *name;
    uint8_t code;
    const char *line; // nullptr: none
};

// Keeps the fixture's reply and varies only the type byte.
class McuTypeTest : public StatusTest, public ::testing::WithParamInterface<McuTypeCase> {};

TEST_P(McuTypeTest, NamesTheKnownTypesOnly)
{
    set_level(4);
    sys().mcu_type = GetParam().code;
    poe_status_t st{};
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(st.mcuType, GetParam().code);
    // Guards the index below: record 0 is the line with ports and versions, and record 1 is the
    // type line if there is one.
    ASSERT_GE(log().size(), 2u);
    if (GetParam().line != nullptr) {
        EXPECT_EQ(log()[1], tagged(GetParam().line));
    } else {
        // For an unknown code the type line is left out altogether, so the status line moves up
        // into its place.
        EXPECT_EQ(log()[1], tagged("system status: Configuration is dirty, "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, McuTypeTest,
    ::testing::Values(McuTypeCase{"St32f100", 0,
                                  "Mcu Type: ST Micro ST32F100 Microcontroller \r\n"},
                      McuTypeCase{"M0516", 1, "Mcu Type: Nuvoton M0516 Microcontroller \r\n"},
                      McuTypeCase{"M0518", 5, "Mcu Type: Nuvoton M0518 Microcontroller \r\n"},
                      McuTypeCase{"Nuc029", 6, "Mcu Type: Nuvoton NUC029ZPoE Microcontroller \r\n"},
                      McuTypeCase{"Unknown2", 2, nullptr}, McuTypeCase{"Unknown255", 255, nullptr}),
    row_name);

TEST_F(StatusTest, FailedQueryReportsNoValidAnswerAndKeepsTheOtherFields)
{
    set_level(3);
    mcu().fault_always(Fault{FaultKind::kWrongCommand});
    poe_status_t st{};
    // Nonzero presets, so that fields which are cleared on failure would be noticed as well as
    // fields which are overwritten.
    st.fwVersion.major = 9;
    st.fwVersion.ext[1] = 1;
    st.mcuType = 77;
    EXPECT_EQ(custom_poe_status_get(&st), POE_MAPPER_ERR_MCU_RESPONSE);
    // operStatus is the one field written on failure, so a caller that looks only at the record
    // can still tell that there was no valid answer.
    EXPECT_EQ(st.operStatus, 2u);
    EXPECT_EQ(st.fwVersion.major, 9);
    EXPECT_EQ(st.fwVersion.ext[1], 1);
    EXPECT_EQ(st.mcuType, 77);
    EXPECT_EQ(log().back(), tagged("Customized PoE Stauts Get. ret = 1032\r\n"));
    EXPECT_EQ(log().size(), 2u) << "the exchange's report and the result line";
}

TEST_F(StatusTest, FailedQueryPassesTheDriversCodeOn)
{
    mcu().fault_always(Fault{FaultKind::kSendError, -71});
    poe_status_t st{};
    // A driver error is returned as it is; 1032 is for replies that arrive but do not match.
    EXPECT_EQ(custom_poe_status_get(&st), -71);
    EXPECT_EQ(st.operStatus, 2u);
}

TEST_F(StatusTest, NullRecordIsRefused)
{
    set_level(1);
    // Checked first, because even the failure path writes operStatus through this pointer.
    EXPECT_EQ(custom_poe_status_get(nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized PoE status get, poeStatus is NULL \r\n")});
}

TEST_F(StatusTest, BootRomAnswerIsDecodedAsRunningFromTheBootRom)
{
    set_level(4);
    // The controller now answers as its boot ROM would, and the fixture's values no longer matter.
    sys().boot_rom = true; // version 0x10, MCU type 6, reserved 0x5A, ext 0x01
    poe_status_t st{};
    st.infoBitmap = 0x1234;
    // Running from the boot ROM is a valid answer and not an error: the call returns 0 after a
    // single exchange, and operStatus 1 carries the news.
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(st.operStatus, 1u);
    // The version byte splits as in normal running, 0x10 into major 1 and minor 0.
    EXPECT_EQ(st.fwVersion.major, 1);
    EXPECT_EQ(st.fwVersion.minor, 0);
    EXPECT_EQ(st.fwVersion.ext[0], 1);
    EXPECT_EQ(st.fwVersion.ext[1], 6);
    EXPECT_EQ(st.mcuType, 6);
    EXPECT_EQ(st.reserved, 0x5A);
    EXPECT_EQ(st.infoBitmap, 0x1234) << "the boot ROM reports no status bits";
    // The level-4 wording is absent even with level 4 set; there are two lines of its own and the
    // result line. The reserved byte 0x5A is printed in decimal as 90.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized PoE Stauts Get. Running from BOOTROM operStatus = 1, "
                                "fwVersion.major = 1, fwVersion.minor = 0, fwVersion.ext[0] = 1, "
                                "fwVersion.ext[1] = 6\r\n"),
                         tagged("Customized PoE Stauts Get. Running from BOOTROM mcuType = 6, "
                                "poeStatus->reserved =90\r\n"),
                         tagged("Customized PoE Stauts Get. ret = 0\r\n")}));
}

TEST_F(StatusTest, BootRomFaultOnOneExchangeOnly)
{
    // Without a count the fault applies to one exchange, so the controller's state is untouched
    // and the second query is answered normally.
    mcu().fault_next(Fault{FaultKind::kBootRom});
    poe_status_t st{};
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(st.operStatus, 1u);
    // Reusing the record shows that a normal answer replaces the operStatus left by the boot
    // ROM's.
    EXPECT_EQ(custom_poe_status_get(&st), 0);
    EXPECT_EQ(st.operStatus, 0u);
    EXPECT_EQ(st.mcuType, 5);
}

} // namespace
} // namespace poe::test
