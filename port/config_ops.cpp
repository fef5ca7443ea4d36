// Slots of the port configuration operations in the operations table.
#include "driver/ops_table.h"

#include "driver/core.h"

namespace poe {
void register_port_config_ops(poe_mapper_ops_t &ops)
{
    (void)ops;
}
}  // namespace poe
