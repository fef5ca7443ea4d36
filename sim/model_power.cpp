// The simulator's power model and scripted events (sim/power.h). The
// controller decides again before and after every request it answers and
// after every event, so a reading always shows the current decision.
#include "sim/power.h"

#include <algorithm>
#include <iterator>

namespace poe::sim {
namespace {

// The controller keeps power in counts of 100 mW.
constexpr uint32_t kPowerStepMw = 100;

// What the PSE reserves for each class: 802.3af/at classes 0 to 4, then the
// 802.3bt classes 5 to 8. A class the table does not know gets class 0's.
constexpr uint32_t kClassPowerMw[] = {15400, 4000, 7000, 15400, 30000, 45000, 60000, 75000, 90000};

// The 8-bit event counters stop at their top instead of wrapping, so a
// reading never suggests that fewer events happened.
void count(uint8_t &counter)
{
    if (counter != 0xFF) {
        ++counter;
    }
}

struct Candidate {
    int port;
    uint8_t priority;
    bool incumbent; // already delivering: keeps its power against an equal newcomer
    uint16_t need;  // counts of 100 mW
};

// The firmware's order of service: priority code 1 (critical) first, then 2
// (high), 3 (low) and the larger codes; code 0, the power-on default that
// no one set, after every other. At equal priority the port already
// delivering, then the lower port number.
constexpr unsigned kUnsetPriorityRank = 256;

unsigned priority_rank(uint8_t code)
{
    return code == 0 ? kUnsetPriorityRank : code;
}

bool before(const Candidate &a, const Candidate &b)
{
    if (a.priority != b.priority) {
        return priority_rank(a.priority) < priority_rank(b.priority);
    }
    if (a.incumbent != b.incumbent) {
        return a.incumbent;
    }
    return a.port < b.port;
}

// The device's current at its voltage for a draw.
uint32_t current_for(uint32_t power_mw, uint32_t voltage_mv)
{
    return voltage_mv == 0 ? 0 : static_cast<uint32_t>(uint64_t{power_mw} * 1000 / voltage_mv);
}

void copy_counters(PortDevice &to, const PortDevice &from)
{
    to.mps_absent = from.mps_absent;
    to.overload = from.overload;
    to.short_current = from.short_current;
    to.power_denied = from.power_denied;
    to.invalid_signature = from.invalid_signature;
    to.state_flag = from.state_flag;
}

bool delivering_now(const State &state, int port)
{
    if (state.power.managed) {
        return state.power.port[port].verdict == PowerVerdict::kGranted;
    }
    return state.port_cfg[port].enable != 0 && state.port_dev[port].attached &&
           state.port_dev[port].reported_status < 0;
}

} // namespace

uint32_t class_power_mw(uint8_t pd_class)
{
    return pd_class < std::size(kClassPowerMw) ? kClassPowerMw[pd_class] : kClassPowerMw[0];
}

uint32_t port_limit_mw(const PortConfig &cfg, const PortDevice &dev)
{
    if (cfg.limit_mode == kLimitByPortLimit) {
        return static_cast<uint32_t>(cfg.power_limit_mw());
    }
    return class_power_mw(dev.pd_class);
}

namespace {

void decide(State &state);

} // namespace

void manage_power(State &state)
{
    decide(state);
    for (int p = 0; p < kSimPorts; ++p) {
        const bool now = delivering_now(state, p);
        if (state.power.delivering[p] && !now) {
            ++state.power.power_losses[p];
        }
        state.power.delivering[p] = now;
    }
}

namespace {

void decide(State &state)
{
    if (!state.power.managed) {
        return;
    }
    Candidate candidates[kSimPorts];
    int n = 0;
    for (int p = 0; p < kSimPorts; ++p) {
        PortPower &pp = state.power.port[p];
        PortDevice &dev = state.port_dev[p];
        const PortConfig &cfg = state.port_cfg[p];
        // A scripted status speaks for the port: it asks for no power.
        if (cfg.enable == 0 || !dev.attached || dev.reported_status >= 0) {
            pp = PortPower{}; // this is also what ends an overload cut
            continue;
        }
        if (pp.verdict == PowerVerdict::kCut) {
            continue; // stays cut until unplugged or disabled
        }
        const uint32_t limit = port_limit_mw(cfg, dev);
        if (dev.power_mw > limit) {
            pp = PortPower{PowerVerdict::kCut, 0};
            count(dev.overload);
            continue;
        }
        candidates[n++] = Candidate{p, cfg.priority, pp.verdict == PowerVerdict::kGranted,
                                    static_cast<uint16_t>(limit / kPowerStepMw)};
    }
    std::sort(candidates, candidates + n, before);
    const SystemState &sys = state.system;
    int left = sys.budget > sys.guard_band ? sys.budget - sys.guard_band : 0;
    uint32_t allocated = 0;
    for (int i = 0; i < n; ++i) {
        const Candidate &c = candidates[i];
        PortPower &pp = state.power.port[c.port];
        if (c.need <= left) {
            left -= c.need;
            allocated += c.need;
            pp = PortPower{PowerVerdict::kGranted, c.need};
            continue;
        }
        if (pp.verdict != PowerVerdict::kDenied) {
            count(state.port_dev[c.port].power_denied);
        }
        pp = PortPower{PowerVerdict::kDenied, 0};
    }
    state.system.allocated = static_cast<uint16_t>(allocated);
}

} // namespace

void power_on_reset(State &state)
{
    const SystemState defaults{};
    SystemState &sys = state.system;
    sys.budget = defaults.budget;
    sys.guard_band = defaults.guard_band;
    sys.allocated = defaults.allocated;
    sys.pm_mode = defaults.pm_mode;
    sys.prealloc_disable = defaults.prealloc_disable;
    sys.staggered = defaults.staggered;
    std::copy(std::begin(defaults.port_led), std::end(defaults.port_led), sys.port_led);
    std::copy(std::begin(defaults.system_led), std::end(defaults.system_led), sys.system_led);
    sys.reset_since_query = true;
    for (int p = 0; p < kSimPorts; ++p) {
        // The request records stay: they are the test's, not the controller's.
        PortConfig fresh;
        fresh.resets = state.port_cfg[p].resets;
        fresh.pair_mappings = state.port_cfg[p].pair_mappings;
        state.port_cfg[p] = fresh;
        // The event counters live in the controller's memory and start again.
        PortDevice &dev = state.port_dev[p];
        copy_counters(dev, PortDevice{});
        state.power.port[p] = PortPower{};
    }
    manage_power(state);
}

void apply_event(State &state, const Event &event)
{
    if (event.kind == EventKind::kReset) {
        power_on_reset(state);
        return;
    }
    if (event.kind == EventKind::kLinkDown || event.kind == EventKind::kLinkUp) {
        state.silent = event.kind == EventKind::kLinkDown;
        return;
    }
    for (int p : event.ports) {
        if (p < 0 || p >= kSimPorts) {
            continue;
        }
        PortDevice &dev = state.port_dev[p];
        switch (event.kind) {
        case EventKind::kPlug: {
            PortDevice plugged = event.device;
            plugged.attached = true;
            copy_counters(plugged, dev);
            dev = plugged;
            break;
        }
        case EventKind::kUnplug: {
            // The controller notices the device gone by its missing
            // maintain-power signature.
            PortDevice empty;
            copy_counters(empty, dev);
            if (delivering_now(state, p)) {
                count(empty.mps_absent);
            }
            dev = empty;
            break;
        }
        case EventKind::kOverload:
            dev.power_mw = event.draw_mw;
            dev.current_ma = current_for(event.draw_mw, dev.voltage_mv);
            break;
        default:
            break;
        }
    }
    manage_power(state);
}

} // namespace poe::sim
