// The controller status as the control device's read family runs it: the
// routine behind custom_poe_status_get, which also hands out what the status
// reply carries beyond poe_status_t (the exported operation only logs it).
#pragma once

#include <stdint.h>

#include "poe/poe_types.h"

namespace poe {

// The status reply's system fields, as received.
struct StatusExtras {
    bool version_read; // version and MCU type decoded (a firmware or a boot-ROM answer)
    bool system_read;  // the fields below decoded (a firmware answer only)
    uint8_t system_mode;
    uint8_t max_ports;
    uint16_t device_id;
    uint8_t status_bits;
};

// custom_poe_status_get with the extras written to *extras (may be null).
[[nodiscard]] int32_t read_controller_status(poe_status_t *poeStatus, StatusExtras *extras);

} // namespace poe
