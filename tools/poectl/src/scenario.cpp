// Scenario files for the simulator back end.
#include "scenario.h"

#include <sstream>

#include "demo_scenario.h"
#include "input_file.h"

namespace poectl {
namespace {

// A key of a device line: the powered device's property it sets on the
// simulated port.
struct KeyRow {
    // Matched exactly and case-sensitively against the text before the first "=". An older
    // spelling gets a row of its own with the same effect.
    std::string_view key;
    // min and max do double duty: parse_key hands them to parse_u32 as the accepted range, and
    // scenario_keys_help prints them. Keep max within what the apply function's target type holds,
    // because the narrowing there drops high bits silently.
    uint32_t min;
    uint32_t max;
    std::string_view help;
    // A plain function pointer, so the lambdas in the table must not capture anything. It runs
    // from make_device, after the value has passed the row's range.
    void (*apply)(poe::sim::PortDevice &dev, uint32_t value);
};

// The reported port statuses of the MCU that the fault keys set.
constexpr int16_t kStatusFault = 4;
constexpr int16_t kStatusOtherFault = 5;
// The largest reading the measurement reply carries: 65535 steps of 100 mW.
constexpr uint32_t kMaxReadingMw = 6553500;

// Keeps the low eight bits, so 256 would become 0. Callers depend on a row maximum of 255 to make
// the cast lossless.
uint8_t u8(uint32_t v)
{
    return static_cast<uint8_t>(v);
}

// The table behind parsing, applying and the help text. Parsed settings refer to a row by its
// index here, so the table must not change while a Scenario is alive. The function-local static
// gives one constant table for the whole run, and its keys can be held as string views.
const std::vector<KeyRow> &key_rows()
{
    using Dev = poe::sim::PortDevice;
    static const std::vector<KeyRow> rows = {
        {"class", 0, 255, "the class the device signs",
         [](Dev &d, uint32_t v) { d.pd_class = u8(v); }},
        {"draw", 0, kMaxReadingMw, "mW the device draws while powered",
         [](Dev &d, uint32_t v) { d.power_mw = v; }},
        {"voltage", 0, 4223730, "mV at the port while powered (default 54000)",
         [](Dev &d, uint32_t v) { d.voltage_mv = v; }},
        {"current", 0, 65535, "mA (default: draw / voltage)",
         [](Dev &d, uint32_t v) { d.current_ma = v; }},
        {"power-status", 0, 255, "link-layer power status indication",
         [](Dev &d, uint32_t v) { d.power_status = u8(v); }},
        {"extended-pair", 0, 255, "non-zero: power on all four pairs",
         [](Dev &d, uint32_t v) { d.extended_pair = u8(v); }},
        {"auto-class", 0, 255, "auto-class indication",
         [](Dev &d, uint32_t v) { d.auto_class = u8(v); }},
        {"auto-class-power", 0, kMaxReadingMw, "mW of the auto-class result",
         [](Dev &d, uint32_t v) { d.auto_class_mw = v; }},
        {"alt-a", 0, kMaxReadingMw, "mW on the Alternative A pairs",
         [](Dev &d, uint32_t v) { d.alt_a_mw = v; }},
        {"alt-b", 0, kMaxReadingMw, "mW on the Alternative B pairs",
         [](Dev &d, uint32_t v) { d.alt_b_mw = v; }},
        {"fault", 0, 255, "the port reports a fault of this MCU fault type",
         [](Dev &d, uint32_t v) {
             // Sets two fields, one of which the "other-fault" and "status" keys also write. Keys
             // apply in the order written, so "fault=3 status=6" ends with reported status 6 but
             // keeps fault type 3.
             d.reported_status = kStatusFault;
             d.fault_type = u8(v);
         }},
        {"other-fault", 0, 255, "the port reports an other fault of this type",
         [](Dev &d, uint32_t v) {
             // Shares both fields with "fault", so the later of the two on a line wins entirely:
             // "fault=1 other-fault=2" leaves status 5 with type 2.
             d.reported_status = kStatusOtherFault;
             d.fault_type = u8(v);
         }},
        {"status", 0, 255, "the port reports this MCU port status (3 test, 6 denied)",
         [](Dev &d, uint32_t v) { d.reported_status = static_cast<int16_t>(v); }},
        {"mps-absent", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.mps_absent = u8(v); }},
        {"overload", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.overload = u8(v); }},
        {"short", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.short_current = u8(v); }},
        {"power-denied", 0, 255, "event counter",
         [](Dev &d, uint32_t v) { d.power_denied = u8(v); }},
        {"invalid-signature", 0, 255, "event counter",
         [](Dev &d, uint32_t v) { d.invalid_signature = u8(v); }},
        // The counters' older keys, which scenario files written before the
        // counters took POWER-ETHERNET-MIB's names still use.
        {"denied", 0, 255, "event counter (older key of power-denied)",
         [](Dev &d, uint32_t v) { d.power_denied = u8(v); }},
        {"bad-signature", 0, 255, "event counter (older key of invalid-signature)",
         [](Dev &d, uint32_t v) { d.invalid_signature = u8(v); }},
    };
    return rows;
}

