// The simulated MCU on a byte stream (the simulator program's MCU link) and
// its control line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/wire.h"

namespace poe::sim {
namespace {

// Feeds request bytes to a simulated MCU through its wire link and compares the bytes it puts back
// on the line, as hex text. A test works on one controller and one link of its own; send() and
// ctl() reach that same pair, so a control command can script a fault or seed a field that the
// next request then shows, and the control line can report on requests sent before it. The helpers
// convert between hex text and bytes, which keeps requests and expected replies in one notation.
std::vector<uint8_t> bytes(const std::string &hex_text)
{
    const Frame f = frame_from_hex(hex_text);
    return std::vector<uint8_t>(f.data, f.data + POE_MCU_FRAME_LEN);
}

// Bytes 0 to 10 of a request, with its checksum stamped.
std::string request(const std::string &first11)
{
    // The 00 only fills byte 11 so that the text parses as a whole frame; stamp_checksum() then
    // overwrites it. "25 00 03" followed by eight FF sums to 0x820, so the last byte becomes 20.
    Frame f = frame_from_hex(first11 + " 00");
    stamp_checksum(f);
    return hex(f);
}

// The inverse of bytes(), for any length: an empty vector gives an empty string, which is how the
// tests express silence on the line. Each byte needs two digits and the terminating NUL, which fit
// in buf.
std::string hex_of(const std::vector<uint8_t> &b)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02X", b[i]);
        if (i != 0) {
            out += ' ';
        }
        out += buf;
    }
    return out;
}

// The checksum is the low byte of the sum of bytes 0 to 10: 0x20 plus nine times 0xFF is 0x917,
// hence 17. In the reply only the 0x20 counts, hence 20.
const std::string kStatusQuery = "20 00 FF FF FF FF FF FF FF FF FF 17";
const std::string kStatusReply = "20 00 00 00 00 00 00 00 00 00 00 20";

// mcu must stay declared before link, because members are built in that order and link is built
// from mcu. GoogleTest makes a new fixture for each test, so exchange counts, faults and port
// states start afresh.
class WireTest : public ::testing::Test {
  protected:
    // Returns just the bytes that this one call produced. With the default time successive sends
    // all happen at time 0, so no resync gap can open between them.
    std::vector<uint8_t> send(const std::string &hex_text, uint64_t at_us = 0)
    {
        const auto in = bytes(hex_text);
        std::vector<uint8_t> out;
        link.receive(in.data(), in.size(), at_us, out);
        return out;
    }
    std::string ctl(const std::string &line)
    {
        return control(mcu, link, line);
    }

    Controller mcu;
    WireLink link{mcu};
};

TEST_F(WireTest, RequestInOnePieceIsAnsweredWithTheWholeReply)
{
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    ASSERT_EQ(mcu.exchanges().size(), 1u);
    EXPECT_EQ(hex(mcu.exchanges()[0].request), kStatusQuery);
}

TEST_F(WireTest, RequestArrivingByteByByteIsAnsweredAfterItsLastByte)
{
    const auto in = bytes(kStatusQuery);
    std::vector<uint8_t> out;
    // Bytes come 100 us apart. The output must stay empty for i = 0 to 10 and be filled at i = 11,
    // the last byte of the frame.
    for (size_t i = 0; i < in.size(); ++i) {
        link.receive(&in[i], 1, 100 * i, out);
        EXPECT_EQ(out.empty(), i + 1 < in.size()) << "after byte " << i;
    }
    EXPECT_EQ(hex_of(out), kStatusReply);
}

TEST_F(WireTest, TwoRequestsInOneChunkGetTwoReplies)
{
    auto in = bytes(kStatusQuery);
    const auto second = bytes(request("25 00 03 FF FF FF FF FF FF FF FF"));
    in.insert(in.end(), second.begin(), second.end());
    std::vector<uint8_t> out;
    link.receive(in.data(), in.size(), 0, out);
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(mcu.exchanges().size(), 2u);
    // The second reply starts at offset 12, so its command is out[12] and its port is out[14].
    EXPECT_EQ(out[12], 0x25);
    EXPECT_EQ(out[14], 3) << "the query reply names port 3";
}

