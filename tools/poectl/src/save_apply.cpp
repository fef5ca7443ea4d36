// poectl save and poectl apply: the controller's settings into a file, and
// from a file back into the controller, read back and compared.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "commands.h"
#include "files.h"
#include "input_file.h"
#include "names.h"
#include "readings.h"
#include "save_read.h"
#include "settings_file.h"

namespace poectl {
namespace {

using settings::Entry;
using settings::PortKey;
using settings::Settings;
using settings::SystemKey;

// How the control device sets and reads each per-port setting.
struct PortAccess {
    uint32_t set_nr;
    uint32_t get_nr;
    std::string_view command; // the poectl command that sends the same request
    bool bit_table;           // the setter takes one bit per port (W12/W16), not a value
    bool printed;             // the getter returns its values as a reading, not in the block
};
constexpr PortAccess kPortAccess[settings::kPortKeyCount] = {
    {POE_NR_PORT_ENABLE_SET, POE_NR_PORT_ENABLE_GET, "port enable", true, false},
    {POE_NR_PORT_DETECT_MODE_SET, POE_NR_PORT_DETECT_MODE_GET, "port detect-mode", false, false},
    {POE_NR_PORT_PRIORITY_SET, POE_NR_PORT_PRIORITY_GET, "port priority", false, false},
    {POE_NR_PORT_LIMIT_MODE_SET, POE_NR_PORT_LIMIT_MODE_GET, "port limit-mode", false, false},
    {POE_NR_PORT_POWER_MODE_SET, POE_NR_PORT_POWER_MODE_GET, "port mode", false, false},
    {POE_NR_PORT_POWER_LIMIT_SET, POE_NR_PORT_POWER_LIMIT_GET, "port power-limit", false, false},
    {POE_NR_PORT_DISCONNECT_TYPE_SET, POE_NR_PORT_DISCONNECT_TYPE_GET, "port disconnect", true,
     true},
};

// The order apply sets the ports in. The power-up mode goes before the
// limit because it sets the limit's step; ports are enabled last, once
// their limits and priorities are in place.
constexpr PortKey kPortApplyOrder[] = {
    settings::kDetectMode, settings::kPriority,   settings::kLimitMode, settings::kPowerUpMode,
    settings::kPowerLimit, settings::kDisconnect, settings::kEnable,
};
static_assert(sizeof(kPortApplyOrder) / sizeof(kPortApplyOrder[0]) == settings::kPortKeyCount,
              "apply sets every per-port setting");

// A controller-wide value read with one getter: its word in the block.
struct SystemRead {
    SystemKey key;
    uint32_t nr;
    uint32_t arg; // W4 of the request
    int word;     // the answer's index in args
};
constexpr SystemRead kSystemReads[] = {
    {settings::kManagementMode, POE_NR_LIMIT_MODE_GET, 0, 0},
    {settings::kLegacy, POE_NR_LEGACY_GET, 0, 0},
    {settings::kPreAllocation, POE_NR_EXT_PARAM_GET, 0, 1},
    {settings::kStaggered, POE_NR_EXT_PARAM_GET, 1, 1},
};

// The driver's log level from which the guard band is logged with the power
// reading, and the level it loads with.
constexpr uint32_t kGuardBandLogLevel = 3;
constexpr uint32_t kInitialLogLevel = 2;

bool wanted(const Settings *need, SystemKey k)
{
    return need == nullptr || need->system[k].given;
}

PortSet wanted_ports(const Settings *need, PortKey k, unsigned port_count)
{
    PortSet ports;
    for (unsigned p = 0; p < port_count && p < settings::kMaxPorts; ++p) {
        if (need == nullptr || need->port[k][p].given) {
            ports.add(p);
        }
    }
    return ports;
}

// The budget and the guard band, from the read family's controller power.
// A driver without the family returns only the budget in the block; the
// guard band then reaches user space in the line the driver logs with the
// power reading, from log level 3 on. A lower level is raised for one more
// reading and then set to the level the driver loads with (2; 1 lets the
// same lines through, only 0 differs). This is the one place that reads the
// guard band.
void read_budget_and_guard_band(Session &s, Settings &out, std::vector<std::string> &problems)
{
    const readings::Readings rd = s.readings();
    readings::Reading<readings::Power> r = rd.power();
    // Only the kernel log leaves the guard band out, below level 3.
    if (r.outcome.ok() && r.value.budget_mw && !r.value.guard_band_mw && r.problems.empty()) {
        const Outcome up = s.request(POE_NR_SET_KERNEL_LEVEL, block_of({kGuardBandLogLevel}));
        if (up.ok()) {
            r = rd.power();
            const Outcome down = s.request(POE_NR_SET_KERNEL_LEVEL, block_of({kInitialLogLevel}));
            if (!down.ok()) {
                problems.push_back("setting the log level back to 2: " + down.text());
            }
        } else {
            problems.push_back("setting the log level for the guard band: " + up.text());
        }
    }
    if (!r.outcome.ok()) {
        problems.push_back("reading the power budget: " + r.outcome.text());
        return;
    }
    if (!r.value.budget_mw) {
        problems.push_back("reading the power budget: the driver read no budget");
        return;
    }
    out.system[settings::kBudget] = Entry{true, *r.value.budget_mw, 0};
    if (!r.problems.empty()) {
        problems.push_back("reading the guard band: " + r.problems.front());
    } else if (!r.value.guard_band_mw) {
        problems.push_back("reading the guard band: the driver logged no guard band with the "
                           "power reading");
    } else {
        out.system[settings::kGuardBand] = Entry{true, *r.value.guard_band_mw, 0};
    }
}

void read_port_setting(Session &s, PortKey k, const PortSet &ports, Settings &out,
                       std::vector<std::string> &problems)
{
    const PortAccess &a = kPortAccess[k];
    const std::string what = "reading the " + std::string(settings::port_key(k).what) + ": ";
    if (a.printed) {
        const readings::PortList<readings::PortDisconnect> r = s.readings().port_disconnect(ports);
        if (!r.outcome.ok()) {
            problems.push_back(what + r.outcome.text());
            return;
        }
        for (const std::string &p : r.problems) {
            problems.push_back(what + p);
        }
        for (const auto &[p, rec] : r.value.ports) {
            out.port[k][p] = Entry{true, static_cast<uint32_t>(rec.type), 0};
        }
        return;
    }
    const Outcome o = s.request(a.get_nr, block_of({ports.words[0], ports.words[1]}));
    if (!o.ok()) {
        problems.push_back(what + o.text());
        return;
    }
    for (unsigned p : ports.list()) {
        out.port[k][p] = Entry{true, o.resp.block.args[2 + p], 0};
    }
}

// Each per-port setting's field in the settings reading.
constexpr int32_t readings::PortSettings::*kSettingsField[settings::kPortKeyCount] = {
    &readings::PortSettings::enable,          &readings::PortSettings::detect_mode,
    &readings::PortSettings::priority,        &readings::PortSettings::limit_mode,
    &readings::PortSettings::power_up_mode,   &readings::PortSettings::power_limit_mw,
    &readings::PortSettings::disconnect_type,
};

// The detection mode of port 0 that the legacy read tests: the legacy
// getter reads every port's detection mode (a port configuration query a
// port) and decides by port 0's alone.
constexpr uint32_t kLegacyDetectMode = 5;

// Every per-port setting of the wanted ports from the read family's
// settings reading, two frames a port, and the legacy setting from port 0's
// detection mode when it is wanted. False when it could not give them all
// (no such reading, a failure, a port not read): the caller then reads
// setting by setting, whose messages say what failed.
bool read_port_settings_at_once(Session &s, const Settings *need, Settings &out)
{
    const bool legacy = wanted(need, settings::kLegacy);
    PortSet any;
    PortSet ports_of[settings::kPortKeyCount];
    for (size_t k = 0; k < settings::kPortKeyCount; ++k) {
        ports_of[k] = wanted_ports(need, static_cast<PortKey>(k), s.options().port_count);
        any.words[0] |= ports_of[k].words[0];
        any.words[1] |= ports_of[k].words[1];
    }
    if (legacy) {
        any.add(0);
    }
    if (any.empty()) {
        return true;
    }
    const std::optional<readings::PortList<readings::PortSettings>> r =
        s.readings().port_settings(any);
    if (!r || !r->outcome.ok() || !r->problems.empty()) {
        return false;
    }
    for (unsigned p : any.list()) {
        if (r->value.ports.count(p) == 0) {
            return false;
        }
    }
    for (size_t k = 0; k < settings::kPortKeyCount; ++k) {
        for (unsigned p : ports_of[k].list()) {
            const readings::PortSettings &v = r->value.ports.at(p);
            out.port[k][p] = Entry{true, static_cast<uint32_t>(v.*kSettingsField[k]), 0};
        }
    }
    if (legacy) {
        const bool on = r->value.ports.at(0).detect_mode == static_cast<int32_t>(kLegacyDetectMode);
        out.system[settings::kLegacy] = Entry{true, on ? 1u : 0u, 0};
    }
    return true;
}

} // namespace

// Reads the settings that need gives (every one when need is null) into out.
void read_settings(Session &s, const Settings *need, Settings &out,
                   std::vector<std::string> &problems, SettingsGathering how)
{
    out = Settings{};
    const bool at_once =
        how == SettingsGathering::kFloor && read_port_settings_at_once(s, need, out);
    if (!at_once) {
        out = Settings{};
    }
    if (wanted(need, settings::kBudget) || wanted(need, settings::kGuardBand)) {
        read_budget_and_guard_band(s, out, problems);
    }
    for (const SystemRead &r : kSystemReads) {
        if (!wanted(need, r.key) || (at_once && r.key == settings::kLegacy)) {
            continue;
        }
        const Outcome o = s.request(r.nr, block_of({r.arg}));
        if (o.ok()) {
            out.system[r.key] = Entry{true, o.resp.block.args[r.word], 0};
        } else {
            problems.push_back("reading the " + std::string(settings::system_key(r.key).what) +
                               ": " + o.text());
        }
    }
    if (at_once) {
        return;
    }
    for (size_t k = 0; k < settings::kPortKeyCount; ++k) {
        const PortKey key = static_cast<PortKey>(k);
        const PortSet ports = wanted_ports(need, key, s.options().port_count);
        if (!ports.empty()) {
            read_port_setting(s, key, ports, out, problems);
        }
    }
}

namespace {

// One request of apply, and the poectl command that sends the same block.
struct Step {
    uint32_t nr;
    poe_ioctl_req_t block;
    std::string command;
    int line; // the file line of its values; 0 when they come from several
};

std::string on_off(uint32_t v)
{
    return settings::value_text(settings::Form::kOnOff, v);
}

void plan_system(const Settings &want, std::vector<Step> &steps)
{
    const Entry *sys = want.system;
    if (sys[settings::kBudget].given) {
        const uint32_t budget = sys[settings::kBudget].value;
        const uint32_t guard = sys[settings::kGuardBand].value;
        const int line = sys[settings::kBudget].line == sys[settings::kGuardBand].line
                             ? sys[settings::kBudget].line
                             : 0;
        steps.push_back({POE_NR_POWER_SET, block_of({budget, guard}),
                         "power set " + std::to_string(budget) + " " + std::to_string(guard),
                         line});
    }
    if (sys[settings::kManagementMode].given) {
        const uint32_t v = sys[settings::kManagementMode].value;
        steps.push_back({POE_NR_LIMIT_MODE_SET, block_of({v}), "mgmt-mode " + std::to_string(v),
                         sys[settings::kManagementMode].line});
    }
    // Every set of one extended parameter sends the other as the module
    // last stored it, which after a load is not the controller's: both are
    // set, the second request then carries the file's values of both.
    if (sys[settings::kPreAllocation].given) {
        const uint32_t pre = sys[settings::kPreAllocation].value;
        const uint32_t stag = sys[settings::kStaggered].value;
        steps.push_back({POE_NR_EXT_PARAM_SET, block_of({0, pre}), "ext pre-alloc " + on_off(pre),
                         sys[settings::kPreAllocation].line});
        steps.push_back({POE_NR_EXT_PARAM_SET, block_of({1, stag}),
                         "ext staggered " + settings::value_text(settings::Form::kOnOffByte, stag),
                         sys[settings::kStaggered].line});
    }
    // Before the detection modes: legacy detection sets every port's.
    if (sys[settings::kLegacy].given) {
        const uint32_t v = sys[settings::kLegacy].value;
        steps.push_back(
            {POE_NR_LEGACY_SET, block_of({v}), "legacy " + on_off(v), sys[settings::kLegacy].line});
    }
}

// One request per value: the driver's setters carry every port of the set,
// four to a frame.
void plan_port(const Settings &want, PortKey k, std::vector<Step> &steps)
{
    const PortAccess &a = kPortAccess[k];
    for (const auto &[v, ports, line] : settings::port_groups(want, k)) {
        const std::string list = format_ports(ports);
        if (!a.bit_table) {
            steps.push_back({a.set_nr, block_of({ports.words[0], ports.words[1], v}),
                             std::string(a.command) + " " + list + " " + std::to_string(v), line});
            continue;
        }
        // The bit table: a set bit gives its port code 1.
        const poe_ioctl_req_t b =
            block_of({ports.words[0], ports.words[1], v == 1 ? ports.words[0] : 0,
                      v == 1 ? ports.words[1] : 0});
        const std::string command =
            k == settings::kEnable ? std::string(v == 1 ? "port enable " : "port disable ") + list
                                   : std::string(a.command) + " " + list + " " +
                                         settings::value_text(settings::Form::kDisconnect, v);
        steps.push_back({a.set_nr, b, command, line});
    }
}

std::vector<Step> plan(const Settings &want)
{
    std::vector<Step> steps;
    plan_system(want, steps);
    for (PortKey k : kPortApplyOrder) {
        plan_port(want, k, steps);
    }
    return steps;
}

std::string errno_text(int err)
{
    return std::strerror(err);
}

// "FILE:LINE", or "FILE" for line 0.
std::string file_line(const std::string &path, int line)
{
    std::string out = path;
    if (line > 0) {
        out += ':';
        out += std::to_string(line);
    }
    return out;
}

} // namespace

namespace {

// Every problem of a file as FILE:LINE: TEXT, one per line of poectl's.
std::string problems_text(std::string_view command, const std::string &path,
                          const std::vector<settings::Problem> &problems)
{
    std::string message;
    for (const settings::Problem &p : problems) {
        if (!message.empty()) {
            message += "\npoectl: " + std::string(command) + ": ";
        }
        message += file_line(path, p.line) + ": " + p.text;
    }
    return message;
}

// A limit whose port's mode the file does not set goes by the mode the
// controller holds: the limits are checked against those modes as the
// command line checks them, before anything is sent. An empty result when
// every limit fits; the reading's failure as a problem of line 0.
std::vector<settings::Problem> check_limits_on_controller(Session &s, const Settings &want)
{
    PortSet ports;
    for (unsigned p = 0; p < s.options().port_count && p < settings::kMaxPorts; ++p) {
        if (want.port[settings::kPowerLimit][p].given &&
            !want.port[settings::kPowerUpMode][p].given) {
            ports.add(p);
        }
    }
    if (ports.empty()) {
        return {};
    }
    const readings::PortList<int32_t> modes =
        s.readings().port_values(readings::PortValue::kPowerUpMode, ports);
    if (!modes.outcome.ok() || modes.value.ports.size() != ports.list().size()) {
        return {{0, "reading the ports' power-up modes to check the power limits: " +
                        (modes.outcome.ok() ? std::string("not every port was read")
                                            : modes.outcome.text())}};
    }
    return settings::check_limits(want, modes.value.ports);
}

} // namespace

Settings load_settings(const Session &s, std::string_view command, const std::string &path)
{
    const std::string text = read_input({path, path, "a settings file"});
    Settings out;
    const std::vector<settings::Problem> problems = settings::parse(
        text, s.options().port_count, "(product " + std::to_string(s.options().product) + ")", out);
    if (problems.empty()) {
        return out;
    }
    throw UsageError(problems_text(command, path, problems));
}

namespace {

std::vector<Difference> compare(const std::string &path, const Settings &want, const Settings &got)
{
    // Ordered by line: (line, key, file value, read value) -> ports.
    std::map<std::tuple<int, int, uint32_t, uint32_t>, PortSet> port_diffs;
    std::vector<std::pair<int, Difference>> out;
    for (size_t k = 0; k < settings::kSystemKeyCount; ++k) {
        const Entry &w = want.system[k];
        const Entry &g = got.system[k];
        if (w.given && g.given && w.value != g.value) {
            const settings::KeyInfo &info = settings::system_key(static_cast<SystemKey>(k));
            out.push_back({w.line,
                           {file_line(path, w.line), std::string(info.name),
                            settings::value_text(info.form, w.value),
                            settings::value_text(info.form, g.value)}});
        }
    }
    for (size_t k = 0; k < settings::kPortKeyCount; ++k) {
        for (unsigned p = 0; p < settings::kMaxPorts; ++p) {
            const Entry &w = want.port[k][p];
            const Entry &g = got.port[k][p];
            if (w.given && g.given && w.value != g.value) {
                port_diffs[{w.line, static_cast<int>(k), w.value, g.value}].add(p);
            }
        }
    }
    for (const auto &[key, ports] : port_diffs) {
        const auto &[line, k, w, g] = key;
        const settings::KeyInfo &info = settings::port_key(static_cast<PortKey>(k));
        out.push_back(
            {line,
             {file_line(path, line), "port " + format_ports(ports) + " " + std::string(info.name),
              settings::value_text(info.form, w), settings::value_text(info.form, g)}});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Difference> diffs;
    diffs.reserve(out.size());
    for (auto &[line, d] : out) {
        diffs.push_back(std::move(d));
    }
    return diffs;
}

void print_problems(Session &s, const Command &c, const std::vector<std::string> &problems)
{
    for (const std::string &p : problems) {
        s.err() << "poectl: " << c.name << ": " << p << "\n";
    }
}

json::Value list_of(const std::vector<std::string> &items)
{
    json::Value list = json::Value::array();
    for (const std::string &i : items) {
        list.push(i);
    }
    return list;
}

} // namespace

json::Value differences_json(const std::vector<Difference> &differences)
{
    json::Value list = json::Value::array();
    for (const Difference &d : differences) {
        json::Value row = json::Value::object();
        row.set("where", d.where);
        row.set("setting", d.setting);
        row.set("file", d.file_value);
        row.set("controller", d.read_value);
        list.push(std::move(row));
    }
    return list;
}

ApplyReport apply_settings(Session &s, const std::string &path, const Settings &want)
{
    // Every request is sent even after one failed, as the driver sends every
    // group of a setter: what was taken stays in force, and the read-back
    // shows the rest.
    ApplyReport out;
    const std::vector<Step> steps = plan(want);
    out.request_count = steps.size();
    for (const Step &st : steps) {
        const Outcome o = s.request(st.nr, st.block);
        json::Value r = json::Value::object();
        r.set("command", st.command);
        r.set("ioctl", st.nr);
        r.set("result", o.ran ? json::Value(o.status) : json::Value());
        if (!o.ok()) {
            ++out.failed;
            out.problems.push_back(file_line(path, st.line) + ": " + st.command + ": " + o.text());
        }
        out.requests.push_back(std::move(r));
    }
    Settings got;
    read_settings(s, &want, got, out.unread, SettingsGathering::kFloor);
    out.problems.insert(out.problems.end(), out.unread.begin(), out.unread.end());
    out.differences = compare(path, want, got);
    for (const Difference &d : out.differences) {
        out.problems.push_back(d.where + ": " + d.setting + ": the file has " + d.file_value +
                               ", the controller holds " + d.read_value);
    }
    return out;
}

int cmd_save(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const std::string path = replaceable(args[0]);
    // Checked before anything is read. A directory that is not there is a
    // wrong path; one that may not be written (its mode, a read-only file
    // system) is a failure to write the file. AT_EACCESS: the rights of
    // the user poectl runs as, as the write will have.
    const std::string dir = directory_of(path);
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        const std::string why = "cannot write in " + dir + ": " + errno_text(err);
        if (err == ENOENT || err == ENOTDIR) {
            throw UsageError(why);
        }
        throw FileError(std::string(c.name) + ": " + why);
    }
    if (s.is_dry_run()) {
        return kExitOk;
    }
    Settings now;
    std::vector<std::string> problems;
    read_settings(s, nullptr, now, problems, SettingsGathering::kFloor);
    const unsigned ports = s.options().port_count;
    if (problems.empty()) {
        const std::string header[] = {
            "PoE settings of product " + std::to_string(s.options().product) + " (ports 0-" +
                std::to_string(ports - 1) + "), written by poectl save.",
            "poectl apply FILE sets them again; poectl help settings describes the format.",
        };
        const std::string error = write_atomically(
            path,
            settings::format(now, std::vector<std::string>(std::begin(header), std::end(header))),
            Durable::kYes);
        if (!error.empty()) {
            problems.push_back(error);
        }
    } else {
        problems.push_back(path + " is not written: not every setting could be read");
    }
    Fields f;
    f.json("command", c.name).json("file", path).json("written", problems.empty());
    f.json("problems", list_of(problems));
    if (!problems.empty()) {
        f.json("error", error_json(kExitFailed, problems.front()));
    }
    if (problems.empty()) {
        f.line("save: the settings of ports 0-" + std::to_string(ports - 1) + " are in " + path +
               "\n");
    }
    f.print(s.options().json, s.options().json_lines, s.out());
    print_problems(s, c, problems);
    return problems.empty() ? kExitOk : kExitFailed;
}

int cmd_apply(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 2);
    std::string path;
    bool dry_run = false;
    for (const std::string &a : args) {
        if (a == "--dry-run") {
            dry_run = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a + "; usage: poectl apply FILE [--dry-run]");
        } else if (path.empty()) {
            path = a;
        } else {
            throw UsageError("one FILE only; usage: poectl apply FILE [--dry-run]");
        }
    }
    if (path.empty()) {
        throw UsageError("missing FILE; usage: poectl apply FILE [--dry-run]");
    }
    const Settings want = load_settings(s, c.name, path);
    if (s.is_dry_run()) {
        return kExitOk;
    }
    const std::vector<settings::Problem> misfits = check_limits_on_controller(s, want);
    if (!misfits.empty()) {
        throw UsageError(problems_text(c.name, path, misfits) + "\npoectl: " + std::string(c.name) +
                         ": nothing was sent");
    }
    const std::vector<Step> steps = plan(want);
    Fields f;
    f.json("command", c.name).json("file", path).json("dry_run", dry_run);
    if (dry_run) {
        if (steps.empty()) {
            f.json("requests", json::Value::array());
        }
        for (const Step &st : steps) {
            json::Value r = json::Value::object();
            r.set("command", st.command);
            r.set("ioctl", st.nr);
            f.item("requests", std::move(r), std::string(st.command) + "\n");
        }
        f.print(s.options().json, s.options().json_lines, s.out());
        return kExitOk;
    }

    const ApplyReport report = apply_settings(s, path, want);
    const std::vector<std::string> &problems = report.problems;
    json::Value requests = json::Value::array();
    for (const json::Value &r : report.requests) {
        requests.push(r);
    }
    f.json("requests", std::move(requests))
        .json("differences", differences_json(report.differences));
    f.json("problems", list_of(problems));
    if (!problems.empty()) {
        f.json("error", error_json(kExitFailed, problems.front()));
    }
    std::string text = "apply: " + std::to_string(steps.size()) + " requests from " + path;
    if (report.failed > 0) {
        text += ", " + std::to_string(report.failed) + " failed";
    }
    if (!report.differences.empty()) {
        text += "; " + std::to_string(report.differences.size()) + " read back otherwise\n";
    } else if (!report.unread.empty()) {
        text += "; the read-back is not complete\n";
    } else {
        text += "; every setting reads back as the file has it\n";
    }
    f.line(text);
    f.print(s.options().json, s.options().json_lines, s.out());
    print_problems(s, c, problems);
    return problems.empty() ? kExitOk : kExitFailed;
}

namespace {

const std::vector<Command> kRows = {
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
     {},
     cmd_save},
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
     {},
     cmd_apply},
};

} // namespace

const std::vector<Command> &settings_commands()
{
    return kRows;
}

} // namespace poectl