// Keys that set the port's event counters. A plug event leaves the port's
// counters as they are, so these have no place in one.
constexpr std::string_view kCounterKeys[] = {"mps-absent",   "overload",          "short",
                                             "power-denied", "invalid-signature", "denied",
                                             "bad-signature"};

// A key of a system line: the controller's own state.
struct SystemKeyRow {
    // Same matching rule as for device keys. parse_scenario also compares this text with
    // "allocated" to turn power management off, so renaming that row means changing the comparison
    // too.
    std::string_view key;
    uint32_t min;
    uint32_t max;
    std::string_view help;
    // Called by attach_devices on the simulator's state, not while the file is parsed. A bad line
    // therefore fails before any state has been touched.
    void (*apply)(poe::sim::SystemState &sys, uint32_t value);
};

// The controller counts power in steps of 100 mW.
constexpr uint32_t kPowerStepMw = 100;

// The counterpart of key_rows for the controller's state, again addressed by row index. Powers are
// given in mW but stored in 100 mW steps with the remainder dropped: 250 becomes 2, and the
// maximum 6553500 becomes 65535, which just fits the 16-bit field.
const std::vector<SystemKeyRow> &system_rows()
{
    using Sys = poe::sim::SystemState;
    static const std::vector<SystemKeyRow> rows = {
        {"allocated", 0, kMaxReadingMw, "fixed allocated mW (turns the power model off)",
         [](Sys &s, uint32_t v) { s.allocated = static_cast<uint16_t>(v / kPowerStepMw); }},
        {"supply", 0, kMaxReadingMw, "mW the supply gives (a larger budget is refused)",
         [](Sys &s, uint32_t v) { s.supply_limit = static_cast<uint16_t>(v / kPowerStepMw); }},
        {"management-mode", 0, 255, "power-management mode",
         [](Sys &s, uint32_t v) { s.pm_mode = u8(v); }},
        // The older key of management-mode.
        {"pm-mode", 0, 255, "power-management mode (older key of management-mode)",
         [](Sys &s, uint32_t v) { s.pm_mode = u8(v); }},
        {"max-ports", 0, 255, "port count of the status reply",
         [](Sys &s, uint32_t v) { s.max_ports = u8(v); }},
        {"device-id", 0, 65535, "device id of the status reply",
         [](Sys &s, uint32_t v) { s.device_id = static_cast<uint16_t>(v); }},
        {"sw-version", 0, 255, "firmware version: major in the high nibble, minor low",
         [](Sys &s, uint32_t v) { s.sw_version = u8(v); }},
        {"ext-version", 0, 255, "release in the high nibble, build in the low",
         [](Sys &s, uint32_t v) { s.ext_version = u8(v); }},
        {"mcu-type", 0, 255, "MCU type code (5: M0518)",
         [](Sys &s, uint32_t v) { s.mcu_type = u8(v); }},
        {"status-bits", 0, 255, "system status bits of the status reply",
         [](Sys &s, uint32_t v) { s.status_bits = u8(v); }},
        {"boot-rom", 0, 1, "1: the controller runs from its boot ROM",
         [](Sys &s, uint32_t v) { s.boot_rom = v != 0; }},
    };
    return rows;
}

