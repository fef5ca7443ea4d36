// The settings file: reading it with every fault named by its line, and
// writing it so that reading it back gives the same settings.
#include "settings_file.h"

#include "power_checks.h"
#include "priority.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

namespace poectl::settings {
namespace {

// Legacy detection is port 0's detection mode 5: the controller has no
// setting of its own for it.
constexpr uint32_t kLegacyDetectMode = 5;

// The order must follow SystemKey: find_key turns an index into the key, and system_key() and
// format() index the table by key. format() also writes the settings in this order.
constexpr KeyInfo kSystemKeys[kSystemKeyCount] = {
    {"power-budget", "power budget", Form::kBudgetMw},
    {"guard-band", "guard band", Form::kBudgetMw},
    {"management-mode", "management mode", Form::kByte},
    {"legacy-detection", "legacy detection", Form::kOnOff},
    {"pre-allocation", "pre-allocation", Form::kOnOff},
    {"staggered-power-up", "staggered power-up", Form::kOnOffByte},
};

// Indexed by PortKey in the same way, so a new row goes at the position of its enumerator. The
// first string is the word used in the file, the second names the value in parse errors.
constexpr KeyInfo kPortKeys[kPortKeyCount] = {
    {"enable", "enable", Form::kOnOff},
    {"detect-mode", "detection mode", Form::kByte},
    {"priority", "priority", Form::kPriority},
    {"limit-mode", "limit mode", Form::kByte},
    {"power-up-mode", "power-up mode", Form::kPowerUpMode},
    {"power-limit", "power limit", Form::kPortLimitMw},
    {"disconnect", "disconnect type", Form::kDisconnect},
};

// Settings that reach the controller in one request: a file names both or
// neither.
struct Pair {
    SystemKey a;
    SystemKey b;
    // Appended to the fault message after "in the same file: ".
    std::string_view why;
};
constexpr Pair kPairs[] = {
    {kBudget, kGuardBand, "the controller takes both in one request"},
    {kPreAllocation, kStaggered, "the driver always sends both together"},
};

// Turns the word of a setting into the number kept in its Entry, with the form choosing the syntax
// and the upper bound. Powers are kept in mW, so 30.5W becomes 30500. value_text() is the way back
// and must write something that is accepted here for the same form.
uint32_t parse_value(Form form, std::string_view what, const std::string &text)
{
    switch (form) {
    case Form::kOnOff:
        return parse_on_off(text, what) ? 1 : 0;
    case Form::kOnOffByte:
        return parse_on_off_byte(text, what);
    case Form::kByte:
        return parse_byte(text, what);
    case Form::kPriority:
        return parse_priority(text, what);
    case Form::kBudgetMw:
        return parse_power_mw(text, what, power::kMaxBudgetMw);
    case Form::kPortLimitMw:
        return parse_power_mw(text, what, power::kMaxPortLimitMw);
    case Form::kPowerUpMode:
        return parse_u32(text, what, power::kLastPowerUpMode);
    case Form::kDisconnect:
        // Only these two exact words are accepted, not the numbers 0 and 1 they stand for.
        if (text == "dc") {
            return 0;
        }
        if (text == "dc-delayed") {
            return 1;
        }
        throw UsageError("bad disconnect type \"" + text + "\": write dc or dc-delayed");
    }
    // Every form used in the two key tables has returned or thrown by now.
    return 0;
}

// Finds the row whose name matches exactly and sets key to its index. When nothing matches, key is
// left alone, so callers must test the pointer before using it.
template <typename Key, size_t N>
const KeyInfo *find_key(const KeyInfo (&keys)[N], std::string_view name, Key &key)
{
    for (size_t i = 0; i < N; ++i) {
        if (keys[i].name == name) {
            key = static_cast<Key>(i);
            return &keys[i];
        }
    }
    return nullptr;
}

std::vector<std::string> words_of(std::string_view line)
{
    std::vector<std::string> words;
    // Without a '#', find gives npos and substr takes the whole line. A '#' cuts even inside a
    // word. Extraction skips all white space, so the carriage return of a CRLF file does no harm.
    std::istringstream in{std::string(line.substr(0, line.find('#')))};
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Reads one line into out; throws UsageError for its fault.
void parse_line(const std::vector<std::string> &w, int line, unsigned port_count,
                std::string_view note, Settings &out)
{
    // w must hold at least one word; parse() skips empty lines before calling.
    if (w[0] == "port") {
        if (w.size() != 4) {
            throw UsageError("a port line is: port PORTS SETTING VALUE");
        }
        PortKey key{};
        const KeyInfo *info = find_key(kPortKeys, w[2], key);
        if (info == nullptr) {
            throw UsageError("unknown port setting \"" + w[2] +
                             "\"; poectl help settings lists them");
        }
        const PortSet ports = parse_ports(w[1], port_count, note);
        // Ports and value are both parsed before the first entry is written, so a line with a
        // fault changes nothing in out.
        const uint32_t value = parse_value(info->form, info->what, w[3]);
        for (unsigned p : ports.list()) {
            out.port[key][p] = Entry{true, value, line};
        }
        return;
    }
    SystemKey key{};
    const KeyInfo *info = find_key(kSystemKeys, w[0], key);
    if (info == nullptr) {
        throw UsageError("unknown setting \"" + w[0] + "\"; poectl help settings lists them");
    }
    // Must come before w[1] is read, since the line may hold the name alone.
    if (w.size() != 2) {
        throw UsageError(std::string(info->name) + " takes one value");
    }
    out.system[key] = Entry{true, parse_value(info->form, info->what, w[1]), line};
}

// Faults between lines: a pair named by halves, legacy detection against
// port 0's detection mode, a limit beyond the step of the port's mode.
void check_across_lines(const Settings &s, std::vector<Problem> &problems)
{
    for (const Pair &pair : kPairs) {
        const Entry &a = s.system[pair.a];
        const Entry &b = s.system[pair.b];
        if (a.given != b.given) {
            // The half that was given supplies the line number, as the lacking half has none.
            const SystemKey has = a.given ? pair.a : pair.b;
            const SystemKey lacks = a.given ? pair.b : pair.a;
            problems.push_back(
                {s.system[has].line, std::string(kSystemKeys[has].name) + " needs " +
                                         std::string(kSystemKeys[lacks].name) +
                                         " in the same file: " + std::string(pair.why)});
        }
    }
    const Entry &legacy = s.system[kLegacy];
    const Entry &mode0 = s.port[kDetectMode][0];
    // Legacy detection on must go with mode 5, and off with any other mode: on with mode 2 is a
    // fault, and so is off with mode 5. If either setting is left out, there is nothing to
    // compare.
    if (legacy.given && mode0.given && (legacy.value == 1) != (mode0.value == kLegacyDetectMode)) {
        problems.push_back(
            {legacy.line, "legacy-detection " + value_text(Form::kOnOff, legacy.value) +
                              " disagrees with port 0 detect-mode " + std::to_string(mode0.value) +
                              " (line " + std::to_string(mode0.line) +
                              "): the controller reports legacy detection as "
                              "port 0's detection mode 5"});
    }
    // With no controller modes passed, only limits whose port also has a power-up-mode in the file
    // are judged here. A caller that knows the controller's modes can pass them to check_limits()
    // for the rest.
    for (const Problem &p : check_limits(s, {})) {
        problems.push_back(p);
    }
    // The budget and the guard band: whole steps, and power left between.
    const Entry &budget = s.system[kBudget];
    const Entry &guard = s.system[kGuardBand];
    for (const auto &[what, e] :
         {std::pair<std::string_view, const Entry *>{"budget", &budget},
          std::pair<std::string_view, const Entry *>{"guard band", &guard}}) {
        // An empty string means no fault. Settings that were not given are skipped because their
        // value did not come from the file.
        const std::string off = e->given ? power::budget_off_step(what, e->value, "") : "";
        if (!off.empty()) {
            problems.push_back({e->line, off});
        }
    }
    if (budget.given && guard.given) {
        const std::string no_power = power::guard_above_budget(budget.value, guard.value);
        if (!no_power.empty()) {
            problems.push_back({guard.line, no_power});
        }
    }
}

} // namespace

const KeyInfo &system_key(SystemKey k)
{
    return kSystemKeys[k];
}

const KeyInfo &port_key(PortKey k)
{
    return kPortKeys[k];
}

// Judges each given power limit by its port's power-up mode, first for range and then for step.
// Ports that share the limit's line and value and the mode's line and value are gathered first, so
// a range of ports yields one problem, not one per port. For example, a bad limit on ports 0-7
// with modes set on two lines, for 0-3 and 4-7, gives two groups.
std::vector<Problem> check_limits(const Settings &s, const std::map<unsigned, int32_t> &modes)
{
    // Limit line, mode, mode line (0: the controller's): the ports.
    std::map<std::tuple<int, uint32_t, int, uint32_t>, PortSet> groups;
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        const Entry &limit = s.port[kPowerLimit][p];
        const Entry &mode = s.port[kPowerUpMode][p];
        if (!limit.given) {
            continue;
        }
        // The file's mode takes precedence over the controller's, since it is the one the file
        // asks for.
        if (mode.given) {
            groups[{limit.line, mode.value, mode.line, limit.value}].add(p);
        } else if (const auto m = modes.find(p); m != modes.end()) {
            groups[{limit.line, static_cast<uint32_t>(m->second), 0, limit.value}].add(p);
        }
    }
    std::vector<Problem> problems;
    for (const auto &[where, ports] : groups) {
        const auto &[limit_line, mode, mode_line, mw] = where;
        std::string why = power::limit_above_range(ports, mode, mw);
        // The step is looked at only when the range is fine, so a group reports at most one fault.
        if (why.empty()) {
            why = power::limit_off_step(ports, mode, mw, "");
        }
        if (why.empty()) {
            continue;
        }
        why += mode_line > 0 ? " (power-up-mode on line " + std::to_string(mode_line) + ")"
                             : std::string(" (the controller's power-up mode)");
        problems.push_back({limit_line, "power-limit " + std::to_string(mw) + ": " + why});
    }
    return problems;
}

// Looks at given, not at the value: a setting of 0 or off still counts as a setting.
bool Settings::empty() const
{
    for (const Entry &e : system) {
        if (e.given) {
            return false;
        }
    }
    for (const auto &key : port) {
        for (const Entry &e : key) {
            if (e.given) {
                return false;
            }
        }
    }
    return true;
}

// Reads the whole text and collects the faults instead of stopping at the first. An empty result
// means the text was accepted; otherwise out may hold just the lines that parsed, so callers
// should check the result before using it.
std::vector<Problem> parse(std::string_view text, unsigned port_count, std::string_view note,
                           Settings &out)
{
    out = Settings{};
    std::vector<Problem> problems;
    int line = 0;
    size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its newline; find then gives npos and min brings it back to the
        // end of the text. For "a\nb", end is 1 and then 3, and start becomes 4, which ends the
        // loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        // Counted before blank and comment lines are skipped, so the numbers match the file as an
        // editor shows it.
        ++line;
        const std::vector<std::string> w = words_of(text.substr(start, end - start));
        start = end + 1;
        if (w.empty()) {
            continue;
        }
        try {
            parse_line(w, line, port_count, note, out);
        } catch (const UsageError &e) {
            problems.push_back({line, e.what()});
        }
    }
    // Skipped after any line fault: a rejected guard-band line, for instance, would make its
    // power-budget look as if it had no partner.
    if (problems.empty()) {
        check_across_lines(out, problems);
    }
    if (problems.empty() && out.empty()) {
        problems.push_back({0, "no settings in the file"});
    }
    // The checks across lines append their faults in the order of the checks, not of the lines.
    // The stable sort keeps that order for faults on the same line.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem &a, const Problem &b) { return a.line < b.line; });
    return problems;
}