// Byte 11 is 18 where the sum gives 17. The MCU stays silent but still records the exchange, which
// is what the checksum-errors count reports.
TEST_F(WireTest, RequestWithAWrongChecksumIsNotAnswered)
{
    EXPECT_TRUE(send("20 00 FF FF FF FF FF FF FF FF FF 18").empty());
    ASSERT_EQ(mcu.exchanges().size(), 1u);
    EXPECT_FALSE(mcu.exchanges()[0].request_checksum_ok);
    EXPECT_EQ(ctl("checksum-errors"), "1");
}

// A record limit drops the oldest records only: the control line still
// counts every exchange and every bad checksum since power-on, and names
// an exchange it no longer keeps apart from one that never was.
TEST_F(WireTest, BoundedRecordStillCountsEveryExchange)
{
    mcu.set_record_limit(4);
    EXPECT_TRUE(send("20 00 FF FF FF FF FF FF FF FF FF 18").empty());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    }
    // The record may grow to twice its limit before it is trimmed, so the test accepts 4 to 8 kept
    // exchanges. The count is exact all the same: one bad request and 20 good ones make 21. "last
    // 21" therefore points at the bad one, which was dropped, and "last 22" goes past power-on.
    EXPECT_LE(mcu.exchanges().size(), 8u);
    EXPECT_GE(mcu.exchanges().size(), 4u);
    EXPECT_EQ(ctl("count"), "21");
    EXPECT_EQ(ctl("checksum-errors"), "1");
    EXPECT_EQ(ctl("last 4"), kStatusQuery + " | " + kStatusReply);
    EXPECT_EQ(ctl("last 21").rfind("error exchange no longer kept", 0), 0u) << ctl("last 21");
    EXPECT_EQ(ctl("last 22"), "error no such exchange");
}

// The third value of a fault is the byte position where the kind uses one, as in the row that
// loses byte 5. An empty line means that the MCU sends nothing.
struct FaultRow {
    const char *name;
    Fault fault;
    std::string line; // what the MCU puts on the line
};

TEST_F(WireTest, FaultsShowOnTheLineAsTheMcuWouldShowThem)
{
    // The wrong-sequence and wrong-command rows carry a checksum that fits the altered byte (20 +
    // 01 = 21, and A0 alone), so a host can reject them only by looking at the header. In the
    // bad-checksum row the sum itself is off by one.
    const FaultRow rows[] = {
        {"no reply", {FaultKind::kNoReply, 0, 0, 0}, ""},
        {"send error of the SDK: silence", {FaultKind::kSendError, -5, 0, 0}, ""},
        {"receive error of the SDK: silence", {FaultKind::kRecvError, -5, 0, 0}, ""},
        {"byte 5 lost: the reply stops before it",
         {FaultKind::kUartByteMissing, 0, 5, 0},
         "20 00 00 00 00"},
        {"byte 0 lost: nothing", {FaultKind::kUartByteMissing, 0, 0, 0}, ""},
        {"bad checksum", {FaultKind::kBadChecksum, 0, 0, 0}, "20 00 00 00 00 00 00 00 00 00 00 21"},
        {"wrong sequence",
         {FaultKind::kWrongSequence, 0, 0, 0},
         "20 01 00 00 00 00 00 00 00 00 00 21"},
        {"wrong command",
         {FaultKind::kWrongCommand, 0, 0, 0},
         "A0 00 00 00 00 00 00 00 00 00 00 A0"},
    };
    for (const auto &row : rows) {
        mcu.fault_next(row.fault);
        EXPECT_EQ(hex_of(send(kStatusQuery)), row.line) << row.name;
        // fault_next() must act on one exchange only. A fault that lingered would fail here, under
        // its own row's name, and not in the row after it.
        EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply) << row.name << ": next exchange";
    }
}

