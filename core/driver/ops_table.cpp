// poe_mapper_register: hands the driver's operations to a caller's table.
#include "driver/ops_table.h"

#include "driver/log.h"
#include "driver/core.h"

// Stores fn in the field of slot n. The slot order is shared with every
// module built against poe_ops.h, so a field that is not slot n does not
// compile.
#define POE_FILL_SLOT(ops, n, field, fn)                                                           \
    do {                                                                                           \
        static_assert(offsetof(poe_mapper_ops_t, field) == (n) * sizeof(void (*)()),               \
                      #field " is slot " #n);                                                      \
        poe::store_slot((ops).field, fn);                                                          \
    } while (0)

extern "C" int32_t poe_mapper_register(poe_mapper_ops_t *ops)
{
    // A module that passes no table gets an error instead of a fault in the
    // kernel.
    if (ops == nullptr) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    // Every slot only ever goes from empty to its operation, so a concurrent
    // reader sees one or the other.
    poe_mapper_ops_t &t = *ops;
    POE_FILL_SLOT(t, 0, smi_init, custom_poe_smi_init);
    POE_FILL_SLOT(t, 1, init, custom_poe_init);
    POE_FILL_SLOT(t, 2, limitMode_set, custom_poe_limitMode_set);
    POE_FILL_SLOT(t, 3, limitMode_get, custom_poe_limitMode_get);
    POE_FILL_SLOT(t, 4, legacyEnable_set, custom_poe_legacyEnable_set);
    POE_FILL_SLOT(t, 5, legacyEnable_get, custom_poe_legacyEnable_get);
    POE_FILL_SLOT(t, 6, extParamEnable_set, custom_poe_extParamEnable_set);
    POE_FILL_SLOT(t, 7, extParamEnable_get, custom_poe_extParamEnable_get);
    POE_FILL_SLOT(t, 8, power_get, custom_poe_power_get);
    POE_FILL_SLOT(t, 9, power_set, custom_poe_power_set);
    POE_FILL_SLOT(t, 10, status_get, custom_poe_status_get);
    POE_FILL_SLOT(t, 11, ledModeSet, custom_poe_ledModeSet);
    POE_FILL_SLOT(t, 12, portEnable_set, custom_poe_portEnable_set);
    POE_FILL_SLOT(t, 13, portEnable_get, custom_poe_portEnable_get);
    POE_FILL_SLOT(t, 14, portDetectMode_set, custom_poe_portDetectMode_set);
    POE_FILL_SLOT(t, 15, portDetectMode_get, custom_poe_portDetectMode_get);
    POE_FILL_SLOT(t, 16, portPriority_set, custom_poe_portPriority_set);
    POE_FILL_SLOT(t, 17, portPriority_get, custom_poe_portPriority_get);
    POE_FILL_SLOT(t, 18, portLimitMode_set, custom_poe_portLimitMode_set);
    POE_FILL_SLOT(t, 19, portLimitMode_get, custom_poe_portLimitMode_get);
    POE_FILL_SLOT(t, 20, portPowerLimit_set, custom_poe_portPowerLimit_set);
    POE_FILL_SLOT(t, 21, portPowerLimit_get, custom_poe_portPowerLimit_get);
    POE_FILL_SLOT(t, 22, portPowerMode_set, custom_poe_portPowerMode_set);
    POE_FILL_SLOT(t, 23, portPowerMode_get, custom_poe_portPowerMode_get);
    POE_FILL_SLOT(t, 24, portL2Data_get, custom_poe_portL2Data_get);
    POE_FILL_SLOT(t, 25, portReset_set, custom_poe_portReset_set);
    POE_FILL_SLOT(t, 26, portPower_get, custom_poe_portPower_get);
    POE_FILL_SLOT(t, 27, portStatus_get, custom_poe_portStatus_get);
    POE_FILL_SLOT(t, 28, portStatusState_get, custom_poe_portStatusState_get);
    POE_FILL_SLOT(t, 29, portStats_get, custom_poe_portStats_get);
    POE_FILL_SLOT(t, 30, portLedEnable_set, custom_poe_portLedEnable_set);
    POE_FILL_SLOT(t, 31, portDisconnectType_set, custom_poe_portDisconnectType_set);
    POE_FILL_SLOT(t, 32, portDisconnectType_get, custom_poe_portDisconnectType_get);
    POE_FILL_SLOT(t, 33, kelo_systemLedAction_set, custom_poe_kelo_systemLedAction_set);
    POE_FILL_SLOT(t, 34, kelo_portLedMode_set, custom_poe_kelo_portLedMode_set);
    // Slot 35 has no operation and is never written: it keeps whatever the
    // caller's table held.
    POE_FILL_SLOT(t, 36, dbg_raw_set, custom_poe_dbg_raw_set);
    POE_DBG(POE_GATE_RESULT, "Customized PoE Mapper Register\r\n");
    return 0;
}

#undef POE_FILL_SLOT
