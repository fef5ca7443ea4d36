// The ports: their settings, set and read, reset, and their readings.
#include <algorithm>
#include <map>

#include "commands.h"
#include "lldp_state.h"
#include "names.h"
#include "power_checks.h"
#include "priority.h"
#include "readings.h"
#include "reason.h"
#include "show.h"

namespace poectl {
namespace {

using power::kLastPowerUpMode;
using power::kMaxPortLimitMw;
using power::limit_range;
using power::mode_words;
using power::ports_words;

} // namespace

// The kind decides how a setting's argument is parsed, how its value is printed and whether a name
// goes beside it in JSON. The command numbers are not tied to it; they come from the PortSetting
// row.
enum class Kind : uint8_t {
    kEnable,      // the MCU's enable code; 1 enabled, 0 disabled
    kByte,        // one of the MCU's own codes, 0 to 255
    kMilliwatts,  // a power limit in mW
    kPowerUpMode, // 0 to 3 AF/AT, 4 to 6 BT
    // This kind also changes the request: cmd_port_set sends it as a bit per port instead of one
    // value for all the ports.
    kDisconnect,  // 0 DC, 1 DC DELAYED
    kPriority,    // the controller's priority code, by name or number
};

// The per-port settings: their setter and getter commands.
struct PortSetting {
    std::string_view key;   // JSON key
    std::string_view what;  // in messages
    std::string_view title; // table column
    uint32_t set_nr;
    uint32_t get_nr;
    Kind kind;
    bool printed;                   // the getter returns its values as a reading, not in the block
    readings::PortValue value = {}; // what the getter returns, when not printed
};

namespace {

// The command rows at the end point into this array through SettingRow, so the rows must stand in
// the order of that enum. Two swapped rows would still compile, and port priority would then send
// the detection mode's command.
const PortSetting kSettings[] = {
    {"enabled", "enable code", "Enabled", POE_NR_PORT_ENABLE_SET, POE_NR_PORT_ENABLE_GET,
     Kind::kEnable, false, readings::PortValue::kEnable},
    {"detect_mode", "detection mode", "Detect-mode", POE_NR_PORT_DETECT_MODE_SET,
     POE_NR_PORT_DETECT_MODE_GET, Kind::kByte, false, readings::PortValue::kDetectMode},
    {"priority", "priority", "Priority", POE_NR_PORT_PRIORITY_SET, POE_NR_PORT_PRIORITY_GET,
     Kind::kPriority, false, readings::PortValue::kPriority},
    {"limit_mode", "limit mode", "Limit-mode", POE_NR_PORT_LIMIT_MODE_SET,
     POE_NR_PORT_LIMIT_MODE_GET, Kind::kByte, false, readings::PortValue::kLimitMode},
    {"power_limit_mw", "power limit (mW)", "Limit mW", POE_NR_PORT_POWER_LIMIT_SET,
     POE_NR_PORT_POWER_LIMIT_GET, Kind::kMilliwatts, false, readings::PortValue::kPowerLimit},
    {"power_up_mode", "power-up mode", "Power-up mode", POE_NR_PORT_POWER_MODE_SET,
     POE_NR_PORT_POWER_MODE_GET, Kind::kPowerUpMode, false, readings::PortValue::kPowerUpMode},
    {"disconnect", "disconnect type", "Disconnect", POE_NR_PORT_DISCONNECT_TYPE_SET,
     POE_NR_PORT_DISCONNECT_TYPE_GET, Kind::kDisconnect, true},
};
// Indexes into kSettings. A new setting needs its row and its enumerator at the same position.
enum SettingRow : uint8_t {
    kEnableRow,
    kDetectRow,
    kPriorityRow,
    kLimitModeRow,
    kLimitRow,
    kModeRow,
    kDisconnectRow
};
// This catches a missing or extra row only: kDisconnectRow is 6, so seven rows are expected. It
// cannot see two rows in the wrong order.
static_assert(sizeof(kSettings) / sizeof(kSettings[0]) == kDisconnectRow + 1, "a row per setting");

// The table text of a value. A code without a name is printed as its number, so an unexpected
// reply from the controller stays visible instead of becoming blank.
std::string setting_value_text(Kind kind, int64_t v)
{
    switch (kind) {
    case Kind::kEnable:
        return enabled_text(v);
    case Kind::kDisconnect: {
        // The range is tested before the cast because a value such as 256 would wrap to 0 and be
        // shown as the name of code 0.
        const std::string_view name =
            v >= 0 && v <= UINT8_MAX ? disconnect_type_name(static_cast<uint8_t>(v)) : "";
        return name.empty() ? std::to_string(v) : std::string(name);
    }
    case Kind::kPowerUpMode:
        return power_up_mode_text(v);
    // Priorities, byte codes and milliwatts are plain numbers in the table. The name of a priority
    // appears in JSON only.
    default:
        return std::to_string(v);
    }
}

// The JSON key of the name beside a setting's code, for the settings whose
// codes have names; nullptr for the others.
const char *setting_name_key(Kind kind)
{
    // Callers take nullptr to mean that no name field is written at all. That differs from a null
    // name, which says that the setting has names but this code has none.
    switch (kind) {
    case Kind::kPriority:
        return "priority_name";
    case Kind::kPowerUpMode:
        return "power_up_mode_name";
    case Kind::kDisconnect:
        return "disconnect_name";
    default:
        return nullptr;
    }
}

// The name of a code, or null for a code without one.
json::Value setting_name_json(Kind kind, int64_t v)
{
    std::string_view name;
    // A code outside one byte keeps the empty name. Without this test 257 would be cut to 1 and
    // take the name of code 1.
    if (v >= 0 && v <= UINT8_MAX) {
        const auto code = static_cast<uint8_t>(v);
        // Every kind other than the first two ends in the disconnect names, so call this only for
        // a kind to which setting_name_key gives a key.
        name = kind == Kind::kPriority      ? priority_name(code)
               : kind == Kind::kPowerUpMode ? power_up_mode_family(code)
                                            : disconnect_type_name(code);
    }
    return name.empty() ? json::Value() : json::Value(name);
}

// The value word of a setter from its argument.
uint32_t parse_setting_value(const PortSetting &set, const std::string &text)
{
    // Bad text has to fail here, while the arguments are still being read: callers parse before
    // they make the request, so nothing has gone to the driver yet.
    switch (set.kind) {
    case Kind::kMilliwatts:
        return parse_u32(text, set.what, kMaxPortLimitMw);
    case Kind::kDisconnect:
        // The word and its code are both taken, and both give the code. cmd_port_set later turns
        // that 0 or 1 into a bit table.
        if (text == "dc" || text == "0") {
            return 0;
        }
        if (text == "dc-delayed" || text == "1") {
            return 1;
        }
        throw UsageError("bad disconnect type \"" + text + "\": write dc or dc-delayed");
    case Kind::kPriority:
        return parse_priority(text, set.what);
    // The remaining kinds go through as a byte. Whether the controller knows that code is left to
    // the controller.
    default:
        return parse_byte(text, set.what);
    }
}

// Takes the word flag (--round) out of args.
bool take_flag(Args &args, std::string_view flag)
{
    // std::remove shifts the other arguments forward in their order and returns the new end, so
    // the flag may stand anywhere and more than once. "0-7 --round 30W" becomes "0-7 30W".
    const auto it = std::remove(args.begin(), args.end(), flag);
    // This has to be read before the erase, which invalidates the iterator.
    const bool found = it != args.end();
    args.erase(it, args.end());
    return found;
}

// Why a limit of mw cannot go to ports in mode as asked, or empty: above
// the mode's range, or, without round, between its steps. A limit rounded
// on request gets a warning instead.
std::string limit_misfit(const PortSet &ports, uint32_t mode, uint32_t mw, bool round,
                         std::vector<std::string> &warnings)
{
    // The range comes first and --round does not help against it: rounding only goes down to the
    // next step, and a limit above the range is refused either way.
    std::string above = power::limit_above_range(ports, mode, mw);
    if (!above.empty()) {
        return above;
    }
    // For example, 30100 mW at 200 mW a step lies between 150 steps (30000) and 151 (30200).
    // Without --round the text is returned as a refusal; with it the caller gets a warning and an
    // empty result. The value itself is not changed here, so the limit is still sent as 30100.
    std::string off = power::limit_off_step(ports, mode, mw, ", or add --round");
    if (!off.empty() && round) {
        warnings.push_back(rounding_warning(mw, power::limit_range(mode).step_mw,
                                            " to " + power::ports_words(ports)));
        return {};
    }
    return off;
}

// The ports by their power-up mode, in port order.
std::map<uint32_t, PortSet> ports_by_mode(const std::map<unsigned, int32_t> &modes)
{
    // Grouping gives one check and one message for each mode, however many ports share it.
    std::map<uint32_t, PortSet> by_mode;
    for (const auto &[p, mode] : modes) {
        by_mode[static_cast<uint32_t>(mode)].add(p);
    }
    return by_mode;
}

// The power-up modes of ports, or why they could not be read: the limit's
// step depends on them and only the controller knows them.
struct PortModes {
    // An empty problem is the promise callers build on: the read succeeded and modes has an entry
    // for every port asked for. The map holds whichever setting was read, so cmd_port_mode uses
    // this type for power limits too.
    Outcome outcome;
    std::map<unsigned, int32_t> modes;
    std::string problem;
};

// Reads one setting of the ports and insists on a complete answer. The parameter what chooses the
// setting, so the same check serves the modes and the limits.
PortModes read_modes(Session &s, const PortSet &ports, readings::PortValue what)
{
    readings::PortList<int32_t> r = s.readings().port_values(what, ports);
    PortModes out{std::move(r.outcome), std::move(r.value.ports), {}};
    // There are two ways to fail: the request did not succeed, or it did and a port is missing
    // from its answer. In the second case the outcome is still ok, so callers must test problem
    // and not the outcome.
    if (!out.outcome.ok()) {
        out.problem = "reading the ports' settings: " + out.outcome.text();
    } else {
        // The ports asked for are walked, not the ports received, because only that shows a gap.
        // If 3, 4 and 5 were asked for and 3 and 5 came back, the text names port 4. The first gap
        // is enough.
        for (unsigned p : ports.list()) {
            if (out.modes.count(p) == 0) {
                out.problem = "port " + std::to_string(p) + "'s setting was not read";
                break;
            }
        }
    }
    return out;
}

// Why the driver or the controller refused a power-up mode, when the
// value and the product tell.
std::string power_up_mode_refusal(uint32_t product, uint32_t mode)
{
    // The one UART product runs no BT mode with the LLDP maximum.
    constexpr uint32_t kUartProduct = 19;
    constexpr uint32_t kLldpMaxMode = 5;
    // This pair needs its own test because 5 is within the general range, so the check below would
    // let it pass.
    if (product == kUartProduct && mode == kLldpMaxMode) {
        return "product 19 cannot run power-up mode 5; mode 6 is its 802.3bt mode with the LLDP "
               "maximum";
    }
    if (mode > kLastPowerUpMode) {
        return "there is no power-up mode " + std::to_string(mode) +
               ": 0 to 3 are the 802.3af/at modes, 4 to 6 the 802.3bt modes";
    }
    // Empty means only that nothing is known against the mode. The driver or the controller may
    // still refuse it.
    return {};
}

// ---------------------------------------------------------------------------
// Settings.

int cmd_port_enable(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const PortSet ports = ports_arg(s, args[0]);
    // Both enable and disable use the same set command and select the ports with the first two
    // words. Enable repeats those words as the codes; disable sends zeros there, so each selected
    // port gets code 0. std::get throws if a command row carries another payload type.
    const bool on = std::get<PortEnable>(c.payload) == PortEnable::kEnable;
    // The bit table of W12 and W16 gives every selected port its code.
    const Outcome o = s.request(POE_NR_PORT_ENABLE_SET,
                                block_of({ports.words[0], ports.words[1], on ? ports.words[0] : 0,
                                          on ? ports.words[1] : 0}));
    Fields f;
    f.json("port_list", format_ports(ports)).json("enabled", on);
    return finish(s, c, o, f, true);
}

// One handler serves the settings that need no reading beforehand: detection mode, priority, limit
// mode and disconnect type. The payload tells it which one. The power limit and the power-up mode
// have handlers of their own, because their steps must be checked first.
int cmd_port_set(Session &s, const Command &c, const Args &args)
{
    const PortSetting &set = *std::get<const PortSetting *>(c.payload);
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    // The value is parsed before the block is built, so a bad one ends the command with nothing
    // sent.
    const uint32_t v = parse_setting_value(set, args[1]);
    poe_ioctl_req_t b = block_of({ports.words[0], ports.words[1], v});
    // The third word holds the plain value up to here and must be replaced: left as 1, it would be
    // read as a bit table with a single bit set, whatever ports were selected. For dc both words
    // become 0.
    if (set.kind == Kind::kDisconnect) {
        // A bit table like the enable command's: 1 chooses DC DELAYED.
        b.args[2] = v == 1 ? ports.words[0] : 0;
        b.args[3] = v == 1 ? ports.words[1] : 0;
    }
    Outcome o = s.request(set.set_nr, b);
    if (set.kind == Kind::kPowerUpMode && o.ran && o.status == POE_MAPPER_ERR_FAILED) {
        o.reason = power_up_mode_refusal(s.options().product, v);
    }
    Fields f;
    f.json("port_list", format_ports(ports)).json(set.key, v);
    // Detection mode and limit mode have no names, so they get no extra key. For priority 1 the
    // JSON carries the code and, beside it, priority_name.
    if (const char *name_key = setting_name_key(set.kind); name_key != nullptr) {
        f.json(name_key, setting_name_json(set.kind, v));
    }
    return finish(s, c, o, f, true);
}

// The separator goes in front of every part but the first, so one refusal reads as it is and two
// become "a; b".
std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts) {
        out += (out.empty() ? "" : "; ") + p;
    }
    return out;
}

