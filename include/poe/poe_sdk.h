/*
 * Calls the driver makes into the switch chip SDK modules: the I2C and UART
 * drivers that reach the PoE MCU (sdkcore) and the port-LED software control
 * of the switch chip (sdk). Every call returns 0 on success.
 */
#ifndef POE_SDK_H
#define POE_SDK_H

#include "poe_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SDK's I2C device record: twelve words, the device id first. */
#define POE_SDK_I2C_DEV_WORDS 12
typedef struct poe_sdk_i2c_dev {
    uint32_t device_id;
    uint32_t word[POE_SDK_I2C_DEV_WORDS - 1];
} poe_sdk_i2c_dev_t;
POE_STATIC_ASSERT(sizeof(poe_sdk_i2c_dev_t) == 48, "I2C device record is 12 words");

/* Receive timeout handed to drv_uart_getc for each reply byte. */
#define POE_UART_GETC_TIMEOUT 150u

int32_t drv_i2c_dev_init(uint32_t unit, poe_sdk_i2c_dev_t *dev);
/* Write and read move exactly one 12-byte frame. */
int32_t drv_i2c_write(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data);
int32_t drv_i2c_read(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data);
int32_t drv_uart_init(uint32_t unit);
int32_t drv_uart_baudrate_set(uint32_t unit, uint32_t baudrate);
int32_t drv_uart_putc(uint32_t unit, uint8_t c);
int32_t drv_uart_getc(uint32_t unit, uint8_t *c, uint32_t timeout);
int32_t sdk_led_portLedEntitySwCtrlEnable_set(uint32_t unit, uint32_t port, uint32_t entity,
                                              uint32_t enable);
int32_t sdk_led_portLedEntitySwCtrlMode_set(uint32_t unit, uint32_t port, uint32_t entity,
                                            uint32_t mode, uint32_t param);

#ifdef __cplusplus
}
#endif

#endif /* POE_SDK_H */
