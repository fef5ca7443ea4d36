// Link bring-up per product and transport, controller initialisation, the
// raw pass-through, the system reset and the boot ROM's answer at the
// exchange.
#include <cstdio>
#include <cstring>
#include <regex>

#include "mcu/link.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

class LinkTest : public DriverTest {
  protected:
    static poe::sim::SdkState &sdk()
    {
        return poe::sim::sdk();
    }
};

// One bring-up request and the state it must leave. The driver that starts follows comm_mode (1
// for I2C, 0 for UART, neither for 2), while ports and transport follow the product, so the
// started driver and the transport used by the exchanges can differ.
struct BringUpCase {
    const char *name;
    uint32_t product;
    uint32_t comm_mode;
    uint8_t ports;
    uint8_t transport; // g_comm_mode afterwards
    bool i2c_started;
    bool uart_started;
};

class BringUpTest : public LinkTest, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(BringUpTest, StartsTheNamedDriverAndSetsPortsAndTransport)
{
    const BringUpCase &c = GetParam();
    poe_smi_if_t smi{c.comm_mode, 0x3C};
    EXPECT_EQ(custom_poe_smi_init(c.product, &smi), 0);
    EXPECT_EQ(g_productId, c.product);
    EXPECT_EQ(g_maxPoePort, c.ports);
    EXPECT_EQ(g_comm_mode, c.transport);
    EXPECT_EQ(sdk().i2c_registered, c.i2c_started);
    // Every row passes 0x3C, also those that do not start I2C, so an id of 0 there shows that the
    // I2C branch alone takes it over.
    EXPECT_EQ(g_devId, c.i2c_started ? 0x3Cu : 0u);
    EXPECT_EQ(sdk().uart_init_calls, c.uart_started ? 1 : 0);
    EXPECT_EQ(sdk().baudrate_calls, c.uart_started ? 1 : 0);
    if (c.uart_started) {
        EXPECT_EQ(sdk().baudrate, 1u);
    }
    EXPECT_TRUE(log().empty()) << "level 2 shows no bring-up line";
}

TEST_P(BringUpTest, ChangesTheLinkOnlyWithTheBusLockHeld)
{
    const BringUpCase &c = GetParam();
    poe_smi_if_t smi{c.comm_mode, 0x3C};
    EXPECT_EQ(custom_poe_smi_init(c.product, &smi), 0);
    // Rows that start no driver pass this check trivially; the one after it makes sure that the
    // lock is released again on return.
    EXPECT_FALSE(sdk().unlocked_bring_up) << "the SDK driver was started outside the bus lock";
    EXPECT_FALSE(poe::host::lock_held(POE_LOCK_BUS));
}

// Product 19 with comm_mode 1 starts the I2C driver yet sets transport 0, and product 5 with
// comm_mode 0 starts the UART yet leaves transport 1. Ids 0, 2, 20 and all ones fall back to 24
// ports and bring-up still returns 0; they use comm_mode 2 so that no driver is involved.
INSTANTIATE_TEST_SUITE_P(
    Products, BringUpTest,
    ::testing::Values(BringUpCase{"Product9OverI2c", 9, 1, 48, 1, true, false},
                      BringUpCase{"Product19OverUart", 19, 0, 24, 0, false, true},
                      BringUpCase{"Product19RegisteredOnI2cStillUart", 19, 1, 24, 0, true, false},
                      BringUpCase{"Product5UartStartedExchangesStayI2c", 5, 0, 48, 1, false, true},
                      BringUpCase{"CommMode2StartsNoDriver", 10, 2, 48, 1, false, false},
                      BringUpCase{"UnknownProduct0", 0, 2, 24, 1, false, false},
                      BringUpCase{"UnknownProduct2", 2, 2, 24, 1, false, false},
                      BringUpCase{"UnknownProduct20", 20, 2, 24, 1, false, false},
                      BringUpCase{"UnknownProductAllOnes", 0xFFFFFFFFu, 2, 24, 1, false, false}),
    row_name);