// The limit is checked against each port's power-up mode before it is
// sent, so that a limit the controller would cut or refuse sends nothing.
int cmd_port_power_limit(Session &s, const Command &c, const Args &given)
{
    // The arguments come in as const and take_flag edits its list, so it works on a copy.
    Args args = given;
    // The flag must be gone before expect_args counts, or a command with --round would have three
    // arguments instead of two.
    const bool round = take_flag(args, "--round");
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    const uint32_t mw = parse_power_mw(args[1], "power limit", kMaxPortLimitMw);
    // The fields are filled before the modes are read, so that a failed reading still reports the
    // ports and the limit that were asked for.
    Fields f;
    f.json("port_list", format_ports(ports)).json("power_limit_mw", mw);
    const PortModes m = read_modes(s, ports, readings::PortValue::kPowerUpMode);
    if (!m.problem.empty()) {
        // No setter has run at this point, which is why the last flag is false here. The handlers
        // in this file pass true once a setter was requested and false when there were only
        // readings.
        return finish(s, c, m.outcome, f, false, {m.problem + ": the limit was not sent"});
    }
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;
    // Every group is checked before anything is decided, so the user sees all the refusals at
    // once. With one port in mode 3 and one in mode 4, a limit of 30200 mW is 151 steps of 200 for
    // the first but 75.5 steps of 400 for the second.
    for (const auto &[mode, group] : ports_by_mode(m.modes)) {
        const std::string why = limit_misfit(group, mode, mw, round, warnings);
        if (!why.empty()) {
            refusals.push_back(why);
        }
    }
    // One misfit refuses the whole command, also for the ports the limit would fit. Sending it to
    // those alone would leave the list half set.
    if (!refusals.empty()) {
        throw UsageError(joined(refusals) + "; nothing was sent");
    }
    // All the ports go in one request with the limit in mW as given; the conversion to steps is
    // not done here.
    Outcome o =
        s.request(POE_NR_PORT_POWER_LIMIT_SET, block_of({ports.words[0], ports.words[1], mw}));
    // The warnings say that a limit was rounded, which would be misleading after a request that
    // failed.
    if (o.ok()) {
        o.warnings = std::move(warnings);
    }
    return finish(s, c, o, f, true);
}

