// Reading the kernel log: records of /dev/kmsg and every line format the
// dispatcher prints, with foreign records, lost records, doubled readings.
#include <errno.h>
#include <gtest/gtest.h>

#include <variant>

#include "kmsg.h"

namespace poectl::kmsg {
namespace {

// Builds an untagged message, which is how collect expects the port lines to arrive. Tests that
// need a tagged one write Message{true, ...} themselves.
Message printed(const std::string &text)
{
    return Message{false, text};
}

// The ports a test asks collect about. Readings for a port outside this set must not show up in
// the result.
PortSet ports(std::initializer_list<unsigned> list)
{
    PortSet s;
    for (unsigned p : list) {
        s.add(p);
    }
    return s;
}

TEST(Record, ParsesPrefixAndEscapes)
{
    // The doubled backslash puts the four characters \x0d into the record, as an escaped byte, and
    // the parser has to turn them into one carriage return. The text ends at the first real
    // newline, so the SUBSYSTEM line after it is left out.
    const auto r =
        parse_record("4,1234,5678901,-;Port[0].mW = 0mW, mA = 0mA, mV = 0mV\\x0d\n SUBSYSTEM=x\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 4u);
    // The first number packs both values as facility * 8 + level: 4 gives level 4 and facility 0.
    EXPECT_EQ(r->facility, 0u);
    EXPECT_EQ(r->seq, 1234u);
    EXPECT_EQ(r->usec, 5678901u);
    EXPECT_FALSE(r->continuation);
    // A prefix without a caller field is still a valid record; the caller is then empty.
    EXPECT_EQ(r->caller, "");
    EXPECT_EQ(r->text, "Port[0].mW = 0mW, mA = 0mA, mV = 0mV\r");
}

TEST(Record, CallerAndFacility)
{
    // 14 is 1 * 8 + 6, so facility 1 and level 6. The flag c marks a continuation, and \x5c comes
    // back as a single backslash. The tag in brackets stays part of the text at this stage.
    const auto r = parse_record("14,7,8,c,caller=T512;[PoE DBG]x \\x5c done\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 6u);
    EXPECT_EQ(r->facility, 1u);
    EXPECT_TRUE(r->continuation);
    EXPECT_EQ(r->caller, "T512");
    EXPECT_EQ(r->text, "[PoE DBG]x \\ done");
}

TEST(Record, RefusesWhatIsNoRecord)
{
    // Three ways to be no record: no semicolon to end the prefix, a prefix with only two fields,
    // and a level that is not a number.
    EXPECT_FALSE(parse_record("no semicolon here\n"));
    EXPECT_FALSE(parse_record("4,12;short prefix\n"));
    EXPECT_FALSE(parse_record("x,1,2,-;bad level\n"));
}

TEST(Unescape, LeavesBrokenEscapes)
{
    // Only a backslash, an x and two hex digits make an escape: \x41 becomes A. One digit at the
    // end of the text, or letters that are not hex, stay exactly as written.
    EXPECT_EQ(unescape("a\\x41b"), "aAb");
    EXPECT_EQ(unescape("a\\x4"), "a\\x4");
    EXPECT_EQ(unescape("\\xzz"), "\\xzz");
}

TEST(Match, ConversionsAndLineEnds)
{
    // One vector serves all the calls. After two matches of two values each the third must leave
    // just {3, 255}, so match may not append to what an earlier call left there.
    std::vector<int64_t> v;
    // The format ends in \r\n but the text may end in nothing, as here, or in \r alone, as in the
    // next match: line ends at the tail do not decide a match.
    EXPECT_TRUE(match("a %d b %d\r\n", "a -1 b 22", v));
    EXPECT_EQ(v, (std::vector<int64_t>{-1, 22}));
    EXPECT_TRUE(match("a %d b %d\r\n", "a 5 b 6\r", v));
    // %02x is read as hex, so ff gives 255.
    EXPECT_TRUE(match("x[%d] = %02x ", "x[3] = ff ", v));
    EXPECT_EQ(v, (std::vector<int64_t>{3, 255}));
    // A conversion needs at least one digit, the whole text has to be used up, and the literal
    // text after a conversion has to agree.
    EXPECT_FALSE(match("a %d", "a ", v));
    EXPECT_FALSE(match("a %d", "a 5 trailing", v));
    EXPECT_FALSE(match("a %d b", "a 5 c", v));
}

// Every line format of the port pass, as the kernel log hands it back.
struct FormatCase {
    const char *name;
    // The command number, which picks the line format that collect looks for.
    unsigned nr;
    const char *line;
    // The numbers of the line in printed order, without the port number in brackets: that one
    // becomes the key in Readings::ports.
    std::vector<int64_t> values;
};

// GoogleTest finds this overload by its name and prints the case with it; otherwise a failure
// would show the struct as raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortLine : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PortLine, IsRead)
{
    const FormatCase &c = GetParam();
    // Only port 7 is asked for, so every case line has to name port 7.
    const Readings r = collect(c.nr, ports({7}), {printed(c.line)});
    // The streamed part is evaluated only when the check fails, and then problems has a first
    // element to show.
    EXPECT_TRUE(r.problems.empty()) << r.problems[0];
    // ASSERT ends the test here when the port is missing, before at(7) would throw.
    ASSERT_EQ(r.ports.count(7), 1u);
    EXPECT_EQ(r.ports.at(7), c.values);
    // Ties the format's field list to the case: a field added to one and not to the other fails
    // here.
    EXPECT_EQ(port_line_format(c.nr)->fields.size(), c.values.size());
}

// Status28NoClass adds what the other lines lack: a negative value, class = -1, and a line that
// ends in \r\n instead of \r.
INSTANTIATE_TEST_SUITE_P(
    Formats, PortLine,
    ::testing::Values(
        FormatCase{
            "Power27", 27, "Port[7].mW = 15400mW, mA = 300mA, mV = 54009mV\r", {15400, 300, 54009}},
        FormatCase{"Status28",
                   28,
                   "Port[7].mW = 15400mW,mA = 300mA,mV = 54009mV, operStatus = 3,class = "
                   "4,statusCode = 3\r",
                   {15400, 300, 54009, 3, 4, 3}},
        FormatCase{"Status28NoClass",
                   28,
                   "Port[7].mW = 0mW,mA = 0mA,mV = 0mV, operStatus = 1,class = -1,statusCode = "
                   "1\r\n",
                   {0, 0, 0, 1, -1, 1}},
        FormatCase{"State29", 29, "Port[7].operStatus = 5, statusCode = 12\r", {5, 12}},
        FormatCase{"L2Data34",
                   34,
                   "poePortL2Data[7]:pri = 2, pdClass = 4,autoClassPD = 1,altAPower = "
                   "30000,altBPower = 0,autoClassPower = 65535,powerStatus = 1,extendedPair = "
                   "1,maxAvailablePower = 60000,dualClass = 6\r",
                   {2, 4, 1, 30000, 0, 65535, 1, 1, 60000, 6}},
        FormatCase{"Disconnect39", 39, "disconnectionType[7]:disconnectionType = 1\r", {1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Collect, InterleavedRecordOfAnotherProcess)
{
    // The tagged message holds a different reading for port 1 and must be passed over. Were it
    // counted, port 1 would have two differing readings and problems would not be empty.
    const Readings r =
        collect(27, ports({0, 1, 2}),
                {printed("Port[0].mW = 1mW, mA = 2mA, mV = 3mV\r"),
                 // Another process's readings for a port we did not ask for,
                 // and an unrelated kernel line, between ours.
                 printed("Port[9].mW = 7mW, mA = 7mA, mV = 7mV\r"), printed("eth0: link up"),
                 Message{true, "[PoE DBG]Port[1].mW = 9mW, mA = 9mA, mV = 9mV\r"},
                 printed("Port[1].mW = 4mW, mA = 5mA, mV = 6mV\r"),
                 printed("Port[2].mW = 0mW, mA = 0mA, mV = 0mV\r")});
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(r.ports.size(), 3u);
    EXPECT_EQ(r.ports.at(1), (std::vector<int64_t>{4, 5, 6}));
    EXPECT_EQ(r.ports.count(9), 0u);
}

TEST(Collect, SameReadingTwiceIsTakenDifferentIsNot)
{
    // Equal readings cannot mislead, so the repeated line counts as one reading and raises no
    // problem.
    const Readings same = collect(29, ports({3}),
                                  {printed("Port[3].operStatus = 3, statusCode = 3\r"),
                                   printed("Port[3].operStatus = 3, statusCode = 3\r")});
    EXPECT_TRUE(same.problems.empty());
    EXPECT_EQ(same.ports.at(3), (std::vector<int64_t>{3, 3}));
    // With 3, 3 against 1, 1 nothing tells which reading is ours, so the port is left out
    // altogether and a problem names it.
    const Readings differ = collect(29, ports({3}),
                                    {printed("Port[3].operStatus = 3, statusCode = 3\r"),
                                     printed("Port[3].operStatus = 1, statusCode = 1\r")});
    EXPECT_EQ(differ.ports.count(3), 0u);
    EXPECT_EQ(differ.problems,
              (std::vector<std::string>{"port 3: differing readings in the kernel log (another "
                                        "process read the same port at the same time)"}));
}

TEST(Collect, MissingPortAndBoundLine)
{
    // Port 48 is answered by the bound line, so it is reported as refused_port and not as a
    // missing reading. Port 1 got neither line, which makes it the only problem.
    const Readings r = collect(27, ports({0, 1, 48}),
                               {printed("Port[0].mW = 1mW, mA = 2mA, mV = 3mV\r"),
                                printed("port is 48, larger than max port 47\r")});
    EXPECT_EQ(r.problems, (std::vector<std::string>{"no reading for port 1 in the kernel log"}));
    ASSERT_TRUE(r.refused_port);
    EXPECT_EQ(*r.refused_port, 48u);
}

TEST(Collect, CommandsWithoutLinesReadOnlyTheBound)
{
    // Command 30 prints no line per port, so the silence about port 0 is no problem here, unlike
    // for command 27 above.
    const Readings r =
        collect(30, ports({0, 50}), {printed("port is 50, larger than max port 47\r")});
    EXPECT_TRUE(r.problems.empty());
    EXPECT_TRUE(r.ports.empty());
    // value_or turns a missing refusal into 0, a plain mismatch with 50 instead of an access to an
    // empty optional.
    EXPECT_EQ(r.refused_port.value_or(0), 50u);
}

// A record source from a list of reads: a string is a record, an int an errno.
struct Source {
    std::vector<std::variant<std::string, int>> reads;
    size_t next = 0;
    int operator()(std::string &record)
    {
        // Past the end of the list the source says EAGAIN, as an emptied kernel log does for a
        // non-blocking read; that is what ends read_records.
        if (next >= reads.size()) {
            return EAGAIN;
        }
        const auto &r = reads[next++];
        if (std::holds_alternative<int>(r)) {
            return std::get<int>(r);
        }
        // The record is filled only together with a return of 0; on an errno it keeps its old
        // content.
        record = std::get<std::string>(r);
        return 0;
    }
};

TEST(Read, TagsAndCallers)
{
    // The record of T6 is dropped, while the one that names no caller is kept, since it may be
    // ours. Its number 11 still counts in the sequence 10 to 13, so leaving it out must not look
    // like a lost record.
    Source src{{std::string("0,10,1,-,caller=T5;[PoE DBG]detail\\x0d\n"),
                std::string("4,11,2,-,caller=T6;Port[0].mW = 9mW, mA = 9mA, mV = 9mV\\x0d\n"),
                std::string("4,12,3,-,caller=T5;Port[0].mW = 1mW, mA = 2mA, mV = 3mV\\x0d\n"),
                std::string("6,13,4,-;no caller recorded\n")}};
    const ReadResult r = read_records(std::ref(src), "T5");
    EXPECT_FALSE(r.lost);
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_TRUE(r.messages[0].tagged);
    EXPECT_EQ(r.messages[0].text, "[PoE DBG]detail\r");
    EXPECT_FALSE(r.messages[1].tagged);
    EXPECT_EQ(r.messages[1].text, "Port[0].mW = 1mW, mA = 2mA, mV = 3mV\r");
    EXPECT_EQ(r.messages[2].text, "no caller recorded");
}

TEST(Read, LostRecords)
{
    // A read of /dev/kmsg fails with EPIPE when records were overwritten before they could be
    // read.
    Source overwritten{{std::string("4,20,1,-;a\n"), EPIPE, std::string("4,40,1,-;b\n")}};
    EXPECT_TRUE(read_records(std::ref(overwritten), "").lost);
    // Number 21 is missing between 20 and 22. That alone sets lost, with no error from the source,
    // and the two records that were read are still handed over.
    Source gap{{std::string("4,20,1,-;a\n"), std::string("4,22,1,-;b\n")}};
    const ReadResult r = read_records(std::ref(gap), "");
    EXPECT_TRUE(r.lost);
    EXPECT_EQ(r.messages.size(), 2u);
    // EAGAIN ends the reading, so record 22 behind it is not fetched and two messages remain.
    Source fine{{std::string("4,20,1,-;a\n"), std::string("4,21,1,-;b\n"), EAGAIN,
                 std::string("4,22,1,-;never read\n")}};
    const ReadResult f = read_records(std::ref(fine), "");
    EXPECT_FALSE(f.lost);
    EXPECT_EQ(f.messages.size(), 2u);
}

TEST(Tagged, FindsEveryMatch)
{
    // The middle message has the right text but is not tagged, so it is left out and the second
    // match is respData[2], with 0a read as 10.
    const auto v =
        find_tagged("[PoE DBG]respData[%d] = %02x ", {Message{true, "[PoE DBG]respData[0] = 20 "},
                                                      printed("[PoE DBG]respData[1] = 00 "),
                                                      Message{true, "[PoE DBG]respData[2] = 0a "}});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], (std::vector<int64_t>{2, 10}));
}

} // namespace
} // namespace poectl::kmsg
