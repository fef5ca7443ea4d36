// Kernel log lines of the driver. A tagged line carries the emergency level
// marker and "[PoE DBG]" and is written only when debugSeverity has reached
// its gate; plain lines (load, unload, dispatcher) carry neither and are
// always written.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "poe/poe_types.h"

// A tagged text: the emergency level marker, then "[PoE DBG]", then text.
// Rows that hand their texts to poe_log_gated themselves spell them so too.
#define POE_TAGGED(text)                                                                           \
    "\001"                                                                                         \
    "0"                                                                                            \
    "[PoE DBG]" text

// Gates of the tagged lines.
#define POE_GATE_ERROR 1u
#define POE_GATE_RESULT 3u
#define POE_GATE_DETAIL 4u
#define POE_GATE_DUMP 5u

// Writes "[PoE DBG]" + fmt when debugSeverity >= gate.
#define POE_DBG(gate, fmt, ...) poe_log_gated((gate), POE_TAGGED(fmt), ##__VA_ARGS__)
// The same through the platform's one rate limit, with the same text: for
// every line that reports a failed exchange. A silent or garbling MCU fails
// every exchange, and any process that may open the control device, even
// read-only, can ask for exchanges as fast as they fail: without the limit,
// their lines would flood the kernel log. The lines that report a failed
// exchange are
//  - the exchange's own: a try's receive error and its bad reply, and the
//    closing line after the last try;
//  - the operation's report of it: its line for the failed exchange and
//    the failure block (separators and the dump of the reply);
//  - the line of a reply that names another port (or power source) than
//    the one asked.
// Lines an operation writes whatever the outcome (entry, value and result
// lines), its refusals and the frame dumps of level 5 are not limited.
#define POE_DBG_FAILURE(gate, fmt, ...)                                                            \
    poe_log_gated_ratelimited((gate), POE_TAGGED(fmt), ##__VA_ARGS__)

extern "C" {
// Log control reached through the control device; both return 0.
[[nodiscard]] int32_t poe_set_kernel_level(uint32_t level);
[[nodiscard]] int32_t poe_log_debug_on(uint32_t flag);
// Dumps the 12 bytes of a frame under a title (gate 5, dumps switched on).
void custom_print_tx_rx_data_packets(const char *title, const uint8_t *frame);
}

void poe_log_gated(uint32_t gate, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void poe_log_gated_ratelimited(uint32_t gate, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void poe_log_plain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

namespace poe {
uint32_t severity();
bool log_on(uint32_t gate);
bool dumps_on();
// The lines of an operation's report of one failed exchange at most, at
// level 5 with the dumps on: its line, and the failure block (two
// separators, the dump's title and one line per byte).
inline constexpr int kFailureReportLines = 1 + 2 + 1 + POE_MCU_FRAME_LEN;

// Failure block of an operation's failed exchange: separator, dump of the
// reply under "<name> response", separator. Its lines go through the rate
// limit.
void log_failure_dump(const char *name, const poe_mcu_frame_t &reply);
// The two ways an operation reports a failed exchange: "<op> rcv response
// cmd to mcu fail" followed by the failure block of the reply under the
// title dumped, or the one line "<op> Send request cmd to mcu fail, ret =
// <rc>" with the exchange's code.
void log_exchange_failure(uint32_t gate, const char *op, const char *dumped,
                          const poe_mcu_frame_t &reply);
void log_send_failure(uint32_t gate, const char *op, int32_t rc);

// The null-pointer refusal of an operation, made before anything is sent:
// true when ptr is null, after writing the operation's tagged line at gate
// 1 (no line when tagged_line is null).
[[nodiscard]] inline bool refuse_null(const void *ptr, const char *tagged_line)
{
    if (ptr != nullptr) {
        return false;
    }
    if (tagged_line != nullptr) {
        poe_log_gated(POE_GATE_ERROR, "%s", tagged_line);
    }
    return true;
}
} // namespace poe
