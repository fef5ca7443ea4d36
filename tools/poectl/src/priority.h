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
#include <string>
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

// A priority as the user writes it: a name of the table or the
// controller's code, 0 to 255. what names it in the message.
uint8_t parse_priority(std::string_view text, std::string_view what);
// The name of a code of the table, or empty: a code of no row has none.
std::string_view priority_name(uint8_t code);
// "1 critical", or the bare code where the table has no name for it.
std::string priority_text(int64_t code);
// The order of the names, for help texts: "critical (1) is served first,
// then high (2), then low (3)".
std::string priority_order_text();

} // namespace poectl