// The controller keeps a port's limit as a count of steps whose size the
// power-up mode sets, so a mode change between 802.3af/at and 802.3bt
// would halve or double the limit. The limit is read before and sent again
// after the mode, in mW; a limit the new mode cannot hold as it is refuses
// the mode change, and nothing is sent.
int cmd_port_mode(Session &s, const Command &c, const Args &given)
{
    Args args = given;
    const bool round = take_flag(args, "--round");
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    const uint32_t mode = parse_byte(args[1], "power-up mode");
    Fields f;
    f.json("port_list", format_ports(ports))
        .json("power_up_mode", mode)
        .json("power_up_mode_name", setting_name_json(Kind::kPowerUpMode, mode));
    // A mode known to be refused skips the readings below. There would be no limit to keep, and
    // the step size of such a mode would have no meaning.
    const std::string refusal = power_up_mode_refusal(s.options().product, mode);
    if (!refusal.empty()) {
        // The driver refuses these itself, and says so.
        Outcome o =
            s.request(POE_NR_PORT_POWER_MODE_SET, block_of({ports.words[0], ports.words[1], mode}));
        // The explanation is added only when the request ran and came back with the general
        // failure. Any other error has its own cause, which this text would hide.
        if (o.ran && o.status == POE_MAPPER_ERR_FAILED) {
            o.reason = refusal;
        }
        return finish(s, c, o, f, true);
    }
    // The modes are read first, and the limits only if that worked. Both readings must come before
    // the mode is set, since afterwards the old step sizes and limits could no longer be told.
    const PortModes before = read_modes(s, ports, readings::PortValue::kPowerUpMode);
    const PortModes limits = before.problem.empty()
                                 ? read_modes(s, ports, readings::PortValue::kPowerLimit)
                                 : PortModes{};
    // If the first reading failed, limits is an empty PortModes whose problem is empty too. So the
    // first problem has to be looked at before the second, here and in the choice of the outcome
    // below.
    const std::string &problem = before.problem.empty() ? limits.problem : before.problem;
    if (!problem.empty()) {
        return finish(s, c, before.problem.empty() ? limits.outcome : before.outcome, f, false,
                      {problem + ": the mode was not sent"});
    }
    // The ports whose limit changes meaning, by their limit.
    const uint32_t new_step = limit_range(mode).step_mw;
    // The map is keyed by the limit, so ports with the same limit share one check and one request
    // later on.
    std::map<int32_t, PortSet> resend;
    for (const auto &[p, old_mode] : before.modes) {
        // at() relies on the checks above: with both problems empty, both readings cover every
        // port asked for.
        const int32_t limit = limits.modes.at(p);
        // A limit of 30000 mW in mode 3 is 150 steps of 200; counted in mode 6, the same 150 steps
        // would be 60000 mW. A move from 3 to 2 keeps the step, so nothing is sent again. A limit
        // of 0 is 0 steps in either family and needs no repair.
        if (limit != 0 && limit_range(static_cast<uint32_t>(old_mode)).step_mw != new_step) {
            resend[limit].add(p);
        }
    }
    std::vector<std::string> refusals;
    std::vector<std::string> warnings;
    // The old limits are tested against the new mode. From mode 3 to 6, 30200 mW is 75.5 steps and
    // needs --round. From mode 6 to 3, 60000 mW is above the 51000 mW range, and --round does not
    // help.
    for (const auto &[limit, group] : resend) {
        const std::string why =
            limit_misfit(group, mode, static_cast<uint32_t>(limit), round, warnings);
        if (!why.empty()) {
            refusals.push_back("the power limit of " + ports_words(group) + " (" +
                               std::to_string(limit) + " mW) does not fit: " + why);
        }
    }
    // This must stay ahead of the mode request. Once the mode is set, a limit that does not fit
    // could no longer be kept.
    if (!refusals.empty()) {
        throw UsageError(joined(refusals) + "; set a limit that fits first. Nothing was sent");
    }
    // The mode goes before the limits: a limit sent first would be counted in steps of the old
    // mode and then change its meaning with the new one.
    Outcome o =
        s.request(POE_NR_PORT_POWER_MODE_SET, block_of({ports.words[0], ports.words[1], mode}));
    // After a failed mode request the limits are left as they are, and no limits_resent is
    // reported.
    if (!o.ok()) {
        return finish(s, c, o, f, true);
    }
    // Collects what was sent again, one object for each distinct limit, for the JSON result.
    json::Value kept = json::Value::array();
    for (const auto &[limit, group] : resend) {
        const auto mw = static_cast<uint32_t>(limit);
        const Outcome l =
            s.request(POE_NR_PORT_POWER_LIMIT_SET, block_of({group.words[0], group.words[1], mw}));
        // The mode is already set here, so the outcome, a success until now, is overwritten with
        // the failure of the limit. The loop ends at the first failure: groups before it have
        // their limits again, and the ones after it were not tried.
        if (!l.ok()) {
            o.ran = l.ran;
            o.status = l.status;
            o.error = l.error;
            o.reason = "the power-up mode was set, but sending the power limit of " +
                       ports_words(group) + " (" + std::to_string(mw) +
                       " mW) again failed: the controller may now hold a limit of a different size";
            return finish(s, c, o, f, true);
        }
        o.notes.push_back("the power limit of " + ports_words(group) + " (" + std::to_string(mw) +
                          " mW) was sent again for " + mode_words(mode) + ", whose steps are " +
                          std::to_string(new_step) + " mW");
        json::Value k = json::Value::object();
        k.set("port_list", format_ports(group));
        k.set("power_limit_mw", mw);
        kept.push(std::move(k));
    }
    // The rounding warnings are handed over only now, when every limit has been sent. A failure on
    // the way returns without them.
    o.warnings = std::move(warnings);
    // On success the key is present even when no limit had to be sent, and is then an empty list.
    f.json("limits_resent", std::move(kept));
    return finish(s, c, o, f, true);
}

