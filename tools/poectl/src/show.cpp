// show: the controller summary and the per-port table, gathered through
// the same readings either back end answers.
#include <map>
#include <optional>

#include "commands.h"
#include "lldp_state.h"
#include "names.h"
#include "priority.h"
#include "readings.h"
#include "show.h"

namespace poectl {
namespace {

struct PortRow {
    std::optional<int64_t> enable;
    std::optional<readings::PortStatus> status;
    std::optional<int64_t> priority;
    std::optional<int64_t> limit_mw;
    std::optional<int64_t> mode;
};

struct Gathered {
    std::optional<uint32_t> controller;
    std::optional<uint32_t> mgmt_mode;
    std::optional<readings::Power> power;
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

// Port operational states (readings::PortState::oper_status).
constexpr int32_t kOperDisabled = 0;
constexpr int32_t kOperSearching = 1;
constexpr int32_t kOperDenied = 2;

// The states in which a port delivers no power: no device draws from it,
// so the driver reports no class (-1) and the port measures nothing. The
// status and power queries of such a port add nothing to what the
// status-state query said.
bool powerless(const readings::PortState &st)
{
    return st.oper_status == kOperDisabled || st.oper_status == kOperSearching ||
           st.oper_status == kOperDenied;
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
    return g;
}

template <typename T> json::Value opt(const std::optional<T> &v)
{
    return v ? json::Value(static_cast<long long>(*v)) : json::Value();
}

std::string cell(const std::optional<int64_t> &v)
{
    return v ? std::to_string(*v) : "?";
}

void fields_of(const Session &s, const Gathered &g, bool summary, Fields &f)
{
    f.json("command", summary ? "show" : "port show");
    f.json("product", s.options().product);
    f.json("port_count", s.options().port_count);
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
        f.pair("Management mode", g.mgmt_mode ? std::to_string(*g.mgmt_mode) : "?",
               "management_mode", opt(g.mgmt_mode));
        if (g.power) {
            power_fields(f.object("power"), *g.power);
        } else {
            f.pair("Power", "?", "power", nullptr);
        }
        f.pair("Ports",
               std::to_string(s.options().port_count) + " (product " +
                   std::to_string(s.options().product) + ")",
               "", nullptr);
        f.line("\n");
    }
    // The columns port status shares, in its order; voltage and current
    // are left to port status and port power (and JSON), so that the table
    // fits 80 columns.
    Fields::Table &t = f.table("ports",
                               {{"Port"},
                                {"Enabled", true},
                                {"Status", true},
                                {"Class"},
                                {"Power mW"},
                                {"Priority", true},
                                {"Limit mW"},
                                {"Up-mode", true}},
                               true);
    // What poed's LLDP agent negotiated, where a port has an entry.
    const std::map<unsigned, LldpPortState> lldp = read_lldp_state();
    PortSet shown;
    for (const auto &[p, row] : g.ports) {
        Fields::Row &r = t.row();
        shown.add(p);
        r.field("port", p, std::to_string(p));
        r.field("enabled", row.enable ? enabled_json(*row.enable) : json::Value(),
                row.enable ? enabled_text(*row.enable) : "?");
        if (row.status) {
            const readings::PortStatus &st = *row.status;
            const auto oper = static_cast<uint32_t>(st.state.oper_status);
            const int fault = port_fault_type(oper, static_cast<uint32_t>(st.state.status_code));
            r.field("status", oper_status_name(oper), std::string(oper_status_name(oper)));
            r.json("fault", fault < 0 ? json::Value() : json::Value(fault_name(fault)));
            r.json("oper_status", st.state.oper_status);
            r.json("status_code", st.state.status_code);
            r.field("class", st.pd_class < 0 ? json::Value() : json::Value(st.pd_class),
                    st.pd_class < 0 ? "-" : std::to_string(st.pd_class));
            r.field("power_mw", st.power.power_mw, std::to_string(st.power.power_mw));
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
        r.field("priority", opt(row.priority), row.priority ? priority_text(*row.priority) : "?");
        const std::string_view pname =
            row.priority && *row.priority >= 0 && *row.priority <= UINT8_MAX
                ? priority_name(static_cast<uint8_t>(*row.priority))
                : "";
        r.json("priority_name", pname.empty() ? json::Value() : json::Value(pname));
        r.field("power_limit_mw", opt(row.limit_mw), cell(row.limit_mw));
        r.field("power_up_mode", opt(row.mode), row.mode ? power_up_mode_text(*row.mode) : "?");
        const std::string_view family =
            row.mode ? power_up_mode_family(static_cast<uint32_t>(*row.mode)) : "";
        r.json("power_up_mode_name", family.empty() ? json::Value() : json::Value(family));
        if (const json::Value l = lldp_json(lldp, p); l.kind() != json::Value::Kind::kNull) {
            r.json("lldp", l);
        }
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
     "module without it, enable (15), priority (19), power limit (23) and power-up mode\n"
     "(25). The summary gives the budget, guard band, allocated and available power in W\n"
     "(a module without the read family logs the guard band and the available power from\n"
     "log level 3 on); the table the port power in mW, and port status the current and\n"
     "voltage. Without PORTS every port of the product.\n",
     {POE_NR_STATUS_GET, POE_NR_POWER_GET, POE_NR_LIMIT_MODE_GET, POE_NR_PORT_STATUS_STATE_GET,
      POE_NR_PORT_STATUS_GET, POE_NR_PORT_ENABLE_GET, POE_NR_PORT_PRIORITY_GET,
      POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_GET},
     cmd_show,
     ShowScope::kSwitch},
    {"port show",
     "[PORTS]",
     "the per-port table of show",
     "The table of show for PORTS.\n",
     {POE_NR_PORT_STATUS_STATE_GET, POE_NR_PORT_STATUS_GET, POE_NR_PORT_ENABLE_GET,
      POE_NR_PORT_PRIORITY_GET, POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_GET},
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

} // namespace poectl