TEST_F(LinkTest, I2cBringUpRegistersTheDeviceRecordAndLogsAtLevel4)
{
    set_level(4);
    poe_smi_if_t smi{1, 0x2A};
    ASSERT_EQ(custom_poe_smi_init(9, &smi), 0);
    // The record is compared word by word as the SDK model received it. Word 0 is the device id,
    // 0x2A, which the log below prints in decimal as 42.
    const uint32_t record[12] = {0x2A, 2, 32, 0, 20, 0, 12, 1, 13, 14, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(sdk().i2c_record[i], record[i]) << "word " << i;
    }
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized poe i2c init success , i2c_dev.device_id = 42\r\n"),
                         tagged("Customized PoE Smi Init, ret = 0\r\n")}));
    // The exchanges now reach the MCU at that id.
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(sdk().i2c_writes, 1);
}

TEST_F(LinkTest, UartBringUpLogsAtLevels3And4)
{
    set_level(4);
    poe_smi_if_t smi{0, 0};
    ASSERT_EQ(custom_poe_smi_init(19, &smi), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{tagged("using uart!!! \r\n"),
                                               tagged("Customized poe uart1 init success\r\n"),
                                               tagged("poe uart1 baudrate init success\r\n"),
                                               tagged("Customized PoE Smi Init, ret = 0\r\n")}));
}

// Bring-up with product 19 sets g_comm_mode to 0, and the later bring-up does not set it back to
// 1. Product 9 still updates the port count to 48, but the exchange goes out over the UART.
TEST_F(LinkTest, Product19MovesTheExchangesToTheUartForGood)
{
    poe_smi_if_t uart{0, 0};
    ASSERT_EQ(custom_poe_smi_init(19, &uart), 0);
    poe_smi_if_t i2c{1, 0x3C};
    ASSERT_EQ(custom_poe_smi_init(9, &i2c), 0);
    EXPECT_EQ(g_maxPoePort, 48);
    EXPECT_EQ(g_comm_mode, 0) << "a later I2C product does not bring the I2C transport back";
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    // A frame is 12 bytes and goes out a character at a time, so a count of 12 is exactly one
    // exchange with no retry.
    EXPECT_EQ(sdk().uart_putcs, 12);
    EXPECT_EQ(sdk().i2c_writes, 0);
}

TEST_F(LinkTest, UartProductOtherThan19StillExchangesOverI2cWithTheEarlierDeviceId)
{
    poe_smi_if_t i2c{1, 0x3C};
    ASSERT_EQ(custom_poe_smi_init(9, &i2c), 0);
    // The UART request carries 0x77 so that an overwritten id would show: the exchange must still
    // reach 0x3C, the id from the earlier I2C bring-up.
    poe_smi_if_t uart{0, 0x77};
    ASSERT_EQ(custom_poe_smi_init(5, &uart), 0);
    EXPECT_EQ(g_devId, 0x3Cu) << "the UART branch does not touch the device id";
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), 0);
    EXPECT_EQ(sdk().i2c_writes, 1);
    EXPECT_EQ(sdk().uart_putcs, 0);
}

TEST_F(LinkTest, UartProductBeforeAnyI2cBringUpExchangesWithDeviceId0)
{
    poe_smi_if_t uart{0, 0};
    ASSERT_EQ(custom_poe_smi_init(5, &uart), 0);
    poe_mcu_frame_t reply;
    // Nothing is registered at id 0: every try fails like an unanswered address.
    EXPECT_EQ(poe_mcu_req_send(&reply, 0x20, 0), poe::sim::kNoDeviceCode);
    // An exchange makes 16 tries before it gives up, with one write for each.
    EXPECT_EQ(sdk().i2c_writes, 16);
}

TEST_F(LinkTest, FailingUartStartWithAGoodBaudRateStillSucceeds)
{
    set_level(4);
    // The result of the UART start is logged but does not decide the outcome. The baud rate call
    // does, so -5 here still ends in 0 with the port count set, whereas the next test fails on -7.
    sdk().uart_init_result = -5;
    poe_smi_if_t smi{0, 0};
    EXPECT_EQ(custom_poe_smi_init(19, &smi), 0);
    EXPECT_EQ(g_maxPoePort, 24);
    EXPECT_EQ(log(),
              (std::vector<std::string>{tagged("using uart!!! \r\n"),
                                        tagged("Customized poe uart1 init failed!!! ret = -5\r\n"),
                                        tagged("poe uart1 baudrate init success\r\n"),
                                        tagged("Customized PoE Smi Init, ret = 0\r\n")}));
}

