// LED control: the switch chip's port LEDs through the SDK, and the MCU's
// port LED and system LED blocks.
#include <latch>
#include <thread>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

using poe::sim::LedCall;

// Exercises LED control along two paths. Software LED control ends in SDK calls, which the tests
// read back from led_calls(). The port LED and system LED settings go to the MCU as a read of an
// 8-byte block (0x42 or 0x44) followed by a write of the changed block (0x41 or 0x43). A test
// seeds the simulated controller's block, calls the setter and compares frames, block and log
// lines. Queued faults are used up one per try, so a plain Fault{} in front lets the read pass and
// the next fault hits the write.
class LedTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The second argument is the port count. The test with ports 24 and 30 depends on 23 being
        // the highest valid port.
        link_i2c(0x3C, 24);
    }
    static poe::sim::SystemState &sys()
    {
        return mcu().state().system;
    }
    static const std::vector<LedCall> &led_calls()
    {
        return poe::sim::sdk().led_calls;
    }
    static void seed_port_block(std::initializer_list<uint8_t> bytes)
    {
        // Copies from byte 0 on and checks no length: a shorter list leaves the later bytes as
        // they were, and a list must not exceed the block's eight bytes.
        std::copy(bytes.begin(), bytes.end(), sys().port_led);
    }
    static std::string port_block()
    {
        std::string out;
        // Room for a space, two hex digits and the terminator, which is the longest piece written
        // per byte.
        char buf[4];
        for (uint8_t b : sys().port_led) {
            std::snprintf(buf, sizeof(buf), out.empty() ? "%02X" : " %02X", b);
            out += buf;
        }
        return out;
    }
    // A failure block: the line, the separators around the dump of buffer
    // under title (dump lines only at level 5 with dumps on).
    static std::vector<std::string> failure_block(const std::string &op, const std::string &title,
                                                  const uint8_t (&buffer)[12])
    {
        // The operation and the title are separate arguments because the dump can stand under
        // another operation's name. With the twelve byte lines and the closing separator the block
        // comes to 16 lines.
        std::vector<std::string> out = {tagged(op + " rcv response cmd to mcu fail\r\n"),
                                        tagged("######################\r\n"),
                                        tagged(title + " response:\r\n")};
        for (int i = 0; i < 12; ++i) {
            char buf[40];
            std::snprintf(buf, sizeof(buf), "DataStr[%d] = 0x%x\r\n", i, buffer[i]);
            out.push_back(tagged(buf));
        }
        out.push_back(tagged("######################\r\n"));
        return out;
    }
    static std::vector<std::string> tail(size_t n)
    {
        // At least n lines must have been logged, otherwise the range would start before the log's
        // first line.
        return {log().end() - static_cast<long>(n), log().end()};
    }
};

// Compares the whole recorded call. Unit and value2 are not arguments because each expected call
// has them at 0, so a call with another unit fails the comparison too.
bool same_call(const LedCall &c, bool mode, uint32_t port, uint32_t entity, uint32_t value)
{
    return c.mode == mode && c.unit == 0 && c.port == port && c.entity == entity &&
           c.value == value && c.value2 == 0;
}

// The switch chip's port LEDs.

