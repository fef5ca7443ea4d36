#include "frames.h"

#include <cstdio>

#include "poe/poe_read.h"

namespace poectl {

FrameCounts read_frame_counts(Session &s)
{
    FrameCounts c;
    poe_rd_exchange_counts_t b{};
    const Outcome o = s.read_aside(POE_RD_IOC_EXCHANGE_COUNTS, &b, sizeof(b));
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
    const double ms =
        static_cast<double>(total) * link.clocks_per_frame * 1000.0 / static_cast<double>(link.hz);
    char head[160];
    std::snprintf(head, sizeof(head),
                  "poectl: frames: %llu, %.1f ms on the wire at %u Hz (%u clock cycles a frame)\n",
                  static_cast<unsigned long long>(total), ms, link.hz, link.clocks_per_frame);
    err << head << lines;
    if (!simulated) {
        err << "poectl: counted by the driver: frames of other callers in the same time are "
               "counted too\n";
    }
}

} // namespace poectl
