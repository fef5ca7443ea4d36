// The LLDP power negotiation's decision, with no I/O: given what each port's
// powered device asked for over LLDP, what the port may carry, the
// controller's budget and what the other ports hold, how much each port is
// allocated. The agent (lldp_agent.h) feeds it readings and carries out its
// answer; tests feed it tables.
#pragma once

#include <stdint.h>

#include <string_view>

namespace poe::lldp {

inline constexpr unsigned kMaxPorts = 64;

// Which TLV carried a request: the IEEE 802.3at/bt Power via MDI TLV, or
// LLDP-MED's Extended Power-via-MDI TLV.
enum class TlvKind : uint8_t { kNone, kDot3, kMed };
std::string_view tlv_name(TlvKind kind); // "dot3", "med", "none"

// The power priority both TLVs carry, in their shared encoding.
enum class Priority : uint8_t { kUnknown = 0, kCritical = 1, kHigh = 2, kLow = 3 };
std::string_view priority_name(Priority p); // "critical", "high", "low", "unknown"

// A powered device's request, as its last LLDP frame carried it.
struct Request {
    TlvKind kind = TlvKind::kNone;
    uint32_t requested_mw = 0; // the power the device asks for at its input
    uint8_t pd_type = 0;       // 802.3at power type: 1 Type 1, 2 Type 2 (0: not given)
    Priority priority = Priority::kUnknown;
};

// What one port of the controller is and holds, as the agent last read it.
struct PortFacts {
    // Managed by the agent: a PoE port named with an interface in the
    // configuration. Other ports count only through the controller's total.
    bool managed = false;
    bool delivering = false;
    int32_t pd_class = -1;     // the class the device signed; -1 unknown
    uint8_t power_up_mode = 0; // the MCU's mode: 0 to 3 AF/AT, 4 to 6 BT
    // The port's priority as the controller serves it: 1 (critical) first,
    // then 2 (high), then 3 (low); the agent reads it from the controller's
    // code through poectl's priority table.
    uint8_t priority_rank = 3;
    // An operator's explicit limit (a saved setting or poectl's), 0 for none.
    uint32_t operator_limit_mw = 0;
    // What the controller holds for the port now: the agent's last grant
    // while one is in force, else the class allocation while it delivers.
    uint32_t held_mw = 0;
    bool has_request = false;
    Request request;
};

struct Budget {
    uint32_t budget_mw = 0;
    uint32_t guard_band_mw = 0;
    uint32_t allocated_mw = 0; // the controller's total, every port
};

// What bounded a grant below the request.
enum class Bound : uint8_t {
    kRequest,  // nothing: the request is granted in full
    kMode,     // the port's power-up mode (AF/AT or BT) allows less
    kClass,    // the device's class allows less
    kOperator, // the operator's limit on the port
    kBudget,   // the budget less the guard band, after the other ports
};
std::string_view bound_name(Bound b); // "request", "mode", "class", "operator", "budget"

// A request and a grant are power at the device, as both TLVs carry it;
// the port's bounds, its limit and the budget are power at the port, the
// cable's loss included.
struct Decision {
    bool decided = false; // the port had a request to answer and delivers
    // The most the device may have, budget aside: the request, or what the
    // tightest of the port's bounds leaves the device.
    uint32_t cap_mw = 0;
    uint32_t grant_mw = 0; // the allocation advertised: at most cap_mw
    // The port's limit: the grant's power at the port rounded up to the
    // controller's step, or a bound of the port rounded down where that
    // would pass it. The budget counts the limit, as the controller
    // allocates it.
    uint32_t limit_mw = 0;
    // What the budget had left at the port when the port's turn came.
    uint32_t available_mw = 0;
    Bound bound = Bound::kRequest;
    bool partial() const
    {
        return bound != Bound::kRequest;
    }
};

// What the PSE sets aside for a device of a class at the PSE's side:
// classes 0 to 4 of 802.3af/at, 5 to 8 of 802.3bt; an unknown class counts
// as class 0, as a PSE that could not classify treats it.
uint32_t class_allocation_mw(int32_t pd_class);
// The most a port may carry for a device of the class over LLDP: the
// maximum of its power Type at the port (classes 0 to 3 Type 1, 4 Type 2, 5
// and 6 Type 3, 7 and 8 Type 4), so that a device that classified low may
// still ask for more within what its Type's hardware carries.
uint32_t class_cap_mw(int32_t pd_class);
// The most a port in an MCU power-up mode may carry: 802.3at Type 2 for the
// AF/AT modes 0 to 3, Type 4 for the BT modes 4 to 6.
uint32_t mode_cap_mw(uint8_t power_up_mode);
// Power at the device and at the port for a device of the class, by its
// Type's worst case (the longest cable): 25.5 W at the device is 30 W at
// the port. Rounded so that the port side is never short.
uint32_t port_side_mw(uint32_t device_mw, int32_t pd_class);
uint32_t device_side_mw(uint32_t port_mw, int32_t pd_class);
// The controller's step for the port's limit: 400 mW in the BT modes, else
// 200 mW. A grant is a whole number of steps, so that the limit the
// controller enforces is exactly the allocation advertised.
uint32_t limit_step_mw(uint8_t power_up_mode);

// Decides every managed, delivering port with a request. The power the
// requesting ports hold now is theirs to share again; everything else the
// controller allocated stays where it is. Ports are served in the order the
// controller applies priorities (critical first), then by the device's
// own priority (critical first), then by port number; each gets the most of
// its cap that fits what is left.
void decide(const PortFacts (&ports)[kMaxPorts], unsigned port_count, const Budget &budget,
            Decision (&out)[kMaxPorts]);

} // namespace poe::lldp