// The values of a getter: from the block's value table, or, for the
// disconnect type, from its reading.
struct SettingValues {
    // Both sources of a setting end in this one form. A port that was not read is absent from the
    // map; it does not appear with a value of 0.
    Outcome outcome;
    std::map<unsigned, int64_t> ports;
    std::vector<std::string> problems;
};

SettingValues read_setting(Session &s, const PortSetting &set, const PortSet &ports)
{
    SettingValues out;
    if (set.printed) {
        readings::PortList<readings::PortDisconnect> r = s.readings().port_disconnect(ports);
        out.outcome = std::move(r.outcome);
        // If the reading did not run, there are no values to copy, and the outcome alone tells
        // why.
        if (out.outcome.ran) {
            out.problems = std::move(r.problems);
            for (const auto &[p, rec] : r.value.ports) {
                out.ports[p] = rec.type;
            }
        }
        return out;
    }
    readings::PortList<int32_t> r = s.readings().port_values(set.value, ports);
    out.outcome = std::move(r.outcome);
    // The values are copied without a look at the outcome, so a request that ran but failed can
    // still show the ports it reached. cmd_port_get tests whether it ran before it prints.
    out.ports.insert(r.value.ports.begin(), r.value.ports.end());
    return out;
}

// The power limit with the range and step the port's power-up mode allows:
// the settings reading gives both from one pair of frames a port (the limit
// converted with the mode of the same reply); a driver without it answers
// the limit's getter and the mode's.
int port_get_power_limit(Session &s, const Command &c, const PortSet &ports)
{
    const readings::Readings rd = s.readings();
    Outcome outcome;
    std::vector<std::string> problems;
    // An empty mode means that the limit is known but its range is not; the table then shows "?"
    // for range and step.
    std::map<unsigned, std::pair<int64_t, std::optional<int64_t>>> values; // limit, mode
    const std::optional<readings::PortList<readings::PortSettings>> st = rd.port_settings(ports);
    // The fallback is taken in two cases: there is no settings reading at all, or there is one but
    // it did not run.
    if (st && st->outcome.ran) {
        outcome = st->outcome;
        problems = st->problems;
        for (const auto &[p, v] : st->value.ports) {
            values[p] = {v.power_limit_mw, v.power_up_mode};
        }
    } else {
        readings::PortList<int32_t> limits =
            rd.port_values(readings::PortValue::kPowerLimit, ports);
        outcome = std::move(limits.outcome);
        if (outcome.ran) {
            for (const auto &[p, v] : limits.value.ports) {
                values[p] = {v, std::nullopt};
            }
            const readings::PortList<int32_t> modes =
                rd.port_values(readings::PortValue::kPowerUpMode, ports);
            // The mode only adds the range and the step, so its failure does not spoil the
            // command: the limits are still shown, and the problem explains the question marks.
            if (modes.outcome.ok()) {
                for (const auto &[p, v] : modes.value.ports) {
                    values[p].second = v;
                }
            } else {
                problems.push_back("power-up mode: " + modes.outcome.text() +
                                   "; the range is not shown");
            }
        }
    }
    Fields f;
    // The key ports is written as an empty list even on failure, so a JSON reader finds the same
    // shape each time.
    if (!outcome.ran) {
        f.json("ports", json::Value::array());
        return finish(s, c, outcome, f, false, problems);
    }
    Fields::Table &t = f.table("ports", {{"Port"}, {"Limit mW"}, {"Range mW"}, {"Step mW"}}, true);
    for (const auto &[p, v] : values) {
        Fields::Row &r = t.row();
        r.field("port", p, std::to_string(p));
        r.field("power_limit_mw", static_cast<long long>(v.first), std::to_string(v.first));
        // A negative mode counts as unknown. Cast to unsigned, it would become a huge mode number
        // and get a range it does not have.
        if (v.second && *v.second >= 0) {
            // Mode 3 gives 0-51000 and a step of 200, mode 5 gives 0-102000 and a step of 400.
            const power::LimitRange range = limit_range(static_cast<uint32_t>(*v.second));
            r.field("power_limit_max_mw", range.max_mw, "0-" + std::to_string(range.max_mw));
            r.field("power_limit_step_mw", range.step_mw, std::to_string(range.step_mw));
        } else {
            // JSON gets null where the text shows "?", so a reader does not have to handle a
            // string in a numeric field.
            r.field("power_limit_max_mw", nullptr, "?");
            r.field("power_limit_step_mw", nullptr, "?");
        }
    }
    return finish(s, c, outcome, f, false, problems);
}

