// Slots of the link operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
void register_link_ops(poe_mapper_ops_t &ops)
{
    store_slot(ops.smi_init, custom_poe_smi_init);
    store_slot(ops.init, custom_poe_init);
    store_slot(ops.dbg_raw_set, custom_poe_dbg_raw_set);
}
} // namespace poe
