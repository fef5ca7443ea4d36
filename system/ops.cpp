// Slots of the controller-wide operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
// Fills seven slots through store_slot, the setter and getter of limitMode, extParamEnable and
// power, and a getter alone for status. A new controller-wide operation needs its own line here to
// reach the table.
void register_system_ops(poe_mapper_ops_t &ops)
{
    store_slot(ops.limitMode_set, custom_poe_limitMode_set);
    store_slot(ops.limitMode_get, custom_poe_limitMode_get);
    store_slot(ops.extParamEnable_set, custom_poe_extParamEnable_set);
    store_slot(ops.extParamEnable_get, custom_poe_extParamEnable_get);
    store_slot(ops.power_get, custom_poe_power_get);
    store_slot(ops.power_set, custom_poe_power_set);
    store_slot(ops.status_get, custom_poe_status_get);
}
} // namespace poe
