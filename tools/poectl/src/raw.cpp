// raw: one frame to the MCU as the user wrote it, and its reply.
#include <cstdio>

#include "commands.h"
#include "readings.h"

namespace poectl {
namespace {

// The raw frame carries command, byte 1 and nine data bytes; the driver adds
// the checksum.
constexpr size_t kMaxRawBytes = 11;

int cmd_raw(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 64);
    if (args.size() > kMaxRawBytes) {
        throw UsageError("at most 11 bytes (command, byte 1 and nine data bytes; the "
                         "driver adds the checksum), got " +
                         std::to_string(args.size()));
    }
    std::vector<uint8_t> request;
    json::Value sent = json::Value::array();
    for (size_t i = 0; i < args.size(); ++i) {
        request.push_back(parse_hex_byte(args[i], "raw byte " + std::to_string(i)));
        sent.push(static_cast<unsigned>(request.back()));
    }
    const readings::Reading<readings::RawReply> r = s.readings().raw(request);
    Fields f;
    f.json("request", std::move(sent));
    if (r.value.reply) {
        json::Value reply = json::Value::array();
        std::string text = "reply:";
        char buf[8];
        for (const uint8_t byte : *r.value.reply) {
            reply.push(static_cast<unsigned>(byte));
            std::snprintf(buf, sizeof(buf), " %02x", static_cast<unsigned>(byte));
            text += buf;
        }
        f.json("reply", std::move(reply)).line(text + "\n");
    } else {
        f.json("reply", nullptr);
        if (r.outcome.ok()) {
            f.line("raw: sent; the control device does not return the reply, and the driver "
                   "logs it only at log level 4 or more (poectl log level 4)\n");
        }
    }
    // A frame that went out prints its reply or a note: no status line.
    return finish(s, c, r.outcome, f, false);
}

const std::vector<Command> kRows = {
    {"raw",
     "BYTE...",
     "send a raw frame to the MCU",
     "Up to 11 bytes in hexadecimal: the command, byte 1 and up to nine data bytes; missing\n"
     "bytes are sent as 00 and the driver adds the checksum. Nothing checks the command: it\n"
     "can change the controller's settings. Example: raw 20 00 (the status query). The\n"
     "reply comes back through the driver's read family; a module without it only logs it\n"
     "at log level 4 or more.\n",
     {POE_NR_DBG_RAW},
     cmd_raw},
};

} // namespace

const std::vector<Command> &raw_commands()
{
    return kRows;
}

} // namespace poectl
