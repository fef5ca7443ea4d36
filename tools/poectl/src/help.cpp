// help: the command list, one command's help, the scenario and settings
// formats.
#include "commands.h"
#include "scenario.h"
#include "settings_file.h"

namespace poectl {
namespace {

// The words "scenario" and "settings" are tried before the command table, so they would hide a
// command of the same name.
int cmd_help(Session &s, const Command &, const Args &args)
{
    if (args.empty()) {
        s.out() << tool_help(s.options().width);
        return kExitOk;
    }
    if (args.size() == 1 && args[0] == "scenario") {
        s.out() << scenario_help();
        return kExitOk;
    }
    if (args.size() == 1 && args[0] == "settings") {
        s.out() << settings::format_help();
        return kExitOk;
    }
    // The words joined by single blanks, {"port", "get"} as "port get": both the group lookup and
    // the error message take them in this form.
    std::string all;
    for (const auto &a : args) {
        all += (all.empty() ? "" : " ") + a;
    }
    size_t used = 0;
    const Command *c = find_command(args, used);
    // A command found with words left over is no match: the whole text is then tried as a group,
    // and an empty group help means that nothing has that name.
    if (c == nullptr || used != args.size()) {
        // "help port", "help port get": the commands under those words.
        const std::string group = group_help(all, s.options().width);
        if (group.empty()) {
            throw UsageError("no command named \"" + all + "\"; poectl help lists them");
        }
        s.out() << group;
        return kExitOk;
    }
    s.out() << command_help(*c, s.options().width);
    return kExitOk;
}

const std::vector<Command> kRows = {
    {"help",
     "[COMMAND|scenario|settings]",
     "this list, the help of one command, the scenario or the settings format",
     "",
     {},
     cmd_help},
};

} // namespace

const std::vector<Command> &help_commands()
{
    return kRows;
}

} // namespace poectl
