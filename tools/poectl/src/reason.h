// Why a port delivers no power, in the words an operator acts on, and how
// much a port may draw: from what the controller's replies say, and never
// more. The status reply names a port's state and, for a fault, its fault
// type; it gives no cause for a denial and no class for a port that is not
// delivering. Where the replies leave the cause open, the reason says so
// ("reason not reported by the controller") instead of guessing one.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "readings.h"

namespace poectl {

// The power a powered device of a class is allocated by its class, as IEEE
// 802.3 sets it for the PSE (class 0 15.4 W, 4 30 W, 8 90 W), or nullopt
// outside 0 to 8.
std::optional<uint32_t> class_power_mw(int32_t pd_class);

// How the controller holds a port to a power figure, by the port's limit
// mode code. The codes are the firmware's; the table in reason.cpp is the
// one place that reads them, so that a product whose firmware counts
// otherwise changes one row.
enum class LimitBasis : uint8_t {
    kPortLimit, // the port's power limit setting
    kClass,     // its device's class
};
LimitBasis limit_basis(int64_t limit_mode);

// What the port may draw now, in mW: its power limit where its limit mode
// holds it to that, else its class's power while the class is known
// (delivering). nullopt when the settings were not read or the class is not
// known.
std::optional<uint32_t> max_draw_mw(const std::optional<int64_t> &limit_mode,
                                    const std::optional<int64_t> &power_limit_mw, int32_t pd_class);

// What is known of one port for its reason.
struct PortFacts {
    std::optional<readings::PortState> state; // empty: the status was not read
    // The controller gave no valid answer (to the status query, or to the
    // port's own queries).
    bool controller_silent = false;
    std::optional<int64_t> enable;
    std::optional<int64_t> limit_mode;
    std::optional<int64_t> power_limit_mw;
    int32_t pd_class = -1;
    std::optional<uint32_t> available_mw; // the controller's available power
};

struct PortReason {
    // "disabled", "searching", "denied", "fault", "test", "no-answer",
    // "not-read", "not-reported".
    std::string_view cause;
    std::string text; // "denied: asks 30.0 W (its power limit), 12.0 W available"
    // denied: what the port asks for and what the controller has left;
    // asks in words ("asks 30.0 W (its power limit)"), and whether the two
    // explain the denial (it asks more than is left).
    std::optional<uint32_t> asked_mw;
    std::optional<uint32_t> available_mw;
    std::string asks;
    bool explained = false;
    // fault: the fault's name, and for an overload the limit it exceeded.
    std::string fault;
    std::optional<uint32_t> limit_mw;
};

// The words of a controller that cannot tell why.
inline constexpr std::string_view kNotReported = "reason not reported by the controller";

// The reason of a port that is not delivering; nullopt for one that is.
std::optional<PortReason> port_reason(const PortFacts &facts);

// The reason as JSON (an object with cause and text, and the numbers it
// names), or null for a delivering port.
json::Value reason_json(const std::optional<PortReason> &reason);

// The reasons of the ports as text after a table: one row per reason,
// with the ports that share it ("4,6-7,10-11"), in the order of their
// first port; "" when every port delivers.
std::string reasons_text(const std::map<unsigned, std::optional<PortReason>> &reasons);

// "25.5": mW as W with one decimal, rounded to the nearest tenth.
std::string watts_number(uint32_t mw);

} // namespace poectl