TEST_F(LinkTest, FailingBaudRateFailsBringUpAndLeavesThePortCount)
{
    set_level(4);
    sdk().baudrate_result = -7;
    poe_smi_if_t smi{0, 0};
    EXPECT_EQ(custom_poe_smi_init(19, &smi), POE_MAPPER_ERR_LINK_INIT);
    // The product id is stored before the link is started; the port count and the transport are
    // set only once that has succeeded. A failed baud rate therefore leaves a mixed state:
    // g_productId is 19, but there are 0 ports and g_comm_mode is still 1.
    EXPECT_EQ(g_productId, 19u);
    EXPECT_EQ(g_maxPoePort, 0);
    EXPECT_EQ(g_comm_mode, 1);
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("using uart!!! \r\n"), tagged("Customized poe uart1 init success\r\n"),
                  tagged("poe uart1 baudrate init failed!!! ret = -7\r\n"),
                  tagged("Customized PoE Smi uart Init failed, ret = 1027\r\n")}));
}

TEST_F(LinkTest, FailingI2cRegistrationFailsBringUpWithIdAndProductUpdated)
{
    set_level(4);
    poe_smi_if_t first{1, 0x3C};
    // Product 3 first gives a good link with 24 ports, so a count of 48 after the failing product
    // 9 would show that it was written too early.
    ASSERT_EQ(custom_poe_smi_init(3, &first), 0);
    poe::host::clear_log();
    sdk().dev_init_result = -19;
    poe_smi_if_t smi{1, 0x51};
    EXPECT_EQ(custom_poe_smi_init(9, &smi), POE_MAPPER_ERR_LINK_INIT);
    EXPECT_EQ(g_productId, 9u);
    EXPECT_EQ(g_devId, 0x51u);
    EXPECT_EQ(g_maxPoePort, 24) << "the port count of the last good bring-up stays";
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("Customized poe i2c init failed!!! ret = -19\r\n"),
                         tagged("Customized PoE Smi I2C Init failed, ret = 1027\r\n")}));
}

TEST_F(LinkTest, NullRecordIsRefusedAndChangesNothing)
{
    set_level(1);
    // Product 19 would have set g_productId to 19 and g_comm_mode to 0 had the call gone on, so
    // the unchanged values show that the null check comes before the first write.
    EXPECT_EQ(custom_poe_smi_init(19, nullptr), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(g_productId, 0u);
    EXPECT_EQ(g_maxPoePort, 0);
    EXPECT_EQ(g_comm_mode, 1);
    EXPECT_EQ(sdk().uart_init_calls, 0);
    ASSERT_EQ(log().size(), 1u);
    // The \x01 stands in a literal of its own because a hex escape takes in every hex digit that
    // follows: \x010 would be a single character. The source line number in the message is matched
    // by a pattern, so moving code in the driver does not break the test.
    const std::regex line(std::string("\x01") +
                          "0\\[PoE DBG\\]\\[custom_poe_smi_init\\]\\[[0-9]+\\] smi_if is null, "
                          "ret is 1024\r\n");
    EXPECT_TRUE(std::regex_match(log()[0], line)) << log()[0];
}

struct InitCase {
    const char *name;
    uint32_t product;
    const char *frame;
};

class InitTest : public LinkTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitTest, ProgramsTheProductsBudgetAndGuardBand)
{
    link_i2c();
    EXPECT_EQ(custom_poe_init(GetParam().product), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{GetParam().frame});
}

