// Slots of the LED operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
void register_led_ops(poe_mapper_ops_t &ops)
{
    store_slot(ops.ledModeSet, custom_poe_ledModeSet);
    store_slot(ops.portLedEnable_set, custom_poe_portLedEnable_set);
    store_slot(ops.kelo_systemLedAction_set, custom_poe_kelo_systemLedAction_set);
    store_slot(ops.kelo_portLedMode_set, custom_poe_kelo_portLedMode_set);
}
} // namespace poe
