// The ports: their settings, set and read, reset, and their readings.
#include <map>

#include "commands.h"
#include "lldp_state.h"
#include "names.h"
#include "readings.h"

namespace poectl {
namespace {

// Highest power limit the driver can carry: one byte of 400 mW steps at
// most (200 mW steps outside the BT modes).
constexpr uint32_t kMaxPortLimitMw = 255u * 400u + 399u;
// The controller holds a port's power limit in one byte of steps: 400 mW in
// the BT power-up modes (4 to 6), 200 mW in the others.
constexpr uint32_t kLimitStepMw = 200;
constexpr uint32_t kBtLimitStepMw = 400;
constexpr uint32_t kMaxLimitSteps = 255;
// The power-up modes there are: 0 to 3 af/at, 4 to 6 bt.
constexpr uint32_t kLastPowerUpMode = 6;

} // namespace

enum class Kind : uint8_t {
    kEnable,      // the MCU's enable code; 1 enabled, 0 disabled
    kByte,        // one of the MCU's own codes, 0 to 255
    kMilliwatts,  // a power limit in mW
    kPowerUpMode, // 0 to 3 AF/AT, 4 to 6 BT
    kDisconnect,  // 0 DC, 1 DC DELAYED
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

const PortSetting kSettings[] = {
    {"enabled", "enable code", "Enabled", POE_NR_PORT_ENABLE_SET, POE_NR_PORT_ENABLE_GET,
     Kind::kEnable, false, readings::PortValue::kEnable},
    {"detect_mode", "detection mode", "Detect-mode", POE_NR_PORT_DETECT_MODE_SET,
     POE_NR_PORT_DETECT_MODE_GET, Kind::kByte, false, readings::PortValue::kDetectMode},
    {"priority", "priority", "Priority", POE_NR_PORT_PRIORITY_SET, POE_NR_PORT_PRIORITY_GET,
     Kind::kByte, false, readings::PortValue::kPriority},
    {"limit_mode", "limit mode", "Limit-mode", POE_NR_PORT_LIMIT_MODE_SET,
     POE_NR_PORT_LIMIT_MODE_GET, Kind::kByte, false, readings::PortValue::kLimitMode},
    {"power_limit_mw", "power limit (mW)", "Limit mW", POE_NR_PORT_POWER_LIMIT_SET,
     POE_NR_PORT_POWER_LIMIT_GET, Kind::kMilliwatts, false, readings::PortValue::kPowerLimit},
    {"power_up_mode", "power-up mode", "Up-mode", POE_NR_PORT_POWER_MODE_SET,
     POE_NR_PORT_POWER_MODE_GET, Kind::kPowerUpMode, false, readings::PortValue::kPowerUpMode},
    {"disconnect_type", "disconnect type", "Disconnect", POE_NR_PORT_DISCONNECT_TYPE_SET,
     POE_NR_PORT_DISCONNECT_TYPE_GET, Kind::kDisconnect, true},
};
enum SettingRow : uint8_t {
    kEnableRow,
    kDetectRow,
    kPriorityRow,
    kLimitModeRow,
    kLimitRow,
    kModeRow,
    kDisconnectRow
};
static_assert(sizeof(kSettings) / sizeof(kSettings[0]) == kDisconnectRow + 1, "a row per setting");

std::string setting_value_text(Kind kind, int64_t v)
{
    switch (kind) {
    case Kind::kEnable:
        return enabled_text(v);
    case Kind::kDisconnect:
        return v == 1 ? "dc-delayed" : "dc";
    case Kind::kPowerUpMode:
        return power_up_mode_text(v);
    default:
        return std::to_string(v);
    }
}

// The value word of a setter from its argument.
uint32_t parse_setting_value(const PortSetting &set, const std::string &text)
{
    switch (set.kind) {
    case Kind::kMilliwatts:
        return parse_u32(text, set.what, kMaxPortLimitMw);
    case Kind::kDisconnect:
        if (text == "dc" || text == "0") {
            return 0;
        }
        if (text == "dc-delayed" || text == "1") {
            return 1;
        }
        throw UsageError("bad disconnect type \"" + text + "\": write dc or dc-delayed");
    default:
        return parse_byte(text, set.what);
    }
}

// The power limit depends on each port's power-up mode, which only the
// controller knows: read it (command 25) to tell a refused limit's range
// and a rounded one's value. Nothing is said when the read fails.
void explain_power_limit(Session &s, const PortSet &ports, uint32_t mw, Outcome &o)
{
    const bool refused = o.ran && o.status == POE_MAPPER_ERR_FAILED;
    if (!refused && !(o.ok() && mw % kBtLimitStepMw != 0)) {
        return;
    }
    const Outcome modes =
        s.request(POE_NR_PORT_POWER_MODE_GET, block_of({ports.words[0], ports.words[1]}));
    if (!modes.ok()) {
        return;
    }
    // The ports by their mode, in port order.
    std::map<uint32_t, PortSet> by_mode;
    for (unsigned p : ports.list()) {
        by_mode[modes.resp.block.args[2 + p]].add(p);
    }
    std::vector<std::string> reasons;
    for (const auto &[mode, group] : by_mode) {
        const bool bt = mode >= 4 && mode <= kLastPowerUpMode;
        const uint32_t step = bt ? kBtLimitStepMw : kLimitStepMw;
        const bool one = group.list().size() == 1;
        const std::string which = (one ? "port " : "ports ") + format_ports(group);
        if (refused && mw / step > kMaxLimitSteps) {
            reasons.push_back(which + (one ? " is" : " are") + " in power-up mode " +
                              std::to_string(mode) + (bt ? " (802.3bt)" : " (802.3af/at)") +
                              (one ? ": its" : ": their") + " limit is 0 to " +
                              std::to_string(kMaxLimitSteps * step) + " mW, in steps of " +
                              std::to_string(step) + " mW");
        } else if (o.ok() && mw % step != 0) {
            o.warnings.push_back(rounding_warning(mw, step, " to " + which));
        }
    }
    for (const std::string &r : reasons) {
        o.reason += (o.reason.empty() ? "" : "; ") + r;
    }
}

// Why the driver or the controller refused a power-up mode, when the
// value and the product tell.
std::string power_up_mode_refusal(uint32_t product, uint32_t mode)
{
    // The one UART product runs no BT mode with the LLDP maximum.
    constexpr uint32_t kUartProduct = 19;
    constexpr uint32_t kLldpMaxMode = 5;
    if (product == kUartProduct && mode == kLldpMaxMode) {
        return "product 19 cannot run power-up mode 5; mode 6 is its 802.3bt mode with the LLDP "
               "maximum";
    }
    if (mode > kLastPowerUpMode) {
        return "there is no power-up mode " + std::to_string(mode) +
               ": 0 to 3 are the 802.3af/at modes, 4 to 6 the 802.3bt modes";
    }
    return {};
}

// ---------------------------------------------------------------------------
// Settings.

int cmd_port_enable(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const PortSet ports = ports_arg(s, args[0]);
    const bool on = std::get<PortEnable>(c.payload) == PortEnable::kEnable;
    // The bit table of W12 and W16 gives every selected port its code.
    const Outcome o = s.request(POE_NR_PORT_ENABLE_SET,
                                block_of({ports.words[0], ports.words[1], on ? ports.words[0] : 0,
                                          on ? ports.words[1] : 0}));
    Fields f;
    f.json("port_list", format_ports(ports)).json("enabled", on);
    return finish(s, c, o, f, true);
}

int cmd_port_set(Session &s, const Command &c, const Args &args)
{
    const PortSetting &set = *std::get<const PortSetting *>(c.payload);
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    const uint32_t v = parse_setting_value(set, args[1]);
    poe_ioctl_req_t b = block_of({ports.words[0], ports.words[1], v});
    if (set.kind == Kind::kDisconnect) {
        // A bit table like the enable command's: 1 chooses DC DELAYED.
        b.args[2] = v == 1 ? ports.words[0] : 0;
        b.args[3] = v == 1 ? ports.words[1] : 0;
    }
    Outcome o = s.request(set.set_nr, b);
    if (set.kind == Kind::kMilliwatts) {
        explain_power_limit(s, ports, v, o);
    } else if (set.kind == Kind::kPowerUpMode && o.ran && o.status == POE_MAPPER_ERR_FAILED) {
        o.reason = power_up_mode_refusal(s.options().product, v);
    }
    Fields f;
    f.json("port_list", format_ports(ports)).json(set.key, v);
    return finish(s, c, o, f, true);
}

// The values of a getter: from the block's value table, or, for the
// disconnect type, from its reading.
struct SettingValues {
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
    out.ports.insert(r.value.ports.begin(), r.value.ports.end());
    return out;
}

int cmd_port_get(Session &s, const Command &c, const Args &args)
{
    const PortSetting &set = *std::get<const PortSetting *>(c.payload);
    expect_args(c, args, 0, 1);
    const PortSet ports = ports_or_all(s, args);
    const SettingValues v = read_setting(s, set, ports);
    Fields f;
    if (!v.outcome.ran) {
        f.json("ports", json::Value::array());
        return finish(s, c, v.outcome, f, false, v.problems);
    }
    Fields::Table &t = f.table(
        "ports",
        {{"Port"},
         {std::string(set.title), set.kind != Kind::kMilliwatts && set.kind != Kind::kByte}},
        true);
    for (const auto &[p, value] : v.ports) {
        t.row()
            .field("port", p, std::to_string(p))
            .field(set.key,
                   set.kind == Kind::kEnable ? enabled_json(value)
                                             : json::Value(static_cast<long long>(value)),
                   setting_value_text(set.kind, value));
    }
    return finish(s, c, v.outcome, f, false, v.problems);
}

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
    return pd_class < 0 ? json::Value() : json::Value(pd_class);
}

std::string class_text(int32_t pd_class)
{
    return pd_class < 0 ? "-" : std::to_string(pd_class);
}

// The status words and the fault, first where a reading has a state; the
// driver's own numbers go to JSON only, after the measurement.
void state_fields(Fields::Row &r, const readings::PortState &st)
{
    const auto oper = static_cast<uint32_t>(st.oper_status);
    const int fault = port_fault_type(oper, static_cast<uint32_t>(st.status_code));
    r.field("status", oper_status_name(oper), std::string(oper_status_name(oper)));
    r.field("fault", fault < 0 ? json::Value() : json::Value(fault_name(fault)),
            fault < 0 ? "-" : fault_name(fault));
}

void state_codes(Fields::Row &r, const readings::PortState &st)
{
    r.json("oper_status", st.oper_status).json("status_code", st.status_code);
}

void power_cells(Fields::Row &r, const readings::PortPower &p)
{
    r.field("power_mw", p.power_mw, std::to_string(p.power_mw));
    r.field("current_ma", p.current_ma, std::to_string(p.current_ma));
    r.field("voltage_mv", p.voltage_mv, std::to_string(p.voltage_mv));
}

const std::vector<TextTable::Column> kPowerColumns = {
    {"Port"}, {"Power mW"}, {"Current mA"}, {"Voltage mV"}};
void power_row(Fields::Row &r, const readings::PortPower &p)
{
    power_cells(r, p);
}

const std::vector<TextTable::Column> kStatusColumns = {
    {"Port"},     {"Status", true}, {"Fault", true}, {"Class"},
    {"Power mW"}, {"Current mA"},   {"Voltage mV"}};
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
template <typename Rec>
int print_port_list(Session &s, const Command &c, const readings::PortList<Rec> &r,
                    const std::vector<TextTable::Column> &columns,
                    void (*row)(Fields::Row &, const Rec &), bool with_lldp = false)
{
    const Outcome &o = r.outcome;
    Fields f;
    Fields::Table &t = f.table("ports", columns);
    std::vector<std::string> problems;
    const std::map<unsigned, LldpPortState> lldp =
        with_lldp ? read_lldp_state() : std::map<unsigned, LldpPortState>{};
    PortSet shown;
    if (o.resp.handler == 0) {
        problems = r.problems;
        for (const auto &[port, rec] : r.value.ports) {
            Fields::Row &line = t.row();
            line.field("port", port, std::to_string(port));
            row(line, rec);
            if (const json::Value l = lldp_json(lldp, port); l.kind() != json::Value::Kind::kNull) {
                line.json("lldp", l);
            }
            shown.add(port);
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

int cmd_port_readings(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const PortSet ports = ports_or_all(s, args);
    const readings::Readings rd = s.readings();
    switch (std::get<PortReading>(c.payload)) {
    case PortReading::kPower:
        return print_port_list(s, c, rd.port_power(ports), kPowerColumns, power_row);
    case PortReading::kStatus:
        return print_port_list(s, c, rd.port_status(ports), kStatusColumns, status_row, true);
    case PortReading::kState:
        return print_port_list(s, c, rd.port_state(ports), kStateColumns, state_row);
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
    // The same names in the table and in JSON, as the scenario files name
    // the counters.
    Fields f;
    Fields::Table &t =
        f.table("ports",
                {{"Port"}, {"MPS-absent"}, {"Overload"}, {"Short"}, {"Denied"}, {"Bad-signature"}});
    for (const auto &[port, n] : r.value.ports) {
        Fields::Row &row = t.row();
        row.field("port", port, std::to_string(port));
        const auto count = [&row](std::string_view key, int32_t v) {
            row.field(key, v, std::to_string(v));
        };
        count("mps_absent", n.mps_absent);
        count("overload", n.overload);
        count("short", n.short_current);
        count("denied", n.power_denied);
        count("bad_signature", n.invalid_signature);
    }
    return finish(s, c, r.outcome, f, false, r.problems);
}

constexpr std::string_view kPortsHelp =
    "PORTS is a list of ports and ranges, 0-based as the driver numbers them: 0-7,12 or all.\n";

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
     "PRIORITY is the MCU's priority code, 0 to 255.\n",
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
     "PORTS MW",
     "set the port power limit in mW",
     "MW is in milliwatts. The MCU holds it in steps of 400 mW for a port in power-up mode\n"
     "4, 5 or 6 and of 200 mW otherwise, at most 255 steps (102000 or 51000 mW); the driver\n"
     "refuses a limit that does not fit the port's step. A limit that is refused, or not a\n"
     "whole number of 400 mW steps, makes poectl read the ports' power-up modes (25) to\n"
     "give the range they allow, or the value each port was sent.\n",
     {POE_NR_PORT_POWER_LIMIT_SET, POE_NR_PORT_POWER_MODE_GET},
     cmd_port_set,
     &kSettings[kLimitRow]},
    {"port mode",
     "PORTS MODE",
     "set the IEEE power-up mode",
     "MODE 0 to 3 are the 802.3af/at modes, 4 to 6 the 802.3bt modes. Product 19 refuses 5\n"
     "and 7 or more and sends 6 as 5; products 3 to 18 only warn about BT modes.\n",
     {POE_NR_PORT_POWER_MODE_SET},
     cmd_port_set,
     &kSettings[kModeRow]},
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
     "",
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
     "read the power limit in mW",
     "",
     {POE_NR_PORT_POWER_LIMIT_GET},
     cmd_port_get,
     &kSettings[kLimitRow]},
    {"port get mode",
     "[PORTS]",
     "read the power-up mode",
     "The MCU's mode 5 reads back as 6.\n",
     {POE_NR_PORT_POWER_MODE_GET},
     cmd_port_get,
     &kSettings[kModeRow]},
    {"port get disconnect",
     "[PORTS]",
     "read the disconnect type",
     "",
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

const std::vector<Command> &port_commands()
{
    return kRows;
}

json::Value enabled_json(int64_t code)
{
    if (code == 0 || code == 1) {
        return json::Value(code == 1);
    }
    return json::Value(static_cast<long long>(code));
}

std::string enabled_text(int64_t code)
{
    return code == 1 ? "yes" : code == 0 ? "no" : std::to_string(code);
}

std::string power_up_mode_text(int64_t mode)
{
    const std::string_view family = power_up_mode_family(static_cast<uint32_t>(mode));
    return family.empty() ? std::to_string(mode) : std::to_string(mode) + " " + std::string(family);
}

} // namespace poectl