// Bytes 3 and 4 hold the budget, high byte first, byte 6 the guard band, and the last byte is the
// sum of the first eleven modulo 256. For product 9, 0x0ED8 is 3800 and 0x46 is 70; the first
// seven bytes add up to 0x14C, four times FF adds 0x3FC, and 0x548 ends in 48. The unknown ids get
// the same frame as product 9.
INSTANTIATE_TEST_SUITE_P(
    Products, InitTest,
    ::testing::Values(InitCase{"Product3", 3, "18 00 08 07 6C 00 46 FF FF FF FF D5"},
                      InitCase{"Product9", 9, "18 00 08 0E D8 00 46 FF FF FF FF 48"},
                      InitCase{"Product10", 10, "18 00 08 1D B0 00 46 FF FF FF FF 2F"},
                      InitCase{"Product19", 19, "18 00 08 1C 20 00 00 FF FF FF FF 58"},
                      InitCase{"Unknown0", 0, "18 00 08 0E D8 00 46 FF FF FF FF 48"},
                      InitCase{"Unknown20", 20, "18 00 08 0E D8 00 46 FF FF FF FF 48"},
                      InitCase{"UnknownAllOnes", 0xFFFFFFFFu,
                               "18 00 08 0E D8 00 46 FF FF FF FF 48"}),
    row_name);

TEST_F(LinkTest, BringUpAndInitOfProduct9AndProduct19ReachTheModel)
{
    poe_smi_if_t i2c{1, 0x3C};
    ASSERT_EQ(custom_poe_smi_init(9, &i2c), 0);
    ASSERT_EQ(custom_poe_init(9), 0);
    EXPECT_EQ(mcu().state().system.budget, 3800);
    EXPECT_EQ(mcu().state().system.guard_band, 70);

    poe_smi_if_t uart{0, 0};
    ASSERT_EQ(custom_poe_smi_init(19, &uart), 0);
    ASSERT_EQ(custom_poe_init(19), 0);
    // The model must now hold product 19's values: 0x1C20 is 7200, and the guard band drops from
    // 70 to 0, so one write replaces both.
    EXPECT_EQ(sent().back(), "18 00 08 1C 20 00 00 FF FF FF FF 58");
    EXPECT_EQ(sdk().uart_putcs, 12) << "the second programming went over the UART";
    EXPECT_EQ(mcu().state().system.budget, 7200);
    EXPECT_EQ(mcu().state().system.guard_band, 0);
}

TEST_F(LinkTest, InitFailsWith1028WhateverTheBudgetWriteReturned)
{
    link_i2c();
    set_level(4);
    // A refusal by the controller and a reply that does not arrive give the same 1028. The cause
    // is not passed on, unlike in custom_poe_systemReset_set, which hands back the exchange's own
    // code.
    mcu().fault_next(Fault{FaultKind::kRefusePort});
    EXPECT_EQ(custom_poe_init(9), POE_MAPPER_ERR_INIT);
    EXPECT_EQ(log().back(), tagged("Customized PoE Init Product Id 9, ret = 1028\r\n"));

    mcu().fault_always(Fault{FaultKind::kNoReply});
    EXPECT_EQ(custom_poe_init(9), POE_MAPPER_ERR_INIT);
    mcu().clear_faults();
    poe::host::clear_log();
    EXPECT_EQ(custom_poe_init(9), 0);
    EXPECT_EQ(log().back(), tagged("Customized PoE Init Product Id 9, ret = 0\r\n"));
}

// Raw pass-through.

class RawTest : public LinkTest {
  protected:
    // Calls the pass-through with a request buffer of 32 bytes, filled up with 0xEE. A count up to
    // 32 stays inside it, and an EE in the sent frame would show that bytes beyond the count were
    // copied.
    int32_t raw(std::vector<uint8_t> bytes, uint32_t count)
    {
        bytes.resize(32, 0xEE);
        req_ = bytes;
        len_ = count;
        return custom_poe_dbg_raw_set(req_.data(), &len_, resp_, &resp_len_);
    }
    std::vector<uint8_t> req_;
    uint32_t len_ = 0;
    uint8_t resp_[12] = {};
    uint32_t resp_len_ = 99;
};