// Gathers the ports that share a value, wherever they lie, with groups ordered by their lowest
// port. Values 1, 1, 2, 1 on ports 0 to 3 give value 1 for ports 0, 1 and 3, then value 2 for port
// 2. Ports without the setting are in no group.
std::vector<Group> port_groups(const Settings &s, PortKey k)
{
    std::vector<Group> groups;
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        const Entry &e = s.port[k][p];
        if (!e.given) {
            continue;
        }
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group &grp) { return grp.value == e.value; });
        if (g == groups.end()) {
            groups.push_back({e.value, PortSet{}, e.line});
            g = groups.end() - 1;
        }
        g->ports.add(p);
        g->line = g->line == e.line ? e.line : 0;
    }
    return groups;
}

// Writes a value as parse_value() reads it back. Powers come out as bare numbers, which mean mW,
// and a priority as its code.
std::string value_text(Form form, uint32_t value)
{
    switch (form) {
    case Form::kOnOff:
    case Form::kOnOffByte:
        // A staggered power-up code above 1, such as 7, has no word and falls through to the plain
        // number.
        if (value <= 1) {
            return value == 1 ? "on" : "off";
        }
        break;
    case Form::kDisconnect:
        if (value <= 1) {
            return value == 1 ? "dc-delayed" : "dc";
        }
        break;
    default:
        break;
    }
    return std::to_string(value);
}

