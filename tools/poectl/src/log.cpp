// The driver's log: its level and the frame dumps.
#include "commands.h"

namespace poectl {
namespace {

// The highest log level with lines of its own (frame dumps).
constexpr uint32_t kTopLogLevel = 5;

const WordSetting kFrameDump = {
    .set_nr = POE_NR_LOG_DEBUG_ON,
    .key = "frame_dump",
    .parse = [](const std::string &t) -> uint32_t {
        // The switch's value 2 keeps the driver's older dump, a record per
        // byte, for the scripts that parse it.
        constexpr uint32_t kPerByte = 2;
        return t == "bytes" ? kPerByte : parse_on_off_byte(t, "frame dump switch");
    },
};

const WordSetting kLogLevel = {
    .set_nr = POE_NR_SET_KERNEL_LEVEL,
    .key = "level",
    .parse = [](const std::string &t) -> uint32_t {
        return t == "max" ? UINT32_MAX : parse_u32(t, "log level");
    },
    .warning =
        [](uint32_t v) {
            return v != UINT32_MAX && v > kTopLogLevel
                       ? "level " + std::to_string(v) + " logs as level " +
                             std::to_string(kTopLogLevel) +
                             " does: no line needs more (levels are 0 to 5)"
                       : std::string();
        },
};

const std::vector<Command> kRows = {
    {"log level",
     "LEVEL|max",
     "the driver's log level",
     "0 nothing, 1 errors (the initial level is 2), 3 closing lines, 4 details, 5 frame\n"
     "dumps; a level above 5 logs as 5 does, with a warning.\n",
     {POE_NR_SET_KERNEL_LEVEL},
     cmd_word,
     &kLogLevel},
    {"log dump",
     "on|off|bytes|VALUE",
     "frame dumps at log level 5",
     "on (1, the driver's initial value) dumps each frame as one kernel log record, its title\n"
     "and twelve bytes in hexadecimal (\"Request: 20 00 ff ... 17\"); bytes (2) as the title\n"
     "and a record per byte (\"DataStr[0] = 0x20\"), the older form; off (0) dumps nothing.\n"
     "Any other VALUE (0 to 255) dumps as on does.\n",
     {POE_NR_LOG_DEBUG_ON},
     cmd_word,
     &kFrameDump},
};

} // namespace

const std::vector<Command> &log_commands()
{
    return kRows;
}

} // namespace poectl