// Parses KEY=VALUE against rows; returns (row, value).
template <typename Row>
std::pair<int, uint32_t> parse_key(const std::string &word, const std::vector<Row> &rows,
                                   std::string_view kind)
{
    // Splits at the first "=". With none, eq is npos and substr yields the whole word, so a bare
    // "draw" is still looked up as a key and can get the more helpful message below.
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key != key) {
            continue;
        }
        // Checked once the key is known to exist: "draw" is told to write draw=VALUE, while a
        // misspelt bare word falls through to the list of valid keys.
        if (eq == std::string::npos) {
            std::string msg(kind);
            msg += " key " + key + " needs a value: ";
            msg += key + "=VALUE";
            throw UsageError(msg);
        }
        // The maximum goes before the minimum in this call. The index returned is valid for this
        // same table alone, so device settings must later be applied through key_rows and system
        // settings through system_rows.
        return {static_cast<int>(i), parse_u32(word.substr(eq + 1), key, rows[i].max, rows[i].min)};
    }
    // No row matched. The message lists the table's keys, so a new row shows up in it without
    // further work.
    std::string keys;
    for (const Row &r : rows) {
        keys += (keys.empty() ? "" : ", ") + std::string(r.key);
    }
    throw UsageError("unknown " + std::string(kind) + " key \"" + key + "\" (keys: " + keys + ")");
}

// A device's voltage while powered when the scenario names none.
constexpr uint32_t kDefaultVoltageMv = 54000;

// A time on the simulator's clock, as the monitor's durations are written:
// 250ms, 10s, 2m, 1.5min; seconds when bare.
uint64_t parse_time_us(const std::string &text)
{
    return parse_duration_us(text, "time");
}

// The device of a port line or a plug event: the scenario's keys over the
// defaults, with the current following the draw and voltage unless given.
poe::sim::PortDevice make_device(const std::vector<std::pair<int, uint32_t>> &settings)
{
    poe::sim::PortDevice dev;
    dev.attached = true;
    // Set before the keys are applied so that a "voltage" key can replace it.
    dev.voltage_mv = kDefaultVoltageMv;
    bool current = false;
    for (const auto &[row, value] : settings) {
        const KeyRow &key = key_rows()[static_cast<size_t>(row)];
        // Records that the key was present rather than testing the value, so an explicit
        // "current=0" is kept and not replaced by the derived figure.
        current = current || key.key == "current";
        key.apply(dev, value);
    }
    // Derived after the loop because draw and voltage may come in either order. mW times 1000 over
    // mV gives mA: draw=15400 at 54000 mV gives 285, rounded down. The product is taken in 64 bits
    // since 6553500 * 1000 exceeds 32, and a voltage of 0 skips the division.
    if (!current && dev.voltage_mv != 0) {
        dev.current_ma = static_cast<uint32_t>(uint64_t{dev.power_mw} * 1000 / dev.voltage_mv);
    }
    return dev;
}

// Converts the parsed port set to the signed numbers that a simulator event carries.
std::vector<int> port_numbers(const PortSet &ports)
{
    std::vector<int> out;
    for (unsigned p : ports.list()) {
        out.push_back(static_cast<int>(p));
    }
    return out;
}

constexpr std::string_view kEventUsage =
    "usage: at TIME plug PORTS [KEY=VALUE...], at TIME unplug PORTS, "
    "at TIME overload PORTS draw=MW, or at TIME reset, link-down or link-up";

