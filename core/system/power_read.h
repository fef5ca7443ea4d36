// The controller's power read as the control device's read family runs it:
// the routine behind custom_poe_power_get, which also hands out the guard
// band and the available power that the exported operation only logs.
#pragma once

#include <stdint.h>

#include "poe/poe_types.h"

namespace poe {

// What the power read learns beyond poe_power_t, and which of its two
// exchanges were answered.
struct PowerExtras {
    bool budget_read;    // the budget and the guard band
    bool allocated_read; // the allocated (and so consumed) and the available power
    uint32_t guard_band_mw;
    uint32_t available_mw;
};

// custom_poe_power_get with the extras written to *extras (may be null).
[[nodiscard]] int32_t read_controller_power(poe_power_t *power, PowerExtras *extras);

} // namespace poe