TEST_F(RawTest, ShortRequestIsPaddedWithZerosAndTheWholeReplyReturned)
{
    link_i2c();
    mcu().state().system.sw_version = 0x23;
    ASSERT_EQ(raw({0x20, 0x00}, 2), 0);
    // The two given bytes are followed by zeros up to byte 10, not by the FF filler of the
    // driver's own commands, and the checksum is appended: 20 plus zeros is 20.
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 00 00 00 00 00 00 00 00 00 20"});
    EXPECT_EQ(resp_len_, 12u);
    poe_mcu_frame_t got;
    std::memcpy(got.data, resp_, 12);
    EXPECT_EQ(poe::sim::hex(got), poe::sim::hex(mcu().exchanges()[0].reply));
    EXPECT_EQ(resp_[7], 0x23);
}

TEST_F(RawTest, CountZeroSendsAnAllZeroFrame)
{
    link_i2c();
    ASSERT_EQ(raw({0x55, 0x66}, 0), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 00 00 00 00 00 00 00 00 00 00"});
}

TEST_F(RawTest, CountAbove11SendsElevenBytesAndLogsTheCallersCount)
{
    link_i2c();
    set_level(4);
    std::vector<uint8_t> bytes = {0x27, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(raw(bytes, 20), 0);
    // Eleven bytes are all a frame can carry ahead of its checksum, so 10, 11 and 12 are dropped
    // without an error. The checksum is 27+08 = 2F, plus 2D for 1 to 9, which makes 5C.
    EXPECT_EQ(sent(), std::vector<std::string>{"27 08 01 02 03 04 05 06 07 08 09 5C"});
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) {
        char buf[40];
        std::snprintf(buf, sizeof(buf), "reqData[%d] = %02x ", i, bytes[i]);
        expected.push_back(tagged(buf));
    }
    expected.push_back(tagged("reqLen = 20\r\n"));
    for (int i = 0; i < 12; ++i) {
        char buf[40];
        std::snprintf(buf, sizeof(buf), "respData[%d] = %02x ", i, resp_[i]);
        expected.push_back(tagged(buf));
    }
    expected.push_back(tagged("Customized PoE dbg raw Set. ret = 0\r\n"));
    EXPECT_EQ(log(), expected);
}

TEST_F(RawTest, AnyNullPointerIsRefusedWithoutAnExchange)
{
    link_i2c();
    set_level(1);
    uint8_t req[12] = {0x20};
    uint32_t len = 2;
    uint8_t resp[12];
    uint32_t resp_len = 0;
    EXPECT_EQ(custom_poe_dbg_raw_set(nullptr, &len, resp, &resp_len), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_EQ(custom_poe_dbg_raw_set(req, nullptr, resp, &resp_len), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_EQ(custom_poe_dbg_raw_set(req, &len, nullptr, &resp_len), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_EQ(custom_poe_dbg_raw_set(req, &len, resp, nullptr), POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>(
                         4, tagged("custom_poe_dbg_raw_set input parma error!!! \r\n")));
}

TEST_F(RawTest, AReplyThatNeverPassesTheChecksLeavesTheCallersBuffers)
{
    link_i2c();
    set_level(4);
    __atomic_store_n(&g_poeLogDebugOn, 0, __ATOMIC_RELAXED);
    mcu().fault_always(Fault{FaultKind::kWrongCommand});
    std::memset(resp_, 0xCC, sizeof(resp_));
    EXPECT_EQ(raw({0x20, 0x00}, 2), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(sent().size(), 16u);
    EXPECT_EQ(resp_len_, 99u);
    for (uint8_t b : resp_) {
        EXPECT_EQ(b, 0xCC);
    }
    const std::vector<std::string> tail(log().end() - 4, log().end());
    // The checksum 0xa0 matches the calculated one and the sequence is 0 as sent. Only the command
    // echo is wrong, 0xa0 against 0x20, and that alone fails all 16 tries.
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  tagged("mcu resp crc ERROR!!!! cmd = 0x20, rsp[0] = 0xa0, rsp[1] = 0x0, "
                         "seq = 0x0, rsp[11] = 0xa0, cacl = 0xa0, loopTimes = 16\r\n"),
                  tagged("custom_poe_dbg_raw_set rcv response cmd to mcu fail\r\n"),
                  tagged("######################\r\n"), tagged("######################\r\n")}));
}

// System reset.

TEST_F(LinkTest, SystemResetAcceptedRefusedOrFailed)
{
    link_i2c();
    set_level(4);
    EXPECT_EQ(custom_poe_systemReset_set(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"09 00 01 FF FF FF FF FF FF FF FF 02"});
    EXPECT_EQ(mcu().state().system.reset_count, 1u);
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged("PoE system reset Success, response ack ok\r\n")});

    poe::host::clear_log();
    mcu().fault_next(Fault{FaultKind::kRefusePort});
    // A refusal is a valid reply, so the exchange does not try again: a second try would have been
    // accepted and raised the reset count above 1.
    EXPECT_EQ(custom_poe_systemReset_set(), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(mcu().state().system.reset_count, 1u);
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged("PoE system reset Success, response neg ack\r\n")});

    poe::host::clear_log();
    mcu().fault_always(Fault{FaultKind::kSendError, -33});
    EXPECT_EQ(custom_poe_systemReset_set(), -33) << "the exchange's own code is passed on";
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back(), tagged("PoE system reset Error\r\n"));
}