// "at TIME EVENT ...", the words after "at".
poe::sim::Event parse_event(const std::vector<std::string> &w, unsigned port_count)
{
    using poe::sim::EventKind;
    // "at", the time and the event name are the least an event can have; the checks below may then
    // read w[1] and w[2].
    if (w.size() < 3) {
        throw UsageError(std::string(kEventUsage));
    }
    poe::sim::Event e;
    // Parsed before the event name is examined, so on a line with both wrong the time is what gets
    // reported.
    e.at_us = parse_time_us(w[1]);
    const std::string &what = w[2];
    // The controller-wide events.
    constexpr std::pair<std::string_view, EventKind> kWhole[] = {
        {"reset", EventKind::kReset},
        {"link-down", EventKind::kLinkDown},
        {"link-up", EventKind::kLinkUp},
    };
    // Tried before the events that take ports, because these must have exactly three words.
    // Anything after the name is refused rather than ignored.
    for (const auto &[name, kind] : kWhole) {
        if (what == name) {
            if (w.size() != 3) {
                std::string why = "a " + what;
                why += " names no ports: at TIME ";
                why += what;
                throw UsageError(why);
            }
            e.kind = kind;
            return e;
        }
    }
    // What remains needs a port list in w[3]. An unknown event name with three words also ends
    // here, with the general usage text.
    if (w.size() < 4) {
        throw UsageError(std::string(kEventUsage));
    }
    if (what == "plug") {
        e.kind = EventKind::kPlug;
        e.ports = port_numbers(parse_ports(w[3], port_count));
        std::vector<std::pair<int, uint32_t>> settings;
        // Keys are optional: "at 5s plug 3" has four words, skips this loop and plugs in a device
        // with make_device's defaults.
        for (size_t i = 4; i < w.size(); ++i) {
            settings.push_back(parse_key(w[i], key_rows(), "device"));
            const std::string_view key = key_rows()[static_cast<size_t>(settings.back().first)].key;
            // Compares with the older spellings as well, since they set the same counters. A new
            // counter row in key_rows needs its key added to kCounterKeys, or a plug event would
            // accept it.
            for (std::string_view counter : kCounterKeys) {
                if (key == counter) {
                    throw UsageError("a plug keeps the port's counters: set " + std::string(key) +
                                     " on a port line");
                }
            }
        }
        e.device = make_device(settings);
        return e;
    }
    if (what == "unplug" && w.size() == 4) {
        e.kind = EventKind::kUnplug;
        e.ports = port_numbers(parse_ports(w[3], port_count));
        return e;
    }
    // rfind with position 0 is a prefix test. The size is checked first so that w[4] exists, and a
    // line that misses either condition drops to the usage error at the end.
    if (what == "overload" && w.size() == 5 && w[4].rfind("draw=", 0) == 0) {
        e.kind = EventKind::kOverload;
        e.ports = port_numbers(parse_ports(w[3], port_count));
        // Skips the five characters of "draw=". Unlike a plug, this event carries a bare power
        // figure and no device description.
        e.draw_mw = parse_u32(w[4].substr(5), "draw", kMaxReadingMw);
        return e;
    }
    throw UsageError(std::string(kEventUsage));
}

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> out;
    // Cuts at the first "#", even inside a word: "draw=500#x" reads as "draw=500". Without a "#",
    // find returns npos and the whole line is kept. Extraction splits on whitespace, which
    // includes the carriage return of a CRLF line ending.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

} // namespace

