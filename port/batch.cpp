// Gathering the selected ports of a batch.
#include "port/batch.h"

#include "driver/core.h"

namespace poe {

// Turns a port mask and a table indexed by port number into a dense list in ascending port order.
// The first bad port or value ends the call, and entries already gathered stay in the list.
int32_t gather_entries(poe_portmask_t ports, const int32_t *values, const BatchRule &rule,
                       EntryList &list)
{
    list.count = 0;
    const uint32_t max_port = g_maxPoePort;
    for (uint32_t p = 0; p < kWalkedPorts; ++p) {
        if (!port_selected(ports, p)) {
            continue;
        }
        if (p >= max_port) {
            log_port_out_of_range(POE_GATE_DETAIL, p);
            return POE_MAPPER_ERR_FAILED;
        }
        const int32_t code = rule.code_of(values[p]);
        if (rule.byte_codes && !fits_byte(code)) {
            log_value_out_of_range(p, code);
            return POE_MAPPER_ERR_FAILED;
        }
        // Selected ports 2 and 5 land in entries 0 and 1.
        list.port[list.count] = static_cast<uint8_t>(p);
        list.code[list.count] = code;
        rule.log_entry(list.count, p, code);
        ++list.count;
    }
    return 0;
}

} // namespace poe
