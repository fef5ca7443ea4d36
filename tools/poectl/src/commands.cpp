// The commands of poectl and their handlers.
#include "commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <iostream>
#include <sstream>

#include "input_file.h"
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
// The controller holds the budget and guard band in steps of 100 mW, and a
// port's power limit in one byte of steps: 400 mW in the BT power-up modes
// (4 to 6), 200 mW in the others.
constexpr uint32_t kBudgetStepMw = 100;
constexpr uint32_t kLimitStepMw = 200;
constexpr uint32_t kBtLimitStepMw = 400;
constexpr uint32_t kMaxLimitSteps = 255;
// The power-up modes there are: 0 to 3 af/at, 4 to 6 bt.
constexpr uint32_t kLastPowerUpMode = 6;
// The power-management modes the controller reports.
constexpr uint32_t kFirstMgmtMode = 1;
constexpr uint32_t kLastMgmtMode = 2;
// The system LED action the driver has no MCU action for (green).
constexpr uint32_t kGreenSystemLedAction = 1;
// The highest log level with lines of its own (frame dumps).
constexpr uint32_t kTopLogLevel = 5;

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
    {"enabled", "enable code", "Enabled", POE_NR_PORT_ENABLE_SET, POE_NR_PORT_ENABLE_GET,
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

// "15500 mW is sent as 15400 mW", when the step drops a remainder.
std::string rounding_warning(uint32_t mw, uint32_t step_mw, const std::string &where)
{
    return std::to_string(mw) + " mW is sent as " + std::to_string(mw / step_mw * step_mw) + " mW" +
           where + " (steps of " + std::to_string(step_mw) + " mW)";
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
// Readings through the read family: the records of the ports the driver read
// in full, with their values in the order the kernel-log lines carry them.

// The MCU's port status of a record the driver could not decode, or -1.
template <typename Rec> int64_t undecoded_status(const Rec &)
{
    return -1;
}
int64_t undecoded_status(const poe_rd_port_status_t &r)
{
    return r.status.operStatus == POE_RD_OPER_UNDECODED ? int64_t{r.status.statusCode} : -1;
}
int64_t undecoded_status(const poe_rd_port_state_t &r)
{
    return r.state.operStatus == POE_RD_OPER_UNDECODED ? int64_t{r.state.statusCode} : -1;
}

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
        } else if (const int64_t status = undecoded_status(req->port[p]); status >= 0) {
            readings.problems.push_back("port " + std::to_string(p) + ": unknown status " +
                                        std::to_string(status));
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
                    std::string (*show)(uint32_t), std::string (*refusal)(uint32_t) = nullptr)
{
    expect_args(c, args, 0, 1);
    if (!args.empty()) {
        const uint32_t v = parse(args[0]);
        Outcome o = s.request(set_nr, block_of({v}));
        if (refusal != nullptr && o.ran && o.status == POE_MAPPER_ERR_FAILED) {
            o.reason = refusal(v);
        }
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
        [](uint32_t v) { return std::to_string(v); },
        [](uint32_t v) {
            return v >= kFirstMgmtMode && v <= kLastMgmtMode
                       ? std::string()
                       : "the controller runs power-management mode 1 or 2, not " +
                             std::to_string(v);
        });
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
    const PowerReading p = read_power(s);
    json::Value data = json::Value::object();
    std::string text;
    if (p.outcome.ok()) {
        data.merge(power_json(p));
        TextTable rows({{"", true}, {"", true}});
        for (auto &row : power_rows(p)) {
            rows.add(std::move(row));
        }
        // No header row.
        const std::string rendered = rows.render();
        text = rendered.substr(rendered.find('\n') + 1);
    }
    return finish(s, c, p.outcome, data, text, false);
}

int cmd_power_set(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 2, 2);
    const uint32_t budget = parse_u32(args[0], "power budget (mW)", kMaxBudgetMw);
    const uint32_t guard = parse_u32(args[1], "guard band (mW)", kMaxBudgetMw);
    Outcome o = s.request(POE_NR_POWER_SET, block_of({budget, guard}));
    if (o.ran && o.status == POE_MAPPER_ERR_FAILED &&
        guard / kBudgetStepMw > budget / kBudgetStepMw) {
        o.reason = "the guard band (" + std::to_string(guard) + " mW) is larger than the budget (" +
                   std::to_string(budget) + " mW): no power would be left for the ports";
    }
    if (o.ok()) {
        for (const uint32_t mw : {budget, guard}) {
            if (mw % kBudgetStepMw != 0) {
                o.warnings.push_back(rounding_warning(mw, kBudgetStepMw, ""));
            }
        }
    }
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

// The read family's version query: the driver's own record of the last
// bring-up, answered without an exchange with the MCU, so that poe-setup can
// tell a driver that has brought a link up from one that has not without
// sending anything to an MCU that may not be reachable yet.
int cmd_driver(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 0, 0);
    poe_rd_version_t v{};
    const Outcome o = s.read(POE_RD_IOC_VERSION, &v, sizeof(v));
    json::Value data = json::Value::object();
    std::string text;
    if (o.ok()) {
        v.driver_version[POE_RD_VERSION_TEXT_LEN - 1] = '\0';
        const char *link = v.link == POE_RD_LINK_I2C    ? "i2c"
                           : v.link == POE_RD_LINK_UART ? "uart"
                           : v.link == POE_RD_LINK_NONE ? "none"
                                                        : "unknown";
        data.set("driver_version", std::string(v.driver_version));
        data.set("interface_version", v.interface_version);
        data.set("link", link);
        data.set("product", v.product);
        data.set("port_count", v.port_count);
        data.set("device_id", v.device_id);
        text = "Driver      " + std::string(v.driver_version) + " (read interface " +
               std::to_string(v.interface_version) + ")\n";
        if (v.link == POE_RD_LINK_NONE) {
            text += "Link        none (no bring-up yet)\n";
        } else {
            char id[8];
            std::snprintf(id, sizeof(id), "0x%02x", static_cast<unsigned>(v.device_id & 0xFF));
            text += "Link        " + std::string(link) +
                    (v.link == POE_RD_LINK_I2C ? std::string(", device id ") + id : "") +
                    ", product " + std::to_string(v.product) + ", " + std::to_string(v.port_count) +
                    " ports\n";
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
    data.set("enabled", on);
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
    Outcome o = s.request(set.set_nr, b);
    if (set.kind == Kind::kMilliwatts) {
        explain_power_limit(s, ports, v, o);
    } else if (set.kind == Kind::kPowerUpMode && o.ran && o.status == POE_MAPPER_ERR_FAILED) {
        o.reason = power_up_mode_refusal(s.options().product, v);
    }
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
            row.set(set.key, set.kind == Kind::kEnable ? enabled_json(v)
                                                       : json::Value(static_cast<long long>(v)));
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
    // Status words and the fault come first where the line carries a
    // status, then the columns in the order show prints them; the
    // driver's own status numbers are left to JSON.
    const bool has_status = nr == POE_NR_PORT_STATUS_GET || nr == POE_NR_PORT_STATUS_STATE_GET;
    static constexpr std::string_view kOrder[] = {"class", "power_mw", "current_ma", "voltage_mv"};
    std::vector<size_t> order;  // indexes into the line's fields, JSON order
    std::vector<bool> in_table; // by index into order
    for (std::string_view key : kOrder) {
        for (size_t i = 0; has_status && i < format->fields.size(); ++i) {
            if (format->fields[i] == key) {
                order.push_back(i);
                in_table.push_back(true);
            }
        }
    }
    for (size_t i = 0; i < format->fields.size(); ++i) {
        if (std::find(order.begin(), order.end(), i) == order.end()) {
            order.push_back(i);
            in_table.push_back(!has_status);
        }
    }
    std::vector<TextTable::Column> cols = {{"Port"}};
    if (has_status) {
        cols.push_back({"Status", true});
        cols.push_back({"Fault", true});
    }
    for (size_t k = 0; k < order.size(); ++k) {
        if (in_table[k]) {
            cols.push_back({std::string(field_title(format->fields[order[k]]))});
        }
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
                const int fault = port_fault_type(oper, code);
                row.set("status", oper_status_name(oper));
                row.set("fault", fault < 0 ? json::Value() : json::Value(fault_name(fault)));
                cells.push_back(std::string(oper_status_name(oper)));
                cells.push_back(fault < 0 ? "-" : fault_name(fault));
            }
            for (size_t k = 0; k < order.size() && order[k] < values.size(); ++k) {
                const size_t i = order[k];
                const bool no_class = format->fields[i] == "class" && values[i] < 0;
                row.set(format->fields[i],
                        no_class ? json::Value() : json::Value(static_cast<long long>(values[i])));
                if (in_table[k]) {
                    cells.push_back(no_class ? "-" : std::to_string(values[i]));
                }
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
    // The same names in the table and in JSON, as the scenario files name
    // the counters.
    static constexpr std::string_view kKeys[] = {"mps_absent", "overload", "short", "denied",
                                                 "bad_signature"};
    TextTable table(
        {{"Port"}, {"MPS-absent"}, {"Overload"}, {"Short"}, {"Denied"}, {"Bad-signature"}});
    json::Value list = json::Value::array();
    PortSet found;
    for (const auto &v : lines) {
        if (v.size() != 6 || v[0] < 0 || !ports.has(static_cast<unsigned>(v[0])) ||
            found.has(static_cast<unsigned>(v[0]))) {
            continue;
        }
        found.add(static_cast<unsigned>(v[0]));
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
    // Counters asked for and not read are missing data, not zeros. The
    // family names each port it did not read.
    std::vector<std::string> problems = readings.problems;
    if (!o.resp.log_problem.empty()) {
        problems.push_back(o.resp.log_problem);
    }
    PortSet missing;
    for (unsigned p : ports.list()) {
        if (!found.has(p)) {
            missing.add(p);
        }
    }
    if (family) {
        if (o.ok() && found.empty() && problems.empty()) {
            problems.push_back("no counters were read");
        }
    } else if (o.ok() && found.empty()) {
        problems.push_back("no counters reached the kernel log: the control device does not "
                           "return them, and the driver logs them only at log level 4 or more "
                           "(poectl log level 4)");
    } else if (o.ok() && !missing.empty()) {
        problems.push_back("no counters for port " + format_ports(missing) + " in the kernel log");
    }
    return finish(s, c, o, data, table.empty() ? "" : table.render(), false, problems);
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
    // The driver refuses it before any frame: there is no MCU action for it.
    if (action == kGreenSystemLedAction) {
        throw UsageError("action 1 (green) has no system LED action, and the driver refuses it: "
                         "0 and 3 send MCU action 1, 2 sends 0, 4 and above send 4");
    }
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
    Outcome o = s.request(POE_NR_SET_KERNEL_LEVEL, block_of({v}));
    if (o.ok() && v != UINT32_MAX && v > kTopLogLevel) {
        o.warnings.push_back("level " + std::to_string(v) + " logs as level " +
                             std::to_string(kTopLogLevel) +
                             " does: no line needs more (levels are 0 to 5)");
    }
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
        s.out() << tool_help(s.options().width);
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
    std::string all;
    for (const auto &a : args) {
        all += (all.empty() ? "" : " ") + a;
    }
    size_t used = 0;
    const Command *c = find_command(args, used);
    if (c == nullptr || used != args.size()) {
        // "help port", "help port get": the commands under those words.
        const std::string group = group_help(all, s.options().width);
        if (group.empty()) {
            throw UsageError("no command named \"" + all + "\"; poectl help lists them");
        }
        s.out() << group;
        return kExitOk;
    }
    s.out() << command_help(*c, s.options().width);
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
    std::istringstream in(read_input({args[0], args[0], "a batch file", true}));
    // Read and check every line first: a batch with a bad line sends nothing.
    std::vector<std::pair<int, Args>> lines;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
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
    // With --json the batch prints one document, the array of its lines'
    // objects, as a chain of commands does (a stream of JSON lines stays one).
    const bool array = s.options().json && !s.options().json_lines;
    std::vector<std::string> docs;
    const auto print_docs = [&] {
        if (array) {
            s.out() << json::array_of(docs);
        }
    };
    for (const auto &[n, words] : lines) {
        const std::string where = args[0] + ":" + std::to_string(n) + ": ";
        int rc = kExitOk;
        std::ostringstream doc;
        try {
            if (array) {
                Session one = s.writing_to(doc);
                rc = dispatch(one, words);
            } else {
                rc = dispatch(s, words);
            }
        } catch (const UsageError &e) {
            docs.push_back(doc.str());
            print_docs();
            throw UsageError(where + e.what());
        } catch (...) {
            docs.push_back(doc.str());
            print_docs();
            throw;
        }
        docs.push_back(doc.str());
        if (rc != kExitOk) {
            print_docs();
            s.err() << "poectl: batch: " << where << "the command failed; the batch stops here\n";
            return rc;
        }
    }
    print_docs();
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
     "kernel log), priority (19), power limit (23) and power-up mode (25). The summary gives\n"
     "the budget, guard band, allocated and available power in W (the guard band and the\n"
     "available power where the driver logs them, from log level 3 on); the table the port\n"
     "power in mW, and port status the current and voltage. Without PORTS every port of the\n"
     "product.\n",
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
     "power budget, guard band, allocated and available power",
     "In W with one decimal (mW in JSON), from the driver's read family. A module without it\n"
     "returns only the budget and the allocated power; it logs the guard band and the available\n"
     "power from log level 3 on (poectl log level 3), and they show as ? below it.\n",
     {POE_NR_POWER_GET, 0},
     cmd_power,
     0},
    {"power set",
     "BUDGET_MW GUARD_MW",
     "set the power budget and guard band",
     "Both in milliwatts; the MCU holds them in steps of 100 mW (the remainder is dropped,\n"
     "with a warning), at most 6553599 mW. A guard band above the budget leaves no power\n"
     "for the ports, and the controller refuses it.\n",
     {POE_NR_POWER_SET, 0},
     cmd_power_set,
     0},
    {"mgmt-mode",
     "[MODE]",
     "power-management mode: read, or set",
     "The controller reports mode 1 or 2, and refuses another. MODE is the MCU's mode code,\n"
     "0 to 255.\n",
     {POE_NR_LIMIT_MODE_SET, POE_NR_LIMIT_MODE_GET},
     cmd_mgmt_mode,
     0},
    {"driver",
     "",
     "the driver's version and its MCU link",
     "The read family's version query: the driver's version and what its last bring-up set\n"
     "up (the link, the I2C device id, the product and its port count), or link none before\n"
     "any. It sends nothing to the MCU and needs no registration.\n",
     {0},
     cmd_driver,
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
     "refuses a limit that does not fit the port's step. A limit that is refused, or not a\n"
     "whole number of 400 mW steps, makes poectl read the ports' power-up modes (25) to\n"
     "give the range they allow, or the value each port was sent.\n",
     {POE_NR_PORT_POWER_LIMIT_SET, POE_NR_PORT_POWER_MODE_GET},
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
     "(operStatus 0 to 6); Fault is the MCU's fault type of a port in one of the two fault\n"
     "states, - otherwise; Class is - while the port does not deliver. JSON also carries the\n"
     "driver's oper_status and status_code.\n",
     {POE_NR_PORT_STATUS_GET, 0},
     cmd_port_reading,
     POE_NR_PORT_STATUS_GET},
    {"port state",
     "[PORTS]",
     "compact status, four ports per frame",
     "The status words and the fault as in port status.\n",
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
     "logs them at log level 4 or more, and poectl shows them from there. A port whose\n"
     "counters were not read is missing data: the exit status is 1.\n",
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
     "ACTION 0 and 3 send MCU action 1, 2 sends 0, any other sends 4. 1 (green) has no MCU\n"
     "action: the driver refuses it without a frame, and poectl refuses it unsent.\n",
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
     "0 nothing, 1 errors (the initial level is 2), 3 closing lines, 4 details, 5 frame\n"
     "dumps; a level above 5 logs as 5 does, with a warning.\n",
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
    if (c == nullptr && !argv.empty()) {
        // A bare "port", "led" or "port get": the commands it begins.
        std::string words;
        for (const std::string &w : argv) {
            words += (words.empty() ? "" : " ") + w;
        }
        const std::string group = group_help(words, s.options().width);
        if (!group.empty()) {
            // The list without its last line end: the error line adds one.
            throw UsageError(words + " needs a subcommand. " + group.substr(0, group.size() - 1));
        }
    }
    if (c == nullptr) {
        // "port get frob" rather than "port" while the words begin a group,
        // and the help of the group that has no such command.
        std::string name = argv.empty() ? std::string() : argv[0];
        std::string group;
        for (size_t n = 1; n < argv.size() && !group_help(name, 80).empty(); ++n) {
            group = name;
            name += " " + argv[n];
        }
        throw UsageError("unknown command \"" + name + "\"; poectl help " +
                         (group.empty() ? "lists the commands" : group + " lists them"));
    }
    Args rest(argv.begin() + static_cast<long>(used), argv.end());
    for (const std::string &a : rest) {
        if (a == "--help" || a == "-h") {
            s.out() << command_help(*c, s.options().width);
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
        if (!o.reason.empty()) {
            v.set("reason", o.reason);
        }
        if (!o.warnings.empty()) {
            json::Value list = json::Value::array();
            for (const std::string &w : o.warnings) {
                list.push(w);
            }
            v.set("warnings", std::move(list));
        }
        if (!problems.empty()) {
            json::Value list = json::Value::array();
            for (const std::string &p : problems) {
                list.push(p);
            }
            v.set("problems", std::move(list));
        }
        s.out() << (s.options().json_lines ? v.line() : v.dump());
    } else {
        s.out() << text;
        // A setter that did what it was asked says nothing, unless asked to.
        if (print_ok && o.ok() && s.options().verbose) {
            s.out() << c.name << ": " << o.text() << "\n";
        }
    }
    if (!o.ok()) {
        s.err() << "poectl: " << c.name << ": " << o.text() << "\n";
    }
    if (!o.reason.empty()) {
        s.err() << "poectl: " << c.name << ": " << o.reason << "\n";
    }
    for (const std::string &w : o.warnings) {
        s.err() << "poectl: " << c.name << ": warning: " << w << "\n";
    }
    for (const std::string &p : problems) {
        s.err() << "poectl: " << c.name << ": " << p << "\n";
    }
    return o.ok() && problems.empty() ? kExitOk : kExitFailed;
}

} // namespace poectl