TEST_F(LinkTest, SystemResetWithAnOddAcknowledgementSucceedsSilently)
{
    link_i2c();
    set_level(4);
    // An acknowledgement of 2 matches neither the accepted nor the refused case, so no line is
    // logged and the result stays 0.
    mcu().state().system.forced_ack = 2;
    EXPECT_EQ(custom_poe_systemReset_set(), 0);
    EXPECT_TRUE(log().empty());
}

// The boot ROM's answer at the exchange.

TEST_F(LinkTest, BootRomAnswerIsAcceptedOnTheStatusQuerysOwnExchangeOnly)
{
    link_i2c();
    mcu().state().system.boot_rom = true;
    poe_mcu_frame_t reply;
    // In the boot ROM state the first reply byte is 0xAF where the echo of command 0x20 would
    // stand. mcu_status_exchange accepts that, while the same command through poe_mcu_req_send
    // does not.
    EXPECT_EQ(poe::mcu_status_exchange(&reply, 0), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"20 00 FF FF FF FF FF FF FF FF FF 17"});
    EXPECT_EQ(reply.data[0], 0xAF);

    // Any other exchange needs its echo, a plain exchange of 0x20 too.
    struct Other {
        uint8_t command;
        uint32_t byte1;
    };
    for (const Other &o : {Other{0x20, 0}, Other{0x27, 8}}) {
        mcu().clear_records();
        EXPECT_EQ(poe_mcu_req_send(&reply, o.command, o.byte1), POE_MAPPER_ERR_MCU_RESPONSE);
        EXPECT_EQ(sent().size(), 16u) << "command 0x" << std::hex << int{o.command};
    }
}

TEST_F(LinkTest, BootRomAnswerStillNeedsTheEchoAndTheChecksum)
{
    link_i2c();
    mcu().state().system.boot_rom = true;
    // Each queued fault spoils one try: the first reply has a wrong sequence, the second a bad
    // checksum, and the third is accepted, hence 3 frames.
    mcu().fault_next(Fault{FaultKind::kWrongSequence});
    mcu().fault_next(Fault{FaultKind::kBadChecksum});
    poe_mcu_frame_t reply;
    EXPECT_EQ(poe::mcu_status_exchange(&reply, 0), 0);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(RawTest, ARawStatusFrameToABootRomFailsWithTheCallersBuffersUntouched)
{
    link_i2c();
    mcu().state().system.boot_rom = true;
    std::memset(resp_, 0xCC, sizeof(resp_));
    // The pass-through follows the ordinary exchange rule even for command 0x20, so 0xAF counts as
    // a missing echo and the frame is repeated 16 times.
    EXPECT_EQ(raw({0x20, 0x00}, 2), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(sent(), std::vector<std::string>(16, "20 00 00 00 00 00 00 00 00 00 00 20"));
    EXPECT_EQ(resp_len_, 99u);
    for (uint8_t b : resp_) {
        EXPECT_EQ(b, 0xCC);
    }
}

} // namespace
} // namespace poe::test