TEST_F(LedTest, SoftwareControlRunsAllSixtyFourPortsOnlyWhenTheFlagChanges)
{
    set_level(3);
    // Any nonzero value should count as on; 5 is used here so that the stored flag, checked below
    // as 1, differs from the argument.
    EXPECT_EQ(custom_poe_ledModeSet(5), 0);
    // 64 ports times 4 calls. The assertion also guards the indexing below, whose last element is
    // 4 * 63 + 3 = 255.
    ASSERT_EQ(led_calls().size(), 256u);
    for (uint32_t p = 0; p < 64; ++p) {
        const LedCall *c = &led_calls()[4 * p];
        EXPECT_TRUE(same_call(c[0], false, p, 0, 1)) << p;
        EXPECT_TRUE(same_call(c[1], false, p, 1, 1)) << p;
        EXPECT_TRUE(same_call(c[2], true, p, 0, 0)) << p;
        EXPECT_TRUE(same_call(c[3], true, p, 1, 0)) << p;
    }
    EXPECT_EQ(g_poeLedEnable, 1);

    poe::sim::sdk().led_calls.clear();
    // The flag was stored as 1 after the call with 5, so 1 is no change and must cause no SDK
    // call, although the log line is still written.
    EXPECT_EQ(custom_poe_ledModeSet(1), 0);
    EXPECT_TRUE(led_calls().empty());

    EXPECT_EQ(custom_poe_ledModeSet(0), 0);
    // Switching off takes 3 calls per port, 64 * 3 = 192: entity 0 gets no mode call on this path,
    // only entity 1 does.
    ASSERT_EQ(led_calls().size(), 192u);
    for (uint32_t p = 0; p < 64; ++p) {
        const LedCall *c = &led_calls()[3 * p];
        EXPECT_TRUE(same_call(c[0], false, p, 0, 0)) << p;
        EXPECT_TRUE(same_call(c[1], false, p, 1, 1)) << p;
        EXPECT_TRUE(same_call(c[2], true, p, 1, 0)) << p;
    }
    EXPECT_EQ(g_poeLedEnable, 0);
    EXPECT_TRUE(sent().empty()) << "no MCU frame";
    // The lines show the caller's argument, hence 5 in the first one and not the stored 1.
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("Customized PoE Led mode set. poeLedEnableFlag = 5, ret = 0\r\n"),
                  tagged("Customized PoE Led mode set. poeLedEnableFlag = 1, ret = 0\r\n"),
                  tagged("Customized PoE Led mode set. poeLedEnableFlag = 0, ret = 0\r\n")}));
}

TEST_F(LedTest, SoftwareControlOffAfterLoadCallsNothing)
{
    // The flag is already 0 at the start, so switching off is no change and the SDK is left alone.
    EXPECT_EQ(custom_poe_ledModeSet(0), 0);
    EXPECT_TRUE(led_calls().empty());
}

// The port LED enable byte.

TEST_F(LedTest, PortLedEnableRewritesByte0OfTheBlock)
{
    set_level(4);
    seed_port_block({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // 0x101 is logged in full as 257 but reaches byte 0 as 01. Bytes 1 to 7 must go back exactly
    // as read, which is why the seed gives each a different value.
    EXPECT_EQ(custom_poe_portLedEnable_set(0x101), 0);
    // The last byte is the low byte of the sum of the eleven before it: 0x41 + 0x01 + 0x1DC + 0xFF
    // = 0x31D, so 1D. With byte 0 at 00 the sum is 0x31C, so 1C.
    EXPECT_EQ(sent(), (std::vector<std::string>{"42 00 FF FF FF FF FF FF FF FF FF 39",
                                                "41 00 01 11 22 33 44 55 66 77 FF 1D"}));
    EXPECT_EQ(port_block(), "01 11 22 33 44 55 66 77");
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("custom_poe_portLedEnable_set poeLedEnable = 257\r\n"),
                         tagged("custom_poe_portLedEnable_set response ok\r\n"),
                         tagged("Customized PoE Port Led enable Set. ret = 0\r\n")}));

    poe::host::clear_log();
    EXPECT_EQ(custom_poe_portLedEnable_set(0), 0);
    EXPECT_EQ(sent().back(), "41 00 00 11 22 33 44 55 66 77 FF 1C");
    EXPECT_EQ(log().back(), tagged("Customized PoE Port Led disable Set. ret = 0\r\n"));
}

