// Switching ports on and off and choosing their disconnect type: two
// setters batched four ports per request like the port configuration
// family, and their read-back through the port configuration query.
#include "mcu/exchange.h"
#include "port/config.h"
#include "poe/poe_ops.h"
#include "driver/core.h"

namespace poe {
namespace {

// Writes and reads two settings per port: whether it is on, and its disconnect type. A setter
// hands its table and a rule to the batching routine, which passes groups of entries to a worker
// that sends them as port and value pairs. The getters instead send one query per selected port,
// in ascending order, and check that the reply names that port before using it. Tables are indexed
// by port number throughout, and entries of unselected ports are left alone.
constexpr uint8_t kPortConfigQuery = 0x25;
// Reply bytes of the port configuration query.
constexpr int kReplyPort = 2;
constexpr int kReplyEnable = 3;
// Both getters send the same query and differ only in the reply byte they read.
constexpr int kReplyDisconnectType = 7;

// The caller says 0 for DC and 1 for DC DELAYED; the MCU says 2 and 3.
constexpr int32_t kCallerDcDelayed = 1;
constexpr int32_t kMcuDisconnectDc = 2;
constexpr int32_t kMcuDisconnectDcDelayed = 3;

// Converts a caller's disconnect type to the MCU's code. Only 1 selects the delayed type; anything
// else falls back to plain DC and is not refused: 0 gives 2, 1 gives 3 and 7 gives 2.
int32_t disconnect_code_of(int32_t value)
{
    return value == kCallerDcDelayed ? kMcuDisconnectDcDelayed : kMcuDisconnectDc;
}

// Called for each entry as it is gathered: n is its zero-based place in the list, not the port
// number.
void log_enable_entry(int n, uint32_t port, int32_t code)
{
    POE_DBG(POE_GATE_DETAIL, "portEnableArray[%d].port = %d, enableFlag = %d\r\n", n,
            static_cast<int>(port), static_cast<int>(code));
}

void log_disconnect_entry(int n, uint32_t port, int32_t code)
{
    POE_DBG(POE_GATE_DETAIL, "portDisconnectTypeArray[%d].port = %d, disconnectType = %d\r\n", n,
            static_cast<int>(port), static_cast<int>(code));
}

// Any enable code below 256 passes through; the MCU decides what it means.
constexpr BatchRule kEnableBatch{code_as_given, true, log_enable_entry};
// The byte check cannot reject anything here, as the conversion yields only 2 or 3.
constexpr BatchRule kDisconnectBatch{disconnect_code_of, true, log_disconnect_entry};

constexpr PairCommand kEnablePairs{0x00, "poe_sub_portEnable_set", PairReport::kPlain};
constexpr PairCommand kDisconnectPairs{0x13, "poe_sub_portDisconnectType_set", PairReport::kPlain};

} // namespace
} // namespace poe

// Sends one group. The member pointer tells the shared pairing helper which field holds the value,
// so each entry type can keep its own field name.
int32_t poe_sub_portEnable_set(poe_portEnable_t *group)
{
    poe::PairItems items;
    poe::pair_items(group, &poe_portEnable_t::enableFlag, items);
    return poe::send_pairs(poe::kEnablePairs, items);
}

int32_t poe_sub_portDisconnectType_set(poe_portDisconnectType_t *group)
{
    poe::PairItems items;
    poe::pair_items(group, &poe_portDisconnectType_t::disconnectType, items);
    return poe::send_pairs(poe::kDisconnectPairs, items);
}

