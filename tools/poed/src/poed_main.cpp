// poed: the PoE daemon of the switch. It is `poectl monitor` (the one poll
// loop of the controller, its events, the node_exporter textfile, the
// restore after a reset) with the agents that take their readings from that
// poll: the SNMP subagent when poe.conf says snmp = on, the LLDP power agent
// when it says lldp = on.
//
//   poed [--config FILE] [POECTL OPTIONS] [monitor [MONITOR OPTIONS]] [';' COMMAND...]
//
// The poectl options and the monitor's are poectl's own; poe.conf gives
// the device, the product, the poll interval and the usage threshold where
// the command line does not.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#ifdef POED_WITH_LLDP
#include "lldp_hook.h"
#endif
#include "monitor.h"
#include "poe_conf.h"
#include "poectl.h"

namespace {

constexpr const char *kDefaultConfig = poectl::kDefaultConfig;

constexpr const char *kUsage =
    "usage: poed [--config FILE] [POECTL OPTIONS] [monitor [MONITOR OPTIONS]] [';' COMMAND]...\n"
    "\n"
    "Polls the PoE controller as `poectl monitor` does and, with snmp = on in the\n"
    "configuration (default /etc/poe/poe.conf), serves POWER-ETHERNET-MIB to the\n"
    "local snmpd as an AgentX subagent from the same poll; with lldp = on, answers\n"
    "powered devices' power requests over LLDP through lldpd. Options: --config FILE;\n"
    "the rest are poectl's (poectl help, poectl help monitor).\n";

bool has(const std::vector<std::string> &v, const std::string &word)
{
    for (const std::string &w : v) {
        if (w == word || w.rfind(word + "=", 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string seconds(uint64_t ms)
{
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    return std::to_string(ms / 1000) + "." + frac;
}

// Both agents in the one loop: each poll goes to both; between polls the
// SNMP agent serves snmpd in short turns, and lldpd's news is answered
// between them.
class Hooks final : public poectl::monitor::PollHook {
  public:
    Hooks(poectl::monitor::PollHook *snmp, poectl::monitor::PollHook *lldp)
        : snmp_(snmp), lldp_(lldp)
    {
    }
    void polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                const poectl::monitor::Snapshot &known,
                const std::vector<poectl::monitor::Event> &events) override
    {
        for (poectl::monitor::PollHook *h : {snmp_, lldp_}) {
            if (h != nullptr) {
                h->polled(s, snap, known, events);
            }
        }
    }
    void idle(poectl::Session &s, uint64_t ms) override
    {
        if (snmp_ == nullptr || lldp_ == nullptr) {
            (snmp_ != nullptr ? snmp_ : lldp_)->idle(s, ms);
            return;
        }
        // An LLDP request waits at most one turn for its answer.
        constexpr uint64_t kTurnMs = 100;
        for (uint64_t left = ms; left > 0;) {
            const uint64_t turn = left < kTurnMs ? left : kTurnMs;
            lldp_->idle(s, 0); // what lldpd said meanwhile, without waiting
            snmp_->idle(s, turn);
            left -= turn;
        }
    }
    unsigned warn_percent(unsigned current) const override
    {
        return snmp_ != nullptr ? snmp_->warn_percent(current) : current;
    }

  private:
    poectl::monitor::PollHook *snmp_;
    poectl::monitor::PollHook *lldp_;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string config = kDefaultConfig;
    bool config_given = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (args[i] == "--config") {
            if (i + 1 >= args.size()) {
                std::cerr << "poed: --config needs a file\n" << kUsage;
                return 2;
            }
            config = args[++i];
            config_given = true;
            continue;
        }
        rest.push_back(args[i]);
    }
    poectl::PoeConf conf;
    bool conf_read = false;
    try {
        conf = poectl::read_poe_conf(config);
        conf_read = true;
    } catch (const poectl::ConfError &e) {
        if (config_given) {
            std::cerr << "poed: " << e.what() << "\n";
            return 2;
        }
        std::cerr << "poed: " << e.what() << ": running with the defaults (snmp off)\n";
    }

    // The poectl command line: the global options, then the monitor with
    // the configuration's interval and threshold unless given.
    size_t at = 0;
    while (at < rest.size() && rest[at] != "monitor" && rest[at] != ";") {
        ++at;
    }
    std::vector<std::string> line(rest.begin(), rest.begin() + static_cast<long>(at));
    // The monitor names the ports from the same file.
    if (conf_read && !has(line, "--config")) {
        line.insert(line.end(), {"--config", config});
    }
    if (!has(line, "--sim") && !has(line, "--device")) {
        line.insert(line.end(), {"--device", conf.device});
        if (!has(line, "--product")) {
            line.insert(line.end(), {"--product", std::to_string(conf.product)});
        }
    }
    size_t end = at < rest.size() && rest[at] == "monitor" ? at + 1 : at;
    while (end < rest.size() && rest[end] != ";") {
        ++end;
    }
    std::vector<std::string> monitor(rest.begin() + static_cast<long>(at),
                                     rest.begin() + static_cast<long>(end));
    if (monitor.empty()) {
        monitor.push_back("monitor");
    }

    std::unique_ptr<poed::Agent> agent;
    if (conf.snmp) {
        try {
            poed::AgentOptions o;
            o.agentx_socket = conf.agentx_socket;
            o.state_file = conf.snmp_state;
            o.default_threshold = conf.usage_threshold;
            o.names = conf.ports;
            agent = std::make_unique<poed::Agent>(o);
        } catch (const std::exception &e) {
            std::cerr << "poed: snmp: " << e.what() << "\n";
            return 2;
        }
    }
    std::unique_ptr<poectl::monitor::PollHook> lldp;
    if (conf.lldp) {
#ifdef POED_WITH_LLDP
        try {
            lldp = std::make_unique<poe::lldp::LldpHook>(conf);
        } catch (const std::exception &e) {
            std::cerr << "poed: lldp: " << e.what() << "\n";
            return 2;
        }
#else
        std::cerr << "poed: lldp = on, but this poed was built without lldpd's control library "
                     "(liblldpctl)\n";
        return 2;
#endif
    }
    Hooks hooks(agent.get(), lldp.get());
    if (agent || lldp) {
        poectl::monitor::set_poll_hook(&hooks);
    }
    if (!has(monitor, "--interval")) {
        monitor.insert(monitor.end(), {"--interval", seconds(conf.poll_interval_ms)});
    }
    if (!has(monitor, "--bus-budget")) {
        monitor.insert(monitor.end(), {"--bus-budget", std::to_string(conf.bus_budget_percent),
                                       "--bus-hz", std::to_string(conf.bus_hz), "--bus-clocks",
                                       std::to_string(conf.bus_clocks_per_exchange)});
    }
    if (!has(monitor, "--warn-percent")) {
        monitor.insert(monitor.end(),
                       {"--warn-percent",
                        std::to_string(agent ? agent->warn_percent(0) : conf.usage_threshold)});
    }
    line.insert(line.end(), monitor.begin(), monitor.end());
    line.insert(line.end(), rest.begin() + static_cast<long>(end), rest.end());
    const int rc = poectl::run(line, std::cout, std::cerr);
    poectl::monitor::set_poll_hook(nullptr);
    return rc;
}