int cmd_port_get(Session &s, const Command &c, const Args &args)
{
    const PortSetting &set = *std::get<const PortSetting *>(c.payload);
    expect_args(c, args, 0, 1);
    const PortSet ports = ports_or_all(s, args);
    // The limit leaves the common path because its row also needs the port's power-up mode; a
    // single getter does not give range and step.
    if (set.kind == Kind::kMilliwatts) {
        return port_get_power_limit(s, c, ports);
    }
    const SettingValues v = read_setting(s, set, ports);
    Fields f;
    if (!v.outcome.ran) {
        f.json("ports", json::Value::array());
        return finish(s, c, v.outcome, f, false, v.problems);
    }
    // The flag of the second column is set for the kinds whose cells can hold words, such as yes,
    // dc-delayed or a mode with its family, and is false for plain numbers.
    Fields::Table &t = f.table(
        "ports",
        {{"Port"},
         {std::string(set.title),
          set.kind != Kind::kMilliwatts && set.kind != Kind::kByte && set.kind != Kind::kPriority}},
        true);
    // In JSON the enable state is a boolean for the codes 0 and 1, and other settings stay
    // numbers. The name, where a setting has one, goes to JSON only, so it needs no column.
    for (const auto &[p, value] : v.ports) {
        Fields::Row &r = t.row();
        r.field("port", p, std::to_string(p))
            .field(set.key,
                   set.kind == Kind::kEnable ? enabled_json(value)
                                             : json::Value(static_cast<long long>(value)),
                   setting_value_text(set.kind, value));
        if (const char *name_key = setting_name_key(set.kind); name_key != nullptr) {
            r.json(name_key, setting_name_json(set.kind, value));
        }
    }
    return finish(s, c, v.outcome, f, false, v.problems);
}

// A reset needs no value: the block carries just the two words that select the ports.
int cmd_port_reset(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const PortSet ports = ports_arg(s, args[0]);
    const Outcome o = s.request(POE_NR_PORT_RESET, block_of({ports.words[0], ports.words[1]}));
    Fields f;
    f.json("port_list", format_ports(ports));
    return finish(s, c, o, f, true);
}

// ---------------------------------------------------------------------------
// Readings: a table of the ports read, a list of objects in JSON.

json::Value class_json(int32_t pd_class)
{
    // A negative class means that there is none. Class 0 is a real value and stays 0, so the test
    // must not be for zero.
    return pd_class < 0 ? json::Value() : json::Value(pd_class);
}

// The text twin of class_json; both must draw the line at the same place, or table and JSON would
// disagree about a port.
std::string class_text(int32_t pd_class)
{
    return pd_class < 0 ? "-" : std::to_string(pd_class);
}

// The status words and the fault, first where a reading has a state; the
// driver's own numbers go to JSON only, after the measurement.
void state_fields(Fields::Row &r, const readings::PortState &st)
{
    const auto oper = static_cast<uint32_t>(st.oper_status);
    // The fault is worked out from the two codes together. A negative result means no fault, shown
    // as null in JSON and "-" in the table.
    const int fault = port_fault_type(oper, static_cast<uint32_t>(st.status_code));
    r.field("status", oper_status_name(oper), std::string(oper_status_name(oper)));
    r.field("fault", fault < 0 ? json::Value() : json::Value(fault_name(fault)),
            fault < 0 ? "-" : fault_name(fault));
}

// This adds JSON keys only. A cell here would have no column in the tables that use it.
void state_codes(Fields::Row &r, const readings::PortState &st)
{
    r.json("oper_status", st.oper_status).json("status_code", st.status_code);
}

// Shared by port power and port status, so that both name and order the three measurements alike.
void power_cells(Fields::Row &r, const readings::PortPower &p)
{
    r.field("power_mw", p.power_mw, std::to_string(p.power_mw));
    r.field("current_ma", p.current_ma, std::to_string(p.current_ma));
    r.field("voltage_mv", p.voltage_mv, std::to_string(p.voltage_mv));
}

// The cells of a row are placed in the order they are added, so each column list must match its
// row function. The Port cell comes from print_port_list, which is why no row function writes it.
const std::vector<TextTable::Column> kPowerColumns = {
    {"Port"}, {"Power mW"}, {"Current mA"}, {"Voltage mV"}};
