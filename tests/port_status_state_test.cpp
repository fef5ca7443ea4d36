// Compact port status, four ports per query: polling of every group,
// selection flags, status-byte decoding, slot mismatches and failures.
#include "port/status_state.h"
#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

class StatusStateTest : public DriverTest {
  protected:
    // The request of group g with the given selection flags.
    static std::string group_request(int g, std::initializer_list<int> flags)
    {
        std::vector<int> f(flags);
        return frame({0x28, 0, g, f[0], g + 1, f[1], g + 2, f[2], g + 3, f[3]});
    }
};

// The mask does not limit which ports are polled; it sets the flag byte next to each port number.
// With 24 ports that makes six requests, whatever is selected.
TEST_F(StatusStateTest, EveryGroupIsPolledAndOnlySelectedPortsAreFlagged)
{
    link_i2c(0x3C, 24);
    set_level(4);
    poe_portStatusState_t rec[64];
    // Disabled ports decode to 0, so the array starts at 99 to show which records were really
    // written.
    for (auto &r : rec) {
        r = poe_portStatusState_t{99, 99};
    }
    EXPECT_EQ(custom_poe_portStatusState_get(ports_mask({5}), rec), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          group_request(0, {0, 0, 0, 0}), group_request(4, {0, 1, 0, 0}),
                          group_request(8, {0, 0, 0, 0}), group_request(12, {0, 0, 0, 0}),
                          group_request(16, {0, 0, 0, 0}), group_request(20, {0, 0, 0, 0})}));
    // Spells out the bytes as a check on the helper: port and flag pairs for 4 to 7, with 1 after
    // port 5. The bytes before the checksum add up to 13E in hex, hence 3E.
    EXPECT_EQ(sent()[1], "28 00 04 00 05 01 06 00 07 00 FF 3E");
    // The flag reaches the device side: the simulator stores it for port 5 and leaves its
    // neighbour at 0.
    EXPECT_EQ(mcu().state().port_dev[5].state_flag, 1);
    EXPECT_EQ(mcu().state().port_dev[4].state_flag, 0);
    for (int p = 0; p < 24; ++p) {
        EXPECT_EQ(rec[p].operStatus, 0u) << "port " << p; // disabled ports
        EXPECT_EQ(rec[p].statusCode, 0u) << "port " << p;
    }
    EXPECT_EQ(rec[24].operStatus, 99u) << "ports past the count are not polled";
    const auto lines = op_log();
    ASSERT_EQ(lines.size(), 1u + 6u * (1u + 4u) + 1u);
    EXPECT_EQ(lines[0], tagged("custom_poe_portStatusState_get[5].port = 5, value = 1\r\n"));
    EXPECT_EQ(lines[6],
              tagged("custom_poe_portStatusState_get send 0x28 to mcu.port[4] = 4, value = 0, "
                     "port[5] = 5, value = 1, port[6] = 6, value = 0,  port[7] = 7, value = "
                     "0\r\n"));
    EXPECT_EQ(lines[7], tagged("poePortStatusState[4].operStatus = 0, statusCode = 0\r\n"));
    EXPECT_EQ(lines.back(), tagged("Customized PoE port status state Get. ret = 0 \r\n"));
}

// Port 47 sits in the last slot of the twelfth group, so its record shows that polling reaches the
// very end even with an empty mask.
TEST_F(StatusStateTest, NothingSelectedStillPollsAll48Ports)
{
    link_i2c(0x3C, 48);
    PortDevice d;
    plug(47, d);
    poe_portStatusState_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatusState_get(poe_portmask_t{}, rec), 0);
    ASSERT_EQ(sent().size(), 12u);
    for (int g = 0; g < 12; ++g) {
        EXPECT_EQ(sent()[g], group_request(4 * g, {0, 0, 0, 0}));
    }
    EXPECT_EQ(rec[47].operStatus, 3u);
    EXPECT_EQ(rec[47].statusCode, 3u);
}

// The status byte is built from status in the low four bits, fault from bit 4 up, and four_pairs
// in bit 7. Status 4 with fault 5 gives 0x54; status 7 with four_pairs gives 0x87.
struct StateByteCase {
    const char *name;
    int status; // seeded so that the slot's byte is `byte`
    int fault;
    bool four_pairs;
    int byte;
    int oper; // expected, -1: the caller's content
    int code;
    bool fault_line;
};

class StateByteTest : public StatusStateTest,
                      public ::testing::WithParamInterface<StateByteCase> {};

