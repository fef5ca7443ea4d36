// The MCU exchange: request bytes, reply checks, retries, transports, lock.
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Drives one request through the MCU exchange and checks the bytes sent, the reply and the
// returned code. A request is a 12-byte frame; the reply must echo bytes 0 and 1 and carry a right
// checksum, or the frame is sent again, up to 16 tries. Tests first bring up an I2C or UART link,
// then queue simulator faults, and read what happened from its records, counters and the log. The
// last test runs callers in parallel.
class ExchangeTest : public DriverTest {};

TEST_F(ExchangeTest, ChecksumIsTheLowByteOfTheSumOfBytes0To10)
{
    uint8_t f[12] = {0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
    // 0x20 plus nine times 0xFF is 0x917, and the low byte is 0x17.
    EXPECT_EQ(custom_poe_CheckSum_calc(f), 0x17u);
    EXPECT_EQ(f[11], 0xAA) << "byte 11 is not written";
    uint8_t zeros[12] = {};
    zeros[11] = 0x55;
    EXPECT_EQ(custom_poe_CheckSum_calc(zeros), 0u) << "byte 11 is not summed";
}

struct ListCase {
    const char *name;
    std::vector<uint32_t> list; // byte 1 and the data, as passed
    const char *frame;
};

// Calls the exchange function below the template, so the test controls where the list ends.
class ByteListTest : public ExchangeTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ByteListTest, FillsPositionsUpToTheTerminator)
{
    link_i2c();
    poe_mcu_frame_t reply;
    const auto &c = GetParam();
    // The list is handed over exactly as long as given: no terminator is
    // added here, so a read past its end would be caught by the sanitizer.
    ASSERT_EQ(poe::mcu_exchange(&reply, 0x20, c.list.data()), 0);
    // One frame means the first reply was accepted.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], c.frame);
}

// Positions after the terminator are filled with 0xFF, while a 0 before it is sent as data. Ten
// values fill bytes 1 to 10, so the exchange must stop without looking for a terminator: 0x20 plus
// 1 to 10 is 32 + 55 = 87, or 0x57.
INSTANTIATE_TEST_SUITE_P(
    Frames, ByteListTest,
    ::testing::Values(
        ListCase{"NoData", {0, poe::kListEnd}, "20 00 FF FF FF FF FF FF FF FF FF 17"},
        ListCase{"TwoDataBytes", {0, 5, 7, poe::kListEnd}, "20 00 05 07 FF FF FF FF FF FF FF 25"},
        ListCase{"ZerosAreData", {0, 0, 0, 256}, "20 00 00 00 FF FF FF FF FF FF FF 19"},
        ListCase{"TenValuesNoTerminatorRead",
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                 "20 01 02 03 04 05 06 07 08 09 0A 57"}),
    row_name);

TEST_F(ExchangeTest, TemplateAppendsTheTerminator)
{
    link_i2c();
    const long allocations = poe::host::allocations_made();
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x18, 0, 8, 0x07, 0x6C, 0x00, 0x46), 0);
    // Six values are passed after the command, so bytes 7 to 10 are filled with 0xFF and byte 11
    // is the checksum.
    EXPECT_EQ(sent()[0], "18 00 08 07 6C 00 46 FF FF FF FF D5");
    EXPECT_EQ(poe::sim::hex(reply), poe::sim::hex(mcu().exchanges()[0].reply));
    EXPECT_EQ(poe::host::allocations_made(), allocations) << "an exchange allocates nothing";
}

TEST_F(ExchangeTest, Byte1OfAnyWidthFailsTheEchoEveryTry)
{
    link_i2c();
    poe_mcu_frame_t reply;
    // A byte 1 of 256 or more leaves 0xFF on the wire and can never be echoed.
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0x100, 5), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(sent(), std::vector<std::string>(16, "20 FF FF FF FF FF FF FF FF FF FF 16"));
}

