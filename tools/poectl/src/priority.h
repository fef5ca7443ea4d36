// Port priorities by name. The controller's firmware takes a priority code
// (0 to 255) and the codes mean what the firmware makes of them; the names
// are POWER-ETHERNET-MIB's, in its order: critical (1), high (2), low (3).
// This table is the one place that joins the two. The firmware this driver
// is written for takes the MIB's numbers as its codes (1 critical, served
// first); a product whose firmware counts otherwise changes these rows.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <string_view>

namespace poectl {

struct PriorityName {
    std::string_view name; // "critical"
    uint32_t mib_value;    // pethPsePortPowerPriority: critical 1, high 2, low 3
    uint8_t code;          // the controller's priority code
};

// The rows, critical first.
std::span<const PriorityName> priority_names();

// The row of a name, of a MIB value, or nullopt.
std::optional<PriorityName> priority_by_name(std::string_view name);
std::optional<PriorityName> priority_by_mib_value(uint32_t mib_value);
// The row of a code the controller reports. A code of no row (0, the
// controller's power-on default, or one set as a raw code) reads as the
// least of the rows, low: a name is never made up for a code the table does
// not hold, and such a port is not shown above the named ones.
PriorityName priority_of_code(uint8_t code);
// Whether the code is exactly one of the table's.
bool priority_code_named(uint8_t code);

} // namespace poectl