TEST_F(LedTest, PortLedEnableRefusedOrOddlyAcknowledged)
{
    set_level(4);
    // The first fault is a plain one that the read uses up, so the refusal lands on the write.
    mcu().fault_next(Fault{});
    mcu().fault_next(Fault{FaultKind::kRefusePort});
    EXPECT_EQ(custom_poe_portLedEnable_set(1), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(tail(2), (std::vector<std::string>{
                           tagged("custom_poe_portLedEnable_set response fail\r\n"),
                           tagged("Customized PoE Port Led enable Set. ret = 1024\r\n")}));

    // An acknowledgement of 2 is neither acceptance (0) nor refusal (1), and must count as a
    // failure just like a refusal.
    sys().forced_ack = 2;
    EXPECT_EQ(custom_poe_portLedEnable_set(1), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(tail(2), (std::vector<std::string>{
                           tagged("custom_poe_portLedEnable_set response fail\r\n"),
                           tagged("Customized PoE Port Led enable Set. ret = 1024\r\n")}));
}

TEST_F(LedTest, PortLedEnableFailedReadWritesBothFailureBlocksAndNoWrite)
{
    set_level(5);
    // Every read reply comes back with a wrong command byte, so the reader's
    // buffer holds the last of them while the setter's stays all zeros.
    mcu().fault_always(Fault{FaultKind::kWrongCommand});
    EXPECT_EQ(custom_poe_portLedEnable_set(1), POE_MAPPER_ERR_MCU_RESPONSE);
    // An exchange gives up after 16 tries. All 16 frames are the read, so no 0x41 write was built
    // from a block that never arrived.
    EXPECT_EQ(sent(), std::vector<std::string>(16, "42 00 FF FF FF FF FF FF FF FF FF 39"));
    // The command byte is 0xC2 where the request had 0x42. The other bytes are zero, so the
    // checksum 0xC2 is right and the echo alone gets the reply rejected.
    const uint8_t rejected[12] = {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2};
    const uint8_t zeros[12] = {};
    std::vector<std::string> expected =
        failure_block("custom_poe_portLedEnable_get", "custom_poe_portLedEnable_get", rejected);
    // The reader reports first and the setter after it, so the setter's block is appended to the
    // expected lines in that order.
    for (const auto &l :
         failure_block("custom_poe_portLedEnable_set", "custom_poe_portLedEnable_get", zeros)) {
        expected.push_back(l);
    }
    EXPECT_EQ(tail(expected.size()), expected);
}

TEST_F(LedTest, PortLedEnableFailedWriteWritesItsFailureBlock)
{
    set_level(4);
    mcu().fault_next(Fault{});
    mcu().fault_always(Fault{FaultKind::kNoReply});
    EXPECT_EQ(custom_poe_portLedEnable_set(1), POE_MAPPER_ERR_MCU_RESPONSE);
    // One try for the read that passes, then 16 unanswered tries of the write.
    EXPECT_EQ(sent().size(), 17u);
    // At level 4 the title and the byte lines are left out, so a failure block shrinks to its
    // first line and the two separators.
    EXPECT_EQ(tail(3),
              (std::vector<std::string>{
                  tagged("custom_poe_portLedEnable_set rcv response cmd to mcu fail\r\n"),
                  tagged("######################\r\n"), tagged("######################\r\n")}));
}

// The port LED mode bytes.

struct ModeCase {
    const char *name;
    uint32_t action;
    const char *block; // after the write
};

class PortLedModeTest : public LedTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PortLedModeTest, SetsBytes4And7OfTheBlock)
{
    // Bytes 4 and 7 start at 09, a value no mode writes, so even mode 3, which writes zeros, shows
    // that both were set. Byte 0 holds 01 to show that the enable byte survives.
    seed_port_block({0x01, 0, 0, 0, 0x09, 0, 0, 0x09});
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({0}), GetParam().action), 0);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(port_block(), GetParam().block);
}

// Modes 0 and 1 differ only in byte 4 (00 against 01) and share 01 in byte 7; mode 2 puts 02 in
// both and mode 3 clears both.
INSTANTIATE_TEST_SUITE_P(Modes, PortLedModeTest,
                         ::testing::Values(ModeCase{"Mode0", 0, "01 00 00 00 00 00 00 01"},
                                           ModeCase{"Mode1", 1, "01 00 00 00 01 00 00 01"},
                                           ModeCase{"Mode2", 2, "01 00 00 00 02 00 00 02"},
                                           ModeCase{"Mode3", 3, "01 00 00 00 00 00 00 00"}),
                         row_name);

