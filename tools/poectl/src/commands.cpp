// The commands of poectl and their handlers.
#include "commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kmsg.h"
#include "names.h"
#include "poe/poe_read.h"
#include "scenario.h"
#include "settings_file.h"
#include "table.h"

namespace poectl {
namespace {

// ---------------------------------------------------------------------------
// Shared value rules.

// Highest limits the driver can carry. The budget and guard band travel as
// 16-bit counts of 100 mW; a port's power limit as one byte of 400 mW steps
// at most (200 mW steps outside the BT modes).
constexpr uint32_t kMaxBudgetMw = 65535u * 100u + 99u;
constexpr uint32_t kMaxPortLimitMw = 255u * 400u + 399u;
// The raw frame carries command, byte 1 and nine data bytes; the driver adds
// the checksum.
constexpr size_t kMaxRawBytes = 11;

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
    bool printed; // the getter prints its values to the kernel log
};

constexpr PortSetting kSettings[] = {
    {"enable", "enable code", "Enabled", POE_NR_PORT_ENABLE_SET, POE_NR_PORT_ENABLE_GET,
     Kind::kEnable, false},
    {"detect_mode", "detection mode", "Detect-mode", POE_NR_PORT_DETECT_MODE_SET,
     POE_NR_PORT_DETECT_MODE_GET, Kind::kByte, false},
    {"priority", "priority", "Priority", POE_NR_PORT_PRIORITY_SET, POE_NR_PORT_PRIORITY_GET,
     Kind::kByte, false},
    {"limit_mode", "limit mode", "Limit-mode", POE_NR_PORT_LIMIT_MODE_SET,
     POE_NR_PORT_LIMIT_MODE_GET, Kind::kByte, false},
    {"power_limit_mw", "power limit (mW)", "Limit mW", POE_NR_PORT_POWER_LIMIT_SET,
     POE_NR_PORT_POWER_LIMIT_GET, Kind::kMilliwatts, false},
    {"power_up_mode", "power-up mode", "Up-mode", POE_NR_PORT_POWER_MODE_SET,
     POE_NR_PORT_POWER_MODE_GET, Kind::kPowerUpMode, false},
    {"disconnect_type", "disconnect type", "Disconnect", POE_NR_PORT_DISCONNECT_TYPE_SET,
     POE_NR_PORT_DISCONNECT_TYPE_GET, Kind::kDisconnect, true},
};
enum SettingRow {
    kEnableRow,
    kDetectRow,
    kPriorityRow,
    kLimitModeRow,
    kLimitRow,
    kModeRow,
    kDisconnectRow
};

// Column titles of the printed readings' fields.
struct FieldTitle {
    std::string_view key;
    std::string_view title;
};
constexpr FieldTitle kFieldTitles[] = {
    {"power_mw", "Power mW"},
    {"current_ma", "Current mA"},
    {"voltage_mv", "Voltage mV"},
    {"oper_status", "operStatus"},
    {"class", "Class"},
    {"status_code", "statusCode"},
    {"priority", "Priority"},
    {"auto_class_pd", "AutoClass"},
    {"alt_a_power_mw", "AltA mW"},
    {"alt_b_power_mw", "AltB mW"},
    {"auto_class_power_mw", "AutoClass mW"},
    {"power_status", "PowerStatus"},
    {"extended_pair", "ExtPair"},
    {"max_available_power_mw", "MaxAvail mW"},
    {"dual_class", "DualClass"},
    {"disconnect_type", "Disconnect"},
};

std::string_view field_title(std::string_view key)
{
    for (const FieldTitle &f : kFieldTitles) {
        if (f.key == key) {
            return f.title;
        }
    }
    return key;
}

std::string setting_value_text(Kind kind, int64_t v)
{
    switch (kind) {
    case Kind::kEnable:
        return v == 1 ? "yes" : v == 0 ? "no" : std::to_string(v);
    case Kind::kDisconnect:
        return v == 1 ? "dc-delayed" : "dc";
    case Kind::kPowerUpMode: {
        const std::string_view family = power_up_mode_family(static_cast<uint32_t>(v));
        return family.empty() ? std::to_string(v)
                              : std::to_string(v) + std::string(" ").append(family);
    }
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

std::string port_cell(unsigned p)
{
    return std::to_string(p);
}

// ---------------------------------------------------------------------------
// Readings through the read family: the records of the ports the driver read
// in full, with their values in the order the kernel-log lines carry them.

template <typename Req, typename Rec>
Outcome read_ports(Session &s, uint32_t cmd, const PortSet &ports, kmsg::Readings &readings,
                   std::vector<int64_t> (*values)(const Rec &))
{
    const auto req = std::make_unique<Req>();
    req->set.ports[0] = ports.words[0];
    req->set.ports[1] = ports.words[1];
    Outcome o = s.read(cmd, req.get(), sizeof(Req));
    if (!o.ran) {
        return o;
    }
    PortSet unread;
    for (unsigned p : ports.list()) {
        if (req->port[p].filled == 1) {
            readings.ports[p] = values(req->port[p]);
        } else {
            unread.words[p / 32] |= 1u << (p % 32);
        }
    }
    if (!unread.list().empty()) {
        readings.problems.push_back("not read: port " + format_ports(unread));
    }
    return o;
}

// Each value as the driver's line prints it: a signed 32-bit decimal.
int64_t printed_value(uint32_t v)
{
    return static_cast<int32_t>(v);
}

std::vector<int64_t> power_values(const poe_rd_port_power_t &r)
{
    return {printed_value(r.power.mWatt), printed_value(r.power.mAmpere),
            printed_value(r.power.mVoltage)};
}

std::vector<int64_t> status_values(const poe_rd_port_status_t &r)
{
    const poe_portStatus_t &st = r.status;
    return {printed_value(st.power.mWatt),
            printed_value(st.power.mAmpere),
            printed_value(st.power.mVoltage),
            printed_value(st.operStatus),
            st.pdClass,
            printed_value(st.statusCode)};
}

std::vector<int64_t> state_values(const poe_rd_port_state_t &r)
{
    return {printed_value(r.state.operStatus), printed_value(r.state.statusCode)};
}

std::vector<int64_t> l2_values(const poe_rd_port_l2data_t &r)
{
    const poe_portL2Data_t &l = r.l2;
    return {printed_value(l.pri),
            l.pdClass,
            l.autoClassPD,
            l.altAPower,
            l.altBPower,
            l.autoClassPower,
            printed_value(l.powerStatus),
            printed_value(l.extendedPair),
            l.maxAvailablePower,
            printed_value(l.dualClass)};
}

std::vector<int64_t> disconnect_values(const poe_rd_port_disconnect_t &r)
{
    return {r.type};
}

std::vector<int64_t> counter_values(const poe_rd_port_counters_t &r)
{
    const poe_portStats_t &c = r.counters;
    return {printed_value(c.mpsAbsent), printed_value(c.overload), printed_value(c.shortCurrent),
            printed_value(c.powerDenied), printed_value(c.invalidSignature)};
}

// The counters' line, which the operation logs at level 4.
constexpr std::string_view kCounterLine =
    "[PoE DBG]poePortStats Port[%d]:mpsAbsent = %d, overload = %d, shortCurrent = %d, "
    "powerDenied = %d, invalidSignature = %d\r\n";

// The family's reading of 'R' command nr (27, 28, 29, 34 or 39).
Outcome read_port_kind(Session &s, unsigned nr, const PortSet &ports, kmsg::Readings &readings)
{
    switch (nr) {
    case POE_NR_PORT_POWER_GET:
        return read_ports<poe_rd_port_power_req_t>(s, POE_RD_IOC_PORT_POWER, ports, readings,
                                                   power_values);
    case POE_NR_PORT_STATUS_GET:
        return read_ports<poe_rd_port_status_req_t>(s, POE_RD_IOC_PORT_STATUS, ports, readings,
                                                    status_values);
    case POE_NR_PORT_STATUS_STATE_GET:
        return read_ports<poe_rd_port_state_req_t>(s, POE_RD_IOC_PORT_STATE, ports, readings,
                                                   state_values);
    case POE_NR_PORT_L2DATA_GET:
        return read_ports<poe_rd_port_l2data_req_t>(s, POE_RD_IOC_PORT_L2DATA, ports, readings,
                                                    l2_values);
    default:
        return read_ports<poe_rd_port_disconnect_req_t>(s, POE_RD_IOC_PORT_DISCONNECT, ports,
                                                        readings, disconnect_values);
    }
}

} // namespace

Outcome read_port_readings(Session &s, unsigned nr, const PortSet &ports, kmsg::Readings &readings)
{
    const bool counters = nr == POE_NR_PORT_STATS_GET;
    if (s.has_read_family()) {
        return counters ? read_ports<poe_rd_port_counters_req_t>(s, POE_RD_IOC_PORT_COUNTERS, ports,
                                                                 readings, counter_values)
                        : read_port_kind(s, nr, ports, readings);
    }
    Outcome o = s.request(nr, block_of({ports.words[0], ports.words[1]}), true);
    if (o.resp.handler == 0 && counters) {
        // The counters reach the log only at level 4.
        for (const auto &v : kmsg::find_tagged(kCounterLine, o.resp.log)) {
            if (v.size() == 6 && v[0] >= 0 && ports.has(static_cast<unsigned>(v[0]))) {
                readings.ports[static_cast<unsigned>(v[0])] = {v.begin() + 1, v.end()};
            }
        }
    } else if (o.resp.handler == 0) {
        readings = kmsg::collect(nr, ports, o.resp.log);
        if (!o.resp.log_problem.empty()) {
            readings.problems.insert(readings.problems.begin(), o.resp.log_problem);
        }
    }
    return o;
}

namespace {

// ---------------------------------------------------------------------------
// Handlers.

int cmd_register(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    const Outcome o = s.request(POE_NR_REGISTER, block_of({}));
    return finish(s, c, o, json::Value::object(), "", true);
}

int cmd_bringup(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 2, 3);
    const uint32_t product = parse_u32(args[0], "product identifier");
    uint32_t comm_mode = 0;
    uint32_t dev_id = 0;
    if (args[1] == "i2c") {
        if (args.size() != 3) {
            throw UsageError("i2c needs the MCU's I2C device id");
        }
        comm_mode = 1;
        dev_id = parse_u32(args[2], "I2C device id");
    } else if (args[1] == "uart" || args[1] == "none") {
        if (args.size() != 2) {
            throw UsageError(args[1] + " takes no device id");
        }
        comm_mode = args[1] == "uart" ? 0 : 2;
    } else {
        throw UsageError("bad link \"" + args[1] + "\": write i2c DEVID, uart or none");
    }
    const Outcome o = s.request(POE_NR_SMI_INIT, block_of({product, comm_mode, dev_id}));
    json::Value data = json::Value::object();
    data.set("product", product);
    data.set("comm_mode", comm_mode);
    data.set("device_id", dev_id);
    return finish(s, c, o, data, "", true);
}

int cmd_init(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const uint32_t product =
        args.empty() ? s.options().product : parse_u32(args[0], "product identifier");
    const Outcome o = s.request(POE_NR_INIT, block_of({product}));
    json::Value data = json::Value::object();
    data.set("product", product);
    return finish(s, c, o, data, "", true);
}

// A controller-wide value: set with an argument, read without.
int get_or_set_word(Session &s, const Command &c, const Args &args, uint32_t set_nr,
                    uint32_t get_nr, std::string_view key, uint32_t (*parse)(const std::string &),
                    std::string (*show)(uint32_t))
{
    expect_args(c, args, 0, 1);
    if (!args.empty()) {
        const uint32_t v = parse(args[0]);
        const Outcome o = s.request(set_nr, block_of({v}));
        json::Value data = json::Value::object();
        data.set(key, v);
        return finish(s, c, o, data, "", true);
    }
    const Outcome o = s.request(get_nr, block_of({}));
    json::Value data = json::Value::object();
    std::string text;
    if (o.ran) {
        data.set(key, o.resp.block.args[0]);
        text = std::string(c.name) + ": " + show(o.resp.block.args[0]) + "\n";
    }
    return finish(s, c, o, data, text, false);
}

int cmd_mgmt_mode(Session &s, const Command &c, const Args &args)
{
    return get_or_set_word(
        s, c, args, POE_NR_LIMIT_MODE_SET, POE_NR_LIMIT_MODE_GET, "management_mode",
        [](const std::string &t) -> uint32_t { return parse_byte(t, "power-management mode"); },
        [](uint32_t v) { return std::to_string(v); });
}

int cmd_legacy(Session &s, const Command &c, const Args &args)
{
    return get_or_set_word(
        s, c, args, POE_NR_LEGACY_SET, POE_NR_LEGACY_GET, "legacy",
        [](const std::string &t) -> uint32_t {
            return parse_on_off(t, "legacy detection") ? 1 : 0;
        },
        [](uint32_t v) { return std::string(v == 1 ? "on" : "off"); });
}

int cmd_ext(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const uint32_t param = static_cast<uint32_t>(c.param); // 0 pre-allocation, 1 staggered
    const std::string_view key = param == 0 ? "pre_allocation" : "staggered_power_up";
    if (!args.empty()) {
        uint32_t v = 0;
        if (param == 0) {
            v = parse_on_off(args[0], "power pre-allocation") ? 1 : 0;
        } else {
            v = parse_on_off_byte(args[0], "staggered power-up");
        }
        const Outcome o = s.request(POE_NR_EXT_PARAM_SET, block_of({param, v}));
        json::Value data = json::Value::object();
        data.set(key, v);
        return finish(s, c, o, data, "", true);
    }
    const Outcome o = s.request(POE_NR_EXT_PARAM_GET, block_of({param}));
    json::Value data = json::Value::object();
    std::string text;
    if (o.ran) {
        const uint32_t v = o.resp.block.args[1];
        data.set(key, v);
        text = std::string(c.name) + ": " +
               (v == 1   ? std::string("on")
                : v == 0 ? std::string("off")
                         : std::to_string(v)) +
               "\n";
    }
    return finish(s, c, o, data, text, false);
}

int cmd_power(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    if (s.has_read_family()) {
        poe_rd_power_t p{};
        const Outcome o = s.read(POE_RD_IOC_POWER, &p, sizeof(p));
        json::Value data = json::Value::object();
        std::string text;
        std::vector<std::string> problems;
        if (o.ran) {
            const bool budget = (p.filled & POE_RD_POWER_BUDGET) != 0;
            const bool allocated = (p.filled & POE_RD_POWER_ALLOCATED) != 0;
            const auto mw = [](bool read, uint32_t v) {
                return read ? json::Value(v) : json::Value();
            };
            const auto line = [](const char *title, bool read, uint32_t v) {
                return std::string(title) + (read ? std::to_string(v) + " mW\n" : "not read\n");
            };
            data.set("budget_mw", mw(budget, p.budget_mw));
            data.set("guard_band_mw", mw(budget, p.guard_band_mw));
            data.set("allocated_mw", mw(allocated, p.allocated_mw));
            data.set("available_mw", mw(allocated, p.available_mw));
            data.set("consumed_mw", mw(allocated, p.consumed_mw));
            text = line("Power budget  ", budget, p.budget_mw) +
                   line("Guard band    ", budget, p.guard_band_mw) +
                   line("Allocated     ", allocated, p.allocated_mw) +
                   line("Available     ", allocated, p.available_mw) +
                   line("Consumed      ", allocated, p.consumed_mw);
        }
        return finish(s, c, o, data, text, false, problems);
    }
    const Outcome o = s.request(POE_NR_POWER_GET, block_of({}));
    json::Value data = json::Value::object();
    std::string text;
    if (o.ran) {
        const uint32_t *w = o.resp.block.args;
        data.set("budget_mw", w[0]);
        data.set("allocated_mw", w[1]);
        data.set("consumed_mw", w[2]);
        text = "Power budget  " + std::to_string(w[0]) + " mW\nAllocated     " +
               std::to_string(w[1]) + " mW\nConsumed      " + std::to_string(w[2]) + " mW\n";
    }
    return finish(s, c, o, data, text, false);
}

int cmd_power_set(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 2, 2);
    const uint32_t budget = parse_u32(args[0], "power budget (mW)", kMaxBudgetMw);
    const uint32_t guard = parse_u32(args[1], "guard band (mW)", kMaxBudgetMw);
    const Outcome o = s.request(POE_NR_POWER_SET, block_of({budget, guard}));
    json::Value data = json::Value::object();
    data.set("budget_mw", budget);
    data.set("guard_band_mw", guard);
    return finish(s, c, o, data, "", true);
}

int cmd_status(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    const Outcome o = s.request(POE_NR_STATUS_GET, block_of({}), true);
    json::Value data = json::Value::object();
    std::string text;
    if (o.ran) {
        const uint32_t state = o.resp.block.args[0];
        data.set("oper_status", state);
        data.set("state", controller_state_name(state));
        text = "Controller  " + std::string(controller_state_name(state)) + " (operStatus " +
               std::to_string(state) + ")\n";
        // The firmware version and MCU type only reach the log, at level 3.
        const auto version = kmsg::find_tagged(
            "[PoE DBG]Customized PoE Stauts Get. poeStatus operStatus = %d, fwVersion.major = "
            "%d, fwVersion.minor = %d, fwVersion.ext[0] = %d, fwVersion.ext[1] = %d\r\n",
            o.resp.log);
        const auto type = kmsg::find_tagged("[PoE DBG]Customized PoE Stauts Get. poeStatus "
                                            "mcuType = %d, poeStatus->reserved =%d, infoBitmap "
                                            "= %d\r\n",
                                            o.resp.log);
        if (!version.empty()) {
            const auto &v = version.back();
            const std::string fw = std::to_string(v[1]) + "." + std::to_string(v[2]) +
                                   " (release " + std::to_string(v[3] >> 4) + ", build " +
                                   std::to_string(v[3] & 15) + ")";
            data.set("firmware", fw);
            text += "Firmware    " + fw + "\n";
        }
        if (!type.empty()) {
            const auto &t = type.back();
            const std::string_view name = mcu_type_name(static_cast<uint32_t>(t[0]));
            data.set("mcu_type", t[0]);
            data.set("info_bitmap", t[2]);
            text += "MCU type    " + std::to_string(t[0]) +
                    (name.empty() ? std::string() : " (" + std::string(name) + ")") + "\n";
        }
    }
    return finish(s, c, o, data, text, false);
}

int cmd_led_sw(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t on = parse_on_off(args[0], "software control of the port LEDs") ? 1 : 0;
    const Outcome o = s.request(POE_NR_LED_MODE_SET, block_of({on}));
    json::Value data = json::Value::object();
    data.set("software_control", on);
    return finish(s, c, o, data, "", true);
}

int cmd_port_enable(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const PortSet ports = ports_arg(s, args[0]);
    const bool on = c.param == 1;
    // The bit table of W12 and W16 gives every selected port its code.
    const Outcome o = s.request(POE_NR_PORT_ENABLE_SET,
                                block_of({ports.words[0], ports.words[1], on ? ports.words[0] : 0,
                                          on ? ports.words[1] : 0}));
    json::Value data = json::Value::object();
    data.set("port_list", format_ports(ports));
    data.set("enable", on ? 1 : 0);
    return finish(s, c, o, data, "", true);
}

int cmd_port_set(Session &s, const Command &c, const Args &args)
{
    const PortSetting &set = kSettings[c.param];
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    const uint32_t v = parse_setting_value(set, args[1]);
    poe_ioctl_req_t b = block_of({ports.words[0], ports.words[1], v});
    if (set.kind == Kind::kDisconnect) {
        // A bit table like the enable command's: 1 chooses DC DELAYED.
        b.args[2] = v == 1 ? ports.words[0] : 0;
        b.args[3] = v == 1 ? ports.words[1] : 0;
    }
    const Outcome o = s.request(set.set_nr, b);
    json::Value data = json::Value::object();
    data.set("port_list", format_ports(ports));
    data.set(set.key, v);
    return finish(s, c, o, data, "", true);
}

int cmd_port_get(Session &s, const Command &c, const Args &args)
{
    const PortSetting &set = kSettings[c.param];
    expect_args(c, args, 0, 1);
    const PortSet ports =
        args.empty() ? PortSet::all(s.options().port_count) : ports_arg(s, args[0]);
    const bool family = set.printed && s.has_read_family();
    kmsg::Readings family_readings;
    const Outcome o =
        family ? read_port_kind(s, set.get_nr, ports, family_readings)
               : s.request(set.get_nr, block_of({ports.words[0], ports.words[1]}), set.printed);
    json::Value list = json::Value::array();
    TextTable table(
        {{"Port"},
         {std::string(set.title), set.kind != Kind::kMilliwatts && set.kind != Kind::kByte}});
    std::vector<std::string> problems;
    if (o.ran) {
        kmsg::Readings readings;
        if (family) {
            readings = std::move(family_readings);
            problems = readings.problems;
        } else if (set.printed) {
            readings = kmsg::collect(set.get_nr, ports, o.resp.log);
            problems = readings.problems;
            if (!o.resp.log_problem.empty()) {
                problems.insert(problems.begin(), o.resp.log_problem);
            }
        }
        for (unsigned p : ports.list()) {
            int64_t v = 0;
            if (set.printed) {
                const auto it = readings.ports.find(p);
                if (it == readings.ports.end()) {
                    continue;
                }
                v = it->second[0];
            } else {
                v = static_cast<int32_t>(o.resp.block.args[2 + p]);
            }
            json::Value row = json::Value::object();
            row.set("port", p);
            row.set(set.key, static_cast<long long>(v));
            list.push(std::move(row));
            table.add({port_cell(p), setting_value_text(set.kind, v)});
        }
    }
    json::Value data = json::Value::object();
    data.set("ports", std::move(list));
    return finish(s, c, o, data, o.ran ? table.render() : "", false, problems);
}

int cmd_port_reset(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const PortSet ports = ports_arg(s, args[0]);
    const Outcome o = s.request(POE_NR_PORT_RESET, block_of({ports.words[0], ports.words[1]}));
    json::Value data = json::Value::object();
    data.set("port_list", format_ports(ports));
    return finish(s, c, o, data, "", true);
}

// Commands 27, 28, 29 and 34: readings printed to the kernel log.
int cmd_port_reading(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const unsigned nr = static_cast<unsigned>(c.param);
    const kmsg::PortLineFormat *format = kmsg::port_line_format(nr);
    const PortSet ports =
        args.empty() ? PortSet::all(s.options().port_count) : ports_arg(s, args[0]);
    const bool family = s.has_read_family();
    kmsg::Readings readings;
    const Outcome o = read_port_readings(s, nr, ports, readings);
    // Status words come first where the line carries a status.
    const bool has_status = nr == POE_NR_PORT_STATUS_GET || nr == POE_NR_PORT_STATUS_STATE_GET;
    std::vector<TextTable::Column> cols = {{"Port"}};
    if (has_status) {
        cols.push_back({"Status", true});
    }
    for (std::string_view f : format->fields) {
        cols.push_back({std::string(field_title(f))});
    }
    TextTable table(cols);
    json::Value list = json::Value::array();
    std::vector<std::string> problems;
    if (o.resp.handler == 0) {
        problems.insert(problems.end(), readings.problems.begin(), readings.problems.end());
        for (const auto &[port, values] : readings.ports) {
            json::Value row = json::Value::object();
            row.set("port", port);
            std::vector<std::string> cells = {port_cell(port)};
            uint32_t oper = 0;
            uint32_t code = 0;
            for (size_t i = 0; i < values.size(); ++i) {
                if (format->fields[i] == "oper_status") {
                    oper = static_cast<uint32_t>(values[i]);
                } else if (format->fields[i] == "status_code") {
                    code = static_cast<uint32_t>(values[i]);
                }
            }
            if (has_status) {
                row.set("status", port_status_words(oper, code));
                cells.push_back(port_status_words(oper, code));
            }
            for (size_t i = 0; i < values.size(); ++i) {
                const bool no_class = format->fields[i] == "class" && values[i] < 0;
                row.set(format->fields[i],
                        no_class ? json::Value() : json::Value(static_cast<long long>(values[i])));
                cells.push_back(no_class ? "-" : std::to_string(values[i]));
            }
            list.push(std::move(row));
            table.add(std::move(cells));
        }
    }
    json::Value data = json::Value::object();
    data.set("ports", std::move(list));
    std::string text = table.empty() ? "" : table.render();
    // The family shows only the ports read in full; the log's lines show
    // every port, also those the read failed on.
    if (!family && o.ran && o.status != 0 && !table.empty()) {
        problems.push_back("the readings from the port that failed on are not valid");
    }
    return finish(s, c, o, data, text, false, problems);
}

int cmd_port_counters(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 1);
    const PortSet ports =
        args.empty() ? PortSet::all(s.options().port_count) : ports_arg(s, args[0]);
    const bool family = s.has_read_family();
    kmsg::Readings readings;
    const Outcome o =
        family ? read_ports<poe_rd_port_counters_req_t>(s, POE_RD_IOC_PORT_COUNTERS, ports,
                                                        readings, counter_values)
               : s.request(POE_NR_PORT_STATS_GET, block_of({ports.words[0], ports.words[1]}), true);
    // Without the family the counters reach only the log, at level 4.
    std::vector<std::vector<int64_t>> lines =
        family ? std::vector<std::vector<int64_t>>{} : kmsg::find_tagged(kCounterLine, o.resp.log);
    for (const auto &[port, values] : readings.ports) {
        std::vector<int64_t> line = {static_cast<int64_t>(port)};
        line.insert(line.end(), values.begin(), values.end());
        lines.push_back(std::move(line));
    }
    static constexpr std::string_view kKeys[] = {"mps_absent", "overload", "short_current",
                                                 "power_denied", "invalid_signature"};
    TextTable table(
        {{"Port"}, {"MPS-absent"}, {"Overload"}, {"Short"}, {"Denied"}, {"Bad-signature"}});
    json::Value list = json::Value::array();
    for (const auto &v : lines) {
        if (v.size() != 6 || v[0] < 0 || !ports.has(static_cast<unsigned>(v[0]))) {
            continue;
        }
        json::Value row = json::Value::object();
        row.set("port", static_cast<long long>(v[0]));
        std::vector<std::string> cells = {std::to_string(v[0])};
        for (size_t i = 0; i < 5; ++i) {
            row.set(kKeys[i], static_cast<long long>(v[i + 1]));
            cells.push_back(std::to_string(v[i + 1]));
        }
        list.push(std::move(row));
        table.add(std::move(cells));
    }
    json::Value data = json::Value::object();
    data.set("ports", std::move(list));
    std::string text;
    if (!table.empty()) {
        text = table.render();
    } else if (o.ok() && !family) {
        text = "port counters: read; the control device does not return them, and the driver "
               "logs them only at log level 4 or more (poectl log level 4)\n";
    }
    return finish(s, c, o, data, text, false, readings.problems);
}

