// Log gating, the two log settings and the frame dump.
#include "driver/log.h"

#include <stdarg.h>

#include "driver/globals.h"
#include "driver/core.h"

namespace poe {
namespace {

using GatedWriter = void (*)(uint32_t gate, const char *fmt, ...);

// The dump switch's value that asks for the per-byte form: a title line
// and one "DataStr[i] = 0x.." line per byte, thirteen records a frame, as
// older drivers wrote every dump and scripts written for them parse. Any
// other non-zero value dumps a frame as one record, the title and the
// twelve bytes in hexadecimal: a single show at level 5 makes hundreds of
// frames, and a record per byte floods the log and interleaves with the
// records of other callers.
constexpr uint8_t kDumpPerByte = 2;

void dump_frame(const char *title, const uint8_t *frame, GatedWriter write)
{
    if (frame == nullptr || title == nullptr || !dumps_on()) {
        return;
    }
    if (__atomic_load_n(&g_poeLogDebugOn, __ATOMIC_RELAXED) != kDumpPerByte) {
        static_assert(POE_MCU_FRAME_LEN == 12, "the line's format names twelve bytes");
        write(POE_GATE_DUMP,
              POE_TAGGED("%s: %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\r\n"),
              title, unsigned{frame[0]}, unsigned{frame[1]}, unsigned{frame[2]}, unsigned{frame[3]},
              unsigned{frame[4]}, unsigned{frame[5]}, unsigned{frame[6]}, unsigned{frame[7]},
              unsigned{frame[8]}, unsigned{frame[9]}, unsigned{frame[10]}, unsigned{frame[11]});
        return;
    }
    write(POE_GATE_DUMP, POE_TAGGED("%s:\r\n"), title);
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        write(POE_GATE_DUMP, POE_TAGGED("DataStr[%d] = 0x%x\r\n"), i,
              static_cast<unsigned>(frame[i]));
    }
}

} // namespace

uint32_t severity()
{
    return __atomic_load_n(&debugSeverity, __ATOMIC_RELAXED);
}

bool log_on(uint32_t gate)
{
    return severity() >= gate;
}

bool dumps_on()
{
    return __atomic_load_n(&g_poeLogDebugOn, __ATOMIC_RELAXED) != 0;
}

void log_failure_dump(const char *name, const poe_mcu_frame_t &reply)
{
    // The title is "<operation> response"; the longest operation name is
    // well below the room left.
    char title[64];
    size_t n = 0;
    for (const char *p = name; *p != '\0' && n < sizeof(title) - 10; ++p) {
        title[n++] = *p;
    }
    for (const char *p = " response"; *p != '\0'; ++p) {
        title[n++] = *p;
    }
    title[n] = '\0';
    POE_DBG_FAILURE(POE_GATE_DETAIL, "######################\r\n");
    dump_frame(title, reply.data, poe_log_gated_ratelimited);
    POE_DBG_FAILURE(POE_GATE_DETAIL, "######################\r\n");
}

void log_exchange_failure(uint32_t gate, const char *op, const char *dumped,
                          const poe_mcu_frame_t &reply)
{
    POE_DBG_FAILURE(gate, "%s rcv response cmd to mcu fail\r\n", op);
    log_failure_dump(dumped, reply);
}

void log_send_failure(uint32_t gate, const char *op, int32_t rc)
{
    POE_DBG_FAILURE(gate, "%s Send request cmd to mcu fail, ret = %d \r\n", op,
                    static_cast<int>(rc));
}
} // namespace poe

void poe_log_gated(uint32_t gate, const char *fmt, ...)
{
    if (!poe::log_on(gate)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    poe_plat_vlog(fmt, ap);
    va_end(ap);
}

void poe_log_gated_ratelimited(uint32_t gate, const char *fmt, ...)
{
    if (!poe::log_on(gate)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    poe_plat_vlog_ratelimited(fmt, ap);
    va_end(ap);
}

void poe_log_plain(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    poe_plat_vlog(fmt, ap);
    va_end(ap);
}

extern "C" int32_t poe_set_kernel_level(uint32_t level)
{
    __atomic_store_n(&debugSeverity, level, __ATOMIC_RELAXED);
    POE_DBG(POE_GATE_DETAIL, "poe_set_kernel_level %d \r\n", static_cast<int>(level));
    return 0;
}

extern "C" int32_t poe_log_debug_on(uint32_t flag)
{
    __atomic_store_n(&g_poeLogDebugOn, static_cast<uint8_t>(flag & 0xFFu), __ATOMIC_RELAXED);
    POE_DBG(POE_GATE_DETAIL, "poe log debug on %s \r\n", flag == 1 ? "enable" : "disable");
    return 0;
}

extern "C" void custom_print_tx_rx_data_packets(const char *title, const uint8_t *frame)
{
    poe::dump_frame(title, frame, poe_log_gated);
}