TEST_F(LedTest, PortLedModeFrameAndLines)
{
    set_level(4);
    seed_port_block({0x01, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({0, 5}), 2), 0);
    // The frame carries no port number: the ports selected appear in the log lines, while the mode
    // goes into the one block shared by all of them.
    EXPECT_EQ(sent().back(), "41 00 01 00 00 00 02 00 00 02 FF 45");
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("custom_poe_kelo_portLedMode_set poeLedAction = 2\r\n"),
                         tagged("custom_poe_kelo_portLedMode_set lp = 0, poeLedAction = 2 \r\n"),
                         tagged("custom_poe_kelo_portLedMode_set lp = 5, poeLedAction = 2 \r\n"),
                         tagged("custom_poe_kelo_portLedMode_set response ok, ret = 0\r\n")}));
}

TEST_F(LedTest, PortLedModeWithNoPortStillWritesTheBlock)
{
    // An empty mask is not an error and does not cut the call short: the read and the write both
    // go out.
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 1), 0);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(sys().port_led_writes, 1u);
}

TEST_F(LedTest, PortLedModePortBeyondThePortCountSendsNothing)
{
    set_level(4);
    // Ports are checked in ascending order before the read. Port 3 passes and is logged, 24 stops
    // the call, and 30 is never reached, so no frame leaves.
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({3, 24, 30}), 2), POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("custom_poe_kelo_portLedMode_set poeLedAction = 2\r\n"),
                         tagged("custom_poe_kelo_portLedMode_set lp = 3, poeLedAction = 2 \r\n"),
                         tagged("port is 24, larger than max port 23\r\n")}));
}

TEST_F(LedTest, PortLedModeUnknownCodeIsRefusedAfterTheRead)
{
    set_level(4);
    // Code 4 is the first one past the known modes 0 to 3. It is noticed only once the block has
    // been read, so one 0x42 frame goes out but no write follows.
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 4), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(sent(), std::vector<std::string>{"42 00 FF FF FF FF FF FF FF FF FF 39"});
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("custom_poe_kelo_portLedMode_set poeLedAction = 4\r\n")});
}

TEST_F(LedTest, PortLedModeFailures)
{
    set_level(4);
    // The read fails: only the reader's failure block, 1032.
    mcu().fault_next(Fault{FaultKind::kSendError, -1}, 16);
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 1), POE_MAPPER_ERR_MCU_RESPONSE);
    EXPECT_EQ(tail(3),
              (std::vector<std::string>{
                  tagged("custom_poe_portLedEnable_get rcv response cmd to mcu fail\r\n"),
                  tagged("######################\r\n"), tagged("######################\r\n")}));
    EXPECT_EQ(sys().port_led_writes, 0u);

    // The write fails: its failure block, 1024.
    mcu().fault_next(Fault{});
    mcu().fault_next(Fault{FaultKind::kSendError, -1}, 16);
    // The result differs from custom_poe_portLedEnable_set, where a write without a reply gives
    // POE_MAPPER_ERR_MCU_RESPONSE; callers comparing codes must keep the two apart.
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 1), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(tail(3),
              (std::vector<std::string>{
                  tagged("custom_poe_kelo_portLedMode_set rcv response cmd to mcu fail\r\n"),
                  tagged("######################\r\n"), tagged("######################\r\n")}));

    // Refused, then oddly acknowledged.
    sys().forced_ack = 1;
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 1), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(log().back(),
              tagged("custom_poe_kelo_portLedMode_set response fail, ret = 1024\r\n"));
    sys().forced_ack = 2;
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 1), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(log().back(),
              tagged("custom_poe_kelo_portLedMode_set response fail, ret = 1024\r\n"));
}

