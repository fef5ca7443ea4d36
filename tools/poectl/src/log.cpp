// The driver's log: its level and the frame dumps.
#include "commands.h"

namespace poectl {
namespace {

// The highest log level with lines of its own (frame dumps).
constexpr uint32_t kTopLogLevel = 5;

int cmd_log_dump(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t v = parse_on_off_byte(args[0], "frame dump switch");
    const Outcome o = s.request(POE_NR_LOG_DEBUG_ON, block_of({v}));
    Fields f;
    f.json("frame_dump", v);
    return finish(s, c, o, f, true);
}

int cmd_log_level(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 1);
    const uint32_t v = args[0] == "max" ? UINT32_MAX : parse_u32(args[0], "log level");
    Outcome o = s.request(POE_NR_SET_KERNEL_LEVEL, block_of({v}));
    if (o.ok() && v != UINT32_MAX && v > kTopLogLevel) {
        o.warnings.push_back("level " + std::to_string(v) + " logs as level " +
                             std::to_string(kTopLogLevel) +
                             " does: no line needs more (levels are 0 to 5)");
    }
    Fields f;
    f.json("level", v);
    return finish(s, c, o, f, true);
}

const std::vector<Command> kRows = {
    {"log level",
     "LEVEL|max",
     "the driver's log level",
     "0 nothing, 1 errors (the initial level is 2), 3 closing lines, 4 details, 5 frame\n"
     "dumps; a level above 5 logs as 5 does, with a warning.\n",
     {POE_NR_SET_KERNEL_LEVEL},
     cmd_log_level},
    {"log dump",
     "on|off|VALUE",
     "frame dumps at log level 5",
     "",
     {POE_NR_LOG_DEBUG_ON},
     cmd_log_dump},
};

} // namespace

const std::vector<Command> &log_commands()
{
    return kRows;
}

} // namespace poectl