// Seeds port 2, checks the raw byte in the reply, then the decoded record and its log lines.
TEST_P(StateByteTest, StatusByteDecodesThroughTheSharedTranslation)
{
    const auto &c = GetParam();
    link_i2c(0x3C, 24);
    set_level(4);
    report_status(2, c.status, c.fault);
    mcu().state().port_dev[2].extended_pair = c.four_pairs ? 1 : 0;
    poe_portStatusState_t rec[64] = {};
    // Two different values, so a field that keeps the caller's content can be told from the other
    // one.
    rec[2] = poe_portStatusState_t{77, 88};
    EXPECT_EQ(custom_poe_portStatusState_get(ports_mask({2}), rec), 0);
    // Slots are pairs of port and status starting at byte 2, so the status of slot 2 is at 3 + 2 *
    // 2 = 7.
    EXPECT_EQ(mcu().exchanges()[0].reply.data[7], c.byte);
    EXPECT_EQ(rec[2].operStatus, c.oper < 0 ? 77u : uint32_t(c.oper));
    EXPECT_EQ(rec[2].statusCode, c.code < 0 ? 88u : uint32_t(c.code));
    std::vector<std::string> expected;
    if (c.fault_line) {
        expected.push_back(
            tagged(fmt("poePortStatusState[2] other fault:error type = %d \r\n", c.fault)));
    }
    // The line prints the record as it stands after decoding. For a byte that decodes to nothing
    // it therefore shows the caller's 77 and 88.
    expected.push_back(tagged(fmt("poePortStatusState[2].operStatus = %d, statusCode = %d\r\n",
                                  int(rec[2].operStatus), int(rec[2].statusCode))));
    const auto lines = op_log();
    // Port 2's lines follow the selection line, the send line and the lines
    // of ports 0 and 1.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 4 + expected.size()),
              expected);
}

// Status 3 sets operStatus alone, while 7 and 15 change neither field and still return 0. For
// status 4 the fault type picks the code: type 5 gives 12 and type 0 gives 4. The extra fault line
// comes with status 4 and 5.
INSTANTIATE_TEST_SUITE_P(
    Bytes, StateByteTest,
    ::testing::Values(StateByteCase{"Delivering0x52", 2, 5, false, 0x52, 3, 3, false},
                      StateByteCase{"Fault0x54", 4, 5, false, 0x54, 5, 12, true},
                      StateByteCase{"OtherFault0x75", 5, 7, false, 0x75, 6, 11, true},
                      StateByteCase{"Test0x03", 3, 0, false, 0x03, 4, -1, false},
                      StateByteCase{"Status15_0x0F", 15, 0, false, 0x0F, -1, -1, false},
                      StateByteCase{"Status7Bit7_0x87", 7, 0, true, 0x87, -1, -1, false},
                      StateByteCase{"Denied0x06", 6, 0, false, 0x06, 2, 2, false},
                      StateByteCase{"FaultType0_0x04", 4, 0, false, 0x04, 5, 4, true}),
    row_name);

// A wrong port number costs just its own slot. The record stays untouched, the other slots and
// groups are still read, and the error is returned at the end.
TEST_F(StatusStateTest, SlotNamingAnotherPortFailsTheReadButEverySlotIsDecoded)
{
    link_i2c(0x3C, 24);
    set_level(1);
    PortDevice d;
    plug(9, d);
    name_other_after(0, 1, 9); // group 0, slot 1
    poe_portStatusState_t rec[64];
    for (auto &r : rec) {
        r = poe_portStatusState_t{99, 99};
    }
    EXPECT_EQ(custom_poe_portStatusState_get(poe_portmask_t{}, rec), POE_MAPPER_ERR_FAILED);
    EXPECT_EQ(rec[1].operStatus, 99u);
    EXPECT_EQ(rec[1].statusCode, 99u);
    for (int p = 0; p < 24; ++p) {
        if (p != 1) {
            EXPECT_NE(rec[p].operStatus, 99u) << "port " << p;
        }
    }
    EXPECT_EQ(sent().size(), 6u);
    // The index in the message is where the port number of slot 1 sits in the reply, 2 + 2 * 1 =
    // 4.
    EXPECT_EQ(op_log(),
              std::vector<std::string>{tagged(
                  "poe_parsePortStatusStateGet lp is 1 not equal responseDataStr[4] = 9\r\n")});
}

// The error must survive from the final slot too. Five requests pass, and the sixth covers ports
// 20 to 23 with 23 in slot 3.
TEST_F(StatusStateTest, SlotThreeOfTheLastGroupNamingAnotherPortFailsTheRead)
{
    link_i2c(0x3C, 24);
    name_other_after(5, 23, 3);
    poe_portStatusState_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatusState_get(poe_portmask_t{}, rec), POE_MAPPER_ERR_FAILED);
}