TEST_F(LedTest, PortLedModeFailedWriteDumpsUnderTheEnableSettersTitle)
{
    set_level(5);
    __atomic_store_n(&g_poeLogDebugOn, kPerByteDumps, __ATOMIC_RELAXED);
    mcu().fault_next(Fault{});
    mcu().fault_next(Fault{FaultKind::kSendError, -1}, 16);
    EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 1), POE_MAPPER_ERR_FAILED);
    // Each try of the write ends in a send error, so no reply ever fills the setter's buffer and
    // the dump shows twelve zeros.
    const uint8_t zeros[12] = {};
    const auto expected =
        failure_block("custom_poe_kelo_portLedMode_set", "custom_poe_portLedEnable_set", zeros);
    EXPECT_EQ(tail(expected.size()), expected);
}

// The system LED.

struct SystemLedCase {
    const char *name;
    uint32_t action;
    uint8_t sent_action;
};

class SystemLedTest : public LedTest, public ::testing::WithParamInterface<SystemLedCase> {};

TEST_P(SystemLedTest, MapsTheActionAndCarriesTheBlock)
{
    set_level(4);
    const uint8_t block[8] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    std::copy(block, block + 8, sys().system_led);
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(GetParam().action), 0);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0], "44 00 FF FF FF FF FF FF FF FF FF 3B");
    // Bytes 3 to 7 carry block bytes 1 to 5 (0A to 0E) as read, while the places of block bytes 6
    // and 7 go out as 00 and not as the seeded 0F and 10.
    poe_mcu_frame_t expected = poe::sim::frame_from_hex("43 00 01 0A 0B 0C 0D 0E 00 00 FF 00");
    expected.data[2] = GetParam().sent_action;
    // Must come after byte 2 is filled in, since the checksum covers it; the 00 at the end of the
    // text above only holds the place.
    poe::sim::stamp_checksum(expected);
    EXPECT_EQ(sent()[1], poe::sim::hex(expected));
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  tagged("custom_poe_kelo_systemLedAction_set poeLedAction = " +
                         std::to_string(static_cast<int>(GetParam().action)) +
                         ", sysLedAction = " + std::to_string(GetParam().sent_action) + "\r\n"),
                  tagged("custom_poe_kelo_systemLedAction_set response ok, ret = 0\r\n")}));
}

// 0 and 3 both send 1, and 2 sends 0. The codes 7 and 0xFFFFFFFF stand for values outside the
// known ones, which go out as 4.
INSTANTIATE_TEST_SUITE_P(Actions, SystemLedTest,
                         ::testing::Values(SystemLedCase{"Action0", 0, 1},
                                           SystemLedCase{"Action2", 2, 0},
                                           SystemLedCase{"Action3", 3, 1},
                                           SystemLedCase{"Action7", 7, 4},
                                           SystemLedCase{"ActionAllOnes", 0xFFFFFFFFu, 4}),
                         row_name);

TEST_F(LedTest, SystemLedExactFrameForAction3)
{
    const uint8_t block[8] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    std::copy(block, block + 8, sys().system_led);
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(3), 0);
    // The sum is 0x43 + 0x01 + 0x3C + 0xFF = 0x17F, so the last byte is 7F.
    EXPECT_EQ(sent().back(), "43 00 01 0A 0B 0C 0D 0E 00 00 FF 7F");
    EXPECT_EQ(sys().system_led[0], 1);
    EXPECT_EQ(sys().system_led[6], 0);
}

TEST_F(LedTest, SystemLedGreenIsRefusedUnsent)
{
    set_level(3);
    // Refused before the read, unlike an unknown port LED mode, which costs one exchange.
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(1), POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(),
              std::vector<std::string>{tagged(
                  "custom_poe_kelo_systemLedAction_set doesn't support green led now!!!\r\n")});
}

