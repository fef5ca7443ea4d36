// Numbers, port lists and their printed form.
#include <gtest/gtest.h>

#include <cctype>

#include "parse.h"

namespace poectl {
namespace {

// The whole text must be a number: a blank in front, an exponent or a bare 0x is refused rather
// than read as far as it goes. 4294967295 is the largest 32-bit value, and one more must be an
// error, not wrap to 0.
TEST(Number, DecimalAndHex)
{
    EXPECT_EQ(parse_u32("0", "x"), 0u);
    EXPECT_EQ(parse_u32("4294967295", "x"), 4294967295u);
    EXPECT_EQ(parse_u32("0x3C", "x"), 0x3Cu);
    EXPECT_EQ(parse_u32("0xffffffff", "x"), 0xFFFFFFFFu);
    EXPECT_THROW(parse_u32("4294967296", "x"), UsageError);
    EXPECT_THROW(parse_u32("0x", "x"), UsageError);
    EXPECT_THROW(parse_u32("", "x"), UsageError);
    EXPECT_THROW(parse_u32("1e3", "x"), UsageError);
    EXPECT_THROW(parse_u32(" 1", "x"), UsageError);
    // A well-formed number refused for its range alone: 5 is below both bounds passed.
    EXPECT_THROW(parse_u32("5", "x", 10, 6), UsageError);
}

// Digits are hex with or without the 0x, so "100" means 256 and does not fit a byte. A single
// digit is enough.
TEST(Byte, HexOnly)
{
    EXPECT_EQ(parse_hex_byte("ff", "b"), 0xFF);
    EXPECT_EQ(parse_hex_byte("0x0A", "b"), 0x0A);
    EXPECT_EQ(parse_hex_byte("7", "b"), 7);
    EXPECT_THROW(parse_hex_byte("100", "b"), UsageError);
    EXPECT_THROW(parse_hex_byte("g1", "b"), UsageError);
}

TEST(Ports, ListsAndRanges)
{
    const PortSet s = parse_ports("0-7,12,40-41", 48);
    // Ports 0 to 7 are bits 0xFF and port 12 is 0x1000. Ports from 32 on go to the second word, so
    // 40 and 41 are its bits 8 and 9, 0x300.
    EXPECT_EQ(s.words[0], 0x10FFu);
    EXPECT_EQ(s.words[1], 0x300u);
    EXPECT_EQ(format_ports(s), "0-7,12,40-41");
    EXPECT_EQ(parse_ports("all", 24).words[0], 0x00FFFFFFu);
    EXPECT_EQ(parse_ports("all", 24).words[1], 0u);
    EXPECT_EQ(format_ports(parse_ports("all", 48)), "0-47");
    // The order of the list is lost in the bit set, so printing gives sorted, merged ranges.
    EXPECT_EQ(format_ports(parse_ports("3,1,2", 48)), "1-3");
    EXPECT_EQ(format_ports(PortSet{}), "none");
}

// The count of 48 makes 47 the last port, so "48" fails alone and as the end of a range. Reversed
// ranges and empty items are errors, not skipped.
TEST(Ports, Refused)
{
    for (const char *bad :
         {"", "48", "0-48", "5-3", "1,,2", ",1", "1,", "-1", "1-", "a", "1-2-3"}) {
        EXPECT_THROW(parse_ports(bad, 48), UsageError) << bad;
    }
    // With no ports at all even port 0 is out of range.
    EXPECT_THROW(parse_ports("0", 0), UsageError);
}

// The one duration syntax of --interval, --for and the scenario times.
struct DurationCase {
    const char *text;
    uint64_t us; // kRefused: refused
};
// A marker outside anything the table expects to be read, so one field serves for both outcomes.
constexpr uint64_t kRefused = UINT64_MAX;

class Duration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Duration, ReadsTheUnitOrRefuses)
{
    const DurationCase &c = GetParam();
    if (c.us == kRefused) {
        EXPECT_THROW(parse_duration_us(c.text, "interval"), UsageError) << c.text;
    } else {
        EXPECT_EQ(parse_duration_us(c.text, "interval"), c.us) << c.text;
    }
}

// Results are whole microseconds: 0.000001s is exactly 1 and passes, while 0.0005ms would be half
// of one and is refused, not rounded. 2h is 7200000000, which no longer fits 32 bits.
INSTANTIATE_TEST_SUITE_P(Texts, Duration,
                         ::testing::Values(
                             // A bare number is seconds, as --interval and the scenario times
                             // always read it.
                             DurationCase{"1", 1000000}, DurationCase{"0.25", 250000},
                             DurationCase{"90", 90000000}, DurationCase{"250ms", 250000},
                             DurationCase{"1s", 1000000}, DurationCase{"2m", 120000000},
                             DurationCase{"1.5min", 90000000}, DurationCase{"2h", 7200000000},
                             DurationCase{"1.5ms", 1500}, DurationCase{"0.000001s", 1},
                             DurationCase{"0s", 0}, // a scenario event at the start
                             // Refused: no number, a unit of its own, an empty or too fine
                             // fraction, a sign, an unknown unit, too many digits.
                             DurationCase{"", kRefused}, DurationCase{"s", kRefused},
                             DurationCase{"ms", kRefused}, DurationCase{"1.", kRefused},
                             DurationCase{".5s", kRefused}, DurationCase{"1.0000001s", kRefused},
                             DurationCase{"0.0005ms", kRefused}, DurationCase{"-1s", kRefused},
                             DurationCase{"1sec", kRefused}, DurationCase{"1 s", kRefused},
                             DurationCase{"10000000s", kRefused}, DurationCase{"1d", kRefused}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. "1.5ms" becomes T1_5ms_8; the index keeps texts apart
                             // that differ only in replaced characters and names the empty one.
                             std::string name;
                             for (const char ch : std::string(info.param.text)) {
                                 // The cast matters because isalnum is undefined for a negative
                                 // char.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return "T" + name + "_" + std::to_string(info.index);
                         });

TEST(Duration, TheMessageNamesTheValueAndTheSyntax)
{
    try {
        (void)parse_duration_us("soon", "duration of --for");
        // Reached only if nothing was thrown.
        FAIL() << "soon was taken";
    } catch (const UsageError &e) {
        EXPECT_STREQ(e.what(), "bad duration of --for \"soon\": write a number with ms, s, m or h "
                               "after it (250ms, 1s, 2m, 1.5h); a bare number is seconds");
    }
}

// Six products have 48 ports; other numbers, even 0xFFFFFFFF, count as 24 instead of being
// refused.
TEST(Products, PortCount)
{
    for (uint32_t p : {5u, 6u, 9u, 10u, 15u, 16u}) {
        EXPECT_EQ(product_port_count(p), 48u) << p;
    }
    for (uint32_t p : {0u, 3u, 4u, 7u, 8u, 11u, 19u, 20u, 0xFFFFFFFFu}) {
        EXPECT_EQ(product_port_count(p), 24u) << p;
    }
}

} // namespace
} // namespace poectl
