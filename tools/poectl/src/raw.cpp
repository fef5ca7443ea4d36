// raw: one frame to the MCU as the user wrote it, and its reply.
#include <cstdio>

#include "commands.h"
#include "readings.h"

namespace poectl {
namespace {

// The raw frame carries command, byte 1 and nine data bytes; the driver adds
// the checksum.
constexpr size_t kMaxRawBytes = 11;

// The bytes as a JSON array of numbers.
template <typename It> json::Value bytes_json(It first, It last)
{
    json::Value v = json::Value::array();
    for (; first != last; ++first) {
        v.push(static_cast<unsigned>(*first));
    }
    return v;
}

// " 20 00 ...": bytes in hexadecimal, each after a blank.
template <typename It> std::string hex_bytes(It first, It last)
{
    std::string out;
    char buf[8];
    for (; first != last; ++first) {
        std::snprintf(buf, sizeof(buf), " %02x", static_cast<unsigned>(*first));
        out += buf;
    }
    return out;
}

int cmd_raw(Session &s, const Command &c, const Args &args)
{
    expect_args(c, args, 1, 64);
    if (args.size() > kMaxRawBytes) {
        throw UsageError("at most 11 bytes (command, byte 1 and nine data bytes; the "
                         "driver adds the checksum), got " +
                         std::to_string(args.size()));
    }
    std::vector<uint8_t> request;
    for (size_t i = 0; i < args.size(); ++i) {
        request.push_back(parse_hex_byte(args[i], "raw byte " + std::to_string(i)));
    }
    const readings::Reading<readings::RawReply> r = s.readings().raw(request);
    Fields f;
    f.json("request", bytes_json(request.begin(), request.end()));
    if (r.value.reply) {
        const std::array<uint8_t, POE_MCU_FRAME_LEN> &reply = *r.value.reply;
        f.field("reply", bytes_json(reply.begin(), reply.end()),
                "reply:" + hex_bytes(reply.begin(), reply.end()) + "\n");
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
