// Slots of the port status operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
// Writes into the caller's table in place and returns nothing; slots not named here are left as
// the caller had them.
void register_port_status_ops(poe_mapper_ops_t &ops)
{
    // Each slot is paired by hand with the handler of its own name, so a further port read stays
    // unregistered by this function until it gets a line here.
    store_slot(ops.portDetectMode_get, custom_poe_portDetectMode_get);
    store_slot(ops.portPriority_get, custom_poe_portPriority_get);
    store_slot(ops.portLimitMode_get, custom_poe_portLimitMode_get);
    store_slot(ops.portPowerLimit_get, custom_poe_portPowerLimit_get);
    store_slot(ops.portPowerMode_get, custom_poe_portPowerMode_get);
    store_slot(ops.portL2Data_get, custom_poe_portL2Data_get);
    store_slot(ops.portPower_get, custom_poe_portPower_get);
    // portStatus and the portStatusState below are separate slots with separate handlers, despite
    // the close names.
    store_slot(ops.portStatus_get, custom_poe_portStatus_get);
    store_slot(ops.portStatusState_get, custom_poe_portStatusState_get);
    store_slot(ops.portStats_get, custom_poe_portStats_get);
}
} // namespace poe
