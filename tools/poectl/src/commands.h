// The command table of poectl: every command's name, arguments, help and
// handler, gathered from the file of each object (port, controller, LED,
// log, raw, batch, help, show, monitor, save and apply). A handler checks all of its arguments
// before it issues its first request, so input that is refused sends nothing.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fields.h"
#include "json.h"
#include "parse.h"
#include "poectl.h"
#include "session.h"
#include "settings_file.h"

namespace poectl {

using Args = std::vector<std::string>;

struct Command;
using Handler = int (*)(Session &, const Command &, const Args &);

// What a row of a shared handler stands for.
struct PortSetting; // a per-port setting (port.cpp)
enum class ShowScope : uint8_t { kSwitch, kPorts };
// The extended parameter's selector word.
enum class ExtParam : uint32_t { kPreAllocation = 0, kStaggered = 1 };
enum class PortEnable : uint8_t { kDisable, kEnable };
struct WordSetting; // a word of the controller, the LEDs or the log (below)
// The per-port readings of port power, status, state and l2.
enum class PortReading : uint8_t { kPower, kStatus, kState, kL2 };
using Payload = std::variant<std::monostate, ShowScope, PortEnable, const PortSetting *,
                             PortReading, const WordSetting *>;

struct Command {
    std::string_view name;    // "port priority"
    std::string_view usage;   // "PORTS PRIORITY"
    std::string_view summary; // one line for the command list
    std::string_view details; // the rest of its help
    // The control-device commands its help lists; a test holds them against
    // what the handler sends. --json names the request that was sent.
    std::vector<uint8_t> ioctls;
    Handler run;
    Payload payload = {};
    // The command's older name, still taken on the command line and in
    // batch files that scripts wrote for it ("mgmt-mode"); help, the
    // completion and the documents give only the name.
    std::string_view alias = {};
};

// The rows of each object, each in the file of its handlers; commands()
// lists them in this order.
const std::vector<Command> &show_commands();       // show.cpp
const std::vector<Command> &controller_commands(); // controller.cpp
const std::vector<Command> &port_commands();       // port.cpp
const std::vector<Command> &led_commands();        // led.cpp
const std::vector<Command> &log_commands();        // log.cpp
const std::vector<Command> &raw_commands();        // raw.cpp
const std::vector<Command> &batch_commands();      // batch.cpp
const std::vector<Command> &monitor_commands();    // monitor.cpp
const std::vector<Command> &settings_commands();   // save_apply.cpp
const std::vector<Command> &help_commands();       // help.cpp

const std::vector<Command> &commands();
// The command named by the first words of argv (longest name first); used
// is set to the number of words its name took.
const Command *find_command(const Args &argv, size_t &used);
// Runs one command line (its name and arguments). Throws UsageError for bad
// input and BackendError when the back end cannot be used.
int dispatch(Session &s, const Args &argv);

// The words that may follow the command words typed (after the global
// options and the last ';'), for the bash completion: the next word of
// every command the words begin, and for a whole command its options and
// values from its usage and its help's option table; with no words, the
// global options too. In table order, each once.
std::vector<std::string> completions(const Args &typed);

// The help texts, wrapped to width columns.
std::string tool_help(unsigned width);
std::string command_help(const Command &c, unsigned width);
// The commands whose names begin with the word(s) prefix ("port", "port
// get"), one row each; empty when no command does.
std::string group_help(std::string_view prefix, unsigned width);
// An option of a command's help table: "--for S" and its text.
struct OptionRow {
    std::string head;
    std::string text;
};
// A command's details split at its option table: the rows are the lines
// that begin with two spaces ("  --for S  stop after S"), and deeper lines
// go on with a row's text.
struct DetailParts {
    std::string before;
    std::vector<OptionRow> rows;
    std::string after;
};
DetailParts detail_parts(std::string_view details);
// The rows as a table: heads, then their texts in one column, wrapped.
std::string option_table(const std::vector<OptionRow> &rows, unsigned width);
// Text wrapped at spaces to width columns; lines after the first (and the
// first, from first_used on) are indented to indent. Line ends are kept.
std::string wrap(std::string_view text, unsigned width, size_t indent, size_t first_used);

// One word the driver sets for the whole switch (a mode, a switch of the
// LEDs or the log): set with its argument, and read without one where it has
// a getter. The rows are in their objects' files; cmd_word runs them all.
struct WordSetting {
    uint32_t set_nr;
    uint32_t get_nr = 0;   // 0: set only
    uint32_t selector = 0; // W4 before the value: the extended parameter's number
    bool selected = false; // the value follows the selector (W8) and reads back in W8
    std::string_view key;  // JSON
    uint32_t (*parse)(const std::string &) = nullptr; // throws UsageError for bad input
    std::string (*show)(uint32_t) = nullptr;          // the value read, in words
    std::string (*refusal)(uint32_t) = nullptr;       // why the controller refused the value
    std::string (*warning)(uint32_t) = nullptr;       // what to know of a value that was taken
    json::Value (*json)(uint32_t) = nullptr;          // the value in JSON; else the number
};
int cmd_word(Session &s, const Command &c, const Args &args);

// Shared by the handlers.
void expect_args(const Command &c, const Args &args, size_t min, size_t max);
PortSet ports_arg(const Session &s, const std::string &text);
// PORTS, or every port of the product without it.
PortSet ports_or_all(const Session &s, const Args &args);
poe_ioctl_req_t block_of(std::initializer_list<uint32_t> words);
// "15500 mW is sent as 15400 mW", when the step drops a remainder.
std::string rounding_warning(uint32_t mw, uint32_t step_mw, const std::string &where);
// Prints a command's outcome: its fields (text, or the JSON object) and
// the status; returns the exit status.
int finish(Session &s, const Command &c, const Outcome &o, const Fields &fields, bool print_ok,
           const std::vector<std::string> &problems = {});
// The error object of a command that failed, under --json: its exit status
// and the first failure in words.
json::Value error_json(int exit_status, std::string_view message);
// finish for a command with no fields of its own.
int finish(Session &s, const Command &c, const Outcome &o, bool print_ok);

// "380.0 W": power for the text summaries, in W with one decimal.
std::string watts(uint32_t mw);
// The controller's power as summary rows, and JSON members in mW.
void power_fields(Fields &f, const readings::Power &p);
// A port's enable code in JSON: true or false, or the code when it is
// neither 1 nor 0.
json::Value enabled_json(int64_t code);
// "yes", "no" or the code.
std::string enabled_text(int64_t code);
// "4 bt": a power-up mode with its family.
std::string power_up_mode_text(int64_t mode);
// A port's name from poe.conf in a row: name and interface in JSON (null
// where not given), and with column the Name cell of the text.
void port_name_fields(Fields::Row &r, const PortName *name, bool column);
// The Name cell: the label, else the interface, else "-".
std::string port_name_text(const PortName *name);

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
// The differences as JSON objects: where, setting, file, controller.
json::Value differences_json(const std::vector<Difference> &differences);
// Sends the settings, reads them back and compares; prints nothing.
ApplyReport apply_settings(Session &s, const std::string &path, const settings::Settings &want);

} // namespace poectl
