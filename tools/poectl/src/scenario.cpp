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

const std::vector<KeyRow> &key_rows()
{
    static const std::vector<KeyRow> rows = {};
    return rows;
}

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

}  // namespace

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
        if (w[0] != "port" || w.size() < 3 || w[2] != "device") {
            throw fail(n, "expected \"port PORTS device [KEY=VALUE...]\", \"run COMMAND\" or "
                          "\"product ID\"");
        }
        Scenario::Device d;
        d.line = n;
        try {
            d.ports = parse_ports(w[1], port_count);
            for (size_t i = 3; i < w.size(); ++i) {
                const size_t eq = w[i].find('=');
                const std::string key = w[i].substr(0, eq);
                const KeyRow *row = nullptr;
                for (const KeyRow &r : key_rows()) {
                    if (r.key == key) {
                        row = &r;
                    }
                }
                if (row == nullptr) {
                    throw UsageError("unknown device key \"" + key + "\"" +
                                     (key_rows().empty() ? "" : "; keys: " + scenario_keys_help()));
                }
                if (eq == std::string::npos) {
                    throw UsageError("device key " + key + " needs a value: " + key + "=VALUE");
                }
                const uint32_t v = parse_u32(w[i].substr(eq + 1), key, row->max, row->min);
                d.settings.emplace_back(static_cast<int>(row - key_rows().data()), v);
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
    for (const Scenario::Device &d : scenario.devices) {
        for (unsigned p : d.ports.list()) {
            poe::sim::PortDevice &dev = state.port_dev[p];
            dev.attached = true;
            for (const auto &[row, value] : d.settings) {
                key_rows()[static_cast<size_t>(row)].apply(dev, value);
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
    std::string out;
    for (const KeyRow &r : key_rows()) {
        out += "  " + std::string(r.key) + "=" + std::to_string(r.min) + ".." +
               std::to_string(r.max) + "  " + std::string(r.help) + "\n";
    }
    return out;
}

}  // namespace poectl