TEST_F(WireTest, AStrayByteFollowsItsReplyAndALateReplyComesBehindTheNextRequest)
{
    ASSERT_EQ(ctl("fault stray-byte"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), std::string(kStatusReply) + " 00");

    ASSERT_EQ(ctl("fault late-reply"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), "") << "held back";
    EXPECT_EQ(hex_of(send(kStatusQuery)), std::string(kStatusReply) + " " + kStatusReply)
        << "the late reply, then the next request's own";
    // The held reply went out once; a third query shows that nothing of it is left in the link.
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
}

// For this kind pos gives the number of stray bytes, while for a missing byte it is an index. The
// second query shows that the fault is not used up by the first.
TEST_F(WireTest, StrayBytesGoAheadOfEveryReplyWhileTheFaultLasts)
{
    ASSERT_EQ(ctl("fault-always stray-prefix pos=5"), "ok");
    const std::string five = "00 00 00 00 00 ";
    EXPECT_EQ(hex_of(send(kStatusQuery)), five + kStatusReply);
    EXPECT_EQ(hex_of(send(kStatusQuery)), five + kStatusReply);
    ASSERT_EQ(ctl("clear-faults"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
}

TEST_F(WireTest, PartialRequestIsDroppedAfterAGap)
{
    const auto in = bytes(kStatusQuery);
    std::vector<uint8_t> out;
    link.receive(in.data(), 5, 0, out);
    // The whole request is sent again, not its remainder. Had the five old bytes been kept, they
    // would form a frame with the first seven new ones, and the reply would not match.
    link.receive(in.data(), in.size(), WireLink::kResyncGapUs + 1, out);
    EXPECT_EQ(hex_of(out), kStatusReply);
    EXPECT_EQ(link.resyncs(), 1u);
    EXPECT_EQ(mcu.exchanges().size(), 1u);
    EXPECT_EQ(ctl("resyncs"), "1");
}

TEST_F(WireTest, PartialRequestWithinTheGapIsKept)
{
    const auto in = bytes(kStatusQuery);
    std::vector<uint8_t> out;
    link.receive(in.data(), 5, 0, out);
    // A pause of exactly kResyncGapUs still continues the frame; one microsecond more, as in the
    // test above, drops it.
    link.receive(in.data() + 5, in.size() - 5, WireLink::kResyncGapUs, out);
    EXPECT_EQ(hex_of(out), kStatusReply);
    EXPECT_EQ(link.resyncs(), 0u);
}

TEST_F(WireTest, ControlLineReadsAndSeedsTheState)
{
    EXPECT_EQ(ctl("ping"), "pong");
    EXPECT_EQ(ctl("set budget 3800"), "ok");
    EXPECT_EQ(mcu.state().system.budget, 3800);
    EXPECT_EQ(ctl("get budget"), "3800");

    // An enable request for port 3 shows in the port's state.
    const std::string enable = request("00 00 03 01 FF FF FF FF FF FF FF");
    send(enable);
    EXPECT_EQ(ctl("get enable 3"), "1");
    EXPECT_EQ(ctl("set attached 7 1"), "ok");
    EXPECT_TRUE(mcu.state().port_dev[7].attached);
    EXPECT_EQ(ctl("set voltage_mv 7 52849"), "ok");
    EXPECT_EQ(ctl("get voltage_mv 7"), "52849");
    EXPECT_EQ(ctl("set reported_status 7 -1"), "ok");
    EXPECT_EQ(mcu.state().port_dev[7].reported_status, -1);
    EXPECT_EQ(ctl("set port_led 2 0x41"), "ok");
    EXPECT_EQ(mcu.state().system.port_led[2], 0x41);
    // Control commands are not exchanges: only the enable request counts.
    EXPECT_EQ(ctl("count"), "1");
    // "last" without a number means the newest exchange, as request and reply. request() also
    // stamps the expected reply, since both directions use the same checksum.
    EXPECT_EQ(ctl("last"), enable + " | " + request("00 00 03 00 FF FF FF FF FF FF FF"));

    EXPECT_EQ(ctl("reset"), "ok");
    EXPECT_EQ(ctl("get budget"), "0");
    EXPECT_EQ(ctl("count"), "0");
}

// A power cycle from the control line is a reset the host must be able to
// see: the first status reply after it carries bit 1 of byte 9, the next
// one no longer does.
TEST_F(WireTest, ControlLineResetSetsTheResetBitOnce)
{
    EXPECT_EQ(ctl("reset"), "ok");
    const std::vector<uint8_t> first = send(kStatusQuery);
    ASSERT_EQ(first.size(), 12u);
    // A newly built controller answers with byte 9 clear, as the first test shows, so the bit
    // comes from the reset command and not from the start.
    EXPECT_EQ(first[9], 0x02);
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
}

// The record a test reads to prove that a port never stopped delivering:
// every stop counts, and only a stop.
TEST_F(WireTest, PowerLossesCountEveryStopOfDelivery)
{
    EXPECT_EQ(ctl("set attached 3 1"), "ok");
    EXPECT_EQ(ctl("set enable 3 1"), "ok");
    // A status query follows each change before the counter is read. Two queries during steady
    // delivery must leave it at 0; then disabling the port and later detaching the device count
    // one each.
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    EXPECT_EQ(ctl("get power_losses 3"), "0");
    EXPECT_EQ(ctl("set enable 3 0"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    EXPECT_EQ(ctl("get power_losses 3"), "1");
    EXPECT_EQ(ctl("set enable 3 1"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    EXPECT_EQ(ctl("set attached 3 0"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
    EXPECT_EQ(ctl("get power_losses 3"), "2");
    EXPECT_EQ(ctl("get power_losses 4"), "0");
}

TEST_F(WireTest, ControlLineScriptsFaults)
{
    EXPECT_EQ(ctl("fault no-reply count=2"), "ok");
    EXPECT_TRUE(send(kStatusQuery).empty());
    EXPECT_TRUE(send(kStatusQuery).empty());
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);

    EXPECT_EQ(ctl("fault uart-byte-missing pos=3"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), "20 00 00");

    EXPECT_EQ(ctl("fault-always bad-checksum"), "ok");
    // The persistent fault covers both sends, so the length and the wrong last byte may be checked
    // on separate replies.
    EXPECT_EQ(send(kStatusQuery).size(), 12u);
    EXPECT_EQ(send(kStatusQuery)[11], 0x21);
    EXPECT_EQ(ctl("clear-faults"), "ok");
    EXPECT_EQ(hex_of(send(kStatusQuery)), kStatusReply);
}

struct ErrorRow {
    const char *line;
    const char *answer;
};

TEST_F(WireTest, ControlLineRefusesWhatItCannotDo)
{
    // Each row is wrong in one respect, so the answer shows which check refused it: "set
    // power_limit_mw 1 5" has a good index and value and fails only for being read only. "last"
    // has nothing to show because no request was sent in this test.
    const ErrorRow rows[] = {
        {"", "error empty command"},
        {"frobnicate", "error unknown command frobnicate"},
        {"get nosuch", "error unknown field nosuch"},
        {"get enable", "error field needs an index"},
        {"get budget 3", "error field takes no index"},
        {"get enable 64", "error bad index 64"},
        {"set budget x", "error bad value x"},
        {"set power_limit_mw 1 5", "error field is read only"},
        {"fault", "error fault needs a kind"},
        {"fault flood", "error unknown fault kind flood"},
        {"fault no-reply count", "error bad fault argument count"},
        {"fault no-reply size=3", "error bad fault argument size=3"},
        {"last", "error no such exchange"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(ctl(row.line), row.answer) << "'" << row.line << "'";
    }
}

} // namespace
} // namespace poe::sim