int cmd_led_port_enable(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t v = parse_on_off_byte(args[0], "port LED enable");
    const Outcome o = s.request(POE_NR_PORT_LED_ENABLE_SET, block_of({v}));
    json::Value data = json::Value::object();
    data.set("port_led_enable", v);
    return finish(s, c, o, data, "", true);
}

int cmd_led_system(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t action = parse_u32(args[0], "system LED action");
    const Outcome o = s.request(POE_NR_SYSTEM_LED_ACTION_SET, block_of({action}));
    json::Value data = json::Value::object();
    data.set("action", action);
    return finish(s, c, o, data, "", true);
}

int cmd_led_port_mode(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 2, 2);
    const PortSet ports = ports_arg(s, args[0]);
    // The driver refuses codes above 3 only after reading the LED block.
    const uint32_t action = parse_u32(args[1], "port LED mode", 3);
    const Outcome o =
        s.request(POE_NR_PORT_LED_MODE_SET, block_of({ports.words[0], ports.words[1], action}));
    json::Value data = json::Value::object();
    data.set("port_list", format_ports(ports));
    data.set("action", action);
    return finish(s, c, o, data, "", true);
}

int cmd_log_dump(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t v = parse_on_off_byte(args[0], "frame dump switch");
    const Outcome o = s.request(POE_NR_LOG_DEBUG_ON, block_of({v}));
    json::Value data = json::Value::object();
    data.set("frame_dump", v);
    return finish(s, c, o, data, "", true);
}

