// A controller that answers late: every reply reaches the line 160 ms after
// its request, past the receive timeout of both links (100 ms for the I2C
// read, 150 ms for a UART byte). The reply still comes, and finds the host
// in a later try or a later exchange with the same command and byte 1. No
// call may then return an earlier request's answer as its own: a reading
// gives the controller's value or fails, a setter never reports success
// over a refusal. The line's clock is the stand-in SDK's, which moves with
// its receive timeouts, so nothing here waits.
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {

constexpr uint64_t kLateUs = 160000;

struct LinkRow {
    const char *name;
    bool uart;
};

using rows::operator<<;

class LateReplyTest : public DriverTest, public ::testing::WithParamInterface<LinkRow> {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (GetParam().uart) {
            link_uart(24);
        } else {
            link_i2c(0x3C, 48);
        }
        PortDevice dev;
        dev.power_mw = 100;
        dev.voltage_mv = 53000;
        dev.current_ma = 2;
        plug(0, dev);
    }
    static void set_power_mw(int mw)
    {
        mcu().state().port_dev[0].power_mw = static_cast<uint16_t>(mw);
    }
    struct Reading {
        int32_t rc;
        uint32_t mw;
    };
    static Reading read_port0()
    {
        poe_portPower_t rec[64] = {};
        const int32_t rc = custom_poe_portPower_get(ports_mask({0}), rec);
        return Reading{rc, rec[0].mWatt};
    }
};

TEST_P(LateReplyTest, AReadingGivesTheControllersValueOrFailsNeverAnEarlierOne)
{
    ASSERT_EQ(read_port0().rc, 0);
    mcu().set_reply_delay_us(kLateUs);
    // The first try gives up; the second takes the first one's reply, which
    // answers the same request.
    mcu().clear_records();
    const Reading first = read_port0();
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.mw, 100u);
    EXPECT_EQ(sent(), std::vector<std::string>(2, query(0x30, 0)));

    // The second try's reply is still on its way when the next read starts.
    set_power_mw(4200);
    const Reading late = read_port0();
    EXPECT_FALSE(late.rc == 0 && late.mw == 100) << "an earlier request's answer was taken";
    EXPECT_EQ(late.rc, 0);
    EXPECT_EQ(late.mw, 4200u);

    // Answering in time again, the controller's value comes at the first try.
    mcu().set_reply_delay_us(0);
    mcu().clear_records();
    const Reading again = read_port0();
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(again.mw, 4200u);
    EXPECT_EQ(sent(), std::vector<std::string>{query(0x30, 0)});
}

TEST_P(LateReplyTest, ASetterNeverReportsSuccessOverARefusal)
{
    mcu().fault_always(Fault{FaultKind::kRefusePort, 0, 4});
    mcu().set_reply_delay_us(kLateUs);
    std::vector<int32_t> pri(64, 0);
    for (int p = 0; p < 8; ++p) {
        pri[static_cast<size_t>(p)] = 3;
    }
    // The first group's second reply is still on its way when the second
    // group is sent; the second group's own reply carries the refusal.
    const int32_t rc =
        custom_poe_portPriority_set(ports_mask({0, 1, 2, 3, 4, 5, 6, 7}), pri.data());
    EXPECT_NE(rc, 0) << "success reported over port 4's refusal";
    EXPECT_EQ(rc, POE_MAPPER_ERR_FAILED);
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(cfg(p).priority, p == 4 ? 0 : 3) << "port " << p;
    }

    // In time again: the refusal is what the setter reports, at one frame
    // per group.
    mcu().set_reply_delay_us(0);
    mcu().clear_records();
    EXPECT_EQ(custom_poe_portPriority_set(ports_mask({0, 1, 2, 3, 4, 5, 6, 7}), pri.data()),
              POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent().size(), 2u);
}

// A reply later than the settling waits (more than two frames of late
// replies queue up) reaches the next read: the driver cannot tell it from
// the read's own by command, port or a constant byte 1, and takes it; that
// is the documented limit. Only the opt-in rotating sequence byte tells
// them apart.
TEST_P(LateReplyTest, AReplyPastTheSettlingIsToldApartOnlyByARotatingSequenceByte)
{
    const uint64_t very_late_us = GetParam().uart ? 700000 : 450000;
    for (const bool rotate : {false, true}) {
        SCOPED_TRACE(rotate ? "rotating sequence byte" : "constant byte 1");
        SetUp();
        g_poeSeqRotate = rotate ? 1 : 0;
        mcu().set_reply_delay_us(very_late_us);
        const Reading first = read_port0();
        EXPECT_EQ(first.rc, 0);
        EXPECT_EQ(first.mw, 100u);
        set_power_mw(4200);
        const Reading next = read_port0();
        if (rotate) {
            EXPECT_FALSE(next.rc == 0 && next.mw == 100);
            EXPECT_EQ(next.mw, 4200u);
        } else {
            EXPECT_EQ(next.rc, 0);
            EXPECT_EQ(next.mw, 100u) << "the limit pinned: an earlier request's answer";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LateReplyTest,
                         ::testing::Values(LinkRow{"I2c", false}, LinkRow{"Uart", true}), row_name);

// The pairs of a setter's reply are held against the ports sent at their
// place, as a reply that answers an earlier group of the same setter (one
// later than the settling wait) would not match; a pair beyond the port
// count is skipped as before.
class PairMatchTest : public LinkedTest {};

TEST_F(PairMatchTest, AReplyNamingAPortNotSentAtItsPlaceIsRefusedWithItsLine)
{
    set_level(4);
    // Port 5's pair names port 0, a valid port the request did not carry there.
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 5, 0});
    std::vector<int32_t> pri(64, 2);
    EXPECT_EQ(custom_poe_portPriority_set(ports_mask({4, 5}), pri.data()), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(lines_starting("poe_sub_portPriority_set"),
              std::vector<std::string>{tagged("poe_sub_portPriority_set lp is 5 not equal portId "
                                              "0\r\n")})
        << "no acknowledgement of that reply is taken";

    poe::host::clear_log();
    std::vector<int32_t> on(64, 1);
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 2, 3});
    EXPECT_EQ(custom_poe_portEnable_set(ports_mask({2}), on.data()), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(lines_starting("poe_sub_portEnable_set"),
              std::vector<std::string>{tagged("poe_sub_portEnable_set rcv response port id not "
                                              "equal, portId = 2, responseDataStr[2] = 3\r\n")});
}

