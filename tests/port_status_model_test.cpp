// The simulated controller's answers to the port status queries, frame by
// frame: what a port reports follows from its device and enable setting.
#include <functional>

#include "tests/fixture.h"

namespace poe::test {
namespace {
using rows::operator<<;

// Pins down the frames the simulated controller answers with, by calling poe::mcu_exchange
// directly instead of going through a port read. A test seeds the controller's ports, sends a
// command with an argument list ended by kListEnd, and compares the reply as hex text without its
// checksum. The table checks one reply per row; the last test has one slot of a reply answered for
// another port.
class PortStatusModelTest : public DriverTest {
  protected:
    // The first value is the command, the rest its arguments. The whole frame is returned,
    // checksum included, so callers cut it down themselves.
    static std::string answer(std::initializer_list<int> bytes)
    {
        link_i2c();
        const std::vector<int> b(bytes);
        std::vector<uint32_t> list(b.begin() + 1, b.end());
        list.push_back(poe::kListEnd);
        poe_mcu_frame_t reply{};
        EXPECT_EQ(poe::mcu_exchange(&reply, static_cast<uint32_t>(b[0]), list.data()), 0);
        return poe::sim::hex(reply);
    }
};

struct ModelCase {
    const char *name;
    // Run from the test body, because the rows are built before any test has set up the
    // controller.
    std::function<void()> seed;
    std::vector<int> request; // command, byte 1, data
    const char *reply;        // without the checksum
};

class ModelReplyTest : public PortStatusModelTest,
                       public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelReplyTest, AnswersFromThePortsState)
{
    const auto &c = GetParam();
    c.seed();
    link_i2c();
    std::vector<uint32_t> list(c.request.begin() + 1, c.request.end());
    list.push_back(poe::kListEnd);
    poe_mcu_frame_t reply{};
    ASSERT_EQ(poe::mcu_exchange(&reply, static_cast<uint32_t>(c.request[0]), list.data()), 0);
    // Eleven bytes of two digits each plus ten spaces make 32 characters.
    EXPECT_EQ(poe::sim::hex(reply).substr(0, 32), c.reply);
}

PortDevice powered()
{
    PortDevice d;
    d.attached = true;
    d.pd_class = 3;
    d.voltage_mv = 54009;
    d.current_ma = 300;
    d.power_mw = 15400;
    d.power_status = 2;
    d.extended_pair = 1;
    d.auto_class = 1;
    d.alt_a_mw = 30000;
    d.alt_b_mw = 0;
    d.auto_class_mw = 70000;
    return d;
}

// Replaces the whole device, so an override such as reported_status must be set after it.
void plug_port(int port, bool enabled)
{
    poe::sim::controller().state().port_dev[port] = powered();
    poe::sim::controller().state().port_cfg[port].enable = enabled ? 1 : 0;
}

// Disabling a powered port zeroes its measurement and status, yet the class byte stays 3. Readings
// travel high byte first: 54009 mV as 0x0346 steps of 64.45 mV, 15400 mW as 0x009A steps of 100
// mW.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModelReplyTest,
    ::testing::Values(
        ModelCase{"MeasurementWhilePowered",
                  [] { plug_port(1, true); },
                  {0x30, 0, 1},
                  "30 00 01 03 46 01 2C FF FF 00 9A"},
        ModelCase{"MeasurementOfADisabledPort",
                  [] { plug_port(1, false); },
                  {0x30, 0, 1},
                  "30 00 01 00 00 00 00 FF FF 00 00"},
        ModelCase{"StatusWhilePowered",
                  [] { plug_port(2, true); },
                  {0x21, 0, 2},
                  "21 00 02 02 00 03 FF FF 02 01 FF"},
        ModelCase{"StatusOfADisabledPort",
                  [] { plug_port(2, false); },
                  {0x21, 0, 2},
                  "21 00 02 00 00 03 FF FF 00 00 FF"},
        ModelCase{"StatusSearching",
                  [] { poe::sim::controller().state().port_cfg[4].enable = 1; },
                  {0x21, 0, 4},
                  "21 00 04 01 00 00 FF FF 00 00 FF"},
        ModelCase{"StatusOfAFault",
                  [] {
                      plug_port(2, true);
                      // The override shows up in byte 3 and the fault type in byte 4; as the port
                      // no longer reports delivery, bytes 8 and 9 drop to 0.
                      poe::sim::controller().state().port_dev[2].reported_status = 4;
                      poe::sim::controller().state().port_dev[2].fault_type = 6;
                  },
                  {0x21, 0, 2},
                  "21 00 02 04 06 03 FF FF 00 00 FF"},
        ModelCase{"AutoClassWhilePowered",
                  [] { plug_port(3, true); },
                  {0x3C, 0, 3},
                  "3C 00 03 01 2C 00 00 01 02 BC FF"},
        ModelCase{"StatusStateOfFourPorts",
                  [] {
                      plug_port(9, true);
                      // The second byte of a pair is not an echo of the request: port 10 is sent 0
                      // and reads 01, its searching status.
                      poe::sim::controller().state().port_cfg[10].enable = 1;
                  },
                  {0x28, 0, 8, 0, 9, 1, 10, 0, 11, 0},
                  "28 00 08 00 09 82 0A 01 0B 00 FF"},
        ModelCase{"PortThatDoesNotExist", [] {}, {0x21, 0, 70}, "21 00 46 FF FF FF FF FF FF FF FF"},
        ModelCase{"NoPortByte", [] {}, {0x30, 0}, "30 00 FF FF FF FF FF FF FF FF FF"}),
    row_name);

TEST_F(PortStatusModelTest, StatusStateSlotCanNameAnotherPort)
{
    plug_port(6, true);
    // The second slot asks for port 5 but comes back as port 6 with port 6's state, hence 06 82
    // twice.
    mcu().fault_next(Fault{FaultKind::kNamePort, 0, 5, 6});
    EXPECT_EQ(answer({0x28, 0, 4, 0, 5, 1, 6, 0, 7, 0}).substr(0, 32),
              "28 00 04 00 06 82 06 82 07 00 FF");
    EXPECT_EQ(mcu().state().port_dev[5].state_flag, 1) << "the flag of the asked port is kept";
}

} // namespace
} // namespace poe::test
