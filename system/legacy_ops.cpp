// Slots of the legacy detection operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
void register_legacy_ops(poe_mapper_ops_t &ops)
{
    store_slot(ops.legacyEnable_set, custom_poe_legacyEnable_set);
    store_slot(ops.legacyEnable_get, custom_poe_legacyEnable_get);
}
} // namespace poe