TEST_F(LedTest, SystemLedFailures)
{
    set_level(3);
    // The read fails: its code, no write, no line of the operation's own.
    mcu().fault_next(Fault{FaultKind::kSendError, -9}, 16);
    // The send error's own code comes back unchanged, whereas the port LED setters turn a failed
    // read into POE_MAPPER_ERR_MCU_RESPONSE.
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(0), -9);
    EXPECT_EQ(sent().size(), 16u);
    ASSERT_EQ(log().size(), 1u) << "the exchange's own report only";
    EXPECT_EQ(log()[0].find(tagged("mcu resp crc ERROR!!!! cmd = 0x44")), 0u);

    // Refused, then oddly acknowledged.
    sys().forced_ack = 1;
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(0), POE_MAPPER_ERR_FAILED);
    sys().forced_ack = 2;
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(0), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(log().back(),
              tagged("custom_poe_kelo_systemLedAction_set response fail, ret = 1024\r\n"));
}

struct SystemLedWriteFailure {
    const char *name;
    Fault fault;        // every try of the 0x43 write
    uint8_t forced_ack; // byte 2 of the rejected replies
    int32_t result;
};

class SystemLedWriteFailureTest : public LedTest,
                                  public ::testing::WithParamInterface<SystemLedWriteFailure> {};

TEST_P(SystemLedWriteFailureTest, TheExchangesStatusDecidesAndTheLineSaysFail)
{
    const auto &c = GetParam();
    set_level(3);
    sys().forced_ack = c.forced_ack;
    mcu().fault_next(Fault{});
    // The plain fault above lets the read through; these sixteen then cover each try of the write,
    // giving 17 frames.
    mcu().fault_next(c.fault, 16);
    EXPECT_EQ(custom_poe_kelo_systemLedAction_set(0), c.result);
    ASSERT_EQ(sent().size(), 17u);
    // Makes sure the misleading byte really was in the rejected reply; without it the result check
    // would not prove that byte 2 is ignored after a failed exchange.
    EXPECT_EQ(mcu().exchanges().back().reply.data[2], c.forced_ack) << "left in the reply buffer";
    EXPECT_EQ(op_log(),
              std::vector<std::string>{tagged(fmt(
                  "custom_poe_kelo_systemLedAction_set response fail, ret = %d\r\n", c.result))});
}

// The rejected replies of a wrong echo or a bad checksum stay in the reply
// buffer: a 1 there is no refusal, a 0 no acceptance.
INSTANTIATE_TEST_SUITE_P(
    Faults, SystemLedWriteFailureTest,
    ::testing::Values(
        SystemLedWriteFailure{"SendErrorOverZeros", Fault{FaultKind::kSendError, -3}, 0, -3},
        SystemLedWriteFailure{"WrongSequenceOverARefusal", Fault{FaultKind::kWrongSequence}, 1,
                              POE_MAPPER_ERR_MCU_RESPONSE},
        SystemLedWriteFailure{"BadChecksumOverAnAcceptance", Fault{FaultKind::kBadChecksum}, 0,
                              POE_MAPPER_ERR_MCU_RESPONSE}),
    row_name);

// Concurrent writes of one block.

TEST_F(LedTest, ConcurrentPortLedWritesBothSurvive)
{
    // Slower bus calls widen the gap between one setter's read and its write, so that two setters
    // not excluding each other would very likely overlap.
    poe::sim::set_bus_call_delay_us(20);
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        seed_port_block({0, 0, 0, 0, 0, 0, 0, 0});
        // A latch counts down once only, so each round makes its own. It lets both threads go
        // together, and both are joined before it goes out of scope.
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            EXPECT_EQ(custom_poe_portLedEnable_set(1), 0);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            EXPECT_EQ(custom_poe_kelo_portLedMode_set(ports_mask({}), 2), 0);
        });
        a.join();
        b.join();
        // Each setter rewrites the whole block but changes only its own bytes: 0 for one, 4 and 7
        // for the other. If both read the zeros first, the later write would undo the earlier,
        // leaving for example 00 00 00 00 02 00 00 02.
        ASSERT_EQ(port_block(), "01 00 00 00 02 00 00 02") << "round " << round;
    }
}

} // namespace
} // namespace poe::test
