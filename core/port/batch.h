// Batching of per-port settings: the MCU takes up to four (port, value)
// pairs per request, so a setter gathers its selected ports in ascending
// order, checks every one before the first request, and hands them to its
// worker four at a time. Shared by the port configuration family, the
// power-up mode, the enable and the disconnect-type setters.
#pragma once

#include <stdint.h>

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/ports.h"
#include "mcu/killed.h"
#include "poe/poe_types.h"

// One entry of a port configuration batch; value is in the caller's
// encoding (milliwatts for the power limit until its worker converts it).
struct poe_portConfig_t {
    uint32_t port;
    int32_t value;
};
// One entry of an enable batch: the MCU's enable code.
struct poe_portEnable_t {
    uint32_t port;
    int32_t enableFlag;
};
// One entry of a disconnect-type batch, already in the MCU's encoding.
struct poe_portDisconnectType_t {
    uint32_t port;
    int32_t disconnectType;
};
static_assert(sizeof(poe_portConfig_t) == 8 && sizeof(poe_portEnable_t) == 8 &&
                  sizeof(poe_portDisconnectType_t) == 8,
              "a group of four entries is 32 bytes");

namespace poe {

inline constexpr int kGroupEntries = 4;
// Every byte of a filler entry is 0xFF: its port ends a request's data.
inline constexpr uint32_t kFillerPort = 0xFFFFFFFFu;
inline constexpr int32_t kFillerValue = -1;

// A value that travels as one frame byte; anything else would end the
// request's data at its position and silently drop the ports after it.
inline bool fits_byte(int32_t value)
{
    return value >= 0 && value <= 0xFF;
}

// A power in milliwatts, which its worker converts to the MCU's unit and
// checks against one byte itself. A negative power is no limit at all, yet
// the truncating conversion would turn a small one into a limit of 0.
inline bool non_negative(int32_t value)
{
    return value >= 0;
}

inline void log_value_out_of_range(uint32_t port, int32_t value)
{
    POE_DBG(POE_GATE_DETAIL, "port %d value %d does not fit in one byte (0 to 255)\r\n",
            static_cast<int>(port), static_cast<int>(value));
}

inline bool is_filler(uint32_t port)
{
    return port == kFillerPort;
}

// How a setter turns its caller's table into entries.
struct BatchRule {
    // The code sent for a caller's value.
    int32_t (*code_of)(int32_t value);
    // Refuse, before anything is sent, a code this test fails.
    bool (*accepts)(int32_t code);
    // Logs the entry line of entry n (gate 4).
    void (*log_entry)(int n, uint32_t port, int32_t code);
};

inline int32_t code_as_given(int32_t value)
{
    return value;
}

struct BatchResult {
    int32_t status; // first failing group's status, 0 when all succeeded
    bool sent;      // at least one group went to its worker
};

// Tests every selected port before anything is sent: it must be below
// g_maxPoePort and the rule must accept its code. Logs the entry lines,
// sets count to the number of entries and returns 0, or returns 1024 at the
// first port that fails.
[[nodiscard]] int32_t gather_entries(poe_portmask_t ports, const int32_t *values,
                                     const BatchRule &rule, int &count);

// The code of a gathered port as it goes into its group. The caller's table
// is read again here; a code the rule no longer accepts (the caller changed
// its table meanwhile) keeps its group unsent.
[[nodiscard]] bool group_code(const int32_t *values, const BatchRule &rule, uint32_t port,
                              int32_t &code);

// Sends the batch group by group: every group is sent even when an earlier
// one failed (settings the MCU accepted stay in force), and the result is
// the status of the first group that failed. Only a caller being killed
// stops at a failed group, with POE_MAPPER_ERR_MCU_RESPONSE. The entries
// are not kept in a list of their own: the port set is a copy, so walking it
// again after the tests visits the same ports, and the frame stays small.
template <typename Entry>
[[nodiscard]] BatchResult run_batch(poe_portmask_t ports, const int32_t *values,
                                    const BatchRule &rule, int32_t (*worker)(Entry *group))
{
    int count = 0;
    const int32_t gathered = gather_entries(ports, values, rule, count);
    if (gathered != 0) {
        return {gathered, false};
    }
    int32_t status = 0;
    Entry group[kGroupEntries];
    int filled = 0;
    bool intact = true;
    uint32_t p = 0;
    for (int n = 0; n < count; ++n) {
        while (!port_selected(ports, p)) {
            ++p;
        }
        if (filled == 0) {
            for (Entry &e : group) {
                e = Entry{kFillerPort, kFillerValue};
            }
            intact = true;
        }
        int32_t code = 0;
        intact = group_code(values, rule, p, code) && intact;
        group[filled++] = Entry{p, code};
        ++p;
        if (filled == kGroupEntries || n == count - 1) {
            const int32_t rc = intact ? worker(group) : POE_MAPPER_ERR_FAILED;
            // The groups left are not sent for a caller being killed.
            if (rc != 0 && caller_killed()) {
                return {POE_MAPPER_ERR_MCU_RESPONSE, true};
            }
            if (status == 0) {
                status = rc;
            }
            filled = 0;
        }
    }
    return {status, count != 0};
}

} // namespace poe
