// Compact status of the ports, four per query: the status-state query polls
// every port of the product in groups of four, whatever is selected, and
// flags the selected ones in the request.
#include "port/status_state.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/ports.h"
#include "mcu/exchange.h"
#include "poe/poe_ops.h"
#include "port/readings.h"
#include "port/status_translation.h"

#include "driver/core.h"

namespace {

// Both the stride of the poll loop and the number of port/value pairs the request spells out, so a
// change here also needs the argument list of the send changed.
constexpr uint32_t kSlots = 4;
constexpr int32_t kNullArgument = -1;
// Bits of a slot's status byte; bit 7 is not read.
constexpr uint8_t kPortStatusMask = 0x0F;
constexpr uint8_t kFaultTypeShift = 4;
// Applied after the shift, so it covers bits 4 to 6 of the status byte and caps the fault type at
// 7.
constexpr uint8_t kFaultTypeMask = 0x07;

// One entry of the poll list: the port a request position names and whether
// the caller selected it. Positions past the port count name port 0,
// unselected.
struct PollEntry {
    uint32_t port;
    // 1 for a selected port, else 0; it goes into the request and later decides whether the slot
    // may count in filled.
    uint32_t value;
};

PollEntry poll_entry(const poe_portmask_t &ports, uint32_t i, uint32_t port_count)
{
    // The second bound keeps the index handed to port_selected below POE_PORT_TABLE_SIZE even if
    // the port count is larger.
    if (i >= port_count || i >= POE_PORT_TABLE_SIZE) {
        return PollEntry{0, 0};
    }
    return PollEntry{i, poe::port_selected(ports, i) ? 1u : 0u};
}

} // namespace