TEST_F(ExchangeTest, SixteenBadEchoesGive1032WithEveryTryLogged)
{
    link_i2c();
    set_level(4);
    // Only the echo is wrong: the log shows equal checksums, 0x21 and 0x21. The same message text
    // serves both kinds of bad reply.
    mcu().fault_always(Fault{FaultKind::kWrongSequence});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), POE_MAPPER_ERR_MCU_RESPONSE);
    ASSERT_EQ(sent().size(), 16u);
    std::vector<std::string> expected;
    // Seventeen lines for sixteen tries: 0 to 15 come from the tries, and 16 is the final report.
    for (int i = 0; i <= 16; ++i) {
        expected.push_back(tagged("mcu resp crc ERROR!!!! cmd = 0x20, rsp[0] = 0x20, rsp[1] = 0x1, "
                                  "seq = 0x0, rsp[11] = 0x21, cacl = 0x21, loopTimes = " +
                                  std::to_string(i) + "\r\n"));
    }
    EXPECT_EQ(log(), expected);
}

TEST_F(ExchangeTest, AtTheErrorLevelOnlyTheFinalReportAppears)
{
    link_i2c();
    // The lines of the single tries are less severe than the final one, so level 1 filters them
    // out.
    set_level(1);
    mcu().fault_always(Fault{FaultKind::kBadChecksum});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), POE_MAPPER_ERR_MCU_RESPONSE);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], tagged("mcu resp crc ERROR!!!! cmd = 0x20, rsp[0] = 0x20, rsp[1] = 0x0, "
                               "seq = 0x0, rsp[11] = 0x21, cacl = 0x20, loopTimes = 16\r\n"));
}

TEST_F(ExchangeTest, TheLastTrysFailureIsReturned)
{
    link_i2c();
    // Fifteen bad echoes alone would lead to the response error; the send error on try 16 replaces
    // it.
    mcu().fault_next(Fault{FaultKind::kWrongCommand}, 15);
    mcu().fault_next(Fault{FaultKind::kSendError, -77});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), -77);
    EXPECT_EQ(sent().size(), 16u);

    // Clears the simulator for a second run, so the link has to be brought up again. This time
    // send errors come first and a receive error is last.
    poe::sim::reset_all();
    link_i2c();
    mcu().fault_next(Fault{FaultKind::kSendError, -5}, 15);
    mcu().fault_next(Fault{FaultKind::kRecvError, -9});
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), -9);
}

TEST_F(ExchangeTest, AFailedTryIsRepeatedAndAGoodReplyEndsTheExchange)
{
    link_i2c();
    mcu().fault_next(Fault{FaultKind::kNoReply});
    mcu().fault_next(Fault{FaultKind::kSendError, -3});
    mcu().fault_next(Fault{FaultKind::kBadChecksum});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    // A send that failed is recorded as well, so three faults and one good try give four equal
    // frames.
    EXPECT_EQ(sent(), std::vector<std::string>(4, "20 00 FF FF FF FF FF FF FF FF FF 17"));
    EXPECT_EQ(poe::sim::hex(reply), poe::sim::hex(mcu().exchanges()[3].reply));
}

TEST_F(ExchangeTest, WithoutAResponseBufferOnlyOneAcceptedSendIsMade)
{
    link_i2c();
    // The first send is refused and repeated. The second is accepted, which ends the exchange
    // without a read.
    mcu().fault_next(Fault{FaultKind::kSendError, -1});
    EXPECT_EQ(poe_mcu_req_send(nullptr, 0x09, 0, 1), 0);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(poe::sim::sdk().i2c_reads, 0);
}

TEST_F(ExchangeTest, WithoutAResponseBufferSixteenFailedSendsReportNothing)
{
    link_i2c();
    set_level(5);
    // With the dumps off, any line in the log would have to be a report of the failure.
    __atomic_store_n(&g_poeLogDebugOn, 0, __ATOMIC_RELAXED);
    mcu().fault_always(Fault{FaultKind::kSendError, -4});
    EXPECT_EQ(poe_mcu_req_send(nullptr, 0x09, 0, 1), -4);
    EXPECT_TRUE(log().empty());
}

TEST_F(ExchangeTest, AnUnregisteredDeviceIdFailsEveryTry)
{
    link_i2c(0x3C);
    // No device answers at this address. The simulator's code is passed back as it is, after 16
    // writes.
    g_devId = 0x3D;
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), poe::sim::kNoDeviceCode);
    EXPECT_EQ(poe::sim::sdk().i2c_writes, 16);
}