int cmd_log_level(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t v = args[0] == "max" ? UINT32_MAX : parse_u32(args[0], "log level");
    const Outcome o = s.request(POE_NR_SET_KERNEL_LEVEL, block_of({v}));
    json::Value data = json::Value::object();
    data.set("level", v);
    return finish(s, c, o, data, "", true);
}

int cmd_raw(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 64);
    if (args.size() > kMaxRawBytes) {
        throw UsageError("at most 11 bytes (command, byte 1 and nine data bytes; the "
                         "driver adds the checksum), got " +
                         std::to_string(args.size()));
    }
    poe_ioctl_req_t b = block_of({static_cast<uint32_t>(args.size())});
    json::Value sent = json::Value::array();
    for (size_t i = 0; i < args.size(); ++i) {
        const uint8_t byte = parse_hex_byte(args[i], "raw byte " + std::to_string(i));
        b.args[1 + i] = byte;
        sent.push(static_cast<unsigned>(byte));
    }
    std::vector<std::vector<int64_t>> bytes;
    Outcome o;
    if (s.has_read_family()) {
        poe_rd_raw_t raw{};
        raw.request_len = static_cast<uint32_t>(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            raw.request[i] = static_cast<uint8_t>(b.args[1 + i]);
        }
        o = s.read(POE_RD_IOC_RAW, &raw, sizeof(raw));
        for (uint32_t i = 0; o.ok() && i < raw.reply_len && i < POE_RD_RAW_BYTES; ++i) {
            bytes.push_back({static_cast<int64_t>(i), raw.reply[i]});
        }
    } else {
        o = s.request(POE_NR_DBG_RAW, b, true);
        // Without the family the reply goes only to the log, byte by byte at
        // level 4.
        bytes = kmsg::find_tagged("[PoE DBG]respData[%d] = %02x ", o.resp.log);
    }
    json::Value data = json::Value::object();
    data.set("request", std::move(sent));
    std::string text;
    if (bytes.size() >= POE_MCU_FRAME_LEN) {
        json::Value reply = json::Value::array();
        text = "reply:";
        char buf[8];
        for (size_t i = bytes.size() - POE_MCU_FRAME_LEN; i < bytes.size(); ++i) {
            reply.push(static_cast<long long>(bytes[i][1]));
            std::snprintf(buf, sizeof(buf), " %02x", static_cast<unsigned>(bytes[i][1] & 0xFF));
            text += buf;
        }
        text += "\n";
        data.set("reply", std::move(reply));
    } else {
        data.set("reply", nullptr);
        if (o.ok()) {
            text = "raw: sent; the control device does not return the reply, and the driver logs "
                   "it only at log level 4 or more (poectl log level 4)\n";
        }
    }
    return finish(s, c, o, data, text, o.ok() && text.empty());
}