// Switches the selected ports on or off, reading enable[p] for each selected port p, so the table
// must reach the highest selected port.
extern "C" int32_t custom_poe_portEnable_set(poe_portmask_t ports, int32_t *enable)
{
    if (enable == nullptr) {
        POE_DBG(POE_GATE_ERROR, "Customized PoE enable set, enable is NULL \r\n");
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    // Calls the batch routine directly because poe_portCommonConfig_if returns only the status and
    // drops the sent flag tested below.
    const poe::BatchResult r =
        poe::run_batch(ports, enable, poe::kEnableBatch, poe_sub_portEnable_set);
    // Nothing sent (no port, or a test failed): no result line.
    if (r.sent) {
        POE_DBG(POE_GATE_RESULT, "Customized PoE Port Enable Set. ret = %d\r\n",
                static_cast<int>(r.status));
    }
    return r.status;
}

// Works like the enable setter, except that the rule converts each value to the MCU's code before
// it is checked and listed.
extern "C" int32_t custom_poe_portDisconnectType_set(poe_portmask_t ports, int32_t *disconnectType)
{
    if (disconnectType == nullptr) {
        POE_DBG(POE_GATE_ERROR, "Customized PoE disconnect type set, disconnectType is NULL \r\n");
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    const poe::BatchResult r = poe::run_batch(ports, disconnectType, poe::kDisconnectBatch,
                                              poe_sub_portDisconnectType_set);
    if (r.sent) {
        POE_DBG(POE_GATE_RESULT, "Customized PoE Disconnect Type Set. ret = %d\r\n",
                static_cast<int>(r.status));
    }
    return r.status;
}

// Reads one port's state into enable[port], so the caller passes the start of the whole table, not
// the port's entry. The two error codes matter to the caller: a failed exchange ends its walk, a
// reply for another port does not.
int32_t poe_sub_portEnable_get(uint32_t port, int32_t *enable)
{
    poe_mcu_frame_t reply{};
    const int32_t rc = poe_mcu_req_send(&reply, poe::kPortConfigQuery, g_powerMgtSeqNum, port);
    if (rc != 0) {
        POE_DBG(POE_GATE_DETAIL, "%s Send request cmd to mcu fail, ret = %d \r\n",
                "poe_sub_portEnable_get", static_cast<int>(rc));
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    const uint8_t named = poe::byte_at(reply, poe::kReplyPort);
    if (named != port) {
        POE_DBG(POE_GATE_DETAIL,
                "%s rcv response port id not equal, portId = %d, responseDataStr[2] = %d\r\n",
                "poe_sub_portEnable_get", static_cast<int>(port), static_cast<int>(named));
        return POE_MAPPER_ERR_FAILED;
    }
    // Reached only after both checks, so a failure leaves the entry untouched. The byte is stored
    // as the MCU sent it, not reduced to 0 or 1.
    enable[port] = poe::byte_at(reply, poe::kReplyEnable);
    return 0;
}

extern "C" int32_t custom_poe_portEnable_get(poe_portmask_t ports, int32_t *enable)
{
    if (enable == nullptr) {
        POE_DBG(POE_GATE_ERROR, "Customized PoE port enable get, enable is NULL \r\n");
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    // A reply naming another port leaves that entry as it was and the walk
    // goes on, but the caller learns of it: the result is then 1024.
    int32_t status = 0;
    for (uint32_t p = 0; p < poe::kWalkedPorts; ++p) {
        if (!poe::port_selected(ports, p)) {
            continue;
        }
        // Tested as the walk reaches each port: with a maximum of 8, selecting ports 7 and 8 reads
        // port 7 into the table and then fails on port 8.
        if (p >= g_maxPoePort) {
            poe::log_port_out_of_range(POE_GATE_ERROR, p);
            return POE_MAPPER_ERR_FAILED;
        }
        const int32_t rc = poe_sub_portEnable_get(p, enable);
        // With ports 2, 3 and 4 selected, a wrong reply for port 3 still lets port 4 be read, and
        // its success does not clear the recorded status.
        if (rc == POE_MAPPER_ERR_FAILED) {
            status = rc;
        } else if (rc != 0) {
            return rc;
        }
        POE_DBG(POE_GATE_RESULT, "enable[%d] = %d\r\n", static_cast<int>(p),
                static_cast<int>(enable[p]));
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE Port Enable Get. ret = %d\r\n",
            static_cast<int>(status));
    return status;
}

// Reads the disconnect type of the selected ports in the caller's numbering. Unlike the enable
// getter, it stops at the first reply that names another port; entries filled before a failure
// keep their new values.
extern "C" int32_t custom_poe_portDisconnectType_get(poe_portmask_t ports, int32_t *disconnectType)
{
    if (disconnectType == nullptr) {
        POE_DBG(POE_GATE_ERROR,
                "Customized PoE port disconnect type get, disconnectType is NULL \r\n");
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    poe_mcu_frame_t reply{};
    for (uint32_t p = 0; p < poe::kWalkedPorts; ++p) {
        if (!poe::port_selected(ports, p)) {
            continue;
        }
        if (p >= g_maxPoePort) {
            poe::log_port_out_of_range(POE_GATE_ERROR, p);
            return POE_MAPPER_ERR_FAILED;
        }
        if (poe_mcu_req_send(&reply, poe::kPortConfigQuery, g_powerMgtSeqNum, p) != 0) {
            POE_DBG(POE_GATE_DETAIL, "%s rcv response cmd to mcu fail\r\n",
                    "custom_poe_portDisconnectType_get");
            poe::log_failure_dump("custom_poe_portDisconnectType_get", reply);
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        const uint8_t named = poe::byte_at(reply, poe::kReplyPort);
        if (named != p) {
            POE_DBG(POE_GATE_ERROR, "%s lp is %d not equal portId %d\r\n",
                    "custom_poe_portDisconnectType_get", static_cast<int>(p),
                    static_cast<int>(named));
            return POE_MAPPER_ERR_FAILED;
        }
        // Reverses the setter's conversion: 3 becomes 1, and every other code, not just 2, is
        // reported as 0.
        if (poe::byte_at(reply, poe::kReplyDisconnectType) == poe::kMcuDisconnectDcDelayed) {
            disconnectType[p] = poe::kCallerDcDelayed;
            POE_DBG(POE_GATE_DETAIL, "portId %d disconnect type is DC DELAYED\r\n",
                    static_cast<int>(p));
        } else {
            disconnectType[p] = 0;
            POE_DBG(POE_GATE_DETAIL, "portId %d disconnect type is DC\r\n", static_cast<int>(p));
        }
    }
    // The status is a constant because each failure has already returned from inside the loop. An
    // empty mask also ends here, with nothing sent.
    POE_DBG(POE_GATE_RESULT, "Customized PoE Disconnect Type Get. ret = %d \r\n", 0);
    return 0;
}
