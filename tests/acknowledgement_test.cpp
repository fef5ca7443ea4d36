// Acknowledgements of the setters: a status byte is 0 when the controller
// took the setting and 1 when it refused it. Any other value is no
// acceptance either: the setter fails with 1024 and logs the pair or the
// response as "fail", for every port setter and every LED write.
#include "tests/fixture.h"

namespace poe::test {
namespace {

using rows::operator<<;

// One setter under test. run is a plain function pointer, so the lambdas below cannot capture
// anything and get the acknowledgement as their argument.
struct AckCase {
    const char *name;
    // Queues a reply whose acknowledgement is ack, then runs the setter.
    int32_t (*run)(uint8_t ack);
    std::vector<std::string> lines; // the whole log at level 4, after the tag
};

// The parameter is a tuple so that each setter can be crossed with each status value.
class AcknowledgementTest : public LinkedTest,
                            public ::testing::WithParamInterface<std::tuple<AckCase, uint8_t>> {};

// The status byte of port's pair in the next pair request is ack.
void ack_pair(int port, uint8_t ack)
{
    // Queues one fault for one exchange, so it must be placed before the setter runs. Other ports
    // in the same request keep their normal acknowledgement.
    poe::sim::controller().fault_next(Fault{FaultKind::kRefusePort, ack, port});
}
// Every LED write is answered with ack.
void ack_led_writes(uint8_t ack)
{
    // This is controller state, not a queued fault, so it is not used up by an exchange.
    poe::sim::controller().state().system.forced_ack = ack;
}

// Each run arranges the acknowledgement first and calls the setter last. The port setters use
// ack_pair, the LED setters ack_led_writes.
const AckCase kCases[] = {
    {"DetectMode",
     [](uint8_t ack) {
         // Ports 0 and 1 are both set but only port 1 is refused: port 0 still logs "ok", and the
         // single refusal is enough to make the whole call return 1024.
         ack_pair(1, ack);
         std::vector<int32_t> table(64, 2);
         return custom_poe_portDetectMode_set(ports_mask({0, 1}), table.data());
     },
     {"portConfig[0].port = 0, value = 2\r\n", "portConfig[1].port = 1, value = 2\r\n",
      "poe_sub_portDetectMode_set portId 0 response ok\r\n",
      "poe_sub_portDetectMode_set portId 1 response fail\r\n",
      "Customized PoE Detect Mode Set. ret = 1024 \r\n"}},
    {"Priority",
     [](uint8_t ack) {
         ack_pair(1, ack);
         std::vector<int32_t> table(64, 3);
         return custom_poe_portPriority_set(ports_mask({0, 1}), table.data());
     },
     {"portConfig[0].port = 0, value = 3\r\n", "portConfig[1].port = 1, value = 3\r\n",
      "poe_sub_portPriority_set portId 0 response ok\r\n",
      "poe_sub_portPriority_set portId 1 response fail\r\n",
      "Customized PoE Port Pri Set. ret = 1024\r\n"}},
    {"LimitMode",
     [](uint8_t ack) {
         ack_pair(0, ack);
         std::vector<int32_t> table(64, 1);
         return custom_poe_portLimitMode_set(ports_mask({0}), table.data());
     },
     {"portConfig[0].port = 0, value = 1\r\n",
      "poe_sub_portLimitMode_set portId 0 response fail\r\n",
      "Customized PoE Port Limit Mode Set. ret = 1024\r\n"}},
    {"PowerLimit",
     [](uint8_t ack) {
         // Faults are used up in order, one per exchange. Four default entries cover the queries
         // the setter sends first, so the refusal meets the fifth exchange, the setting itself. If
         // the number of queries changes, this count must follow.
         poe::sim::controller().fault_next(Fault{}, 4); // the unit queries
         ack_pair(0, ack);
         // The limit 2000 goes out as 10, a step of 200 per count, and the three unused places of
         // the request are logged as -1.
         std::vector<int32_t> table(64, 2000);
         return custom_poe_portPowerLimit_set(ports_mask({0}), table.data());
     },
     {"portConfig[0].port = 0, value = 2000\r\n",
      "poe_sub_portPowerLimit_set portConfig[0].value = 10,portConfig[1].value = -1, "
      "portConfig[2].value = -1, portConfig[3].value = -1\r\n",
      "poe_sub_portPowerLimit_set portId 0 response fail\r\n",
      "Customized PoE Port Power Limit Set. ret = 1024\r\n"}},
    {"Reset",
     [](uint8_t ack) {
         ack_pair(7, ack);
         // This setter takes no value table, yet its log line shows value = 1 for the port.
         return custom_poe_portReset_set(ports_mask({7}));
     },
     {"portConfig[0].port = 7, value = 1\r\n", "poe_sub_portReset_set portId 7 response fail\r\n",
      "Customized PoE Port Reset Set. ret = 1024\r\n"}},
    {"PowerUpMode",
     [](uint8_t ack) {
         ack_pair(0, ack);
         std::vector<int32_t> table(64, 1);
         return custom_poe_portPowerMode_set(ports_mask({0}), table.data());
     },
     {"portConfig[0].port = 0, value = 1\r\n", "poe_portPowerUpMode_set portId 0 response fail\r\n",
      "Customized PoE Port Power Up Mode Set. ret = 1024\r\n"}},
    {"Enable",
     [](uint8_t ack) {
         ack_pair(0, ack);
         std::vector<int32_t> table(64, 1);
         return custom_poe_portEnable_set(ports_mask({0}), table.data());
     },
     {"portEnableArray[0].port = 0, enableFlag = 1\r\n", "portId 0 response fail\r\n",
      "Customized PoE Port Enable Set. ret = 1024\r\n"}},
    {"DisconnectType",
     [](uint8_t ack) {
         ack_pair(0, ack);
         // The table entry 1 is logged as disconnectType = 3, so the expected line pins the
         // translated value and not the caller's.
         std::vector<int32_t> table(64, 1);
         return custom_poe_portDisconnectType_set(ports_mask({0}), table.data());
     },
     {"portDisconnectTypeArray[0].port = 0, disconnectType = 3\r\n", "portId 0 response fail\r\n",
      "Customized PoE Disconnect Type Set. ret = 1024\r\n"}},
    {"PortLedEnable",
     [](uint8_t ack) {
         ack_led_writes(ack);
         return custom_poe_portLedEnable_set(1);
     },
     {"custom_poe_portLedEnable_set poeLedEnable = 1\r\n",
      "custom_poe_portLedEnable_set response fail\r\n",
      "Customized PoE Port Led enable Set. ret = 1024\r\n"}},
    {"PortLedMode",
     [](uint8_t ack) {
         ack_led_writes(ack);
         // Even with no port in the mask the setter sends its write, since the forced
         // acknowledgement comes back as 1024.
         return custom_poe_kelo_portLedMode_set(ports_mask({}), 1);
     },
     {"custom_poe_kelo_portLedMode_set poeLedAction = 1\r\n",
      "custom_poe_kelo_portLedMode_set response fail, ret = 1024\r\n"}},
    {"SystemLed",
     [](uint8_t ack) {
         ack_led_writes(ack);
         // Action 0 is logged together with sysLedAction = 1, which pins the mapping between the
         // two.
         return custom_poe_kelo_systemLedAction_set(0);
     },
     {"custom_poe_kelo_systemLedAction_set poeLedAction = 0, sysLedAction = 1\r\n",
      "custom_poe_kelo_systemLedAction_set response fail, ret = 1024\r\n"}},
};

TEST_P(AcknowledgementTest, AnyNonZeroStatusFailsWith1024)
{
    const auto &[c, ack] = GetParam();
    // The level must be set before the setter runs, because the expected lines are the complete
    // output at level 4.
    set_level(4);
    EXPECT_EQ(c.run(ack), POE_MAPPER_ERR_FAILED);
    std::vector<std::string> expected;
    for (const auto &l : c.lines) {
        expected.push_back(tagged(l));
    }
    // Comparing whole vectors makes a missing, extra or reordered line fail too.
    EXPECT_EQ(log(), expected);
}

// Eleven setters times three statuses give 33 tests. Besides the plain refusal 1, the values 2 and
// 0xFF show that the setters test for zero and not for 1.
INSTANTIATE_TEST_SUITE_P(Setters, AcknowledgementTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(uint8_t{1}, uint8_t{2},
                                                              uint8_t{0xFF})),
                         [](const auto &info) {
                             // Test names must be unique and free of spaces and punctuation. The
                             // status prints as a decimal number, so 0xFF with the first case
                             // gives "DetectModeStatus255".
                             return std::string(std::get<0>(info.param).name) + "Status" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace poe::test