// The settling at the start of an exchange: once after an exchange that
// left a reply unaccounted for, never after a clean one, and not given up
// by a caller who is killed while it waits.
class SettleTest : public LinkedTest {
  protected:
    // Leaves the line unsettled: the first try goes unanswered.
    static void exchange_with_a_lost_try()
    {
        mcu().fault_next(Fault{FaultKind::kNoReply});
        poe_mcu_frame_t reply;
        ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    }
    // I2C reads made by one status exchange.
    static int reads_of_an_exchange()
    {
        const int before = poe::sim::sdk().i2c_reads;
        poe_mcu_frame_t reply;
        EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
        return poe::sim::sdk().i2c_reads - before;
    }
};

TEST_F(SettleTest, TwoQuietReadsStartTheExchangeAfterALostTryAndNoneAfterACleanOne)
{
    exchange_with_a_lost_try();
    EXPECT_EQ(reads_of_an_exchange(), 2 + 1);
    EXPECT_EQ(reads_of_an_exchange(), 1);
}

TEST_F(SettleTest, ACallerKilledWhileTheLineSettlesLeavesItUnsettled)
{
    exchange_with_a_lost_try();
    std::thread killed([] {
        const int base = poe::sim::sdk().i2c_reads;
        poe::host::raise_fatal_signal_when([base] { return poe::sim::sdk().i2c_reads > base; });
        poe_mcu_frame_t reply;
        (void)poe_mcu_req_send(&reply, 0x20, 0);
    });
    killed.join();
    EXPECT_EQ(reads_of_an_exchange(), 2 + 1) << "the next exchange settles the line itself";
}

// Opt-in: byte 1 carries a fresh number on each try, and a reply must echo
// it. Off (the default), every frame is as before.
class SeqRotateTest : public LinkedTest {};

TEST_F(SeqRotateTest, OffByDefaultByteOneIsZero)
{
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, g_powerMgtSeqNum), 0);
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, g_powerMgtSeqNum), 0);
    EXPECT_EQ(sent(), std::vector<std::string>(2, "20 00 FF FF FF FF FF FF FF FF FF 17"));
}

TEST_F(SeqRotateTest, OnEachExchangeCarriesAFreshNumberButByteOneOfOtherMeaningStays)
{
    g_poeSeqRotate = 1;
    mcu().fault_next(Fault{FaultKind::kNoReply});
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, g_powerMgtSeqNum), 0);
    EXPECT_EQ(reply.data[1], 1);
    // The budget read's byte 1 is the power-source selector, and a raw
    // frame's byte 1 is its caller's.
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x27, g_mpss), 0);
    uint8_t raw[2] = {0x20, 0x00};
    uint32_t raw_len = 2;
    uint8_t resp[32] = {};
    uint32_t resp_len = 0;
    ASSERT_EQ(custom_poe_dbg_raw_set(raw, &raw_len, resp, &resp_len), 0);
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, g_powerMgtSeqNum), 0);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{frame({0x20, 1}), frame({0x20, 1}), frame({0x27, 8}),
                                        "20 00 00 00 00 00 00 00 00 00 00 20", frame({0x20, 2})}));
}

// Replies so late that the settling lets them through: one exchange's are
// still coming when the next one's tries wait, and only the number in byte
// 1 tells them from its own.
TEST_F(SeqRotateTest, OnARepliesOfAnEarlierExchangeAreRefused)
{
    g_poeSeqRotate = 1;
    link_uart(24);
    mcu().set_reply_delay_us(1000000);
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, g_powerMgtSeqNum), 0);
    set_level(4);
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, g_powerMgtSeqNum), 0);
    EXPECT_EQ(reply.data[1], 2);
    const auto refused = lines_starting("mcu resp crc ERROR!!!!");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0], tagged("mcu resp crc ERROR!!!! cmd = 0x20, rsp[0] = 0x20, rsp[1] = 0x1, "
                                 "seq = 0x2, rsp[11] = 0x21, cacl = 0x21, loopTimes = 0\r\n"));
}

} // namespace
} // namespace poe::test
