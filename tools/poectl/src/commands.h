// The command table of poectl: every command's name, arguments, help and
// handler. A handler checks all of its arguments before it issues its first
// request, so input that is refused sends nothing.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "kmsg.h"
#include "parse.h"
#include "poectl.h"
#include "session.h"
#include "settings_file.h"

namespace poectl {

using Args = std::vector<std::string>;

struct Command;
using Handler = int (*)(Session &, const Command &, const Args &);

struct Command {
    std::string_view name;    // "port priority"
    std::string_view usage;   // "PORTS PRIORITY"
    std::string_view summary; // one line for the command list
    std::string_view details; // the rest of its help
    uint8_t ioctls[8];        // control-device commands it issues, then 0
    Handler run;
    int param; // the row of a shared table the handler works from
};

const std::vector<Command> &commands();
// The command named by the first words of argv (longest name first); used
// is set to the number of words its name took.
const Command *find_command(const Args &argv, size_t &used);
// Runs one command line (its name and arguments). Throws UsageError for bad
// input and BackendError when the back end cannot be used.
int dispatch(Session &s, const Args &argv);

// The help texts, wrapped to width columns.
std::string tool_help(unsigned width);
std::string command_help(const Command &c, unsigned width);
// The commands whose names begin with the word(s) prefix ("port", "port
// get"), one row each; empty when no command does.
std::string group_help(std::string_view prefix, unsigned width);
// Text wrapped at spaces to width columns; lines after the first (and the
// first, from first_used on) are indented to indent. Line ends are kept.
std::string wrap(std::string_view text, unsigned width, size_t indent, size_t first_used);

// Shared by the handlers.
void expect_args(const Command &c, const Args &args, size_t min, size_t max);
PortSet ports_arg(const Session &s, const std::string &text);
poe_ioctl_req_t block_of(std::initializer_list<uint32_t> words);
// Prints a command's outcome: its text (or JSON object) and the status;
// returns the exit status.
int finish(Session &s, const Command &c, const Outcome &o, const json::Value &data,
           const std::string &text, bool print_ok, const std::vector<std::string> &problems = {});

// The controller's power, as the power read (command 10) gets it: from the
// read family's controller power when the driver has it, otherwise from
// the block, where the guard band and the available power are known only
// when the driver logged them (from log level 3 on).
struct PowerReading {
    Outcome outcome;
    std::optional<uint32_t> budget_mw;
    std::optional<uint32_t> guard_band_mw;
    std::optional<uint32_t> allocated_mw;
    std::optional<uint32_t> available_mw;
    // What a value that was not read shows as in text.
    std::string unread = "? (logged from log level 3 on)";
};
PowerReading read_power(Session &s);
// "380.0 W": power for the text summaries, in W with one decimal.
std::string watts(uint32_t mw);
// The summary rows and the JSON object of a power reading.
std::vector<std::vector<std::string>> power_rows(const PowerReading &p);
json::Value power_json(const PowerReading &p);
// A port's enable code in JSON: true or false, or the code when it is
// neither 1 nor 0.
json::Value enabled_json(int64_t code);
// The readings of port command nr (27, 28, 29, 34 or 39) for ports, each
// port's values in the order its kernel-log line prints them: through the
// read family when the driver answers it, else from the kernel log.
Outcome read_port_readings(Session &s, unsigned nr, const PortSet &ports, kmsg::Readings &readings);

// show and port show (show.cpp).
int cmd_show(Session &s, const Command &c, const Args &args);
// monitor (monitor.cpp).
int cmd_monitor(Session &s, const Command &c, const Args &args);

// save and apply, the settings file (save_apply.cpp).
int cmd_save(Session &s, const Command &c, const Args &args);
int cmd_apply(Session &s, const Command &c, const Args &args);

// The settings of a file, checked whole: every fault at once as a
// UsageError of "FILE:LINE: what" lines, command naming the caller.
settings::Settings load_settings(const Session &s, std::string_view command,
                                 const std::string &path);

// A setting that reads back otherwise than the file has it.
struct Difference {
    std::string where; // "a.conf:12"
    std::string setting;
    std::string file_value;
    std::string read_value;
};

// What sending a file's settings came to.
struct ApplyReport {
    size_t request_count = 0;
    size_t failed = 0;
    std::vector<json::Value> requests; // command, ioctl, result of each
    std::vector<Difference> differences;
    std::vector<std::string> unread;   // settings the read-back could not read
    std::vector<std::string> problems; // every failure, unread setting and difference
};
// Sends the settings, reads them back and compares; prints nothing.
ApplyReport apply_settings(Session &s, const std::string &path, const settings::Settings &want);

} // namespace poectl
