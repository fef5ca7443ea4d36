// The LEDs: software control of the switch chip's port LEDs, the MCU's port
// LED enable and mode, and the system LED.
#include "commands.h"

namespace poectl {
namespace {

// The system LED action the driver has no MCU action for (green).
constexpr uint32_t kGreenSystemLedAction = 1;
// The port LED modes there are.
constexpr uint32_t kLastPortLedMode = 3;

const WordSetting kSoftwareControl = {
    .set_nr = POE_NR_LED_MODE_SET,
    .key = "software_control",
    .parse = [](const std::string &t) -> uint32_t {
        return parse_on_off(t, "software control of the port LEDs") ? 1 : 0;
    },
};

const WordSetting kPortLedEnable = {
    .set_nr = POE_NR_PORT_LED_ENABLE_SET,
    .key = "port_led_enable",
    .parse = [](const std::string &t) -> uint32_t {
        return parse_on_off_byte(t, "port LED enable");
    },
};

const WordSetting kSystemLed = {
    .set_nr = POE_NR_SYSTEM_LED_ACTION_SET,
    .key = "action",
    .parse =
        [](const std::string &t) {
            const uint32_t action = parse_u32(t, "system LED action");
            // The driver refuses it before any frame: there is no MCU action for it.
            if (action == kGreenSystemLedAction) {
                throw UsageError(
                    "action 1 (green) has no system LED action, and the driver refuses "
                    "it: 0 and 3 send MCU action 1, 2 sends 0, 4 and above send 4");
            }
            return action;
        },
};

int cmd_led_port_mode(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    // The driver refuses codes above 3 only after reading the LED block.
    const uint32_t action = parse_u32(args[1], "port LED mode", kLastPortLedMode);
    const Outcome o =
        s.request(POE_NR_PORT_LED_MODE_SET, block_of({ports.words[0], ports.words[1], action}));
    Fields f;
    f.json("port_list", format_ports(ports)).json("action", action);
    return finish(s, c, o, f, true);
}

const std::vector<Command> kRows = {
    {"led sw-control",
     "on|off",
     "software control of the switch chip's port LEDs",
     "",
     {POE_NR_LED_MODE_SET},
     cmd_word,
     &kSoftwareControl},
    {"led port-enable",
     "on|off|VALUE",
     "the MCU's port LED enable byte",
     "on is 1, off is 0; VALUE 0 to 255 is stored as it is.\n",
     {POE_NR_PORT_LED_ENABLE_SET},
     cmd_word,
     &kPortLedEnable},
    {"led system",
     "ACTION",
     "the system LED action",
     "ACTION 0 and 3 send MCU action 1, 2 sends 0, any other sends 4. 1 (green) has no MCU\n"
     "action: the driver refuses it without a frame, and poectl refuses it unsent.\n",
     {POE_NR_SYSTEM_LED_ACTION_SET},
     cmd_word,
     &kSystemLed},
    {"led port-mode",
     "PORTS ACTION",
     "the MCU's port LED mode",
     "ACTION 0 to 3 (mode bytes 0/1, 1/1, 2/2, 0/0). PORTS are checked, the mode is one for\n"
     "the whole switch.\n",
     {POE_NR_PORT_LED_MODE_SET},
     cmd_led_port_mode},
};

} // namespace

const std::vector<Command> &led_commands()
{
    return kRows;
}

} // namespace poectl
