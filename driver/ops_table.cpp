// poe_mapper_register: hands the driver's operations to a caller's table.
#include "driver/ops_table.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/core.h"

extern "C" int32_t poe_mapper_register(poe_mapper_ops_t *ops)
{
    // A module that passes no table gets an error instead of a fault in the
    // kernel.
    if (ops == nullptr) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    // Slot 35 has no operation and is never written: it keeps whatever the
    // caller's table held. Every other slot only ever goes from empty to its
    // operation, so a concurrent reader sees one or the other.
    poe::register_link_ops(*ops);
    poe::register_system_ops(*ops);
    poe::register_legacy_ops(*ops);
    poe::register_led_ops(*ops);
    poe::register_port_config_ops(*ops);
    poe::register_port_status_ops(*ops);
    POE_DBG(POE_GATE_RESULT, "Customized PoE Mapper Register\r\n");
    return 0;
}
