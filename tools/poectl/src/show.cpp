// show: the controller summary and the per-port table, gathered through
// the control-device commands alone, so that both back ends show the same
// data from the same requests.
#include <optional>

#include "commands.h"
#include "kmsg.h"
#include "lldp_state.h"
#include "names.h"
#include "poe/poe_read.h"
#include "table.h"

namespace poectl {
namespace {

struct PortRow {
    std::optional<int64_t> enable;
    std::optional<std::vector<int64_t>> status; // the command 28 line's fields
    std::optional<int64_t> priority;
    std::optional<int64_t> limit_mw;
    std::optional<int64_t> mode;
};

struct Gathered {
    std::optional<uint32_t> controller;
    std::optional<uint32_t> mgmt_mode;
    std::optional<PowerReading> power;
    std::map<unsigned, PortRow> ports;
    json::Value errors = json::Value::array();
    std::vector<std::string> messages; // for stderr
};

// The value-table reads of the per-port columns.
struct TableRead {
    uint32_t nr;
    std::string_view what;
    std::optional<int64_t> PortRow::*field;
};
constexpr TableRead kTableReads[] = {
    {POE_NR_PORT_ENABLE_GET, "enable", &PortRow::enable},
    {POE_NR_PORT_PRIORITY_GET, "priority", &PortRow::priority},
    {POE_NR_PORT_POWER_LIMIT_GET, "power limit", &PortRow::limit_mw},
    {POE_NR_PORT_POWER_MODE_GET, "power-up mode", &PortRow::mode},
};

// Fields of the command 28 line, in its order.
enum StatusField { kPowerMw, kCurrentMa, kVoltageMv, kOperStatus, kClass, kStatusCode };

void note(Gathered &g, uint32_t nr, std::string_view what, const std::string &error)
{
    json::Value e = json::Value::object();
    e.set("ioctl", nr);
    e.set("what", what);
    e.set("error", error);
    g.errors.push(std::move(e));
    g.messages.push_back(std::string(what) + " (command " + std::to_string(nr) + "): " + error);
}

Gathered gather(Session &s, const PortSet &ports, bool summary)
{
    Gathered g;
    for (unsigned p : ports.list()) {
        g.ports[p];
    }
    const poe_ioctl_req_t port_block = block_of({ports.words[0], ports.words[1]});
    if (summary) {
        Outcome o = s.request(POE_NR_STATUS_GET, block_of({}));
        if (o.ran) {
            // A failed status query still reports operStatus 2.
            g.controller = o.resp.block.args[0];
            if (o.status != 0) {
                note(g, POE_NR_STATUS_GET, "controller status", o.text());
            }
        } else {
            note(g, POE_NR_STATUS_GET, "controller status", o.text());
        }
        PowerReading power = read_power(s);
        if (power.outcome.ok()) {
            g.power = std::move(power);
        } else {
            note(g, POE_NR_POWER_GET, "power", power.outcome.text());
        }
        o = s.request(POE_NR_LIMIT_MODE_GET, block_of({}));
        if (o.ok()) {
            g.mgmt_mode = o.resp.block.args[0];
        } else {
            note(g, POE_NR_LIMIT_MODE_GET, "management mode", o.text());
        }
    }
    const Outcome st = s.request(POE_NR_PORT_STATUS_GET, port_block, true);
    if (st.ok()) {
        const kmsg::Readings r = kmsg::collect(POE_NR_PORT_STATUS_GET, ports, st.resp.log);
        for (const auto &[p, values] : r.ports) {
            g.ports[p].status = values;
        }
        if (!st.resp.log_problem.empty()) {
            note(g, POE_NR_PORT_STATUS_GET, "port status", st.resp.log_problem);
        }
        for (const std::string &problem : r.problems) {
            note(g, POE_NR_PORT_STATUS_GET, "port status", problem);
        }
    } else {
        note(g, POE_NR_PORT_STATUS_GET, "port status", st.text());
    }
    for (const TableRead &read : kTableReads) {
        const Outcome o = s.request(read.nr, port_block);
        if (!o.ok()) {
            // A walk that failed part-way leaves later entries at 0: none is shown.
            note(g, read.nr, read.what, o.text());
            continue;
        }
        for (auto &[p, row] : g.ports) {
            row.*read.field = static_cast<int32_t>(o.resp.block.args[2 + p]);
        }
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

json::Value to_json(const Session &s, const Gathered &g, bool summary)
{
    json::Value v = json::Value::object();
    v.set("command", summary ? "show" : "port show");
    v.set("product", s.options().product);
    v.set("port_count", s.options().port_count);
    if (summary) {
        if (g.controller) {
            json::Value c = json::Value::object();
            c.set("oper_status", *g.controller);
            c.set("state", controller_state_name(*g.controller));
            v.set("controller", std::move(c));
        } else {
            v.set("controller", nullptr);
        }
        v.set("management_mode", opt(g.mgmt_mode));
        v.set("power", g.power ? power_json(*g.power) : json::Value());
    }
    json::Value list = json::Value::array();
    const std::map<unsigned, LldpPortState> lldp = read_lldp_state();
    for (const auto &[p, row] : g.ports) {
        json::Value r = json::Value::object();
        r.set("port", p);
        r.set("enabled", row.enable ? enabled_json(*row.enable) : json::Value());
        if (row.status) {
            const auto &f = *row.status;
            const auto oper = static_cast<uint32_t>(f[kOperStatus]);
            const auto code = static_cast<uint32_t>(f[kStatusCode]);
            const int fault = port_fault_type(oper, code);
            r.set("status", oper_status_name(oper));
            r.set("fault", fault < 0 ? json::Value() : json::Value(fault_name(fault)));
            r.set("oper_status", static_cast<long long>(f[kOperStatus]));
            r.set("status_code", static_cast<long long>(f[kStatusCode]));
            r.set("class",
                  f[kClass] < 0 ? json::Value() : json::Value(static_cast<long long>(f[kClass])));
            r.set("power_mw", static_cast<long long>(f[kPowerMw]));
            r.set("current_ma", static_cast<long long>(f[kCurrentMa]));
            r.set("voltage_mv", static_cast<long long>(f[kVoltageMv]));
        } else {
            for (std::string_view k : {"status", "fault", "oper_status", "status_code", "class",
                                       "power_mw", "current_ma", "voltage_mv"}) {
                r.set(k, nullptr);
            }
        }
        r.set("priority", opt(row.priority));
        r.set("power_limit_mw", opt(row.limit_mw));
        r.set("power_up_mode", opt(row.mode));
        if (const json::Value l = lldp_json(lldp, p); l.kind() != json::Value::Kind::kNull) {
            r.set("lldp", l);
        }
        list.push(std::move(r));
    }
    v.set("ports", std::move(list));
    v.set("errors", g.errors);
    return v;
}

std::string to_text(const Session &s, const Gathered &g, bool summary)
{
    std::string out;
    if (summary) {
        TextTable head({{"", true}, {"", true}});
        head.add(
            {"Controller", g.controller ? std::string(controller_state_name(*g.controller)) : "?"});
        head.add({"Management mode", g.mgmt_mode ? std::to_string(*g.mgmt_mode) : "?"});
        if (g.power) {
            for (auto &row : power_rows(*g.power)) {
                head.add(std::move(row));
            }
        } else {
            head.add({"Power", "?"});
        }
        head.add({"Ports", std::to_string(s.options().port_count) + " (product " +
                               std::to_string(s.options().product) + ")"});
        // The summary has no header row.
        const std::string rendered = head.render();
        out += rendered.substr(rendered.find('\n') + 1) + "\n";
    }
    // The columns port status shares, in its order; voltage and current
    // are left to port status and port power, so that the table fits 80
    // columns.
    TextTable table({{"Port"},
                     {"Enabled", true},
                     {"Status", true},
                     {"Class"},
                     {"Power mW"},
                     {"Priority"},
                     {"Limit mW"},
                     {"Up-mode", true}});
    for (const auto &[p, row] : g.ports) {
        std::vector<std::string> cells = {std::to_string(p)};
        cells.push_back(!row.enable        ? "?"
                        : *row.enable == 1 ? "yes"
                        : *row.enable == 0 ? "no"
                                           : std::to_string(*row.enable));
        if (row.status) {
            const auto &f = *row.status;
            cells.push_back(std::string(oper_status_name(static_cast<uint32_t>(f[kOperStatus]))));
            cells.push_back(f[kClass] < 0 ? "-" : std::to_string(f[kClass]));
            cells.push_back(std::to_string(f[kPowerMw]));
        } else {
            cells.insert(cells.end(), {"?", "?", "?"});
        }
        cells.push_back(cell(row.priority));
        cells.push_back(cell(row.limit_mw));
        if (row.mode) {
            const std::string_view family = power_up_mode_family(static_cast<uint32_t>(*row.mode));
            cells.push_back(std::to_string(*row.mode) +
                            (family.empty() ? "" : std::string(" ").append(family)));
        } else {
            cells.push_back("?");
        }
        table.add(std::move(cells));
    }
    out += table.render();
    PortSet shown;
    for (const auto &entry : g.ports) {
        shown.add(entry.first);
    }
    out += lldp_lines(read_lldp_state(), shown);
    return out;
}

} // namespace

PowerReading read_power(Session &s)
{
    PowerReading r;
    if (s.has_read_family()) {
        poe_rd_power_t p{};
        r.outcome = s.read(POE_RD_IOC_POWER, &p, sizeof(p));
        r.unread = "not read";
        if (r.outcome.ran && (p.filled & POE_RD_POWER_BUDGET) != 0) {
            r.budget_mw = p.budget_mw;
            r.guard_band_mw = p.guard_band_mw;
        }
        if (r.outcome.ran && (p.filled & POE_RD_POWER_ALLOCATED) != 0) {
            r.allocated_mw = p.allocated_mw;
            r.available_mw = p.available_mw;
        }
        return r;
    }
    r.outcome = s.request(POE_NR_POWER_GET, block_of({}), true);
    if (!r.outcome.ok()) {
        return r;
    }
    r.budget_mw = r.outcome.resp.block.args[0];
    r.allocated_mw = r.outcome.resp.block.args[1];
    // The control device returns neither the guard band nor the available
    // power: the driver logs them, from log level 3 on.
    const auto budget =
        kmsg::find_tagged("[PoE DBG]poePower->power = %d, guardband = %d\r\n", r.outcome.resp.log);
    const auto allocated = kmsg::find_tagged(
        "[PoE DBG]poePower->allocated = %d, poe available power = %d\r\n", r.outcome.resp.log);
    if (!budget.empty() && budget.back().size() == 2) {
        r.guard_band_mw = static_cast<uint32_t>(budget.back()[1]);
    }
    if (!allocated.empty() && allocated.back().size() == 2) {
        r.available_mw = static_cast<uint32_t>(allocated.back()[1]);
    }
    return r;
}

std::string watts(uint32_t mw)
{
    // Tenths of a watt, rounded to the nearest.
    const uint32_t tenths = (mw + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " W";
}

std::vector<std::vector<std::string>> power_rows(const PowerReading &p)
{
    const auto value = [&p](const std::optional<uint32_t> &mw) {
        return mw ? watts(*mw) : p.unread;
    };
    return {{"Power budget", value(p.budget_mw)},
            {"Guard band", value(p.guard_band_mw)},
            {"Allocated", value(p.allocated_mw)},
            {"Available", value(p.available_mw)}};
}

json::Value power_json(const PowerReading &p)
{
    const auto mw = [](const std::optional<uint32_t> &v) {
        return v ? json::Value(*v) : json::Value();
    };
    json::Value v = json::Value::object();
    v.set("budget_mw", mw(p.budget_mw));
    v.set("guard_band_mw", mw(p.guard_band_mw));
    v.set("allocated_mw", mw(p.allocated_mw));
    v.set("available_mw", mw(p.available_mw));
    return v;
}

json::Value enabled_json(int64_t code)
{
    if (code == 0 || code == 1) {
        return json::Value(code == 1);
    }
    return json::Value(static_cast<long long>(code));
}

int cmd_show(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const bool summary = c.param == 0;
    const PortSet ports =
        args.empty() ? PortSet::all(s.options().port_count) : ports_arg(s, args[0]);
    const Gathered g = gather(s, ports, summary);
    if (s.options().json) {
        const json::Value v = to_json(s, g, summary);
        s.out() << (s.options().json_lines ? v.line() : v.dump());
    } else {
        s.out() << to_text(s, g, summary);
    }
    for (const std::string &m : g.messages) {
        s.err() << "poectl: " << c.name << ": " << m << "\n";
    }
    return g.messages.empty() ? kExitOk : kExitFailed;
}

} // namespace poectl