// Unlike a slot mismatch, a failed exchange ends the polling. Ports 0 to 3 keep what group 0
// delivered, and later records stay at 99.
TEST_F(StatusStateTest, ExchangeFailureInTheSecondGroupStopsThePolling)
{
    link_i2c(0x3C, 48);
    set_level(5);
    poe_portStatusState_t rec[64];
    for (auto &r : rec) {
        r = poe_portStatusState_t{99, 99};
    }
    fail_exchange_after(1);
    EXPECT_EQ(custom_poe_portStatusState_get(poe_portmask_t{}, rec), POE_MAPPER_ERR_MCU_RESPONSE);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(rec[p].operStatus, 0u);
    }
    for (int p = 4; p < 48; ++p) {
        EXPECT_EQ(rec[p].operStatus, 99u);
    }
    EXPECT_EQ(sent().size(), 1u + poe::kExchangeTries) << "ten groups are never polled";
    const auto lines = op_log();
    // The getter's own failure line and the block after it make up the last 16 lines; the lines of
    // group 0 come before them.
    const std::vector<std::string> tail(lines.end() - 16, lines.end());
    EXPECT_EQ(tail,
              concat({{tagged("custom_poe_portStatusState_get rcv response cmd to mcu fail\r\n")},
                      failure_block("custom_poe_portStatusState_get response",
                                    mcu().exchanges().back().reply)}));
}

// The selection is walked completely before polling starts, so one bad port means that no request
// is sent, even for the valid port 3. Port 24 is the first number outside a 24-port link.
TEST_F(StatusStateTest, SelectedPortBeyondTheCountIsRefusedBeforeAnyRequest)
{
    link_i2c(0x3C, 24);
    set_level(4);
    poe_portStatusState_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatusState_get(ports_mask({3, 24}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{
                         tagged("custom_poe_portStatusState_get[3].port = 3, value = 1\r\n"),
                         tagged("port is 24, larger than max port 23\r\n")}));
    // The range line is a detail line.
    poe::host::clear_log();
    // One level lower the call still fails, but nothing is logged, so the return code is the only
    // sign.
    set_level(3);
    EXPECT_EQ(custom_poe_portStatusState_get(ports_mask({24}), rec), POE_MAPPER_ERR_FAILED);
    EXPECT_TRUE(log().empty());
}

// Without link_i2c the driver behaves as if it had no ports: an empty mask succeeds with no
// request, while selecting even port 0 is refused.
TEST_F(StatusStateTest, BeforeBringUpNothingIsPolled)
{
    set_level(3);
    poe_portStatusState_t rec[64] = {};
    EXPECT_EQ(custom_poe_portStatusState_get(poe_portmask_t{}, rec), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{
                         tagged("Customized PoE port status state Get. ret = 0 \r\n")});
    EXPECT_EQ(custom_poe_portStatusState_get(ports_mask({0}), rec), POE_MAPPER_ERR_FAILED);
}

TEST_F(StatusStateTest, NullArrayIsRefused)
{
    link_i2c();
    EXPECT_EQ(custom_poe_portStatusState_get(ports_mask({0}), nullptr),
              POE_MAPPER_ERR_NULL_POINTER);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log(), std::vector<std::string>{tagged(
                         "Customized PoE port status state get, poePortStatusState is NULL \r\n")});
}

// Calls the parser directly with port, reply, records and slot, which reaches slot numbers the
// polling tests do not produce.
TEST_F(StatusStateTest, SlotParserChecksItsArgumentsAndReadsSlotZeroForOtherSlots)
{
    // Holds ports 8 to 11 in slots 0 to 3. The last byte is not the sum of the others, and the
    // parser accepts the reply all the same.
    const uint8_t reply[12] = {0x28, 0, 8, 0x02, 9, 0x54, 10, 0x01, 11, 0x00, 0xFF, 0};
    poe_portStatusState_t rec[64] = {};
    // Null arguments give -1, which differs from the code for a port mismatch.
    EXPECT_EQ(poe_parsePortStatusStateGet(8, nullptr, rec, 0), -1);
    EXPECT_EQ(poe_parsePortStatusStateGet(8, reply, nullptr, 0), -1);
    // Slot 7 does not exist, so slot 0 is read. It names port 8, which matches, and its status
    // 0x02 decodes to 3.
    EXPECT_EQ(poe_parsePortStatusStateGet(8, reply, rec, 7), 0);
    EXPECT_EQ(rec[8].operStatus, 3u);
    EXPECT_EQ(poe_parsePortStatusStateGet(9, reply, rec, 1), 0);
    EXPECT_EQ(rec[9].statusCode, 12u);
    // Slot 2 names port 10, so asking for port 9 there is a mismatch.
    EXPECT_EQ(poe_parsePortStatusStateGet(9, reply, rec, 2), POE_MAPPER_ERR_FAILED);
}

} // namespace
} // namespace poe::test