// A function of its own for the table of port power, in the signature that print_port_list calls
// for each record.
void power_row(Fields::Row &r, const readings::PortPower &p)
{
    power_cells(r, p);
}

const std::vector<TextTable::Column> kStatusColumns = {
    {"Port"},     {"Status", true}, {"Fault", true}, {"Class"},
    {"Power mW"}, {"Current mA"},   {"Voltage mV"}};
// The order is status and fault, class, then the measurements, as in kStatusColumns. The raw codes
// come last and have no column.
void status_row(Fields::Row &r, const readings::PortStatus &st)
{
    state_fields(r, st.state);
    r.field("class", class_json(st.pd_class), class_text(st.pd_class));
    power_cells(r, st.power);
    state_codes(r, st.state);
}

const std::vector<TextTable::Column> kStateColumns = {{"Port"}, {"Status", true}, {"Fault", true}};
void state_row(Fields::Row &r, const readings::PortState &st)
{
    state_fields(r, st);
    state_codes(r, st);
}

const std::vector<TextTable::Column> kL2Columns = {
    {"Port"},         {"Priority"},    {"Class"},   {"AutoClass"},   {"AltA mW"},  {"AltB mW"},
    {"AutoClass mW"}, {"PowerStatus"}, {"ExtPair"}, {"MaxAvail mW"}, {"DualClass"}};
// Writes ten cells, which with Port make the eleven columns of kL2Columns. Only the class can be
// absent; the other values are printed as they were read.
void l2_row(Fields::Row &r, const readings::PortL2 &l)
{
    const auto num = [&r](std::string_view key, int32_t v) { r.field(key, v, std::to_string(v)); };
    num("priority", l.priority);
    r.field("class", class_json(l.pd_class), class_text(l.pd_class));
    num("auto_class_pd", l.auto_class_pd);
    num("alt_a_power_mw", l.alt_a_power_mw);
    num("alt_b_power_mw", l.alt_b_power_mw);
    num("auto_class_power_mw", l.auto_class_power_mw);
    num("power_status", l.power_status);
    num("extended_pair", l.extended_pair);
    num("max_available_power_mw", l.max_available_power_mw);
    num("dual_class", l.dual_class);
}

// with_lldp: what poed's LLDP agent negotiated goes beside each port that
// has an entry, and in lines after the table (nothing without the agent).
// reasons: why each port that is not delivering is dark, beside each row
// in JSON and after the table in text (port status).
template <typename Rec>
int print_port_list(Session &s, const Command &c, const readings::PortList<Rec> &r,
                    const std::vector<TextTable::Column> &columns,
                    void (*row)(Fields::Row &, const Rec &), bool with_lldp = false,
                    const std::map<unsigned, std::optional<PortReason>> *reasons = nullptr,
                    std::vector<std::string> problems = {})
{
    const Outcome &o = r.outcome;
    Fields f;
    // The Name column appears only when the caller passes reasons and at least one of the ports
    // read has a name. Otherwise it would be a column of dashes.
    bool named = false;
    if (reasons != nullptr) {
        for (const auto &[port, rec] : r.value.ports) {
            named = named || port_name(s.options(), port) != nullptr;
        }
    }
    // The column lists are shared constants, so the extra column goes into a copy.
    std::vector<TextTable::Column> cols = columns;
    if (named) {
        // Name goes second, right after Port. The loop below adds the name cell between the port
        // and the row function's cells, and the two places have to agree.
        cols.insert(cols.begin() + 1, TextTable::Column{"Name", true});
    }
    Fields::Table &t = f.table("ports", cols);
    // Without with_lldp the state is not read at all. The map stays empty, and the rows get no
    // lldp key.
    const std::map<unsigned, LldpPortState> lldp =
        with_lldp ? read_lldp_state() : std::map<unsigned, LldpPortState>{};
    PortSet shown;
    // Rows are filled in only when the handler field of the response is 0. Otherwise the table
    // stays empty, and the problems of the reading are left out as well.
    if (o.resp.handler == 0) {
        // The problems of the reading itself go in front of those the caller found while working
        // from it.
        problems.insert(problems.begin(), r.problems.begin(), r.problems.end());
        for (const auto &[port, rec] : r.value.ports) {
            Fields::Row &line = t.row();
            line.field("port", port, std::to_string(port));
            if (reasons != nullptr) {
                port_name_fields(line, port_name(s.options(), port), named);
            }
            row(line, rec);
            if (reasons != nullptr) {
                // A port without an entry and a port whose entry is empty are treated alike. With
                // reasons given, every row has the key reason.
                const auto it = reasons->find(port);
                line.json("reason", reason_json(it != reasons->end() ? it->second : std::nullopt));
            }
            // Unlike reason, the key lldp is left out when there is nothing to say about the port.
            if (const json::Value l = lldp_json(lldp, port); l.kind() != json::Value::Kind::kNull) {
                line.json("lldp", l);
            }
            // Remembers the ports that got a row, so that the LLDP lines after the table are asked
            // for these ports only.
            shown.add(port);
        }
    }
    if (reasons != nullptr) {
        if (const std::string lines = reasons_text(*reasons); !lines.empty()) {
            f.line(lines);
        }
    }
    if (const std::string lines = lldp_lines(lldp, shown); !lines.empty()) {
        f.line(lines);
    }
    // The kernel log's lines show every port the pass reached, also the one
    // it failed on.
    if (r.value.includes_failed && o.ran && o.status != 0 && !r.value.ports.empty()) {
        problems.push_back("the readings from the port that failed on are not valid");
    }
    return finish(s, c, o, f, false, problems);
}