// Bits are only ever added to filled, so the caller has to clear it first. The table needs an
// entry for every polled port, since slots of unselected ports are decoded into it too.
int32_t poe::read_port_status_state(poe_portmask_t ports, poe_portStatusState_t *poePortStatusState,
                                    uint64_t *filled)
{
    if (poe::refuse_null(
            poePortStatusState,
            POE_TAGGED("Customized PoE port status state get, poePortStatusState is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    // One port count for the whole call: the poll list is built from it once.
    const uint32_t port_count = g_maxPoePort;
    const auto log_port = [](uint32_t p) {
        POE_DBG(POE_GATE_DETAIL, "custom_poe_portStatusState_get[%d].port = %d, value = %d\r\n",
                static_cast<int>(p), static_cast<int>(p), 1);
        return POE_MAPPER_OK;
    };
    // Runs before the first exchange: a selection that fails here returns with nothing sent and no
    // entry written.
    const int32_t checked = poe::for_each_port_in_range(ports, port_count, poe::kPortRangeLine,
                                                        POE_GATE_DETAIL, log_port);
    if (checked != POE_MAPPER_OK) {
        return checked;
    }

    // Cleared once and reused by every group, so the dump of a failed exchange can still show
    // bytes of the group before.
    poe_mcu_frame_t reply{};
    int32_t result = POE_MAPPER_OK;
    for (uint32_t g = 0; g < port_count; g += kSlots) {
        PollEntry e[kSlots];
        for (uint32_t k = 0; k < kSlots; ++k) {
            e[k] = poll_entry(ports, g + k, port_count);
        }
        const int32_t rc = poe_mcu_req_send(&reply, poe::kCmdPortStatusState, g_powerMgtSeqNum,
                                            e[0].port, e[0].value, e[1].port, e[1].value, e[2].port,
                                            e[2].value, e[3].port, e[3].value);
        // A failed exchange ends the read at once, without the result line; entries and filled
        // bits of earlier groups stay as written.
        if (rc != 0) {
            poe::log_exchange_failure(POE_GATE_ERROR, "custom_poe_portStatusState_get",
                                      "custom_poe_portStatusState_get", reply);
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        POE_DBG(POE_GATE_DETAIL,
                "custom_poe_portStatusState_get send 0x28 to mcu.port[%d] = %d, value = %d, "
                "port[%d] = %d, value = %d, port[%d] = %d, value = %d,  port[%d] = %d, value = "
                "%d\r\n",
                static_cast<int>(g), static_cast<int>(e[0].port), static_cast<int>(e[0].value),
                static_cast<int>(g + 1), static_cast<int>(e[1].port), static_cast<int>(e[1].value),
                static_cast<int>(g + 2), static_cast<int>(e[2].port), static_cast<int>(e[2].value),
                static_cast<int>(g + 3), static_cast<int>(e[3].port), static_cast<int>(e[3].value));
        // Every slot is decoded even after one named another port; any such
        // slot in any group makes the read fail.
        for (uint32_t k = 0; k < kSlots; ++k) {
            const int32_t slot_rc =
                poe_parsePortStatusStateGet(g + k, reply.data, poePortStatusState, k);
            // Keeps the first failure; later slots cannot replace it.
            if (result == POE_MAPPER_OK) {
                result = slot_rc;
            }
            // Without filled, an unknown status gets no mark either. Unselected ports are skipped
            // here although their entries were decoded above.
            if (filled == nullptr || slot_rc != POE_MAPPER_OK || e[k].value == 0) {
                continue;
            }
            // A status the translation does not know is no reading.
            const uint32_t status = reply.data[2 + 2 * k + 1] & kPortStatusMask;
            if (poe::port_status_known(status)) {
                *filled |= uint64_t{1} << e[k].port;
            } else {
                poe::mark_status_undecoded(poePortStatusState[e[k].port], status);
            }
        }
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE port status state Get. ret = %d \r\n",
            static_cast<int>(result));
    return result;
}

extern "C" int32_t custom_poe_portStatusState_get(poe_portmask_t ports,
                                                  poe_portStatusState_t *poePortStatusState)
{
    // With no filled, a status the translation does not know leaves the entry as it was and does
    // not fail the read.
    return poe::read_port_status_state(ports, poePortStatusState, nullptr);
}

int32_t poe_parsePortStatusStateGet(uint32_t port, const uint8_t *reply,
                                    poe_portStatusState_t *states, uint32_t slot)
{
    if (reply == nullptr || states == nullptr) {
        return kNullArgument;
    }
    if (slot >= kSlots) {
        slot = 0;
    }
    // Slots are port/status byte pairs from byte 2 on: slot 2 has its port in byte 6 and its
    // status in byte 7. Slot 3 ends at byte 9, so reply must hold at least 10 bytes.
    const uint32_t port_pos = 2 + 2 * slot;
    if (reply[port_pos] != port) {
        POE_DBG_FAILURE(POE_GATE_ERROR, "%s lp is %d not equal responseDataStr[%d] = %d\r\n",
                        "poe_parsePortStatusStateGet", static_cast<int>(port),
                        static_cast<int>(port_pos), reply[port_pos]);
        return POE_MAPPER_ERR_FAILED;
    }
    const uint8_t status_byte = reply[port_pos + 1];
    const uint32_t status = status_byte & kPortStatusMask;
    // A status byte of 0x25 gives status 5 and fault type 2, which translate to operStatus 6 and
    // statusCode 8.
    const uint32_t fault_type = (status_byte >> kFaultTypeShift) & kFaultTypeMask;
    // The port is not checked against the size of states; the caller must pass one that lies
    // inside it.
    poe_portStatusState_t &entry = states[port];
    const poe::StatusFields fields = poe::translate_port_status(status, fault_type);
    // Each field is tested on its own, because a status may set just one: status 3 stores
    // operStatus 4 and keeps the old statusCode. Without the test, the -1 of kNotWritten would be
    // stored as a huge unsigned value.
    if (fields.oper_status != poe::kNotWritten) {
        entry.operStatus = static_cast<uint32_t>(fields.oper_status);
    }
    if (fields.status_code != poe::kNotWritten) {
        entry.statusCode = static_cast<uint32_t>(fields.status_code);
    }
    if (status == poe::kMcuPortFault || status == poe::kMcuPortOtherFault) {
        POE_DBG(POE_GATE_DETAIL, "poePortStatusState[%d] other fault:error type = %d \r\n",
                static_cast<int>(port), static_cast<int>(fault_type));
    }
    POE_DBG(POE_GATE_DETAIL, "poePortStatusState[%d].operStatus = %d, statusCode = %d\r\n",
            static_cast<int>(port), static_cast<int>(entry.operStatus),
            static_cast<int>(entry.statusCode));
    return POE_MAPPER_OK;
}
