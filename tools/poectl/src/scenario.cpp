// Scenario files for the simulator back end.
#include "scenario.h"

#include <sstream>

#include "demo_scenario.h"

namespace poectl {
namespace {

// A key of a device line: the powered device's property it sets on the
// simulated port.
struct KeyRow {
    std::string_view key;
    uint32_t min;
    uint32_t max;
    std::string_view help;
    void (*apply)(poe::sim::PortDevice &dev, uint32_t value);
};

// The reported port statuses of the MCU that the fault keys set.
constexpr int16_t kStatusFault = 4;
constexpr int16_t kStatusOtherFault = 5;
// The largest reading the measurement reply carries: 65535 steps of 100 mW.
constexpr uint32_t kMaxReadingMw = 6553500;

uint8_t u8(uint32_t v)
{
    return static_cast<uint8_t>(v);
}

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
             d.reported_status = kStatusFault;
             d.fault_type = u8(v);
         }},
        {"other-fault", 0, 255, "the port reports an other fault of this type",
         [](Dev &d, uint32_t v) {
             d.reported_status = kStatusOtherFault;
             d.fault_type = u8(v);
         }},
        {"status", 0, 255, "the port reports this MCU port status (3 test, 6 denied)",
         [](Dev &d, uint32_t v) { d.reported_status = static_cast<int16_t>(v); }},
        {"mps-absent", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.mps_absent = u8(v); }},
        {"overload", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.overload = u8(v); }},
        {"short", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.short_current = u8(v); }},
        {"denied", 0, 255, "event counter", [](Dev &d, uint32_t v) { d.power_denied = u8(v); }},
        {"bad-signature", 0, 255, "event counter",
         [](Dev &d, uint32_t v) { d.invalid_signature = u8(v); }},
    };
    return rows;
}

// A key of a system line: the controller's own state.
struct SystemKeyRow {
    std::string_view key;
    uint32_t min;
    uint32_t max;
    std::string_view help;
    void (*apply)(poe::sim::SystemState &sys, uint32_t value);
};

// The controller counts power in steps of 100 mW.
constexpr uint32_t kPowerStepMw = 100;

const std::vector<SystemKeyRow> &system_rows()
{
    using Sys = poe::sim::SystemState;
    static const std::vector<SystemKeyRow> rows = {
        {"allocated", 0, kMaxReadingMw, "mW the controller has allocated to ports",
         [](Sys &s, uint32_t v) { s.allocated = static_cast<uint16_t>(v / kPowerStepMw); }},
        {"supply", 0, kMaxReadingMw, "mW the supply gives (a larger budget is refused)",
         [](Sys &s, uint32_t v) { s.supply_limit = static_cast<uint16_t>(v / kPowerStepMw); }},
        {"pm-mode", 0, 255, "power-management mode", [](Sys &s, uint32_t v) { s.pm_mode = u8(v); }},
        {"max-ports", 0, 255, "port count of the status reply",
         [](Sys &s, uint32_t v) { s.max_ports = u8(v); }},
        {"device-id", 0, 65535, "device id of the status reply",
         [](Sys &s, uint32_t v) { s.device_id = static_cast<uint16_t>(v); }},
        {"sw-version", 0, 255, "firmware version: major in the high nibble, minor in the low",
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
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key != key) {
            continue;
        }
        if (eq == std::string::npos) {
            std::string msg(kind);
            msg += " key " + key + " needs a value: ";
            msg += key + "=VALUE";
            throw UsageError(msg);
        }
        return {static_cast<int>(i), parse_u32(word.substr(eq + 1), key, rows[i].max, rows[i].min)};
    }
    std::string keys;
    for (const Row &r : rows) {
        keys += (keys.empty() ? "" : ", ") + std::string(r.key);
    }
    throw UsageError("unknown " + std::string(kind) + " key \"" + key + "\" (keys: " + keys + ")");
}

// A device's voltage while powered when the scenario names none.
constexpr uint32_t kDefaultVoltageMv = 54000;

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

} // namespace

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
            ++n;
            auto w = words_of(line);
            if (!w.empty()) {
                lines.emplace_back(n, std::move(w));
            }
        }
    }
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
        if (product && *product != id) {
            throw fail(n, "the scenario is for product " + std::to_string(id) +
                              ", the command line asks for " + std::to_string(*product));
        }
        s.product = id;
    }
    const unsigned port_count = product_port_count(s.product.value_or(product.value_or(9)));
    for (const auto &[n, w] : lines) {
        if (w[0] == "product") {
            continue;
        }
        if (w[0] == "run") {
            if (w.size() < 2) {
                throw fail(n, "usage: run COMMAND [ARGS]");
            }
            s.runs.emplace_back(n, std::vector<std::string>(w.begin() + 1, w.end()));
            continue;
        }
        if (w[0] == "system") {
            try {
                for (size_t i = 1; i < w.size(); ++i) {
                    s.system.push_back(parse_key(w[i], system_rows(), "system"));
                }
            } catch (const UsageError &e) {
                throw fail(n, e.what());
            }
            continue;
        }
        if (w[0] != "port" || w.size() < 3 || w[2] != "device") {
            throw fail(n, "expected \"port PORTS device [KEY=VALUE...]\", \"system "
                          "KEY=VALUE...\", \"run COMMAND\" or \"product ID\"");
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
        s.devices.push_back(std::move(d));
    }
    return s;
}

void attach_devices(const Scenario &scenario, poe::sim::State &state)
{
    for (const auto &[row, value] : scenario.system) {
        system_rows()[static_cast<size_t>(row)].apply(state.system, value);
    }
    for (const Scenario::Device &d : scenario.devices) {
        bool voltage = false;
        bool current = false;
        for (const auto &[row, value] : d.settings) {
            voltage = voltage || key_rows()[static_cast<size_t>(row)].key == "voltage";
            current = current || key_rows()[static_cast<size_t>(row)].key == "current";
        }
        for (unsigned p : d.ports.list()) {
            poe::sim::PortDevice &dev = state.port_dev[p];
            dev.attached = true;
            if (!voltage) {
                dev.voltage_mv = kDefaultVoltageMv;
            }
            for (const auto &[row, value] : d.settings) {
                key_rows()[static_cast<size_t>(row)].apply(dev, value);
            }
            if (!current && dev.voltage_mv != 0) {
                dev.current_ma =
                    static_cast<uint32_t>(uint64_t{dev.power_mw} * 1000 / dev.voltage_mv);
            }
        }
    }
}

std::string_view demo_scenario()
{
    return kDemoScenario;
}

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

std::string scenario_help()
{
    return "A scenario file describes the simulated switch of --sim: the product, the powered\n"
           "devices on its ports, the controller's own state, and poectl commands to run once\n"
           "the switch is brought up (its start-up configuration). One item per line; # starts\n"
           "a comment.\n"
           "\n"
           "  product ID                       the product (default 9, 48 ports)\n"
           "  port PORTS device [KEY=VALUE]... a powered device on each of PORTS\n"
           "  system KEY=VALUE...              the controller's state\n"
           "  run COMMAND [ARGS]               a poectl command, after bring-up\n"
           "\n"
           "An enabled port with a device delivers power to it, one without searches; a\n"
           "disabled port does neither. Powers in mW, voltages in mV, currents in mA.\n"
           "\n" +
           scenario_keys_help();
}

} // namespace poectl
