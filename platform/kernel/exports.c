// SPDX-License-Identifier: GPL-2.0
/*
 * The driver's exported symbols: every name poe/poe_ops.h declares, in its
 * order. kmod/check-module.sh checks that poe.ko exports exactly these.
 */
#include <linux/export.h>
#include <linux/module.h>

#include "poe/poe_ops.h"

// Publishes the driver's operations to other kernel modules, which resolve these names when they
// are loaded. Each line needs a declaration from the header and a definition with C linkage in the
// module; a module that uses a name dropped from here no longer loads.
EXPORT_SYMBOL(poe_mapper_register);
// A variable, not a function: an importing module works on the driver's own object, so a value it
// stores is the one the driver sees.
EXPORT_SYMBOL(debugSeverity);
EXPORT_SYMBOL(custom_poe_smi_init);
EXPORT_SYMBOL(custom_poe_init);
EXPORT_SYMBOL(custom_poe_limitMode_set);
EXPORT_SYMBOL(custom_poe_limitMode_get);
EXPORT_SYMBOL(custom_poe_legacyEnable_set);
EXPORT_SYMBOL(custom_poe_legacyEnable_get);
EXPORT_SYMBOL(custom_poe_extParamEnable_set);
EXPORT_SYMBOL(custom_poe_extParamEnable_get);
EXPORT_SYMBOL(custom_poe_power_get);
EXPORT_SYMBOL(custom_poe_power_set);
EXPORT_SYMBOL(custom_poe_status_get);
EXPORT_SYMBOL(custom_poe_ledModeSet);
// Defined in C++ under extern "C"; with a mangled name the export would find no definition. The
// poe_sub_ workers beneath these setters stay internal.
EXPORT_SYMBOL(custom_poe_portEnable_set);
EXPORT_SYMBOL(custom_poe_portEnable_get);
EXPORT_SYMBOL(custom_poe_portDetectMode_set);
EXPORT_SYMBOL(custom_poe_portDetectMode_get);
EXPORT_SYMBOL(custom_poe_portPriority_set);
EXPORT_SYMBOL(custom_poe_portPriority_get);
EXPORT_SYMBOL(custom_poe_portLimitMode_set);
EXPORT_SYMBOL(custom_poe_portLimitMode_get);
EXPORT_SYMBOL(custom_poe_portPowerLimit_set);
EXPORT_SYMBOL(custom_poe_portPowerLimit_get);
EXPORT_SYMBOL(custom_poe_portPowerMode_set);
EXPORT_SYMBOL(custom_poe_portPowerMode_get);
EXPORT_SYMBOL(custom_poe_portL2Data_get);
EXPORT_SYMBOL(custom_poe_portL2Data_set);
EXPORT_SYMBOL(custom_poe_portReset_set);
EXPORT_SYMBOL(custom_poe_portPower_get);
EXPORT_SYMBOL(custom_poe_portStatus_get);
EXPORT_SYMBOL(custom_poe_portStatusState_get);
EXPORT_SYMBOL(custom_poe_portStats_get);
EXPORT_SYMBOL(custom_poe_portLedEnable_set);
EXPORT_SYMBOL(custom_poe_portDisconnectType_set);
EXPORT_SYMBOL(custom_poe_portDisconnectType_get);
EXPORT_SYMBOL(custom_poe_kelo_systemLedAction_set);
EXPORT_SYMBOL(custom_poe_kelo_portLedMode_set);
EXPORT_SYMBOL(custom_poe_dbg_raw_set);
