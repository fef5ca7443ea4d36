// The per-port reads as the control device's read family runs them: each is
// the routine behind the exported operation of the same name, with the set
// of ports it read and decoded in full. The exported operations are these
// with no set asked for, so both interfaces make the same exchanges and
// write the same lines.
#pragma once

#include <stdint.h>

#include "poe/poe_types.h"

namespace poe {

// Bit p of *filled is set for each port p read and decoded in full; filled
// may be null.
[[nodiscard]] int32_t read_port_power(poe_portmask_t ports, poe_portPower_t *records,
                                      uint64_t *filled);
[[nodiscard]] int32_t read_port_status(poe_portmask_t ports, poe_portStatus_t *records,
                                       uint64_t *filled);
[[nodiscard]] int32_t read_port_stats(poe_portmask_t ports, poe_portStats_t *records,
                                      uint64_t *filled);
[[nodiscard]] int32_t read_port_status_state(poe_portmask_t ports, poe_portStatusState_t *records,
                                             uint64_t *filled);
[[nodiscard]] int32_t read_port_l2data(poe_portmask_t ports, poe_portL2Data_t *records,
                                       uint64_t *filled);
[[nodiscard]] int32_t read_port_disconnect_type(poe_portmask_t ports, int32_t *types,
                                                uint64_t *filled);

// The read family's own reading, beside the operations: one port
// configuration and one port settings query per port give every setting.
[[nodiscard]] int32_t read_port_settings(poe_portmask_t ports, poe_portSettings_t *records,
                                         uint64_t *filled);

} // namespace poe
