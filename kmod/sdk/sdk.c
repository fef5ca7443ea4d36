// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the switch chip SDK's port-LED software control. There is no
 * switch chip: each call is logged in one line, so that a test can count the
 * calls and read their arguments, and succeeds.
 */
#include <linux/module.h>
#include <linux/printk.h>

#include "poe/poe_sdk.h"

int32_t sdk_led_portLedEntitySwCtrlEnable_set(uint32_t unit, uint32_t port,
					      uint32_t entity, uint32_t enable)
{
	pr_info("sdk: led sw ctrl enable unit %u port %u entity %u enable %u\n",
		unit, port, entity, enable);
	return 0;
}
EXPORT_SYMBOL(sdk_led_portLedEntitySwCtrlEnable_set);

int32_t sdk_led_portLedEntitySwCtrlMode_set(uint32_t unit, uint32_t port,
					    uint32_t entity, uint32_t mode,
					    uint32_t param)
{
	pr_info("sdk: led sw ctrl mode unit %u port %u entity %u mode %u %u\n",
		unit, port, entity, mode, param);
	return 0;
}
EXPORT_SYMBOL(sdk_led_portLedEntitySwCtrlMode_set);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Stand-in switch chip SDK: port LEDs");