TEST_F(ExchangeTest, UartSendsByteByByteAndReceivesWithTheByteTimeout)
{
    link_uart();
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 FF FF FF FF FF FF FF FF FF 17"});
    EXPECT_EQ(poe::sim::sdk().uart_putcs, 12);
    // One look at the quiet line before the send, then the 12 reply bytes.
    EXPECT_EQ(poe::sim::sdk().uart_getcs, 1 + 12);
    EXPECT_EQ(poe::sim::sdk().last_getc_timeout, 150u);
    EXPECT_EQ(poe::sim::sdk().i2c_writes, 0);
}

TEST_F(ExchangeTest, UartByteErrorIsReportedWithItsPositionAndTheRequestResent)
{
    link_uart();
    set_level(1);
    // The last value is the position of the lost byte, so bytes 0 to 4 arrive and the read of byte
    // 5 fails. The whole request is sent again, not just the rest of the reply.
    mcu().fault_next(Fault{FaultKind::kUartByteMissing, 0, 5});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(log(), std::vector<std::string>{tagged("\r\n UART1 receive 5 byte error \r\n")});
    // Each try: a look at the quiet line, then the reply bytes up to the lost one.
    EXPECT_EQ(poe::sim::sdk().uart_getcs, (1 + 6) + (1 + 12));
}

TEST_F(ExchangeTest, ATryReceivesOverTheLinkItSentOnWhateverChangesMeanwhile)
{
    link_i2c(0x3C);
    // The hook runs between the send and the receive and changes both link settings. An exchange
    // that read them again would look for its reply on the UART.
    poe::sim::sdk().after_send = [] {
        g_comm_mode = 0;
        g_devId = 0x51;
    };
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(poe::sim::sdk().i2c_reads, 1) << "the reply is read where the request went";
    EXPECT_EQ(poe::sim::sdk().uart_getcs, 0);

    // The next exchange takes the link as it is now.
    poe::sim::sdk().after_send = nullptr;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(poe::sim::sdk().uart_putcs, 12);
    EXPECT_EQ(poe::sim::sdk().i2c_writes, 1);
}

TEST_F(ExchangeTest, UartReceiveErrorCodeOfTheLastTryIsReturned)
{
    link_uart();
    // Position 0 makes the very first reply byte fail on each try.
    mcu().fault_always(Fault{FaultKind::kRecvError, -42, 0});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), -42);
    EXPECT_EQ(sent().size(), 16u);
}

TEST_F(ExchangeTest, FrameDumpsFollowEverySendAndReceive)
{
    link_i2c();
    set_level(5);
    mcu().fault_next(Fault{FaultKind::kSendError, -1});
    poe_mcu_frame_t reply;
    ASSERT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    // Failed send: Request dump; good try: Request and Response dumps.
    ASSERT_EQ(log().size(), 3u * 13u);
    EXPECT_EQ(log()[0], tagged("Request:\r\n"));
    EXPECT_EQ(log()[13], tagged("Request:\r\n"));
    EXPECT_EQ(log()[26], tagged("Response:\r\n"));
    EXPECT_EQ(log()[38], tagged("DataStr[11] = 0x20\r\n"));
}

TEST_F(ExchangeTest, ConcurrentCallersNeverOverlapOnTheBus)
{
    link_i2c();
    // Stretches each bus call so that callers without a common lock would be very likely to
    // overlap.
    poe::sim::set_bus_call_delay_us(50);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; failures is
        // shared and therefore atomic.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kPerThread; ++i) {
                poe_mcu_frame_t reply;
                // The reply is local to each call. The thread and loop numbers travel as data, so
                // the requests differ.
                if (poe_mcu_req_send(&reply, 0x20, 0, t, i) != 0 || reply.data[2] != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Exactly 8 * 20 = 160 exchanges also means that no request had to be repeated.
    EXPECT_EQ(mcu().exchanges().size(), static_cast<size_t>(kThreads * kPerThread));
    // TearDown checks the simulator saw no overlap and no call outside the lock.
}

} // namespace
} // namespace poe::test
