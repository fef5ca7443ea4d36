// Slots of the legacy detection operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
void register_legacy_ops(poe_mapper_ops_t &ops)
{
    (void)ops;
}
} // namespace poe
