// The file poed's LLDP agent leaves for poectl: what it writes reads back,
// and lines of another form are skipped, not misread.
#include <gtest/gtest.h>

#include "lldp_state.h"

namespace poectl {
namespace {

TEST(LldpState, WrittenLinesReadBack)
{
    const std::map<unsigned, LldpPortState> ports = {
        {0, {"swp1", "dot3", 25500, 25500}},
        {47, {"swp48", "med", 15000, 14000}},
    };
    const std::string text = lldp_state_text(ports);
    EXPECT_EQ(text, "# poed's LLDP power agent: the power each port's device asked for and got\n"
                    "port 0 interface swp1 tlv dot3 requested_mw 25500 allocated_mw 25500\n"
                    "port 47 interface swp48 tlv med requested_mw 15000 allocated_mw 14000\n");
    const std::map<unsigned, LldpPortState> back = parse_lldp_state(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(47).interface, "swp48");
    EXPECT_EQ(back.at(47).tlv, "med");
    EXPECT_EQ(back.at(47).requested_mw, 15000u);
    EXPECT_EQ(back.at(47).allocated_mw, 14000u);
}

TEST(LldpState, OtherLinesAreSkipped)
{
    const auto back =
        parse_lldp_state("port 64 interface a tlv dot3 requested_mw 1 allocated_mw 1\n"
                         "port 1 interface a tlv dot3 requested_mw 1\n"
                         "port x interface a tlv dot3 requested_mw 1 allocated_mw 1\n"
                         "port 2 interface b tlv med requested_mw 7 allocated_mw 6\n");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.at(2).allocated_mw, 6u);
}

} // namespace
} // namespace poectl
