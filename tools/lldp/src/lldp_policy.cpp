// The LLDP power negotiation's decision (lldp_policy.h).
#include "lldp_policy.h"

#include <algorithm>
#include <iterator>

#include "power_checks.h"

namespace poe::lldp {
namespace {

// The PSE's allocation per class, at the PSE's side: 802.3af/at classes 0
// to 4, then the 802.3bt classes 5 to 8.
constexpr uint32_t kClassAllocationMw[] = {15400, 4000,  7000,  15400, 30000,
                                           45000, 60000, 75000, 90000};
// The highest class of each power Type, the Type's most at the port and
// what reaches the device of it over the longest cable the standard allows
// (the rest is lost in the cable): 802.3af/at Types 1 and 2, 802.3bt Types
// 3 and 4.
struct TypeCap {
    int32_t last_class;
    uint32_t cap_mw;    // at the port
    uint32_t device_mw; // at the device
};
constexpr TypeCap kTypeCaps[] = {
    {3, 15400, 12950}, {4, 30000, 25500}, {6, 60000, 51000}, {8, 90000, 71300}};

const TypeCap &type_of(int32_t pd_class)
{
    for (const TypeCap &t : kTypeCaps) {
        if (pd_class <= t.last_class) {
            return t; // an unknown class (-1) is class 0's Type
        }
    }
    return kTypeCaps[0];
}

// What a port may carry in the 802.3af/at power-up modes and in the
// 802.3bt ones (power_checks.h has the modes and the limit's steps).
constexpr uint32_t kAfAtCapMw = 30000;
constexpr uint32_t kBtCapMw = 90000;

// Both TLVs carry power in 100 mW: a grant below the request is said in
// them exactly, never rounded up past what the port carries.
constexpr uint32_t kTlvUnitMw = 100;
uint32_t tlv_floor(uint32_t mw)
{
    return mw / kTlvUnitMw * kTlvUnitMw;
}

// The device's own priority as an order: critical first, an unknown one last.
unsigned device_rank(Priority p)
{
    return p == Priority::kUnknown ? 4 : static_cast<unsigned>(p);
}

} // namespace

std::string_view tlv_name(TlvKind kind)
{
    switch (kind) {
    case TlvKind::kDot3:
        return "dot3";
    case TlvKind::kMed:
        return "med";
    case TlvKind::kNone:
        break;
    }
    return "none";
}

std::string_view priority_name(Priority p)
{
    constexpr std::string_view kNames[] = {"unknown", "critical", "high", "low"};
    const auto i = static_cast<size_t>(p);
    return i < std::size(kNames) ? kNames[i] : "unknown";
}

std::string_view bound_name(Bound b)
{
    constexpr std::string_view kNames[] = {"request", "mode", "class", "operator", "budget"};
    return kNames[static_cast<size_t>(b)];
}

uint32_t class_allocation_mw(int32_t pd_class)
{
    if (pd_class < 0 || static_cast<size_t>(pd_class) >= std::size(kClassAllocationMw)) {
        return kClassAllocationMw[0];
    }
    return kClassAllocationMw[pd_class];
}

uint32_t class_cap_mw(int32_t pd_class)
{
    return type_of(pd_class).cap_mw;
}

uint32_t port_side_mw(uint32_t device_mw, int32_t pd_class)
{
    const TypeCap &t = type_of(pd_class);
    return static_cast<uint32_t>((uint64_t{device_mw} * t.cap_mw + t.device_mw - 1) / t.device_mw);
}

uint32_t device_side_mw(uint32_t port_mw, int32_t pd_class)
{
    const TypeCap &t = type_of(pd_class);
    return static_cast<uint32_t>(uint64_t{port_mw} * t.device_mw / t.cap_mw);
}

uint32_t mode_cap_mw(uint8_t power_up_mode)
{
    return poectl::power::limit_range(power_up_mode).bt ? kBtCapMw : kAfAtCapMw;
}

uint32_t limit_step_mw(uint8_t power_up_mode)
{
    return poectl::power::limit_range(power_up_mode).step_mw;
}

void decide(const PortFacts (&ports)[kMaxPorts], unsigned port_count, const Budget &budget,
            Decision (&out)[kMaxPorts])
{
    const unsigned n = std::min(port_count, kMaxPorts);
    unsigned order[kMaxPorts];
    unsigned count = 0;
    uint64_t shared = 0; // what the requesting ports hold now
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        out[p] = Decision{};
        if (p >= n) {
            continue;
        }
        const PortFacts &f = ports[p];
        if (!f.managed || !f.delivering || !f.has_request) {
            continue;
        }
        order[count++] = p;
        shared += f.held_mw;
    }
    std::sort(order, order + count, [&](unsigned a, unsigned b) {
        const PortFacts &x = ports[a];
        const PortFacts &y = ports[b];
        if (x.priority_rank != y.priority_rank) {
            return x.priority_rank < y.priority_rank;
        }
        const unsigned rx = device_rank(x.request.priority);
        const unsigned ry = device_rank(y.request.priority);
        if (rx != ry) {
            return rx < ry;
        }
        return a < b;
    });
    // The controller's total can trail the holdings the agent counts (a
    // reading from before its last change): never below what is shared.
    const uint64_t others =
        budget.allocated_mw > shared ? uint64_t{budget.allocated_mw} - shared : 0;
    const uint64_t usable =
        budget.budget_mw > budget.guard_band_mw ? budget.budget_mw - budget.guard_band_mw : 0;
    uint64_t left = usable > others ? usable - others : 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned p = order[i];
        const PortFacts &f = ports[p];
        Decision &d = out[p];
        d.decided = true;
        const uint32_t step = limit_step_mw(f.power_up_mode);
        // The request is power at the device; the port's bounds, its limit
        // and the budget are power at the port, the cable's loss included.
        const uint32_t want = port_side_mw(f.request.requested_mw, f.pd_class);
        // The tightest bound names the reason; at a tie the earlier row of
        // this table, as an operator reads it, says why.
        const struct {
            uint32_t mw;
            Bound bound;
        } bounds[] = {
            {mode_cap_mw(f.power_up_mode), Bound::kMode},
            {class_cap_mw(f.pd_class), Bound::kClass},
            {f.operator_limit_mw != 0 ? f.operator_limit_mw : UINT32_MAX, Bound::kOperator},
        };
        uint32_t hard = UINT32_MAX; // the port's own bounds, the request aside
        Bound hard_bound = Bound::kRequest;
        for (const auto &b : bounds) {
            if (b.mw < hard) {
                hard = b.mw;
                hard_bound = b.bound;
            }
        }
        // The controller holds a limit in whole steps and allocates the
        // limit: the request's power at the port rounded up to a step,
        // unless that passes a bound of the port; then the bound rounded
        // down, so the device is never promised more than the port enforces.
        uint32_t limit = (want + step - 1) / step * step;
        d.bound = Bound::kRequest;
        if (limit > hard) {
            limit = hard / step * step;
            if (limit < want) {
                d.bound = hard_bound;
            }
        }
        d.cap_mw = d.bound == Bound::kRequest ? f.request.requested_mw
                                              : tlv_floor(device_side_mw(limit, f.pd_class));
        d.available_mw = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
        if (limit > left) {
            limit = static_cast<uint32_t>(left / step * step);
            d.bound = Bound::kBudget;
        }
        d.limit_mw = limit;
        d.grant_mw = limit >= want ? f.request.requested_mw
                                   : std::min(f.request.requested_mw,
                                              tlv_floor(device_side_mw(limit, f.pd_class)));
        left -= limit;
    }
}

} // namespace poe::lldp