// Four commands share this handler, and the payload picks the reading. Each case pairs a record
// type with its own columns and row function; the template ties record and row function together,
// but nothing checks the columns.
int cmd_port_readings(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const PortSet ports = ports_or_all(s, args);
    const readings::Readings rd = s.readings();
    switch (std::get<PortReading>(c.payload)) {
    case PortReading::kPower:
        return print_port_list(s, c, rd.port_power(ports), kPowerColumns, power_row);
    case PortReading::kStatus: {
        // The reading is kept because it is used twice: the reasons are worked out from it, and
        // then it is printed. Reading again could show a state that the reasons do not match.
        const readings::PortList<readings::PortStatus> st = rd.port_status(ports);
        std::vector<std::string> problems;
        const std::map<unsigned, std::optional<PortReason>> reasons =
            status_reasons(s, st, problems);
        return print_port_list(s, c, st, kStatusColumns, status_row, true, &reasons, problems);
    }
    case PortReading::kState:
        return print_port_list(s, c, rd.port_state(ports), kStateColumns, state_row);
    // The L2 case leaves the switch and is handled by the return below it, so that every path
    // through the function ends in a return.
    case PortReading::kL2:
        break;
    }
    return print_port_list(s, c, rd.port_l2(ports), kL2Columns, l2_row);
}

int cmd_port_counters(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const PortSet ports = ports_or_all(s, args);
    const readings::PortList<readings::PortCounters> r = s.readings().port_counters(ports);
    // The counters' names are POWER-ETHERNET-MIB's, the same in the table,
    // in JSON, in the scenario files and in the monitor's metrics.
    Fields f;
    Fields::Table &t = f.table("ports", {{"Port"},
                                         {"MPS-absent"},
                                         {"Overload"},
                                         {"Short"},
                                         {"Power-denied"},
                                         {"Invalid-signature"}});
    // Only the ports that were read get a row. A port without counters is not shown with zeros,
    // which would look like a port without events.
    for (const auto &[port, n] : r.value.ports) {
        Fields::Row &row = t.row();
        row.field("port", port, std::to_string(port));
        const auto count = [&row](std::string_view key, int32_t v) {
            row.field(key, v, std::to_string(v));
        };
        count("mps_absent", n.mps_absent);
        count("overload", n.overload);
        count("short", n.short_current);
        count("power_denied", n.power_denied);
        count("invalid_signature", n.invalid_signature);
    }
    return finish(s, c, r.outcome, f, false, r.problems);
}

constexpr std::string_view kPortsHelp =
    "PORTS is a list of ports and ranges, 0-based as the driver numbers them: 0-7,12 or all.\n";

// The payload type must be the one its handler takes out with std::get: PortEnable, PortReading or
// a pointer to a PortSetting. A wrong one compiles and throws std::bad_variant_access when the
// command runs. The optional last entry is an older name that is still taken.
const std::vector<Command> kRows = {
    {"port enable",
     "PORTS",
     "enable PoE on ports",
     kPortsHelp,
     {POE_NR_PORT_ENABLE_SET},
     cmd_port_enable,
     PortEnable::kEnable},
    {"port disable",
     "PORTS",
     "disable PoE on ports",
     kPortsHelp,
     {POE_NR_PORT_ENABLE_SET},
     cmd_port_enable,
     PortEnable::kDisable},
    {"port detect-mode",
     "PORTS MODE",
     "set the detection mode",
     "MODE is the MCU's detection mode code, 0 to 255 (legacy detection uses 5, standard 2).\n",
     {POE_NR_PORT_DETECT_MODE_SET},
     cmd_port_set,
     &kSettings[kDetectRow]},
    {"port priority",
     "PORTS PRIORITY",
     "set the port priority",
     "PRIORITY is critical, high or low, or the MCU's priority code, 0 to 255. The names\n"
     "are POWER-ETHERNET-MIB's and map to the codes critical 1, high 2, low 3. When the\n"
     "budget does not reach every port, critical (1) is served first, then high (2), then\n"
     "low (3); code 0, the power-on default, comes last.\n",
     {POE_NR_PORT_PRIORITY_SET},
     cmd_port_set,
     &kSettings[kPriorityRow]},
    {"port limit-mode",
     "PORTS MODE",
     "set the power limit mode",
     "MODE is the MCU's limit mode code, 0 to 255.\n",
     {POE_NR_PORT_LIMIT_MODE_SET},
     cmd_port_set,
     &kSettings[kLimitModeRow]},
    {"port power-limit",
     "PORTS LIMIT [--round]",
     "set the port power limit",
     "LIMIT is a power with its unit, 30W, 30.5W or 30000mW; a bare number is mW. The MCU\n"
     "holds it in steps of 400 mW for a port in power-up mode 4, 5 or 6 and of 200 mW\n"
     "otherwise, at most 255 steps (102000 or 51000 mW). poectl reads the ports' power-up\n"
     "modes (25) first and sends nothing when the limit does not fit a port's range, or is\n"
     "not a whole number of its steps (the controller would cut it to the step below: 30\n"
     "would be 0 mW); the refusal names the values that would be sent as they are. --round\n"
     "sends such a limit all the same, cut to the step below, with a warning.\n",
     {POE_NR_PORT_POWER_MODE_GET, POE_NR_PORT_POWER_LIMIT_SET},
     cmd_port_power_limit,
     &kSettings[kLimitRow]},
    {"port power-up-mode",
     "PORTS MODE [--round]",
     "set the IEEE power-up mode",
     "MODE 0 to 3 are the 802.3af/at modes, 4 to 6 the 802.3bt modes. Product 19 refuses 5\n"
     "and 7 or more and sends 6 as 5; products 3 to 18 only warn about BT modes.\n"
     "The MCU counts a port's power limit in steps of the mode's size (200 mW, or 400 mW in\n"
     "the BT modes), so a move between the two families would halve or double the limit.\n"
     "poectl reads the ports' modes (25) and limits (23) first, and after the mode sends\n"
     "the limit again in mW (22), saying so. A limit the new mode cannot hold (above its\n"
     "range, or between its steps without --round) refuses the change: nothing is sent.\n"
     "The older name port mode is still taken.\n",
     {POE_NR_PORT_POWER_MODE_GET, POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_SET,
      POE_NR_PORT_POWER_LIMIT_SET},
     cmd_port_mode,
     &kSettings[kModeRow],
     "port mode"},
    {"port disconnect",
     "PORTS dc|dc-delayed",
     "set the disconnect type",
     "",
     {POE_NR_PORT_DISCONNECT_TYPE_SET},
     cmd_port_set,
     &kSettings[kDisconnectRow]},
    {"port get enable",
     "[PORTS]",
     "read the enable state",
     "yes is enable code 1, no is 0; other codes are printed as numbers.\n",
     {POE_NR_PORT_ENABLE_GET},
     cmd_port_get,
     &kSettings[kEnableRow]},
    {"port get detect-mode",
     "[PORTS]",
     "read the detection mode",
     "",
     {POE_NR_PORT_DETECT_MODE_GET},
     cmd_port_get,
     &kSettings[kDetectRow]},
    {"port get priority",
     "[PORTS]",
     "read the priority",
     "The MCU's code: 1 critical, 2 high, 3 low. JSON also carries priority_name, null for\n"
     "a code without a name.\n",
     {POE_NR_PORT_PRIORITY_GET},
     cmd_port_get,
     &kSettings[kPriorityRow]},
    {"port get limit-mode",
     "[PORTS]",
     "read the power limit mode",
     "",
     {POE_NR_PORT_LIMIT_MODE_GET},
     cmd_port_get,
     &kSettings[kLimitModeRow]},
    {"port get power-limit",
     "[PORTS]",
     "read the power limit in mW, with its range and step",
     "The limit and the range and step of limits the port's power-up mode allows (0 to\n"
     "51000 mW in steps of 200 mW, or in the 802.3bt modes 4 to 6 0 to 102000 mW in steps\n"
     "of 400 mW), through the read family's settings reading, or from a module without it\n"
     "the power limit (23) and power-up mode (25) getters.\n",
     {POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_GET},
     cmd_port_get,
     &kSettings[kLimitRow]},
    {"port get power-up-mode",
     "[PORTS]",
     "read the power-up mode",
     "The MCU's mode 5 reads back as 6. JSON also carries power_up_mode_name, af/at or bt\n"
     "(null for a code of neither family). The older name port get mode is still taken.\n",
     {POE_NR_PORT_POWER_MODE_GET},
     cmd_port_get,
     &kSettings[kModeRow],
     "port get mode"},
    {"port get disconnect",
     "[PORTS]",
     "read the disconnect type",
     "dc or dc-delayed; JSON carries the code as disconnect and its word as disconnect_name.\n",
     {POE_NR_PORT_DISCONNECT_TYPE_GET},
     cmd_port_get,
     &kSettings[kDisconnectRow]},
    {"port reset", "PORTS", "reset ports", kPortsHelp, {POE_NR_PORT_RESET}, cmd_port_reset},
    {"port power",
     "[PORTS]",
     "power mW, current mA, voltage mV",
     "The readings come back through the driver's read family. A module without it prints\n"
     "them to the kernel log, one line per port, and poectl reads them back from /dev/kmsg\n"
     "(which needs CAP_SYSLOG where kernel.dmesg_restrict is 1).\n",
     {POE_NR_PORT_POWER_GET},
     cmd_port_readings,
     PortReading::kPower},
    {"port status",
     "[PORTS]",
     "status, class and measurement",
     "Status words: disabled, searching, denied, delivering, test, fault and other-fault\n"
     "(operStatus 0 to 6); Fault is the MCU's fault type of a port in one of the two fault\n"
     "states, - otherwise; Class is - while the port does not deliver. JSON also carries the\n"
     "driver's oper_status and status_code.\n",
     {POE_NR_PORT_STATUS_GET},
     cmd_port_readings,
     PortReading::kStatus},
    {"port state",
     "[PORTS]",
     "compact status, four ports per frame",
     "The status words and the fault as in port status.\n",
     {POE_NR_PORT_STATUS_STATE_GET},
     cmd_port_readings,
     PortReading::kState},
    {"port l2",
     "[PORTS]",
     "link-layer power data",
     "Priority, class, auto-class, Alternative A/B power (mW), power status, extended pair,\n"
     "maximum available power (mW), dual class.\n",
     {POE_NR_PORT_L2DATA_GET},
     cmd_port_readings,
     PortReading::kL2},
    {"port counters",
     "[PORTS]",
     "read the event counters",
     "The counters come back through the driver's read family. A module without it only\n"
     "logs them at log level 4 or more, and poectl shows them from there. A port whose\n"
     "counters were not read is missing data: the exit status is 1.\n",
     {POE_NR_PORT_STATS_GET},
     cmd_port_counters},
};

} // namespace

