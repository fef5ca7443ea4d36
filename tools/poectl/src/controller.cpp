// The controller and its power: registration, bring-up and init, the power
// budget, the controller-wide settings and the controller status.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "poe/poe_read.h"
#include "names.h"
#include "power_checks.h"
#include "readings.h"

namespace poectl {
namespace {

using power::kBudgetStepMw;
using power::kMaxBudgetMw;
// The power-management modes the controller reports.
constexpr uint32_t kFirstMgmtMode = 1;
// Holds the controller-wide commands and the rows that put them in the command table. Each handler
// checks its arguments, sends a request or takes a reading through the Session, collects values in
// Fields and ends in finish(). The one-word settings have no handler here: their rows point
// cmd_word at a WordSetting that says how to parse, send and show the value. cmd_power_set is the
// one that reads the present state before it writes, so that it can refuse a budget that would cut
// power to ports in use.
constexpr uint32_t kLastMgmtMode = 2;

int cmd_register(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    const Outcome o = s.request(POE_NR_REGISTER, block_of({}));
    return finish(s, c, o, true);
}

// Sends three words: product, link code and device id. "bringup 9 i2c 32" becomes {9, 1, 32} and
// "bringup 9 uart" becomes {9, 0, 0}.
int cmd_bringup(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 2, 3);
    const uint32_t product = parse_u32(args[0], "product identifier");
    uint32_t comm_mode = 0;
    uint32_t dev_id = 0;
    if (args[1] == "i2c") {
        // The general count allows two or three words; which of them is right depends on the link,
        // so each branch checks again before args[2] is read.
        if (args.size() != 3) {
            throw UsageError("i2c needs the MCU's I2C device id");
        }
        comm_mode = 1;
        dev_id = parse_u32(args[2], "I2C device id");
    } else if (args[1] == "uart" || args[1] == "none") {
        if (args.size() != 2) {
            throw UsageError(args[1] + " takes no device id");
        }
        // The codes don't follow the order of the usage text: uart is 0, i2c is 1 and none is 2.
        // The device id stays 0 for uart and none.
        comm_mode = args[1] == "uart" ? 0 : 2;
    } else {
        throw UsageError("bad link \"" + args[1] + "\": write i2c DEVID, uart or none");
    }
    const Outcome o = s.request(POE_NR_SMI_INIT, block_of({product, comm_mode, dev_id}));
    Fields f;
    f.json("product", product).json("comm_mode", comm_mode).json("device_id", dev_id);
    return finish(s, c, o, f, true);
}

int cmd_init(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    // The product used is put into the JSON as well, so a caller sees which one the default gave.
    const uint32_t product =
        args.empty() ? s.options().product : parse_u32(args[0], "product identifier");
    const Outcome o = s.request(POE_NR_INIT, block_of({product}));
    Fields f;
    f.json("product", product);
    return finish(s, c, o, f, true);
}

// A word that is neither 0 nor 1 is shown as its number, as staggered power-up may hold any byte:
// 7 shows as "7".
std::string on_off_or_value(uint32_t v)
{
    return v == 1 ? "on" : v == 0 ? "off" : std::to_string(v);
}

const WordSetting kMgmtMode = {
    .set_nr = POE_NR_LIMIT_MODE_SET,
    .get_nr = POE_NR_LIMIT_MODE_GET,
    .key = "management_mode",
    .parse = [](const std::string &t) -> uint32_t {
        // Takes more than the modes 1 and 2 on purpose: the controller decides, and refusal below
        // explains its answer.
        return parse_byte(t, "power-management mode");
    },
    .show = [](uint32_t v) { return std::to_string(v); },
    .refusal =
        [](uint32_t v) {
            // For mode 1 or 2 a refusal has some other cause, so the reason stays empty and
            // finish() prints only the status. Mode 5 gets the text ending in "not 5".
            return v >= kFirstMgmtMode && v <= kLastMgmtMode
                       ? std::string()
                       : "the controller runs power-management mode 1 or 2, not " +
                             std::to_string(v);
        },
};

// Has no selector, so the value is word 0 in both directions. A word other than 1 reads as off in
// the text and false in JSON.
const WordSetting kLegacy = {
    .set_nr = POE_NR_LEGACY_SET,
    .get_nr = POE_NR_LEGACY_GET,
    .key = "legacy_detection",
    .parse = [](const std::string &t) -> uint32_t {
        return parse_on_off(t, "legacy detection") ? 1 : 0;
    },
    .show = [](uint32_t v) { return std::string(v == 1 ? "on" : "off"); },
    // The driver reads legacy detection as on or off from port 0's mode.
    .json = [](uint32_t v) { return json::Value(v == 1); },
};

// Shares its two request numbers with kStaggered; only the selector tells them apart. Setting on
// sends {0, 1}, reading sends {0} and takes the value from word 1.
const WordSetting kPreAllocation = {
    .set_nr = POE_NR_EXT_PARAM_SET,
    .get_nr = POE_NR_EXT_PARAM_GET,
    .selector = static_cast<uint32_t>(ExtParam::kPreAllocation),
    .selected = true,
    .key = "pre_allocation",
    .parse = [](const std::string &t) -> uint32_t {
        return parse_on_off(t, "power pre-allocation") ? 1 : 0;
    },
    .show = on_off_or_value,
    .json = [](uint32_t v) { return enabled_json(v); },
};

// The same requests as kPreAllocation with selector 1, so setting the value 7 sends {1, 7}. The
// parser differs, since a plain byte is taken here besides on and off.
const WordSetting kStaggered = {
    .set_nr = POE_NR_EXT_PARAM_SET,
    .get_nr = POE_NR_EXT_PARAM_GET,
    .selector = static_cast<uint32_t>(ExtParam::kStaggered),
    .selected = true,
    .key = "staggered_power_up",
    .parse = [](const std::string &t) -> uint32_t {
        return parse_on_off_byte(t, "staggered power-up");
    },
    .show = on_off_or_value,
    .json = [](uint32_t v) { return enabled_json(v); },
};

int cmd_power(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    const readings::Reading<readings::Power> p = s.readings().power();
    Fields f;
    // Without a good outcome there are no power rows at all. A single value that is missing from a
    // good reading is handled in power_fields().
    if (p.outcome.ok()) {
        power_fields(f, p.value);
    }
    return finish(s, c, p.outcome, f, false);
}

// Takes the word flag out of args.
bool take_flag(Args &args, std::string_view flag)
{
    // std::remove moves the words to keep to the front in their order and returns their new end;
    // the erase drops the rest. The flag may therefore stand anywhere and be repeated, and the
    // words left keep their positions.
    const auto it = std::remove(args.begin(), args.end(), flag);
    const bool found = it != args.end();
    args.erase(it, args.end());
    return found;
}

// The budget and guard band are checked before they are sent: a value the
// controller would cut, a guard band that leaves the ports nothing, and a
// budget that takes power away from delivering ports (the controller sheds
// them at once) are refused, the last unless --force is given.
int cmd_power_set(Session &s, const Command &c, const Args &given)
{
    // Works on a copy, because take_flag() changes the list. Both flags have to be out before the
    // count is checked, or "--force" would count as a third argument.
    Args args = given;
    const bool round = take_flag(args, "--round");
    const bool force = take_flag(args, "--force");
    expect_args(c, args, 2, 2);
    const uint32_t budget = parse_power_mw(args[0], "power budget", kMaxBudgetMw);
    const uint32_t guard = parse_power_mw(args[1], "guard band", kMaxBudgetMw);
    // Faults are collected instead of thrown one by one, so a single run reports both values and
    // the guard band check together.
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;
    for (const auto &[what, mw] : {std::pair<std::string_view, uint32_t>{"budget", budget},
                                   std::pair<std::string_view, uint32_t>{"guard band", guard}}) {
        // Empty when the value lies on a step; otherwise the text of the refusal, which ends with
        // the hint about --round.
        const std::string off = power::budget_off_step(what, mw, ", or add --round");
        if (off.empty()) {
            continue;
        }
        // --round turns the refusal of a value between steps into a warning. It has no say over
        // the guard band check below.
        if (round) {
            warnings.push_back(rounding_warning(mw, kBudgetStepMw, ""));
        } else {
            refusals.push_back(off);
        }
    }
    // Both are cut down to a whole step, so 380050 becomes 380000 with a step of 100. The shedding
    // check below works with these figures.
    const uint32_t budget_sent = budget / kBudgetStepMw * kBudgetStepMw;
    const uint32_t guard_sent = guard / kBudgetStepMw * kBudgetStepMw;
    const std::string no_power = power::guard_above_budget(budget, guard);
    if (!no_power.empty()) {
        refusals.push_back(no_power);
    }
    // The last point that depends on the arguments alone: up to here neither a reading nor a
    // setting has been requested.
    if (!refusals.empty()) {
        std::string text;
        for (const std::string &r : refusals) {
            text += (text.empty() ? "" : "; ") + r;
        }
        throw UsageError(text + "; nothing was sent");
    }
    Fields f;
    f.json("power_budget_mw", budget).json("guard_band_mw", guard);
    // --force skips the reading as well as the comparison. The step and guard band refusals above
    // still hold, since they come before this.
    if (!force) {
        const readings::Readings rd = s.readings();
        const readings::Reading<readings::Power> p = rd.power();
        // A reading that went well but lacks the allocated power counts as failed too, as there is
        // nothing to compare with. The text passed as a problem makes finish() return a failure
        // even if the outcome is ok.
        if (!p.outcome.ok() || !p.value.allocated_mw) {
            return finish(s, c, p.outcome, f, false,
                          {"reading the power allocated now failed: the budget was not sent "
                           "(--force sends it unchecked)"});
        }
        const uint32_t allocated = *p.value.allocated_mw;
        // Unsigned, so it relies on the guard band check above. Cutting both values to the same
        // step keeps their order, and the difference can't wrap.
        const uint32_t left = budget_sent - guard_sent;
        // A budget of 380000 with a guard band of 7000 leaves 373000: an allocation of 373000
        // passes, 373100 is refused. A budget of 0 needs its own test, because with nothing
        // allocated 0 < 0 is false and it would slip through.
        if (budget_sent == 0 || left < allocated) {
            // Only the message needs the port states, so they are read after the refusal is
            // certain and a normal set is spared the extra requests.
            const readings::PortList<readings::PortState> st =
                rd.port_state(PortSet::all(s.options().port_count));
            unsigned delivering = 0;
            for (const auto &[port, rec] : st.value.ports) {
                delivering += rec.oper_status == kPortDelivering ? 1 : 0;
            }
            const std::string count =
                std::to_string(delivering) + " delivering port" + (delivering == 1 ? "" : "s");
            // Comes first because the general message would not fit: with a budget of 0 there is
            // no remainder to compare, and every delivering port is concerned.
            if (budget_sent == 0) {
                throw UsageError("a budget of 0 mW sheds every port that delivers power (" + count +
                                 " now); add --force to send it. Nothing was sent");
            }
            throw UsageError("the budget less the guard band (" + std::to_string(left) +
                             " mW) is below the " + std::to_string(allocated) +
                             " mW allocated now to " + count +
                             ": the controller would shed ports, lowest priority first, until "
                             "the allocations fit; add --force to send it. Nothing was sent");
        }
    }
    Outcome o = s.request(POE_NR_POWER_SET, block_of({budget, guard}));
    // A rounding warning tells of a value that was taken, so it is dropped when the request
    // failed.
    if (o.ok()) {
        o.warnings = std::move(warnings);
    }
    return finish(s, c, o, f, true);
}

int cmd_status(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    const readings::Reading<readings::ControllerStatus> r = s.readings().controller_status();
    const readings::ControllerStatus &st = r.value;
    Fields f;
    // Tests ran and not ok, so the controller's state is shown whenever there is an answer, also
    // when finish() goes on to report a failure.
    if (r.outcome.ran) {
        const std::string_view state = controller_state_name(st.oper_status);
        f.json("oper_status", st.oper_status);
        // One call fills both outputs: the text row gets the name with the number, while the JSON
        // member state gets the name alone.
        f.pair("Controller",
               std::string(state) + " (operStatus " + std::to_string(st.oper_status) + ")", "state",
               state);
        // Shown in the form "1.2 (release 3, build 4)". Text and JSON carry the same string.
        if (st.firmware) {
            const readings::Firmware &fw = *st.firmware;
            const std::string text = std::to_string(fw.major) + "." + std::to_string(fw.minor) +
                                     " (release " + std::to_string(fw.release) + ", build " +
                                     std::to_string(fw.build) + ")";
            // The sources are compared by address, so the hint appears only when readings come
            // from the kernel log and the controller answered. In other cases a missing version
            // gives no row.
            f.pair("Firmware", text, "firmware", text);
        } else if (&s.readings().source() == &readings::kernel_log() && st.oper_status == 0) {
            // A module without the read family logs the version only from
            // log level 3 on; poectl does not raise the level for it.
            f.pair("Firmware", "? (the driver logs it from log level 3 on)", "firmware", nullptr);
        }
        // A type without a known name shows as the bare number. JSON has the number either way.
        if (st.mcu_type) {
            const std::string_view name = mcu_type_name(*st.mcu_type);
            f.pair("MCU type",
                   std::to_string(*st.mcu_type) +
                       (name.empty() ? std::string() : " (" + std::string(name) + ")"),
                   "mcu_type", *st.mcu_type);
        }
        // Goes into the JSON only; the text output has no row for it.
        if (st.info_bitmap) {
            f.json("info_bitmap", *st.info_bitmap);
        }
    }
    return finish(s, c, r.outcome, f, false);
}

// The read family's version query: the driver's own record of the last
// bring-up, answered without an exchange with the MCU, so that poe-setup can
// tell a driver that has brought a link up from one that has not without
// sending anything to an MCU that may not be reachable yet.
int cmd_driver(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    poe_rd_version_t v{};
    const Outcome o = s.read(POE_RD_IOC_VERSION, &v, sizeof(v));
    Fields f;
    if (o.ok()) {
        // Ends the text by force before it is read as a C string, so the conversion below can't
        // run past the array even if all of it is filled.
        v.driver_version[POE_RD_VERSION_TEXT_LEN - 1] = '\0';
        const std::string version = v.driver_version;
        const char *link = v.link == POE_RD_LINK_I2C    ? "i2c"
                           : v.link == POE_RD_LINK_UART ? "uart"
                           : v.link == POE_RD_LINK_NONE ? "none"
                                                        : "unknown";
        f.pair("Driver", version + " (read interface " + std::to_string(v.interface_version) + ")",
               "driver_version", version);
        f.json("interface_version", v.interface_version);
        std::string text = link;
        // Before a bring-up the text leaves out product and ports. The JSON members below are
        // still set, so a caller must look at link first.
        if (v.link == POE_RD_LINK_NONE) {
            text += " (no bring-up yet)";
        } else {
            char id[8];
            // The mask keeps the id to two hex digits, so "0x20" and its end fit well within the
            // eight bytes.
            std::snprintf(id, sizeof(id), "0x%02x", static_cast<unsigned>(v.device_id & 0xFF));
            // The device id is named for I2C only: id 32 with product 9 gives "i2c, device id
            // 0x20, product 9, ..." and UART goes straight on to the product.
            text += (v.link == POE_RD_LINK_I2C ? std::string(", device id ") + id : "") +
                    ", product " + std::to_string(v.product) + ", " + std::to_string(v.port_count) +
                    " ports";
        }
        f.pair("Link", text, "link", link);
        f.json("product", v.product);
        f.json("port_count", v.port_count);
        // The full value, without the mask used for the text.
        f.json("device_id", v.device_id);
    }
    return finish(s, c, o, f, false);
}

// The fields are given by position, so payload and alias come last and a row with an alias must
// also have a payload. Rows run by cmd_word need the address of a WordSetting there; those objects
// live as long as the program, as the copies of the rows in commands() keep the pointer.
const std::vector<Command> kRows = {
    {"register",
     "",
     "register the driver's operations table",
     "Until this is done every other table command returns its block unchanged.\n",
     {POE_NR_REGISTER},
     cmd_register},
    {"bringup",
     "PRODUCT (i2c DEVID | uart | none)",
     "bring the MCU link up",
     "PRODUCT is the product identifier: it sets the port count (24, or 48 for 5, 6, 9, 10,\n"
     "15 and 16) and, for 19, the UART. i2c registers the MCU under the I2C device id DEVID;\n"
     "uart starts the UART; none starts no link driver and still sets the port count.\n",
     {POE_NR_SMI_INIT},
     cmd_bringup},
    {"init",
     "[PRODUCT]",
     "program the product's power budget",
     "Programs the power budget and guard band of the product's table row\n"
     "(for product 9: 380000 mW and 7000 mW). PRODUCT defaults to --product.\n",
     {POE_NR_INIT},
     cmd_init},
    {"power",
     "",
     "power budget, guard band, allocated and available power",
     "In W with one decimal (mW in JSON), from the driver's read family. A module without it\n"
     "returns only the budget and the allocated power; it logs the guard band and the available\n"
     "power from log level 3 on (poectl log level 3), and they show as ? below it.\n",
     {POE_NR_POWER_GET},
     cmd_power},
    {"power set",
     "BUDGET GUARD [--round] [--force]",
     "set the power budget and guard band",
     "Both are powers with their unit, 380W, 7.5W or 7000mW; a bare number is mW. The MCU\n"
     "holds them in steps of 100 mW, at most 6553599 mW, and drops the rest: a value between\n"
     "steps is refused with the values that would be sent as asked, unless --round. A guard\n"
     "band above the budget leaves no power for the ports and is refused. poectl reads the\n"
     "power allocated now (10) first: a budget of 0, or one whose part above the guard band\n"
     "is below the allocation, would shed delivering ports at once, and is refused with the\n"
     "count of ports delivering (27) unless --force. Nothing is sent when refused.\n",
     {POE_NR_POWER_GET, POE_NR_PORT_STATUS_STATE_GET, POE_NR_POWER_SET},
     cmd_power_set},
    {"management-mode",
     "[MODE]",
     "power-management mode: read, or set",
     "The controller reports mode 1 or 2, and refuses another. MODE is the MCU's mode code,\n"
     "0 to 255. The older name mgmt-mode is still taken.\n",
     {POE_NR_LIMIT_MODE_SET, POE_NR_LIMIT_MODE_GET},
     cmd_word,
     &kMgmtMode,
     "mgmt-mode"},
    {"driver",
     "",
     "the driver's version and its MCU link",
     "The read family's version query: the driver's version and what its last bring-up set\n"
     "up (the link, the I2C device id, the product and its port count), or link none before\n"
     "any. It sends nothing to the MCU and needs no registration.\n",
     {0},
     cmd_driver},
    {"status",
     "",
     "controller status",
     "Whether the controller answered (operStatus 0), runs from its boot ROM (1) or gave\n"
     "no valid answer (2), and from the firmware's answer its version and MCU type, through\n"
     "the driver's read family. A module without it returns only the operStatus and logs\n"
     "the firmware version and MCU type at log level 3 or more, and poectl shows them from\n"
     "there.\n",
     {POE_NR_STATUS_GET},
     cmd_status},
    {"legacy-detection",
     "[on|off]",
     "legacy detection of all ports: read, or set",
     "on puts every port of the product into detection mode 5, off into mode 2; reading\n"
     "judges by port 0. The older name legacy is still taken.\n",
     {POE_NR_LEGACY_SET, POE_NR_LEGACY_GET},
     cmd_word,
     &kLegacy,
     "legacy"},
    {"ext pre-allocation",
     "[on|off]",
     "power pre-allocation: read, or set",
     "The older name ext pre-alloc is still taken.\n",
     {POE_NR_EXT_PARAM_SET, POE_NR_EXT_PARAM_GET},
     cmd_word,
     &kPreAllocation,
     "ext pre-alloc"},
    {"ext staggered-power-up",
     "[on|off|VALUE]",
     "staggered power-up: read, or set",
     "on is 1, off is 0; other values (0 to 255) are the MCU's. The older name ext staggered\n"
     "is still taken.\n",
     {POE_NR_EXT_PARAM_SET, POE_NR_EXT_PARAM_GET},
     cmd_word,
     &kStaggered,
     "ext staggered"},
};

} // namespace

// The list is filled during program start, so it should be asked for only once main is running:
// commands() copies it one time and would keep an empty copy.
const std::vector<Command> &controller_commands()
{
    return kRows;
}

std::string watts(uint32_t mw)
{
    // Tenths of a watt, rounded to the nearest.
    const uint32_t tenths = (mw + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " W";
}

// cmd_power calls this only after a good reading, yet each value may still be missing on its own.
void power_fields(Fields &f, const readings::Power &p)
{
    const auto field = [&](const char *label, std::string_view key,
                           const std::optional<uint32_t> &mw) {
        // A missing value shows the reading's own unread text and becomes null in JSON, so it
        // can't be taken for 0. A present one keeps full precision in JSON: 380000 beside "380.0
        // W".
        f.pair(label, mw ? watts(*mw) : p.unread, key, mw ? json::Value(*mw) : json::Value());
    };
    field("Power budget", "power_budget_mw", p.budget_mw);
    field("Guard band", "guard_band_mw", p.guard_band_mw);
    field("Allocated", "allocated_mw", p.allocated_mw);
    field("Available", "available_mw", p.available_mw);
}

} // namespace poectl
