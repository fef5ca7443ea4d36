// The file poed's LLDP agent leaves for poectl: what it writes reads back,
// and lines of another form are skipped, not misread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "lldp_state.h"
#include "poectl.h"

namespace poectl {
namespace {

// Checks the text form of the LLDP state in both directions: lldp_state_text turns a port map into
// lines, and parse_lldp_state turns lines back into a map keyed by port number. The last test puts
// one such line in a temporary file, names it in POE_LLDP_STATE and calls run against the
// simulator, so the path from file to text and JSON output is covered too. That variable belongs
// to the whole process, so the test clears it before its baseline run and again at its end.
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
    // Three lines give two entries, as the # header is skipped. A wrong count stops the test here,
    // before at() could throw on a missing key.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(47).interface, "swp48");
    EXPECT_EQ(back.at(47).tlv, "med");
    EXPECT_EQ(back.at(47).requested_mw, 15000u);
    EXPECT_EQ(back.at(47).allocated_mw, 14000u);
}

TEST(LldpState, AGrantInForceCarriesItsLimitAndWhatWasBefore)
{
    LldpPortState st{"swp1", "dot3", 25500, 25500};
    // Without has_limit a line ends at allocated_mw, as in the test above; with it the three limit
    // fields follow.
    st.has_limit = true;
    st.limit_mw = 25600;
    st.own_limit_mode = 0;
    st.own_limit_mw = 30000;
    const std::string text = lldp_state_text({{0, st}});
    // Compares from after the first line end, which leaves out the header.
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "port 0 interface swp1 tlv dot3 requested_mw 25500 allocated_mw 25500 limit_mw "
              "25600 own_limit_mode 0 own_limit_mw 30000\n");
    const auto back = parse_lldp_state(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back.at(0).has_limit);
    EXPECT_EQ(back.at(0).limit_mw, 25600u);
    EXPECT_EQ(back.at(0).own_limit_mw, 30000u);
    EXPECT_FALSE(parse_lldp_state("port 0 interface a tlv dot3 requested_mw 1 allocated_mw 1\n")
                     .at(0)
                     .has_limit);
}

TEST(LldpState, OtherLinesAreSkipped)
{
    // Port 64, a missing allocated_mw and a port that is no number each drop their line. The good
    // line comes last, so a bad one must not end the parse.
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

namespace poectl {
namespace {

// show and port status add the agent's answers where the file has them,
// and print what they always did where it has none.
TEST(LldpState, ShowAndPortStatusSayWhatWasNegotiated)
{
    char tmpl[] = "/tmp/poe-lldp-state-XXXXXX";
    // mkstemp replaces the X's in tmpl, which is therefore a writable array and afterwards holds
    // the path.
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    const std::string text =
        "port 1 interface swp2 tlv med requested_mw 15000 allocated_mw 14000\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    const auto run_tool = [](const std::vector<std::string> &args) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(run(args, out, err), 0) << err.str();
        return out.str();
    };
    // A value inherited from the environment could add LLDP lines to the baseline.
    unsetenv("POE_LLDP_STATE");
    const std::string plain = run_tool({"--sim", "port", "status", "0-3"});
    setenv("POE_LLDP_STATE", tmpl, 1);
    const std::string with = run_tool({"--sim", "port", "status", "0-3"});
    const std::string line = "LLDP: port 1 (swp2) med requested 15.0 W, allocated 14.0 W\n";
    EXPECT_EQ(with, plain + line);
    const std::string show = run_tool({"--sim", "show", "0-3"});
    EXPECT_EQ(show.substr(show.size() - line.size()), line);
    // The file's only entry is port 1, outside 2-3, so nothing is added.
    EXPECT_EQ(run_tool({"--sim", "show", "2-3"}).find("LLDP"), std::string::npos);
    const std::string json = run_tool({"--sim", "--json", "port", "status", "1"});
    EXPECT_NE(json.find("\"lldp\": {\n        \"interface\": \"swp2\",\n        \"tlv\": \"med\",\n"
                        "        \"requested_mw\": 15000,\n        \"allocated_mw\": 14000\n"),
              std::string::npos)
        << json;
    unsetenv("POE_LLDP_STATE");
    std::remove(tmpl);
}

} // namespace
} // namespace poectl
