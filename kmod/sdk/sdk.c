// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the switch chip SDK's port-LED software control. Every call
 * fails: there is no switch chip behind it yet.
 */
#include <linux/errno.h>
#include <linux/module.h>

#include "poe/poe_sdk.h"

int32_t sdk_led_portLedEntitySwCtrlEnable_set(uint32_t unit, uint32_t port, uint32_t entity,
                                              uint32_t enable)
{
    return -ENODEV;
}
EXPORT_SYMBOL(sdk_led_portLedEntitySwCtrlEnable_set);

int32_t sdk_led_portLedEntitySwCtrlMode_set(uint32_t unit, uint32_t port, uint32_t entity,
                                            uint32_t mode, uint32_t param)
{
    return -ENODEV;
}
EXPORT_SYMBOL(sdk_led_portLedEntitySwCtrlMode_set);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Stand-in switch chip SDK: port LEDs");
