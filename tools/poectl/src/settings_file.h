// The settings file of poectl save and poectl apply: the controller's
// settings as a text a person reads and edits. One setting per line,
// controller-wide ones as "KEY VALUE" and per-port ones as
// "port PORTS KEY VALUE"; '#' starts a comment, and a later line overrides an
// earlier one for the same setting (and port). Values are held here as the
// control device carries them (mW, the MCU's codes, 1 on and 0 off).
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "parse.h"

namespace poectl::settings {

// How a value is written and which values are taken.
enum class Form : uint8_t {
    kOnOff,       // on or off
    kOnOffByte,   // on (1), off (0) or one of the MCU's codes, 0 to 255
    kByte,        // one of the MCU's codes, 0 to 255
    kPriority,    // critical, high, low or the MCU's code (written as the code)
    kBudgetMw,    // a budget or guard band in mW
    kPortLimitMw, // a port power limit in mW
    kPowerUpMode, // 0 to 3 (802.3af/at) and 4 to 6 (802.3bt)
    kDisconnect,  // dc (0) or dc-delayed (1)
};

// Controller-wide settings, in the order a file lists them.
enum SystemKey : uint8_t {
    kBudget,
    kGuardBand,
    kManagementMode,
    kLegacy,
    kPreAllocation,
    kStaggered,
    kSystemKeyCount
};

// Per-port settings, in the order a file lists them.
enum PortKey : uint8_t {
    kEnable,
    kDetectMode,
    kPriority,
    kLimitMode,
    kPowerUpMode,
    kPowerLimit,
    kDisconnect,
    kPortKeyCount
};

struct KeyInfo {
    std::string_view name; // the key in the file
    std::string_view what; // in messages
    Form form;
};
const KeyInfo &system_key(SystemKey k);
const KeyInfo &port_key(PortKey k);

// The ports a file can name: the control device carries 64.
inline constexpr unsigned kMaxPorts = 64;

// One setting: whether the file (or the controller) gave it, its value, and
// the line that gave it last (0 for a value read from the controller).
struct Entry {
    bool given = false;
    uint32_t value = 0;
    int line = 0;
};

struct Settings {
    Entry system[kSystemKeyCount];
    Entry port[kPortKeyCount][kMaxPorts];

    bool empty() const;
};

// A fault of a file, at a line (0: the file as a whole).
struct Problem {
    int line;
    std::string text;
};

// Reads a file's text for a product with port_count ports; note is added to
// the message of a port beyond them ("(product 9)"). Every fault of the
// file is returned, in line order; out holds the settings when none is.
// The power limits of s that the ports' power-up modes cannot hold as they
// are: above the mode's range, or between its steps. A port's mode is the
// file's, or else modes' (the controller's), or the port is not checked.
std::vector<Problem> check_limits(const Settings &s, const std::map<unsigned, int32_t> &modes);

std::vector<Problem> parse(std::string_view text, unsigned port_count, std::string_view note,
                           Settings &out);

// The ports of one setting grouped by value, in the order of each group's
// first port; line is the line of the group's values, 0 when several lines
// gave them.
struct Group {
    uint32_t value;
    PortSet ports;
    int line;
};
std::vector<Group> port_groups(const Settings &s, PortKey k);

// A value as the file writes it: "on", "dc-delayed", "30000".
std::string value_text(Form form, uint32_t value);

// The file of the given settings: header (lines without their '#'), the
// controller-wide settings, then per setting one line for each group of
// ports that share a value, in port order.
std::string format(const Settings &s, const std::vector<std::string> &header);

// The description of the format for poectl help settings.
std::string_view format_help();

} // namespace poectl::settings
