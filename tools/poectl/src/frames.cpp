/*
 * Works out how many frames crossed the bus between two readings of the driver's counters, and how
 * long they took on the wire. frames_link settles the bus rate and the clock cycles a frame.
 * read_frame_counts takes one snapshot, so it has to run once before the measured work and once
 * after it. print_frames subtracts the snapshots code by code and turns the sum into milliseconds.
 * A failed reading throws nothing here: its reason travels in the snapshot until print_frames
 * reports it.
 */
#include "frames.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "poe/poe_read.h"
#include "poe_conf.h"

namespace poectl {

LinkTiming frames_link(std::optional<uint32_t> hz, std::optional<uint32_t> clocks,
                       std::ostream &err, const std::string &config)
{
    LinkTiming link;
    std::string hz_from = "the command line";
    std::string clocks_from = hz_from;
    // With both values given no file is looked at, so a bad poe.conf brings no message.
    if (!hz || !clocks) {
        const char *env = std::getenv("POE_CONF");
        const std::string path = !config.empty()                  ? config
                                 : env != nullptr && *env != '\0' ? env
                                                                  : kDefaultConfig;
        std::string conf_from = "the defaults";
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            try {
                const PoeConf conf = read_poe_conf(path);
                link.hz = conf.bus_hz;
                link.clocks_per_frame = conf.bus_clocks_per_exchange;
                conf_from = path;
            } catch (const ConfError &e) {
                // link is filled only after read_poe_conf has returned, so a refused file leaves
                // both defaults whole and conf_from still names them.
                err << "poectl: --frames: " << e.what() << ": the defaults instead\n";
            }
        }
        if (!hz) {
            hz_from = conf_from;
        }
        if (!clocks) {
            clocks_from = conf_from;
        }
    }
    link.hz = hz.value_or(link.hz);
    link.clocks_per_frame = clocks.value_or(link.clocks_per_frame);
    link.source = hz_from == clocks_from
                      ? "from " + hz_from
                      : "Hz from " + hz_from + ", clock cycles from " + clocks_from;
    return link;
}

FrameCounts read_frame_counts(Session &s)
{
    FrameCounts c;
    poe_rd_exchange_counts_t b{};
    const Outcome o = s.read_aside(POE_RD_IOC_EXCHANGE_COUNTS, &b, sizeof(b));
    // The handler's result is judged before the command's own status; the counts are copied only
    // when both are 0.
    if (o.resp.handler != 0) {
        c.error = o.resp.handler == -ENOTTY
                      ? "the driver keeps no exchange counts (read command 12)"
                      : "reading the exchange counts: " + o.text();
        return c;
    }
    if (!o.ran || o.status != 0) {
        c.error = "reading the exchange counts: " + o.text();
        return c;
    }
    for (size_t i = 0; i < c.count.size(); ++i) {
        c.count[i] = b.count[i];
    }
    c.read = true;
    return c;
}

void print_frames(std::ostream &err, const FrameCounts &before, const FrameCounts &after,
                  const LinkTiming &link, bool simulated)
{
    if (!before.read || !after.read) {
        err << "poectl: --frames: " << (before.read ? after.error : before.error) << "\n";
        return;
    }
    // 64 bits wide, as the sum of 256 differences of 32 bits can pass 2^32.
    uint64_t total = 0;
    std::string lines;
    for (size_t code = 0; code < before.count.size(); ++code) {
        // The counts wrap at 2^32: the difference is taken modulo 2^32.
        const uint32_t n = after.count[code] - before.count[code];
        if (n == 0) {
            continue;
        }
        total += n;
        char line[48];
        std::snprintf(line, sizeof(line), "  0x%02zx %8u\n", code, n);
        lines += line;
    }
    // 10 frames of 238 cycles at 100000 Hz: 10 * 238 * 1000 / 100000 = 23.8 ms. The cast comes
    // first so that the product is taken in double and not in 32 bits.
    const double ms =
        static_cast<double>(total) * link.clocks_per_frame * 1000.0 / static_cast<double>(link.hz);
    char head[96];
    std::snprintf(head, sizeof(head),
                  "poectl: frames: %llu, %.1f ms on the wire at %u Hz (%u clock cycles a frame, ",
                  static_cast<unsigned long long>(total), ms, link.hz, link.clocks_per_frame);
    // The source may hold a path of any length, so it is streamed and not formatted into head.
    err << head << link.source << ")\n" << lines;
    if (!simulated) {
        err << "poectl: counted by the driver: frames of other callers in the same time are "
               "counted too\n";
    }
}

} // namespace poectl
