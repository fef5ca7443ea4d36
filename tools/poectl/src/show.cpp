// show: the controller summary and the per-port table, gathered through
// the same readings either back end answers.
#include <map>
#include <optional>

#include "commands.h"
#include "lldp_state.h"
#include "names.h"
#include "priority.h"
#include "readings.h"
#include "reason.h"
#include "show.h"

namespace poectl {
namespace {

struct PortRow {
    std::optional<int64_t> enable;
    std::optional<readings::PortStatus> status;
    std::optional<int64_t> priority;
    std::optional<int64_t> limit_mw;
    std::optional<int64_t> mode;
    std::optional<int64_t> limit_mode;
};

struct Gathered {
    std::optional<uint32_t> controller;
    std::optional<readings::Firmware> firmware;
    // The firmware's version reaches a module without the read family's
    // status reading only through its log at level 3.
    bool firmware_logged_only = false;
    std::optional<uint32_t> mgmt_mode;
    std::optional<readings::Power> power;
    // The controller gave no valid answer to a port reading.
    bool silent = false;
    std::map<unsigned, PortRow> ports;
    json::Value errors = json::Value::array();
    std::vector<std::string> messages; // for stderr
};

// The value-table reads of the per-port columns.
struct TableRead {
    readings::PortValue value;
    std::string_view what;
    std::optional<int64_t> PortRow::*field;
};
constexpr TableRead kTableReads[] = {
    {readings::PortValue::kEnable, "enable", &PortRow::enable},
    {readings::PortValue::kPriority, "priority", &PortRow::priority},
    {readings::PortValue::kPowerLimit, "power limit", &PortRow::limit_mw},
    {readings::PortValue::kPowerUpMode, "power-up mode", &PortRow::mode},
    {readings::PortValue::kLimitMode, "limit mode", &PortRow::limit_mode},
};

// An error of one request, named by the request that was sent.
void note(Gathered &g, const Outcome &o, std::string_view what, const std::string &error)
{
    json::Value e = json::Value::object();
    e.set(o.sent.read_family ? "read" : "ioctl", o.sent.nr);
    e.set("what", what);
    e.set("error", error);
    g.errors.push(std::move(e));
    g.messages.push_back(std::string(what) +
                         (o.sent.read_family ? " (read command " : " (command ") +
                         std::to_string(o.sent.nr) + "): " + error);
}

void gather_controller(Session &s, Gathered &g)
{
    const readings::Readings rd = s.readings();
    const readings::Reading<readings::ControllerStatus> st = rd.controller_status();
    if (st.outcome.ran) {
        // A failed status query still reports operStatus 2.
        g.controller = st.value.oper_status;
        g.firmware = st.value.firmware;
        g.firmware_logged_only =
            &rd.source() == &readings::kernel_log() && st.value.oper_status == 0;
    }
    if (!st.outcome.ok()) {
        note(g, st.outcome, "controller status", st.outcome.text());
    }
    readings::Reading<readings::Power> power = rd.power();
    if (power.outcome.ok()) {
        g.power = std::move(power.value);
    } else {
        note(g, power.outcome, "power", power.outcome.text());
    }
    const Outcome o = s.request(POE_NR_LIMIT_MODE_GET, block_of({}));
    if (o.ok()) {
        g.mgmt_mode = o.resp.block.args[0];
    } else {
        note(g, o, "management mode", o.text());
    }
}

void gather_status(const readings::Readings &rd, const PortSet &ports, Gathered &g)
{
    const readings::PortList<readings::PortStatus> st = rd.port_status(ports);
    if (st.outcome.ok()) {
        for (const auto &[p, rec] : st.value.ports) {
            g.ports[p].status = rec;
        }
        for (const std::string &problem : st.problems) {
            note(g, st.outcome, "port status", problem);
        }
    } else {
        note(g, st.outcome, "port status", st.outcome.text());
        g.silent = g.silent || (st.outcome.ran && st.outcome.status == POE_MAPPER_ERR_MCU_RESPONSE);
    }
}

// One getter per column: a port settings query each for priority and
// power-up mode, two for the power limit, a port configuration query for
// the enable.
void gather_settings_per_column(const readings::Readings &rd, const PortSet &ports, Gathered &g)
{
    for (const TableRead &read : kTableReads) {
        const readings::PortList<int32_t> r = rd.port_values(read.value, ports);
        if (!r.outcome.ok()) {
            // A walk that failed part-way leaves later entries at 0: none is shown.
            note(g, r.outcome, read.what, r.outcome.text());
            continue;
        }
        for (const auto &[p, v] : r.value.ports) {
            g.ports[p].*read.field = v;
        }
    }
}

// The controller status of a status query that had no valid answer.
constexpr uint32_t kControllerNoAnswer = 2;

// The states in which a port delivers no power: no device draws from it,
// so the driver reports no class (-1) and the port measures nothing. The
// status and power queries of such a port add nothing to what the
// status-state query said.
bool powerless(const readings::PortState &st)
{
    return st.oper_status == kPortDisabled || st.oper_status == kPortSearching ||
           st.oper_status == kPortDenied;
}

// The port states first, four ports a frame; the status and power queries
// only for the ports whose state says power may flow (and for those the
// state query did not read, whose status query then says why).
void gather_status_by_state(Session &s, const readings::Readings &rd, const PortSet &ports,
                            Gathered &g)
{
    // The state query polls the whole product, ceil(ports / 4) frames
    // whatever is selected: for a few ports their status queries cost less.
    const unsigned state_frames = (s.options().port_count + 3) / 4;
    if (ports.list().size() < state_frames) {
        gather_status(rd, ports, g);
        return;
    }
    const readings::PortList<readings::PortState> state = rd.port_state(ports);
    PortSet needs_status;
    for (unsigned p : ports.list()) {
        const auto it = state.value.ports.find(p);
        if (!state.outcome.ok() || it == state.value.ports.end() || !powerless(it->second)) {
            needs_status.add(p);
            continue;
        }
        readings::PortStatus rec;
        rec.state = it->second;
        rec.pd_class = -1;
        g.ports[p].status = rec;
    }
    if (!needs_status.empty()) {
        gather_status(rd, needs_status, g);
    }
}

void gather_settings(const readings::Readings &rd, const PortSet &ports, Gathered &g)
{
    const std::optional<readings::PortList<readings::PortSettings>> r = rd.port_settings(ports);
    if (!r || !r->outcome.ran) {
        // The kernel log, or a driver without the settings reading.
        gather_settings_per_column(rd, ports, g);
        return;
    }
    if (!r->outcome.ok()) {
        note(g, r->outcome, "port settings", r->outcome.text());
    }
    for (const std::string &problem : r->problems) {
        note(g, r->outcome, "port settings", problem);
    }
    for (const auto &[p, v] : r->value.ports) {
        PortRow &row = g.ports[p];
        row.enable = v.enable;
        row.priority = v.priority;
        row.limit_mw = v.power_limit_mw;
        row.mode = v.power_up_mode;
        row.limit_mode = v.limit_mode;
    }
}

// A denied port's reason names the power the controller has left: port
// show reads it (two frames) only when a port is denied.
void gather_power_for_denied(Session &s, Gathered &g)
{
    if (g.power) {
        return;
    }
    for (const auto &[p, row] : g.ports) {
        if (row.status && row.status->state.oper_status == kPortDenied) {
            readings::Reading<readings::Power> power = s.readings().power();
            if (power.outcome.ok()) {
                g.power = std::move(power.value);
            } else {
                note(g, power.outcome, "power", power.outcome.text());
            }
            return;
        }
    }
}

Gathered gather(Session &s, const PortSet &ports, bool summary, ShowGathering how)
{
    Gathered g;
    for (unsigned p : ports.list()) {
        g.ports[p];
    }
    if (summary) {
        gather_controller(s, g);
    }
    const readings::Readings rd = s.readings();
    if (how == ShowGathering::kPerColumn) {
        gather_status(rd, ports, g);
        gather_settings_per_column(rd, ports, g);
    } else {
        gather_status_by_state(s, rd, ports, g);
        gather_settings(rd, ports, g);
    }
    if (!summary) {
        gather_power_for_denied(s, g);
    }
    return g;
}

template <typename T> json::Value opt(const std::optional<T> &v)
{
    return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}

// "30.0" for a value in mW; "?" when not read.
std::string watts_cell(const std::optional<int64_t> &mw)
{
    return mw && *mw >= 0 ? watts_number(static_cast<uint32_t>(*mw)) : "?";
}

std::string firmware_text(const readings::Firmware &fw)
{
    return std::to_string(fw.major) + "." + std::to_string(fw.minor) + " (release " +
           std::to_string(fw.release) + ", build " + std::to_string(fw.build) + ")";
}

// The reason of a port from what show gathered.
std::optional<PortReason> reason_of(const Gathered &g, const PortRow &row)
{
    PortFacts facts;
    if (row.status) {
        facts.state = row.status->state;
        facts.pd_class = row.status->pd_class;
    }
    // A controller that did not answer its status query tells nothing of
    // its ports, whatever an earlier reading left.
    facts.controller_silent =
        (g.controller && *g.controller == kControllerNoAnswer) || (!row.status && g.silent);
    facts.enable = row.enable;
    facts.limit_mode = row.limit_mode;
    facts.power_limit_mw = row.limit_mw;
    if (g.power) {
        facts.available_mw = g.power->available_mw;
    }
    return port_reason(facts);
}

void fields_of(const Session &s, const Gathered &g, bool summary, Fields &f)
{
    f.json("command", summary ? "show" : "port show");
    f.json("product", s.options().product);
    f.json("port_count", s.options().port_count);
    // The power the delivering ports draw, where every shown port's
    // status was read.
    uint32_t consumed_mw = 0;
    bool all_read = true;
    for (const auto &[p, row] : g.ports) {
        if (!row.status) {
            all_read = false;
        } else if (row.status->state.oper_status == kPortDelivering &&
                   row.status->power.power_mw > 0) {
            consumed_mw += static_cast<uint32_t>(row.status->power.power_mw);
        }
    }
    if (summary) {
        if (g.controller) {
            json::Value c = json::Value::object();
            c.set("oper_status", *g.controller);
            c.set("state", controller_state_name(*g.controller));
            f.pair("Controller", std::string(controller_state_name(*g.controller)), "controller",
                   std::move(c));
        } else {
            f.pair("Controller", "?", "controller", nullptr);
        }
        if (g.firmware) {
            const std::string fw = firmware_text(*g.firmware);
            f.pair("Firmware", fw, "firmware", fw);
        } else {
            // A module without the read family logs the version only from
            // log level 3 on; poectl does not raise the level for it.
            f.pair("Firmware",
                   g.firmware_logged_only ? "? (the driver logs it from log level 3 on)" : "?",
                   "firmware", nullptr);
        }
        f.pair("Management mode", g.mgmt_mode ? std::to_string(*g.mgmt_mode) : "?",
               "management_mode", opt(g.mgmt_mode));
        if (g.power) {
            Fields &pw = f.object("power");
            power_fields(pw, *g.power);
            const bool all = g.ports.size() == s.options().port_count;
            std::string text = "?";
            if (all_read) {
                text = watts(consumed_mw);
                text += all ? "" : " (the ports shown)";
            }
            pw.pair("Consumed", std::move(text), "consumed_mw",
                    all_read ? json::Value(consumed_mw) : json::Value());
        } else {
            f.pair("Power", "?", "power", nullptr);
        }
        f.pair("Ports",
               std::to_string(s.options().port_count) + " (product " +
                   std::to_string(s.options().product) + ")",
               "", nullptr);
        f.line("\n");
    }
    bool named = false;
    for (const auto &[p, row] : g.ports) {
        named = named || port_name(s.options(), p) != nullptr;
    }
    // The columns port status shares, in its order; voltage and current
    // are left to port status and port power (and JSON), so that the table
    // fits 80 columns. The names column only where poe.conf names a port.
    std::vector<TextTable::Column> columns = {{"Port"}};
    if (named) {
        columns.push_back({"Name", true});
    }
    for (TextTable::Column c : std::initializer_list<TextTable::Column>{{"Enabled", true},
                                                                        {"Status", true},
                                                                        {"Class"},
                                                                        {"Power W"},
                                                                        {"Max W"},
                                                                        {"Priority", true},
                                                                        {"Limit W"},
                                                                        {"Up-mode", true}}) {
        columns.push_back(std::move(c));
    }
    Fields::Table &t = f.table("ports", std::move(columns), true);
    // What poed's LLDP agent negotiated, where a port has an entry.
    const std::map<unsigned, LldpPortState> lldp = read_lldp_state();
    std::map<unsigned, std::optional<PortReason>> reasons;
    PortSet shown;
    for (const auto &[p, row] : g.ports) {
        Fields::Row &r = t.row();
        shown.add(p);
        r.field("port", p, std::to_string(p));
        port_name_fields(r, port_name(s.options(), p), named);
        r.field("enabled", row.enable ? enabled_json(*row.enable) : json::Value(),
                row.enable ? enabled_text(*row.enable) : "?");
        int32_t pd_class = -1;
        if (row.status) {
            const readings::PortStatus &st = *row.status;
            const auto oper = static_cast<uint32_t>(st.state.oper_status);
            const int fault = port_fault_type(oper, static_cast<uint32_t>(st.state.status_code));
            pd_class = st.pd_class;
            r.field("status", oper_status_name(oper), std::string(oper_status_name(oper)));
            r.json("fault", fault < 0 ? json::Value() : json::Value(fault_name(fault)));
            r.json("oper_status", st.state.oper_status);
            r.json("status_code", st.state.status_code);
            // The driver reports a class only while the port delivers.
            r.field("class", st.pd_class < 0 ? json::Value() : json::Value(st.pd_class),
                    st.pd_class < 0 ? "-" : std::to_string(st.pd_class));
            r.field("power_mw", st.power.power_mw, watts_cell(st.power.power_mw));
            r.json("current_ma", st.power.current_ma);
            r.json("voltage_mv", st.power.voltage_mv);
        } else {
            r.field("status", nullptr, "?");
            for (std::string_view k : {"fault", "oper_status", "status_code"}) {
                r.json(k, nullptr);
            }
            r.field("class", nullptr, "?");
            r.field("power_mw", nullptr, "?");
            r.json("current_ma", nullptr).json("voltage_mv", nullptr);
        }
        const std::optional<uint32_t> max = max_draw_mw(row.limit_mode, row.limit_mw, pd_class);
        r.field("max_power_mw", max ? json::Value(*max) : json::Value(),
                max ? watts_number(*max) : "-");
        r.field("priority", opt(row.priority), row.priority ? priority_text(*row.priority) : "?");
        const std::string_view pname =
            row.priority && *row.priority >= 0 && *row.priority <= UINT8_MAX
                ? priority_name(static_cast<uint8_t>(*row.priority))
                : "";
        r.json("priority_name", pname.empty() ? json::Value() : json::Value(pname));
        r.json("limit_mode", opt(row.limit_mode));
        r.field("power_limit_mw", opt(row.limit_mw), watts_cell(row.limit_mw));
        r.field("power_up_mode", opt(row.mode), row.mode ? power_up_mode_text(*row.mode) : "?");
        const std::string_view family =
            row.mode ? power_up_mode_family(static_cast<uint32_t>(*row.mode)) : "";
        r.json("power_up_mode_name", family.empty() ? json::Value() : json::Value(family));
        const std::optional<PortReason> reason = reason_of(g, row);
        r.json("reason", reason_json(reason));
        reasons[p] = reason;
        if (const json::Value l = lldp_json(lldp, p); l.kind() != json::Value::Kind::kNull) {
            r.json("lldp", l);
        }
    }
    if (const std::string lines = reasons_text(reasons); !lines.empty()) {
        f.line(lines);
    }
    if (const std::string lines = lldp_lines(lldp, shown); !lines.empty()) {
        f.line(lines);
    }
    f.json("problems", g.errors);
}

int cmd_show(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const bool summary = std::get<ShowScope>(c.payload) == ShowScope::kSwitch;
    const PortSet ports = ports_or_all(s, args);
    return print_show(s, c.name, ports, summary, ShowGathering::kFloor);
}

const std::vector<Command> kRows = {
    {"show",
     "[PORTS]",
     "controller summary and the per-port table",
     "Gathers, through the same readings either back end answers: controller status (12)\n"
     "and power (10), the port states four ports a frame (29) and the status (28) of the\n"
     "ports whose state says power may flow, through the read family or, from a module\n"
     "without it, the control device and the kernel log; management mode (5); and the\n"
     "settings, two frames a port, through the read family's settings reading or, from a\n"
     "module without it, enable (15), priority (19), limit mode (21), power limit (23) and\n"
     "power-up mode (25). The summary gives the firmware version, and the budget, guard\n"
     "band, allocated, available and consumed power (the sum of what the delivering ports\n"
     "draw) in W (a module without the read family logs the firmware version, the guard\n"
     "band and the available power from log level 3 on). The table gives each port's\n"
     "power, the most it may draw now (Max: its power limit under limit mode 1, else its\n"
     "class's allocation, known while it delivers) and its limit in W; port status the\n"
     "current and voltage. After the table, why each port that is not delivering is dark,\n"
     "from what the controller reports. With names in poe.conf, a Name column. Without\n"
     "PORTS every port of the product.\n",
     {POE_NR_STATUS_GET, POE_NR_POWER_GET, POE_NR_LIMIT_MODE_GET, POE_NR_PORT_STATUS_STATE_GET,
      POE_NR_PORT_STATUS_GET, POE_NR_PORT_ENABLE_GET, POE_NR_PORT_PRIORITY_GET,
      POE_NR_PORT_LIMIT_MODE_GET, POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_GET},
     cmd_show,
     ShowScope::kSwitch},
    {"port show",
     "[PORTS]",
     "the per-port table of show",
     "The table of show for PORTS, and the reasons after it; the controller's power (10)\n"
     "only when a port is denied, whose reason names the power available.\n",
     {POE_NR_PORT_STATUS_STATE_GET, POE_NR_PORT_STATUS_GET, POE_NR_PORT_ENABLE_GET,
      POE_NR_PORT_PRIORITY_GET, POE_NR_PORT_LIMIT_MODE_GET, POE_NR_PORT_POWER_LIMIT_GET,
      POE_NR_PORT_POWER_MODE_GET, POE_NR_POWER_GET},
     cmd_show,
     ShowScope::kPorts},
};

} // namespace

int print_show(Session &s, std::string_view name, const PortSet &ports, bool summary,
               ShowGathering how)
{
    const Gathered g = gather(s, ports, summary, how);
    Fields f;
    fields_of(s, g, summary, f);
    f.print(s.options().json, s.options().json_lines, s.out());
    for (const std::string &m : g.messages) {
        s.err() << "poectl: " << name << ": " << m << "\n";
    }
    return g.messages.empty() ? kExitOk : kExitFailed;
}

const std::vector<Command> &show_commands()
{
    return kRows;
}

std::map<unsigned, std::optional<PortReason>>
status_reasons(Session &s, const readings::PortList<readings::PortStatus> &status,
               std::vector<std::string> &problems)
{
    std::map<unsigned, std::optional<PortReason>> out;
    if (!status.outcome.ran || status.outcome.resp.handler != 0) {
        return out;
    }
    PortSet disabled;
    PortSet needs_settings;
    bool any_denied = false;
    for (const auto &[p, rec] : status.value.ports) {
        const int32_t oper = rec.state.oper_status;
        if (oper == kPortDisabled) {
            disabled.add(p);
        } else if (oper == kPortDenied || oper == kPortFault || oper == kPortOtherFault) {
            needs_settings.add(p);
            any_denied = any_denied || oper == kPortDenied;
        }
    }
    Gathered g;
    const readings::Readings rd = s.readings();
    if (!status.outcome.ok()) {
        // The readings of a failed pass are not worth more frames.
        disabled = PortSet{};
        needs_settings = PortSet{};
        any_denied = false;
    }
    if (!disabled.empty()) {
        const readings::PortList<int32_t> en =
            rd.port_values(readings::PortValue::kEnable, disabled);
        if (en.outcome.ok()) {
            for (const auto &[p, v] : en.value.ports) {
                g.ports[p].enable = v;
            }
        } else {
            note(g, en.outcome, "enable", en.outcome.text());
        }
    }
    if (!needs_settings.empty()) {
        gather_settings(rd, needs_settings, g);
    }
    if (any_denied) {
        readings::Reading<readings::Power> power = rd.power();
        if (power.outcome.ok()) {
            g.power = std::move(power.value);
        } else {
            note(g, power.outcome, "power", power.outcome.text());
        }
    }
    for (const auto &[p, rec] : status.value.ports) {
        PortRow &row = g.ports[p];
        row.status = rec;
        out[p] = reason_of(g, row);
    }
    problems.insert(problems.end(), g.messages.begin(), g.messages.end());
    return out;
}

} // namespace poectl