int cmd_help(Session &s, const Command &, const Args &args)
{
    if (args.empty()) {
        s.out() << tool_help();
        return kExitOk;
    }
    if (args.size() == 1 && args[0] == "scenario") {
        s.out() << scenario_help();
        return kExitOk;
    }
    if (args.size() == 1 && args[0] == "settings") {
        s.out() << settings::format_help();
        return kExitOk;
    }
    size_t used = 0;
    const Command *c = find_command(args, used);
    if (c == nullptr || used != args.size()) {
        throw UsageError("no command named \"" + [&] {
            std::string all;
            for (const auto &a : args) {
                all += (all.empty() ? "" : " ") + a;
            }
            return all;
        }() + "\"; poectl help lists them");
    }
    s.out() << command_help(*c);
    return kExitOk;
}

// Splits a batch line into words; # starts a comment.
Args split_words(const std::string &line)
{
    Args words;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

int cmd_batch(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    if (s.is_dry_run() && args[0] == "-") {
        return kExitOk; // standard input is read once, when the batch runs
    }
    std::ifstream file;
    std::istream *in = &std::cin;
    if (args[0] != "-") {
        // A directory opens like an empty file; say what it is instead.
        std::error_code ec;
        if (std::filesystem::is_directory(args[0], ec)) {
            throw UsageError(args[0] + " is a directory, not a batch file");
        }
        file.open(args[0]);
        if (!file) {
            throw UsageError("cannot read " + args[0]);
        }
        in = &file;
    }
    // Read and check every line first: a batch with a bad line sends nothing.
    std::vector<std::pair<int, Args>> lines;
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        ++number;
        Args words = split_words(line);
        if (words.empty()) {
            continue;
        }
        Session dry = s.dry_run();
        try {
            dispatch(dry, words);
        } catch (const UsageError &e) {
            throw UsageError(args[0] + ":" + std::to_string(number) + ": " + e.what());
        }
        lines.emplace_back(number, std::move(words));
    }
    if (s.is_dry_run()) {
        return kExitOk;
    }
    for (const auto &[n, words] : lines) {
        const std::string where = args[0] + ":" + std::to_string(n) + ": ";
        int rc = kExitOk;
        try {
            rc = dispatch(s, words);
        } catch (const UsageError &e) {
            throw UsageError(where + e.what());
        }
        if (rc != kExitOk) {
            s.err() << "poectl: batch: " << where << "the command failed; the batch stops here\n";
            return rc;
        }
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// The table.

constexpr std::string_view kPortsHelp =
    "PORTS is a list of ports and ranges, 0-based as the driver numbers them: 0-7,12 or all.\n";

const std::vector<Command> kCommands = {
    {"show",
     "[PORTS]",
     "controller summary and the per-port table",
     "Gathers, through the same commands either back end answers: controller status (12),\n"
     "power (10), management mode (5), and per port enable (15), status (28, read from the\n"
     "kernel log), priority (19), power limit (23) and power-up mode (25).\n"
     "Power in mW, voltage in mV, current in mA. Without PORTS every port of the product.\n",
     {POE_NR_STATUS_GET, POE_NR_POWER_GET, POE_NR_LIMIT_MODE_GET, POE_NR_PORT_STATUS_GET,
      POE_NR_PORT_ENABLE_GET, POE_NR_PORT_PRIORITY_GET, POE_NR_PORT_POWER_LIMIT_GET,
      POE_NR_PORT_POWER_MODE_GET},
     cmd_show,
     0},
    {"port show",
     "[PORTS]",
     "the per-port table of show",
     "The table of show for PORTS.\n",
     {POE_NR_PORT_STATUS_GET, POE_NR_PORT_ENABLE_GET, POE_NR_PORT_PRIORITY_GET,
      POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_GET},
     cmd_show,
     1},
    {"register",
     "",
     "register the driver's operations table",
     "Until this is done every other table command returns its block unchanged.\n",
     {POE_NR_REGISTER, 0},
     cmd_register,
     0},
    {"bringup",
     "PRODUCT (i2c DEVID | uart | none)",
     "bring the MCU link up",
     "PRODUCT is the product identifier: it sets the port count (24, or 48 for 5, 6, 9, 10,\n"
     "15 and 16) and, for 19, the UART. i2c registers the MCU under the I2C device id DEVID;\n"
     "uart starts the UART; none starts no link driver and still sets the port count.\n",
     {POE_NR_SMI_INIT, 0},
     cmd_bringup,
     0},
    {"init",
     "[PRODUCT]",
     "program the product's power budget",
     "Programs the power budget and guard band of the product's table row\n"
     "(for product 9: 380000 mW and 7000 mW). PRODUCT defaults to --product.\n",
     {POE_NR_INIT, 0},
     cmd_init,
     0},
    {"power",
     "",
     "power budget, guard band, allocated, available and consumed power in mW",
     "",
     {POE_NR_POWER_GET, 0},
     cmd_power,
     0},
    {"power set",
     "BUDGET_MW GUARD_MW",
     "set the power budget and guard band",
     "Both in milliwatts; the MCU holds them in steps of 100 mW (the remainder is dropped),\n"
     "at most 6553599 mW.\n",
     {POE_NR_POWER_SET, 0},
     cmd_power_set,
     0},
    {"mgmt-mode",
     "[MODE]",
     "power-management mode: read, or set",
     "The controller reports mode 1 or 2. MODE is the MCU's mode code, 0 to 255.\n",
     {POE_NR_LIMIT_MODE_SET, POE_NR_LIMIT_MODE_GET},
     cmd_mgmt_mode,
     0},
    {"status",
     "",
     "controller status",
     "The control device returns only whether the controller answered (operStatus 0),\n"
     "runs from its boot ROM (1) or gave no valid answer (2). At log level 3 or more the\n"
     "driver also logs the firmware version and MCU type, and poectl shows them.\n",
     {POE_NR_STATUS_GET, 0},
     cmd_status,
     0},
    {"legacy",
     "[on|off]",
     "legacy detection of all ports: read, or set",
     "on puts every port of the product into detection mode 5, off into mode 2; reading\n"
     "judges by port 0.\n",
     {POE_NR_LEGACY_SET, POE_NR_LEGACY_GET},
     cmd_legacy,
     0},
    {"ext pre-alloc",
     "[on|off]",
     "power pre-allocation: read, or set",
     "",
     {POE_NR_EXT_PARAM_SET, POE_NR_EXT_PARAM_GET},
     cmd_ext,
     0},
    {"ext staggered",
     "[on|off|VALUE]",
     "staggered power-up: read, or set",
     "on is 1, off is 0; other values (0 to 255) are the MCU's.\n",
     {POE_NR_EXT_PARAM_SET, POE_NR_EXT_PARAM_GET},
     cmd_ext,
     1},
    {"port enable",
     "PORTS",
     "enable PoE on ports",
     kPortsHelp,
     {POE_NR_PORT_ENABLE_SET, 0},
     cmd_port_enable,
     1},
    {"port disable",
     "PORTS",
     "disable PoE on ports",
     kPortsHelp,
     {POE_NR_PORT_ENABLE_SET, 0},
     cmd_port_enable,
     0},
    {"port detect-mode",
     "PORTS MODE",
     "set the detection mode",
     "MODE is the MCU's detection mode code, 0 to 255 (legacy detection uses 5, standard 2).\n",
     {POE_NR_PORT_DETECT_MODE_SET, 0},
     cmd_port_set,
     kDetectRow},
    {"port priority",
     "PORTS PRIORITY",
     "set the port priority",
     "PRIORITY is the MCU's priority code, 0 to 255.\n",
     {POE_NR_PORT_PRIORITY_SET, 0},
     cmd_port_set,
     kPriorityRow},
    {"port limit-mode",
     "PORTS MODE",
     "set the power limit mode",
     "MODE is the MCU's limit mode code, 0 to 255.\n",
     {POE_NR_PORT_LIMIT_MODE_SET, 0},
     cmd_port_set,
     kLimitModeRow},
    {"port power-limit",
     "PORTS MW",
     "set the port power limit in mW",
     "MW is in milliwatts. The MCU holds it in steps of 400 mW for a port in power-up mode\n"
     "4, 5 or 6 and of 200 mW otherwise, at most 255 steps (102000 or 51000 mW); the driver\n"
     "refuses a limit that does not fit the port's step.\n",
     {POE_NR_PORT_POWER_LIMIT_SET, 0},
     cmd_port_set,
     kLimitRow},
    {"port mode",
     "PORTS MODE",
     "set the IEEE power-up mode",
     "MODE 0 to 3 are the 802.3af/at modes, 4 to 6 the 802.3bt modes. Product 19 refuses 5\n"
     "and 7 or more and sends 6 as 5; products 3 to 18 only warn about BT modes.\n",
     {POE_NR_PORT_POWER_MODE_SET, 0},
     cmd_port_set,
     kModeRow},
    {"port disconnect",
     "PORTS dc|dc-delayed",
     "set the disconnect type",
     "",
     {POE_NR_PORT_DISCONNECT_TYPE_SET, 0},
     cmd_port_set,
     kDisconnectRow},
    {"port get enable",
     "[PORTS]",
     "read the enable state",
     "yes is enable code 1, no is 0; other codes are printed as numbers.\n",
     {POE_NR_PORT_ENABLE_GET, 0},
     cmd_port_get,
     kEnableRow},
    {"port get detect-mode",
     "[PORTS]",
     "read the detection mode",
     "",
     {POE_NR_PORT_DETECT_MODE_GET, 0},
     cmd_port_get,
     kDetectRow},
    {"port get priority",
     "[PORTS]",
     "read the priority",
     "",
     {POE_NR_PORT_PRIORITY_GET, 0},
     cmd_port_get,
     kPriorityRow},
    {"port get limit-mode",
     "[PORTS]",
     "read the power limit mode",
     "",
     {POE_NR_PORT_LIMIT_MODE_GET, 0},
     cmd_port_get,
     kLimitModeRow},
    {"port get power-limit",
     "[PORTS]",
     "read the power limit in mW",
     "",
     {POE_NR_PORT_POWER_LIMIT_GET, 0},
     cmd_port_get,
     kLimitRow},
    {"port get mode",
     "[PORTS]",
     "read the power-up mode",
     "The MCU's mode 5 reads back as 6.\n",
     {POE_NR_PORT_POWER_MODE_GET, 0},
     cmd_port_get,
     kModeRow},
    {"port get disconnect",
     "[PORTS]",
     "read the disconnect type",
     "",
     {POE_NR_PORT_DISCONNECT_TYPE_GET, 0},
     cmd_port_get,
     kDisconnectRow},
    {"port reset", "PORTS", "reset ports", kPortsHelp, {POE_NR_PORT_RESET, 0}, cmd_port_reset, 0},
    {"port power",
     "[PORTS]",
     "power mW, current mA, voltage mV",
     "The readings come back through the driver's read family. A module without it prints\n"
     "them to the kernel log, one line per port, and poectl reads them back from /dev/kmsg\n"
     "(which needs CAP_SYSLOG where kernel.dmesg_restrict is 1).\n",
     {POE_NR_PORT_POWER_GET, 0},
     cmd_port_reading,
     POE_NR_PORT_POWER_GET},
    {"port status",
     "[PORTS]",
     "status, class and measurement",
     "Status words: disabled, searching, denied, delivering, test, fault and other-fault\n"
     "(operStatus 0 to 6); a fault shows the MCU's fault type. Class - while not delivering.\n",
     {POE_NR_PORT_STATUS_GET, 0},
     cmd_port_reading,
     POE_NR_PORT_STATUS_GET},
    {"port state",
     "[PORTS]",
     "compact status, four ports per frame",
     "",
     {POE_NR_PORT_STATUS_STATE_GET, 0},
     cmd_port_reading,
     POE_NR_PORT_STATUS_STATE_GET},
    {"port l2",
     "[PORTS]",
     "link-layer power data",
     "Priority, class, auto-class, Alternative A/B power (mW), power status, extended pair,\n"
     "maximum available power (mW), dual class.\n",
     {POE_NR_PORT_L2DATA_GET, 0},
     cmd_port_reading,
     POE_NR_PORT_L2DATA_GET},
    {"port counters",
     "[PORTS]",
     "read the event counters",
     "The counters come back through the driver's read family. A module without it only\n"
     "logs them at log level 4 or more, and poectl shows them from there.\n",
     {POE_NR_PORT_STATS_GET, 0},
     cmd_port_counters,
     0},
    {"led sw-control",
     "on|off",
     "software control of the switch chip's port LEDs",
     "",
     {POE_NR_LED_MODE_SET, 0},
     cmd_led_sw,
     0},
    {"led port-enable",
     "on|off|VALUE",
     "the MCU's port LED enable byte",
     "on is 1, off is 0; VALUE 0 to 255 is stored as it is.\n",
     {POE_NR_PORT_LED_ENABLE_SET, 0},
     cmd_led_port_enable,
     0},
    {"led system",
     "ACTION",
     "the system LED action",
     "ACTION 0 and 3 send MCU action 1, 2 sends 0, 1 (green) is refused, any other sends 4.\n",
     {POE_NR_SYSTEM_LED_ACTION_SET, 0},
     cmd_led_system,
     0},
    {"led port-mode",
     "PORTS ACTION",
     "the MCU's port LED mode",
     "ACTION 0 to 3 (mode bytes 0/1, 1/1, 2/2, 0/0). PORTS are checked, the mode is one for\n"
     "the whole switch.\n",
     {POE_NR_PORT_LED_MODE_SET, 0},
     cmd_led_port_mode,
     0},
    {"log level",
     "LEVEL|max",
     "the driver's log level",
     "1 errors (the initial level is 2), 3 closing lines, 4 details, 5 frame dumps.\n",
     {POE_NR_SET_KERNEL_LEVEL, 0},
     cmd_log_level,
     0},
    {"log dump",
     "on|off|VALUE",
     "frame dumps at log level 5",
     "",
     {POE_NR_LOG_DEBUG_ON, 0},
     cmd_log_dump,
     0},
    {"raw",
     "BYTE...",
     "send a raw frame to the MCU",
     "Up to 11 bytes in hexadecimal: the command, byte 1 and up to nine data bytes; missing\n"
     "bytes are sent as 00 and the driver adds the checksum. Nothing checks the command: it\n"
     "can change the controller's settings. Example: raw 20 00 (the status query). The\n"
     "reply comes back through the driver's read family; a module without it only logs it\n"
     "at log level 4 or more.\n",
     {POE_NR_DBG_RAW, 0},
     cmd_raw,
     0},
    {"batch",
     "FILE|-",
     "run the commands of a file, one per line",
     "Every line is checked before the first is run; the batch stops at the first failure.\n",
     {0, 0},
     cmd_batch,
     0},
    {"monitor",
     "[OPTIONS]",
     "an event for each change of the ports and the controller",
     "Prints one timestamped line per change (UTC; with --sim, seconds on the\n"
     "simulator's clock): a port starts delivering (class, power), stops delivering,\n"
     "is denied or faults (the fault's name); allocated power reaches the warning\n"
     "share of the budget or falls below it; the controller resets (the status\n"
     "reply's indication or a boot-ROM answer); its link is lost or comes back.\n"
     "  --interval S        poll every S seconds (default 1; decimals allowed)\n"
     "  --count N, --for S  stop after N polls, or after S seconds (--sim needs one)\n"
     "  --json, -j          one JSON object per line\n"
     "  --warn-percent P    the warning share of the budget (default 90)\n"
     "  --restore FILE      after a reset, send FILE's settings (poectl save) again\n"
     "                      and report what was sent and what does not read back\n"
     "  --prometheus FILE   write a node_exporter textfile after each poll, atomically\n"
     "A poll reads the controller status (the raw status query through the read\n"
     "family, for its reset indication; else command 12), the status state (four\n"
     "ports a frame), the port status and counters of each port whose state changed,\n"
     "and the power of up to 7 delivering ports a second in turn: 20 exchanges a\n"
     "second on a 48-port switch, under 5 % of a 100 kHz I2C bus. The controller's\n"
     "power is read after a change, a reset and every 60 polls. docs/monitor.md has\n"
     "the events and the metrics.\n",
     {POE_NR_STATUS_GET, POE_NR_PORT_STATUS_STATE_GET, POE_NR_PORT_STATUS_GET,
      POE_NR_PORT_POWER_GET, POE_NR_PORT_STATS_GET, POE_NR_POWER_GET, 0},
     cmd_monitor,
     0},
    {"save",
     "FILE",
     "write the controller's settings to a file",
     "Reads every setting apply can set: the power budget, guard band, management mode,\n"
     "legacy detection, pre-allocation and staggered power-up, and per port enable,\n"
     "detection mode, priority, limit mode, power-up mode, power limit and disconnect type\n"
     "(commands 5, 7, 9, 10, 15, 17, 19, 21, 23, 25 and 39). FILE is written only when\n"
     "every one was read, into a new file that then replaces FILE. The guard band comes\n"
     "from the driver's log line of the power reading: below log level 3 the level is\n"
     "raised for that reading (36) and then set to 2. poectl help settings describes the\n"
     "file.\n",
     {0, 0},
     cmd_save,
     0},
    {"apply",
     "FILE [--dry-run]",
     "set the controller's settings from a file",
     "Checks the whole file first: a bad line is reported as FILE:LINE and nothing is\n"
     "sent. Then sends one request per group of ports that share a value (commands 4, 6,\n"
     "8, 11, 14, 16, 18, 20, 22, 24 and 38): the controller-wide settings, legacy detection\n"
     "before the detection modes, the power-up mode before the power limit, and enable\n"
     "last. Both extended parameters are always set together. Then reads every setting of\n"
     "the file back, as save does, and reports each one the controller holds otherwise\n"
     "(exit status 1). --dry-run prints the requests as poectl commands and sends\n"
     "nothing. poectl help settings describes the file.\n",
     {0, 0},
     cmd_apply,
     0},
    {"help",
     "[COMMAND|scenario|settings]",
     "this list, the help of one command, the scenario or the settings format",
     "",
     {0, 0},
     cmd_help,
     0},
};

} // namespace

const std::vector<Command> &commands()
{
    return kCommands;
}

const Command *find_command(const Args &argv, size_t &used)
{
    const Command *best = nullptr;
    size_t best_words = 0;
    for (const Command &c : kCommands) {
        std::istringstream in{std::string(c.name)};
        std::string w;
        size_t n = 0;
        bool match = true;
        while (in >> w) {
            if (n >= argv.size() || argv[n] != w) {
                match = false;
                break;
            }
            ++n;
        }
        if (match && n > best_words) {
            best = &c;
            best_words = n;
        }
    }
    used = best_words;
    return best;
}

int dispatch(Session &s, const Args &argv)
{
    size_t used = 0;
    const Command *c = find_command(argv, used);
    if (c == nullptr) {
        std::string name = argv.empty() ? std::string() : argv[0];
        // "port frob" rather than "port" when the first word begins commands.
        for (const Command &k : kCommands) {
            if (argv.size() > 1 && k.name.rfind(name + " ", 0) == 0) {
                name += " " + argv[1];
                break;
            }
        }
        throw UsageError("unknown command \"" + name + "\"; poectl help lists the commands");
    }
    Args rest(argv.begin() + static_cast<long>(used), argv.end());
    for (const std::string &a : rest) {
        if (a == "--help" || a == "-h") {
            s.out() << command_help(*c);
            return kExitOk;
        }
    }
    try {
        return c->run(s, *c, rest);
    } catch (const DryRunStop &) {
        return kExitOk;
    } catch (const UsageError &e) {
        throw UsageError(std::string(c->name) + ": " + e.what());
    }
}

void expect_args(const Command &c, const Args &args, size_t min, size_t max)
{
    if (args.size() < min || args.size() > max) {
        throw UsageError(
            std::string(args.size() < min ? "missing arguments" : "too many arguments") +
            "; usage: poectl " + std::string(c.name) +
            (c.usage.empty() ? "" : std::string(" ").append(c.usage)));
    }
}

PortSet ports_arg(const Session &s, const std::string &text)
{
    return parse_ports(text, s.options().port_count,
                       "(product " + std::to_string(s.options().product) + ")");
}

poe_ioctl_req_t block_of(std::initializer_list<uint32_t> words)
{
    poe_ioctl_req_t b{};
    size_t i = 0;
    for (uint32_t w : words) {
        b.args[i++] = w;
    }
    return b;
}

int finish(Session &s, const Command &c, const Outcome &o, const json::Value &data,
           const std::string &text, bool print_ok, const std::vector<std::string> &problems)
{
    if (s.options().json) {
        json::Value v = json::Value::object();
        v.set("command", c.name);
        v.set("ioctl", static_cast<unsigned>(c.ioctls[0]));
        if (o.ran) {
            v.set("result", o.status);
            const std::string_view name = status_name(o.status);
            v.set("result_name", name.empty() ? json::Value() : json::Value(name));
        } else {
            v.set("result", nullptr);
            v.set("result_name", nullptr);
            v.set("error", o.error);
        }
        v.merge(data);
        if (!problems.empty()) {
            json::Value list = json::Value::array();
            for (const std::string &p : problems) {
                list.push(p);
            }
            v.set("problems", std::move(list));
        }
        s.out() << v.dump();
    } else {
        s.out() << text;
        if (print_ok && o.ok()) {
            s.out() << c.name << ": " << o.text() << "\n";
        }
    }
    if (!o.ok()) {
        s.err() << "poectl: " << c.name << ": " << o.text() << "\n";
    }
    for (const std::string &p : problems) {
        s.err() << "poectl: " << c.name << ": " << p << "\n";
    }
    return o.ok() && problems.empty() ? kExitOk : kExitFailed;
}

} // namespace poectl