// The table is a namespace-scope object, so the reference stays valid while the program runs. It
// must not be called from the initialisers of globals in other source files, where the table may
// not be built yet.
const std::vector<Command> &port_commands()
{
    return kRows;
}

// Codes 0 and 1 become false and true, and any other code stays a number. A reader of the JSON
// must therefore expect either type; code 2 is written as 2, not as true.
json::Value enabled_json(int64_t code)
{
    if (code == 0 || code == 1) {
        return json::Value(code == 1);
    }
    return json::Value(static_cast<long long>(code));
}

// Follows enabled_json: 1 is yes, 0 is no, and code 2 is printed as 2.
std::string enabled_text(int64_t code)
{
    return code == 1 ? "yes" : code == 0 ? "no" : std::to_string(code);
}

std::string power_up_mode_text(int64_t mode)
{
    // The cast serves the lookup only. The number in the text comes from the signed value, so an
    // odd code is printed as it was read. Mode 6 gives "6 bt", and a code without a family gives
    // just its number.
    const std::string_view family = power_up_mode_family(static_cast<uint32_t>(mode));
    return family.empty() ? std::to_string(mode) : std::to_string(mode) + " " + std::string(family);
}

// Both JSON keys are written for each port. They are null when the port has no name entry, and
// also when the entry's string is empty.
void port_name_fields(Fields::Row &r, const PortName *name, bool column)
{
    const auto value = [](const std::string &v) {
        return v.empty() ? json::Value() : json::Value(v);
    };
    r.json("name", name != nullptr ? value(name->label) : json::Value());
    r.json("interface", name != nullptr ? value(name->interface) : json::Value());
    // This flag must say the same as the choice to add the Name column. A cell without its column,
    // or a column without its cell, would shift the rest of the row.
    if (column) {
        r.cell(port_name_text(name));
    }
}

std::string port_name_text(const PortName *name)
{
    if (name == nullptr) {
        return "-";
    }
    // The label wins and the interface name stands in for an empty label. The dash above is for
    // ports without any entry.
    return !name->label.empty() ? name->label : name->interface;
}

} // namespace poectl
