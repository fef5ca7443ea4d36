// /etc/poe/poe.conf as the programs written in C++ read it: the keys of the
// start-up (read by poe-setup, and only checked for their form here), the
// agents' keys, and the names of the ports.
//
// The file holds "key = value" lines and port name lines
//     port N name LABEL interface IFNAME
// with N the driver's 0-based port number; "#" starts a comment. A bad line
// is refused with FILE:LINE and what is wrong, in words; nothing of a
// refused file is used.
#pragma once

#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace poectl {

// Where poed and poectl look for the file when none is given.
inline constexpr const char *kDefaultConfig = "/etc/poe/poe.conf";

// A line of the configuration that was refused: what() is
// "FILE:LINE: what is wrong".
class ConfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The name an operator gave one port.
struct PortName {
    unsigned port = 0;     // the driver's port number, from 0
    std::string label;     // free text without blanks, up to 255 bytes; "" when not given
    std::string interface; // the switch's network interface of the port; "" when not given
    unsigned line = 0;     // where it was written
};

// The name line of a port among names, or nullptr.
const PortName *find_port_name(const std::vector<PortName> &names, unsigned port);

struct PoeConf {
    std::string path; // the file read, as given
    // The start-up's keys, as written (poe-setup checks their values).
    std::map<std::string, std::string> setup;
    uint32_t product = 9; // from the product key when given
    std::string device = "/dev/poeDev";

    // The SNMP subagent.
    bool snmp = false;
    std::string agentx_socket = "/var/agentx/master";
    // The share of the budget in use, in percent, at which the usage
    // notifications fire and the monitor warns (1 to 99).
    unsigned usage_threshold = 90;
    // The agent's own state: its accumulated counters, the ports' Type
    // strings, the threshold and notification settings written by a manager.
    std::string snmp_state = "/var/lib/poe/snmp-state";
    // The poll interval in ms: also the most a served reading can be behind.
    uint64_t poll_interval_ms = 1000;
    // The share of the MCU link the poller may take, in percent, and the
    // link it is reckoned on: its clock and the clock cycles one exchange
    // takes (238 for a 12-byte write and read on I2C; more where the
    // switch's SDK adds a register byte or a repeated start).
    unsigned bus_budget_percent = 5;
    uint32_t bus_hz = 100000;
    uint32_t bus_clocks_per_exchange = 238;

    // The LLDP power agent: answers powered devices' power requests on the
    // ports named with an interface.
    bool lldp = false;
    std::string lldpd_socket; // lldpd's control socket; "" for lldpd's own default
    // The agent's per-port answers, for poectl show and port status.
    std::string lldp_state = "/run/poe/lldp-state";
    // A node_exporter textfile of its own with the requested and allocated
    // power; "" for none.
    std::string lldp_textfile;

    std::vector<PortName> ports; // in the order written, one per port at most

    // The name line of a port, or nullptr.
    const PortName *port_name(unsigned port) const;
};

// Reads and checks path; throws ConfError. A missing file is an error too:
// the caller decides whether to go on without one.
PoeConf read_poe_conf(const std::string &path);
// The same for a text already read; name is the file's name in messages.
PoeConf parse_poe_conf(std::string_view text, const std::string &name);

} // namespace poectl
