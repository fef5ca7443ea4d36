// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the switch chip SDK's I2C and UART drivers. Every call fails:
 * there is no bus behind it yet.
 */
#include <linux/errno.h>
#include <linux/module.h>

#include "poe/poe_sdk.h"

int32_t drv_i2c_dev_init(uint32_t unit, poe_sdk_i2c_dev_t *dev)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_i2c_dev_init);

int32_t drv_i2c_write(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_i2c_write);

int32_t drv_i2c_read(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_i2c_read);

int32_t drv_uart_init(uint32_t unit)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_uart_init);

int32_t drv_uart_baudrate_set(uint32_t unit, uint32_t baudrate)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_uart_baudrate_set);

int32_t drv_uart_putc(uint32_t unit, uint8_t c)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_uart_putc);

int32_t drv_uart_getc(uint32_t unit, uint8_t *c, uint32_t timeout)
{
    return -ENODEV;
}
EXPORT_SYMBOL(drv_uart_getc);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Stand-in switch chip SDK core: I2C and UART");