// Parses in two passes over the same word lists: the product first, then the other items in file
// order. The first error ends parsing with a UsageError that carries the scenario's name and line.
// Nothing is simulated here; device and system settings are stored as (row, value) pairs for
// attach_devices.
Scenario parse_scenario(std::string_view text, const std::string &name,
                        std::optional<uint32_t> product)
{
    Scenario s;
    s.name = name;
    std::vector<std::pair<int, std::vector<std::string>>> lines;
    {
        std::istringstream in{std::string(text)};
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            // Counted before blank and comment lines are dropped, so the numbers in messages match
            // the file.
            ++n;
            auto w = words_of(line);
            if (!w.empty()) {
                lines.emplace_back(n, std::move(w));
            }
        }
    }
    // Returns the exception instead of throwing it, leaving a visible "throw" at each call. Errors
    // from the parsing helpers know nothing of the file, so they are caught and passed through
    // here to gain the name and line.
    const auto fail = [&](int line, const std::string &msg) {
        return UsageError("scenario " + name + ":" + std::to_string(line) + ": " + msg);
    };
    // The product decides the port range, so it is read first.
    for (const auto &[n, w] : lines) {
        if (w[0] != "product") {
            continue;
        }
        if (w.size() != 2) {
            throw fail(n, "usage: product ID");
        }
        uint32_t id = 0;
        try {
            id = parse_u32(w[1], "product identifier");
        } catch (const UsageError &e) {
            throw fail(n, e.what());
        }
        // A product given by the caller does not override the file: the two must agree. It fills
        // in when the file names none.
        if (product && *product != id) {
            throw fail(n, "the scenario is for product " + std::to_string(id) +
                              ", the command line asks for " + std::to_string(*product));
        }
        s.product = id;
    }
    // Order of preference: the scenario's product, the caller's, then 9. The help text states that
    // default too, so change both together.
    const unsigned port_count = product_port_count(s.product.value_or(product.value_or(9)));
    // The line of the device line that described each port, 0 for none.
    int described[64] = {};
    // Second pass. It can check port lists against port_count even when the product line comes
    // last in the file.
    for (const auto &[n, w] : lines) {
        if (w[0] == "product") {
            continue;
        }
        if (w[0] == "at") {
            try {
                s.events.push_back(parse_event(w, port_count));
            } catch (const UsageError &e) {
                throw fail(n, e.what());
            }
            continue;
        }
        if (w[0] == "run") {
            if (w.size() < 2) {
                throw fail(n, "usage: run COMMAND [ARGS]");
            }
            // Drops the word "run" and keeps the line number with the command. The command itself
            // is not checked at this point.
            s.runs.emplace_back(n, std::vector<std::string>(w.begin() + 1, w.end()));
            continue;
        }
        if (w[0] == "system") {
            try {
                for (size_t i = 1; i < w.size(); ++i) {
                    s.system.push_back(parse_key(w[i], system_rows(), "system"));
                    // Tested on the row just stored. A fixed allocated power and the power model
                    // exclude each other, so this one key clears the flag that attach_devices
                    // copies into the state.
                    if (system_rows()[static_cast<size_t>(s.system.back().first)].key ==
                        "allocated") {
                        s.manage_power = false;
                    }
                }
            } catch (const UsageError &e) {
                throw fail(n, e.what());
            }
            continue;
        }
        // The size test must stand before w[2] is read. This is also where a line with an unknown
        // first word ends up.
        if (w[0] != "port" || w.size() < 3 || w[2] != "device") {
            throw fail(n, "expected \"port PORTS device [KEY=VALUE...]\", \"system "
                          "KEY=VALUE...\", \"at TIME EVENT\", \"run COMMAND\" or \"product ID\"");
        }
        Scenario::Device d;
        d.line = n;
        try {
            d.ports = parse_ports(w[1], port_count);
            for (size_t i = 3; i < w.size(); ++i) {
                d.settings.push_back(parse_key(w[i], key_rows(), "device"));
            }
        } catch (const UsageError &e) {
            throw fail(n, e.what());
        }
        for (unsigned p : d.ports.list()) {
            if (described[p] != 0) {
                throw fail(n, "port " + std::to_string(p) + " is already described on line " +
                                  std::to_string(described[p]));
            }
            described[p] = n;
        }
        s.devices.push_back(std::move(d));
    }
    return s;
}

std::string read_scenario_file(const std::string &path)
{
    return read_input({path, "the scenario " + path, "a file"});
}

