// Slots of the port configuration operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
// Fills the port configuration slots of the caller's operations table with the exported functions,
// so that users of the table reach the same code as direct callers.
void register_port_config_ops(poe_mapper_ops_t &ops)
{
    store_slot(ops.portEnable_set, custom_poe_portEnable_set);
    // Of the settings stored here, only enable and disconnect type also get a read-back slot.
    store_slot(ops.portEnable_get, custom_poe_portEnable_get);
    store_slot(ops.portDetectMode_set, custom_poe_portDetectMode_set);
    store_slot(ops.portPriority_set, custom_poe_portPriority_set);
    store_slot(ops.portLimitMode_set, custom_poe_portLimitMode_set);
    store_slot(ops.portPowerLimit_set, custom_poe_portPowerLimit_set);
    store_slot(ops.portPowerMode_set, custom_poe_portPowerMode_set);
    store_slot(ops.portReset_set, custom_poe_portReset_set);
    store_slot(ops.portDisconnectType_set, custom_poe_portDisconnectType_set);
    store_slot(ops.portDisconnectType_get, custom_poe_portDisconnectType_get);
}
} // namespace poe
