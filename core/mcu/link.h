// Internal functions of the MCU link: the driver starts of link bring-up, the
// product's port count, and the controller's system reset request (which no
// table slot and no control-device command reaches).
#pragma once

#include <stdint.h>

#include "driver/globals.h"

extern "C" {
// The three starts below change the link and run with the bus lock held.
// Registers the MCU as I2C device devId with the SDK: 0 or
// POE_MAPPER_ERR_LINK_INIT. The product is not used.
[[nodiscard]] int32_t poe_i2cInit(uint32_t productId, uint32_t devId);
// Starts the UART and sets its speed: 0 or POE_MAPPER_ERR_LINK_INIT.
[[nodiscard]] int32_t poe_uart1Init(void);
// Sets the port count of the product and, for the UART product, the
// transport. Returns 0.
[[nodiscard]] int32_t custom_poe_max_port_init(uint32_t productId);
// Asks the controller to reset: 0, POE_MAPPER_ERR_FAILED when it refuses, or
// the exchange's failure code.
[[nodiscard]] int32_t custom_poe_systemReset_set(void);
}

namespace poe {
// The link as the last bring-up left it, as one set (driver/globals.h).
// Waits only for another reader's or a bring-up's copy, never for the bus.
[[nodiscard]] LinkState link_state();
} // namespace poe