// Applies settings in the order written, so when a key is repeated, or given under both its old
// and new name, the last one wins. The row indexes must come from parse_scenario in this same
// program run.
void attach_devices(const Scenario &scenario, poe::sim::State &state)
{
    state.power.managed = scenario.manage_power;
    for (const auto &[row, value] : scenario.system) {
        system_rows()[static_cast<size_t>(row)].apply(state.system, value);
    }
    for (const Scenario::Device &d : scenario.devices) {
        // Built once per line and copied to each of its ports, replacing whatever device state the
        // port held. Ports without a device line are left as they were.
        const poe::sim::PortDevice dev = make_device(d.settings);
        for (unsigned p : d.ports.list()) {
            state.port_dev[p] = dev;
        }
    }
}

// Puts the starting state in place first, then queues the events in file order. The scenario's run
// commands and product are not used here; they remain for the caller.
void place_scenario(const Scenario &scenario, poe::sim::Controller &controller)
{
    attach_devices(scenario, controller.state());
    for (const poe::sim::Event &e : scenario.events) {
        controller.schedule(e);
    }
}

std::string_view demo_scenario()
{
    return kDemoScenario;
}

// Generated from the same rows that parse_key uses, so the printed ranges match what is accepted.
// A row prints as, for example, "class=0..255  the class the device signs".
std::string scenario_keys_help()
{
    std::string out = "Device keys (port PORTS device KEY=VALUE...):\n";
    for (const KeyRow &r : key_rows()) {
        out += "  " + std::string(r.key) + "=" + std::to_string(r.min) + ".." +
               std::to_string(r.max) + "  " + std::string(r.help) + "\n";
    }
    out += "System keys (system KEY=VALUE...):\n";
    for (const SystemKeyRow &r : system_rows()) {
        out += "  " + std::string(r.key) + "=" + std::to_string(r.min) + ".." +
               std::to_string(r.max) + "  " + std::string(r.help) + "\n";
    }
    return out;
}

// The fixed syntax text is kept by hand, so a new kind of line or event in parse_scenario or
// parse_event has to be added here as well. The key tables at the end follow the code by
// themselves.
std::string scenario_help()
{
    return "A scenario file describes the simulated switch of --sim: the product, the\n"
           "powered devices on its ports, the controller's own state, and poectl commands to\n"
           "run once the switch is brought up (its start-up configuration). One item per\n"
           "line; # starts a comment. A regular file of at most 1 MiB, lines of at most\n"
           "4096 bytes.\n"
           "\n"
           "  product ID                       the product (default 9, 48 ports)\n"
           "  port PORTS device [KEY=VALUE]... a powered device on each of PORTS\n"
           "  system KEY=VALUE...              the controller's state\n"
           "  at TIME plug PORTS [KEY=VALUE]... a device plugged in at TIME\n"
           "  at TIME unplug PORTS             the devices pulled out\n"
           "  at TIME overload PORTS draw=MW   the devices draw MW from then on\n"
           "  at TIME reset                    the controller resets: power-on settings\n"
           "  at TIME link-down | link-up      the controller stops answering, or answers\n"
           "  run COMMAND [ARGS]               a poectl command, after bring-up (not with\n"
           "                                   --no-bringup)\n"
           "\n"
           "TIME is on the simulator's clock, which starts at 0 when the switch powers\n"
           "on, written as the monitor's --interval: 250ms, 10s, 2m, 1.5h; a bare number is\n"
           "seconds. The simulator manages power by rules of its own (sim/README.md): an\n"
           "enabled port with a device gets power when the budget less the guard band has\n"
           "room for its class (under limit mode 1: its power limit), critical (code 1)\n"
           "first, then high (2), low (3) and code 0; otherwise it is denied. A device\n"
           "drawing more than that is cut. With system allocated=, the allocated power is\n"
           "fixed and no power is managed. Powers in mW, voltages in mV, currents in mA.\n"
           "\n" +
           scenario_keys_help();
}

} // namespace poectl