std::string format(const Settings &s, const std::vector<std::string> &header)
{
    std::string out;
    for (const std::string &h : header) {
        // An empty header line becomes a bare "#", without a trailing space.
        out += h.empty() ? "#\n" : "# " + h + "\n";
    }
    out += "\n# The controller\n";
    for (size_t k = 0; k < kSystemKeyCount; ++k) {
        // Settings that were not given are left out rather than written with a default, so reading
        // the file back leaves them absent too.
        if (s.system[k].given) {
            out += std::string(kSystemKeys[k].name) + " " +
                   value_text(kSystemKeys[k].form, s.system[k].value) + "\n";
        }
    }
    out += "\n# The ports: port PORTS SETTING VALUE\n";
    for (size_t k = 0; k < kPortKeyCount; ++k) {
        // Within one setting a port belongs to one group only, so no line written here overrides
        // another.
        for (const Group &g : port_groups(s, static_cast<PortKey>(k))) {
            out += "port " + format_ports(g.ports) + " " + std::string(kPortKeys[k].name) + " " +
                   value_text(kPortKeys[k].form, g.value) + "\n";
        }
    }
    return out;
}

std::string_view format_help()
{
    // Fixed text: a change to the key tables, to the ranges in parse_value() or to the checks has
    // to be made here by hand as well.
    return "The settings file of poectl save and poectl apply: one setting per line.\n"
           "\n"
           "  power-budget POWER       the controller's power budget\n"
           "  guard-band POWER         the guard band kept below the budget\n"
           "  management-mode MODE     the power-management mode (the controller: 1 or 2)\n"
           "  legacy-detection on|off  legacy detection (port 0's detection mode 5)\n"
           "  pre-allocation on|off    power pre-allocation\n"
           "  staggered-power-up on|off|CODE\n"
           "                           staggered power-up (CODE: the MCU's, 0 to 255)\n"
           "  port PORTS enable on|off\n"
           "  port PORTS detect-mode MODE      the MCU's detection mode, 0 to 255\n"
           "  port PORTS priority PRIORITY     critical (1), high (2), low (3) or the MCU's\n"
           "                                   code, 0 to 255; save writes the code\n"
           "  port PORTS limit-mode MODE       the MCU's limit mode, 0 to 255\n"
           "  port PORTS power-up-mode MODE    0 to 3 802.3af/at, 4 to 6 802.3bt\n"
           "  port PORTS power-limit POWER     steps of 400 mW in modes 4 to 6 (at most\n"
           "                                   102000), of 200 mW otherwise (at most 51000)\n"
           "  port PORTS disconnect dc|dc-delayed\n"
           "\n"
           "PORTS is a list of ports and ranges, 0-based: 0-7,12 or all. '#' starts a\n"
           "comment. A later line overrides an earlier one for the same setting and port. A\n"
           "file may leave settings out; apply leaves them as they are. power-budget and\n"
           "guard-band go together, and so do pre-allocation and staggered-power-up: each\n"
           "pair travels in one request. save writes every setting, one line per group of\n"
           "ports that share a value.\n"
           "\n"
           "POWER is 380W, 30.5W or 30000mW; a bare number is mW (save writes mW).\n"
           "apply checks the values as the command line does, before anything is sent:\n"
           "a budget or guard band between 100 mW steps, a guard band above the budget,\n"
           "and a limit above its port's range or between its steps (by the file's\n"
           "power-up-mode, or else the controller's) are refused as FILE:LINE.\n";
}

} // namespace poectl::settings
