// The LLDP power agent (lldp_agent.h).
#include "lldp_agent.h"

#include <iterator>
#include <optional>

#include "commands.h"
#include "names.h"
#include "priority.h"
#include "readings.h"

namespace poe::lldp {
namespace {

// Answers the power requests of LLDP neighbours by setting port limits within the controller's
// budget, and reports what it did as events that can be written as JSON or text. neighbour() and
// adopt() only record state and mark a port dirty; step() does the work: it takes in the poller's
// readings, reads or releases ports, lets negotiate() decide and apply limits, then advertises the
// result. The per-port state and the running total of allocated power are shared by these stages,
// so their order matters. SessionPortControl carries the reads and limits to the driver.
std::string milli_text(uint32_t mw)
{
    // Cut to a tenth of a watt, not rounded: 12950 mW gives "12.9 W". watts_value() keeps all
    // three decimals.
    std::string s = std::to_string(mw / 1000) + "." + std::to_string(mw % 1000 / 100) + " W";
    return s;
}

std::string watts_value(uint32_t mw)
{
    std::string frac = std::to_string(mw % 1000);
    // Without the zeros 5 mW would read as 0.5 instead of 0.005. The remainder has at most three
    // digits, so the count of zeros cannot go below none.
    frac.insert(0, 3 - frac.size(), '0');
    return std::to_string(mw / 1000) + "." + frac;
}

} // namespace

std::string_view event_name(AgentEventKind kind)
{
    // Indexed by the numeric value of the kind, so the names must stand in the order of the
    // enumerators, and a new kind needs a name here.
    constexpr std::string_view kNames[] = {"lldp-granted", "lldp-partial", "lldp-released",
                                           "lldp-resent", "lldp-failed"};
    return kNames[static_cast<size_t>(kind)];
}

// The first five fields are common to all events; the switch adds only what the kind has filled
// in. Readers must therefore expect cap_mw and available_mw in a partial grant only, and either
// answer_ms or changed in a grant, not both.
poectl::json::Value event_json(const AgentEvent &e, const std::string &time)
{
    poectl::json::Value v = poectl::json::Value::object();
    v.set("time", time);
    v.set("event", event_name(e.kind));
    v.set("port", e.port);
    v.set("interface", e.ifname);
    v.set("tlv", tlv_name(e.tlv));
    switch (e.kind) {
    case AgentEventKind::kGranted:
    case AgentEventKind::kPartial:
        v.set("requested_mw", e.requested_mw);
        v.set("allocated_mw", e.allocated_mw);
        v.set("limit_mw", e.limit_mw);
        v.set("bound", bound_name(e.bound));
        if (e.kind == AgentEventKind::kPartial) {
            v.set("cap_mw", e.cap_mw);
            v.set("available_mw", e.available_mw);
        }
        // A first answer says how long the request waited; a later one
        // raised or lowered an answered request when power moved.
        if (e.first_answer) {
            v.set("answer_ms", static_cast<unsigned long>(e.answer_ms));
        } else {
            v.set("changed", true);
        }
        break;
    case AgentEventKind::kReleased:
    case AgentEventKind::kResent:
        // In a released event a limit of 0 means that the port has no limit of its own and is back
        // on its class allocation, which allocated_mw then gives.
        v.set("limit_mw", e.limit_mw);
        v.set("allocated_mw", e.allocated_mw);
        break;
    case AgentEventKind::kFailed:
        v.set("detail", e.detail);
        break;
    }
    return v;
}

// One line per event, newline included, so a caller can write it out as it is. Amounts go through
// milli_text() and lose what is below a tenth of a watt.
std::string event_text(const AgentEvent &e, const std::string &time)
{
    std::string out = time + " port " + std::to_string(e.port) + " (" + e.ifname + ") ";
    const std::string tlv(tlv_name(e.tlv));
    switch (e.kind) {
    case AgentEventKind::kGranted:
        out += "LLDP " + tlv + " request of " + milli_text(e.requested_mw) + " granted in full";
        break;
    case AgentEventKind::kPartial:
        // The power available at the port is named only when the budget held the grant back; under
        // another bound the figure would not explain the result.
        out += "LLDP " + tlv + " request of " + milli_text(e.requested_mw) + " granted " +
               milli_text(e.allocated_mw) + " (held by the " + std::string(bound_name(e.bound)) +
               ": the port's cap " + milli_text(e.cap_mw) +
               (e.bound == Bound::kBudget
                    ? ", " + milli_text(e.available_mw) + " available at the port"
                    : std::string()) +
               ")";
        break;
    case AgentEventKind::kReleased:
        out += "LLDP request gone: limit back to " +
               (e.limit_mw != 0 ? milli_text(e.limit_mw) : std::string("the class allocation"));
        break;
    case AgentEventKind::kResent:
        out += "LLDP allocation of " + milli_text(e.allocated_mw) + " sent again after a reset";
        break;
    case AgentEventKind::kFailed:
        out += "LLDP: " + e.detail;
        break;
    }
    return out + "\n";
}

Agent::Agent(const AgentConfig &config, PortControl &control, LldpLink &link)
    : config_(config), control_(control), link_(link)
{
    for (unsigned p = 0; p < kMaxPorts && p < config_.port_count; ++p) {
        // A port without an interface name in the configuration cannot be matched to a neighbour,
        // so the agent leaves it alone: the other methods skip ports that are not managed.
        port_[p].managed = !config_.ifname[p].empty();
    }
}

// Only records the change; no request to the driver or to lldpd is made here. The dirty flag hands
// the port to the next step().
void Agent::neighbour(const NeighbourChange &change, uint64_t now_ms)
{
    for (unsigned p = 0; p < kMaxPorts && p < config_.port_count; ++p) {
        Port &port = port_[p];
        if (!port.managed || config_.ifname[p] != change.ifname) {
            continue;
        }
        const bool had = port.has_request;
        const Request before = port.request;
        port.neighbour = change.present;
        port.has_request = change.present && change.has_request;
        port.request = port.has_request ? change.request : Request{};
        // A neighbour that repeats the same request changes nothing, so its answer stands and its
        // waiting time keeps running. A different amount, kind, priority or device type, or a
        // request that comes or goes, makes the port unanswered and restarts the clock at now_ms.
        const bool moved = had != port.has_request ||
                           (port.has_request && (before.kind != port.request.kind ||
                                                 before.requested_mw != port.request.requested_mw ||
                                                 before.priority != port.request.priority ||
                                                 before.pd_type != port.request.pd_type));
        if (moved) {
            port.dirty = true;
            port.answered = false;
            port.request_at_ms = now_ms;
        }
    }
}

// Copies the port's state as it is at the call, so callers update the port first when the event
// should show the new values. Once the request is gone, the TLV kind comes from the grant that
// answered it.
AgentEvent Agent::event(AgentEventKind kind, unsigned p, uint64_t now_ms) const
{
    const Port &port = port_[p];
    AgentEvent e;
    e.time_ms = now_ms;
    e.kind = kind;
    e.port = p;
    e.ifname = config_.ifname[p];
    e.tlv = port.has_request ? port.request.kind : port.grant_kind;
    e.requested_mw = port.request.requested_mw;
    e.allocated_mw = port.grant_mw;
    e.limit_mw = port.limit_mw;
    e.bound = port.bound;
    return e;
}

// Hands over a limit set by an earlier run, with the settings the port had before it. Nothing is
// granted yet: read_settings() first compares the limit with what the port holds now.
void Agent::adopt(unsigned port, uint32_t limit_mw, const PortSettings &own)
{
    if (port >= kMaxPorts || !port_[port].managed) {
        return;
    }
    Port &p = port_[port];
    p.adopted = true;
    p.adopted_limit_mw = limit_mw;
    p.own = own;
    p.own_known = true;
    p.operator_limit_mw = own.limit_mw;
    // Settled at the next step, with or without a request.
    p.dirty = true;
}

// Reads the port and settles whose limit is on it, the agent's or the operator's. On a failed read
// the port's state stays as it was and a failed event is added; settings_read is not set, so a
// port that was never read stays out of the negotiation.
void Agent::read_settings(unsigned p, uint64_t now_ms, std::vector<AgentEvent> &events)
{
    Port &port = port_[p];
    PortSettings s;
    if (!control_.read(p, s)) {
        AgentEvent e = event(AgentEventKind::kFailed, p, now_ms);
        e.detail = "the port's settings could not be read";
        events.push_back(e);
        return;
    }
    port.settings_read = true;
    port.settings = s;
    if (port.adopted) {
        port.adopted = false;
        // Both mode and value must match. With an adopted limit of 30000 mW, a port in port-limit
        // mode at 30000 is still the agent's; at 25000, or in another mode, it falls through and
        // is taken as the operator's setting.
        if (s.limit_mode == kLimitModePortLimit && s.limit_mw == port.adopted_limit_mw) {
            // Still the earlier run's limit: the agent's, with the port's
            // own settings from before it.
            port.granted = true;
            port.grant_kind = port.has_request ? port.request.kind : TlvKind::kNone;
            // The settings hold only the limit, so it stands in for the grant until a decision
            // supplies both figures.
            port.grant_mw = s.limit_mw;
            port.limit_mw = s.limit_mw;
            return;
        }
        // Set by someone else since: theirs, as below.
    }
    if (!port.granted) {
        // Before the agent's first grant, a limit on the port is the
        // operator's: it caps what LLDP may grant, and is what the port
        // returns to.
        port.own = s;
        port.own_known = true;
        port.operator_limit_mw = s.limit_mw;
    } else if (s.limit_mode != kLimitModePortLimit || s.limit_mw != port.limit_mw) {
        // Someone else set the port since the agent did: the operator's
        // setting wins and becomes the cap.
        port.own = s;
        port.operator_limit_mw = s.limit_mw;
        // Dropping the grant keeps release() from undoing the operator's setting, and makes
        // negotiate() set a limit anew within the new cap.
        port.granted = false;
    }
}

// Gives the port back the settings it had before the grant. It does nothing on a port without a
// grant, so it can be called for any dirty port that has no request. If the driver refuses, the
// grant stays on record, because the agent's limit may still be in force.
void Agent::release(unsigned p, uint64_t now_ms, std::vector<AgentEvent> &events)
{
    Port &port = port_[p];
    if (!port.granted) {
        return;
    }
    const PortSettings own = port.own_known ? port.own : PortSettings{};
    // Kept before limit_mw is cleared below, since the total is corrected by the difference.
    const uint32_t before = port.limit_mw;
    if (!control_.set_limit(p, own.limit_mw, own.limit_mode)) {
        AgentEvent e = event(AgentEventKind::kFailed, p, now_ms);
        e.detail = "the port's own limit could not be set again";
        events.push_back(e);
        return;
    }
    port.granted = false;
    // The port goes back to its own allocation; the controller's total
    // follows when the poller next reads it.
    const uint32_t back = own.limit_mode == kLimitModePortLimit
                              ? own.limit_mw
                              : (port.delivering ? class_allocation_mw(port.pd_class) : 0);
    // Takes the old limit out of the total and puts the port's own share in. With 100000 mW
    // allocated, a limit of 30000 and a share of 15400, the total becomes 85400. The comparison
    // comes first because the values are unsigned: a smaller sum would wrap to a huge total
    // instead of stopping at 0.
    allocated_mw_ = allocated_mw_ + back > before ? allocated_mw_ + back - before : 0;
    port.grant_mw = 0;
    port.limit_mw = 0;
    port.bound = Bound::kRequest;
    AgentEvent e = event(AgentEventKind::kReleased, p, now_ms);
    e.tlv = port.grant_kind;
    // event() copied the limit and grant after they were cleared, so both are filled in here.
    e.limit_mw = own.limit_mode == kLimitModePortLimit ? own.limit_mw : 0;
    e.allocated_mw = back;
    events.push_back(e);
}

// Gathers the facts of all managed ports, has decide() share out the budget over them together,
// then applies the decisions one by one. One changed request can therefore move the grants of
// other ports, and these get their own events.
void Agent::negotiate(uint64_t now_ms, std::vector<AgentEvent> &events)
{
    PortFacts facts[kMaxPorts];
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        Port &port = port_[p];
        PortFacts &f = facts[p];
        f = PortFacts{};
        if (!port.managed) {
            continue;
        }
        f.managed = true;
        f.delivering = port.delivering;
        f.pd_class = port.pd_class;
        f.power_up_mode = port.settings.power_up_mode;
        f.priority_rank =
            static_cast<uint8_t>(poectl::priority_of_code(port.settings.priority).mib_value);
        f.operator_limit_mw = port.operator_limit_mw;
        // Priority, power-up mode and the operator's cap come from the settings, so a request
        // takes part only after they have been read.
        f.has_request = port.has_request && port.settings_read;
        f.request = port.request;
        // held_mw is what the port already accounts for in the allocated total: the agent's limit
        // if there is a grant, else the port's own limit, else its class allocation. It must match
        // what the port really adds, because the total is corrected by it below.
        if (port.granted) {
            f.held_mw = port.limit_mw;
        } else if (port.delivering) {
            f.held_mw = port.own_known && port.own.limit_mode == kLimitModePortLimit
                            ? port.own.limit_mw
                            : class_allocation_mw(port.pd_class);
        }
    }
    Decision out[kMaxPorts];
    const Budget budget{budget_mw_, guard_band_mw_, allocated_mw_};
    decide(facts, config_.port_count, budget, out);
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        Port &port = port_[p];
        const Decision &d = out[p];
        if (!d.decided) {
            continue;
        }
        const bool same =
            port.granted && port.limit_mw == d.limit_mw && port.grant_mw == d.grant_mw;
        // An unchanged decision is skipped only if the request was answered. A new request that
        // leads to the same figures still gets its event, without a new command to the port.
        if (same && port.answered) {
            continue;
        }
        const uint32_t held = static_cast<uint32_t>(facts[p].held_mw);
        if (!(port.granted && port.limit_mw == d.limit_mw)) {
            // A refusal leaves the grant, the answered flag and the total untouched, so that the
            // state keeps describing what the port has, and the other ports are still served.
            if (!control_.set_limit(p, d.limit_mw, kLimitModePortLimit)) {
                AgentEvent e = event(AgentEventKind::kFailed, p, now_ms);
                e.detail = "the limit of " + milli_text(d.limit_mw) + " was refused";
                events.push_back(e);
                continue;
            }
        }
        // Only the difference counts: a total of 60000 mW, a new limit of 30000 and 15400 held
        // before give 74600. If the limit did not change, neither does the total. As in release(),
        // the comparison prevents an unsigned wrap.
        allocated_mw_ = allocated_mw_ + d.limit_mw > held ? allocated_mw_ + d.limit_mw - held : 0;
        port.granted = true;
        port.grant_kind = port.request.kind;
        port.grant_mw = d.grant_mw;
        port.limit_mw = d.limit_mw;
        port.bound = d.bound;
        // Must be read before the flag is set on the next line; it tells a first answer from a
        // later change of the grant.
        const bool first = !port.answered;
        port.answered = true;
        AgentEvent e =
            event(d.partial() ? AgentEventKind::kPartial : AgentEventKind::kGranted, p, now_ms);
        e.cap_mw = d.cap_mw;
        e.available_mw = d.available_mw;
        e.first_answer = first;
        // A request seen at 1000 ms and answered at 3500 gives 2500. If now_ms lies before the
        // request time the wait is 0, since the subtraction would wrap.
        e.answer_ms = first && now_ms >= port.request_at_ms ? now_ms - port.request_at_ms : 0;
        events.push_back(e);
    }
}

// Builds what each managed port should announce and sends it only where it differs from the last
// advert accepted. While the link is down nothing is touched, so changes made meanwhile go out at
// the first step after it connects.
void Agent::advertise_all(uint64_t now_ms, std::vector<AgentEvent> &events)
{
    if (!link_.connected()) {
        return;
    }
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        Port &port = port_[p];
        if (!port.managed) {
            continue;
        }
        Advert a;
        a.delivering = port.delivering;
        a.pd_class = port.pd_class;
        // The PSE's priority for the port, as the controller holds it; the
        // device's own until the port's settings were read.
        a.priority =
            port.settings_read
                ? static_cast<Priority>(poectl::priority_of_code(port.settings.priority).mib_value)
                : (port.has_request ? port.request.priority : Priority::kUnknown);
        // The request is echoed only together with a grant. A port whose request has no grant yet
        // announces its class allocation, or 0 when it is not delivering.
        if (port.granted && port.has_request) {
            a.kind = port.request.kind;
            a.allocated_mw = port.grant_mw;
            a.requested_mw = port.request.requested_mw;
            a.pd_type = port.request.pd_type;
        } else {
            a.allocated_mw = port.delivering ? class_allocation_mw(port.pd_class) : 0;
        }
        if (port.advertised && port.advert == a) {
            continue;
        }
        const std::string error = link_.advertise(config_.ifname[p], a);
        if (!error.empty()) {
            // Tried again at every step; reported when the refusal is new.
            if (error != port.advert_error) {
                AgentEvent e = event(AgentEventKind::kFailed, p, now_ms);
                e.detail = "lldpd: " + error;
                events.push_back(e);
                port.advert_error = error;
            }
            // With the flag cleared the comparison above cannot skip the port, which is what
            // brings the next try.
            port.advertised = false;
            continue;
        }
        // Forgetting the text makes the same refusal count as new, and be reported, if it returns
        // after a success.
        port.advert_error.clear();
        port.advertised = true;
        port.advert = a;
    }
}

// One round of work, driven by the poller: known is the picture so far, polled what was read this
// time. While the controller's link is not up it returns before touching anything, so dirty ports
// wait for a later call. The events come back in the order in which things happened.
std::vector<AgentEvent> Agent::step(const poectl::monitor::Snapshot &known,
                                    const poectl::monitor::Snapshot &polled, uint64_t now_ms)
{
    std::vector<AgentEvent> events;
    if (known.link != poectl::monitor::Link::kUp) {
        return events;
    }
    // The budget and guard band as last read; the allocated power from a
    // fresh reading (the agent's own changes move it in between), or the
    // last one known when the agent joins a running poll.
    bool power_moved = false;
    if (polled.power_read || (!started_ && known.power_read)) {
        const poectl::monitor::Snapshot &r = polled.power_read ? polled : known;
        // Compared before the fields are overwritten. Since the agent adjusts allocated_mw_ for
        // its own limits, a reading that merely confirms them is no move; a difference means that
        // power changed elsewhere or that the estimate was off. The first reading always counts as
        // a move.
        power_moved = !started_ || allocated_mw_ != r.allocated_mw || budget_mw_ != r.budget_mw ||
                      guard_band_mw_ != r.guard_band_mw;
        allocated_mw_ = r.allocated_mw;
        budget_mw_ = r.budget_mw;
        guard_band_mw_ = r.guard_band_mw;
    }
    started_ = true;
    // A reset took every setting: the allocations go back at once, and the
    // ports' settings are read again before the next decision.
    if (polled.reset_indicated) {
        // The limits must go out before any settings are read. read_settings() would otherwise
        // find the values left by the reset, take them for an operator's change and drop the
        // grant.
        for (unsigned p = 0; p < kMaxPorts; ++p) {
            Port &port = port_[p];
            port.settings_read = false;
            if (!port.granted) {
                continue;
            }
            if (!control_.set_limit(p, port.limit_mw, kLimitModePortLimit)) {
                AgentEvent e = event(AgentEventKind::kFailed, p, now_ms);
                e.detail = "the limit could not be sent again after the reset";
                events.push_back(e);
                continue;
            }
            events.push_back(event(AgentEventKind::kResent, p, now_ms));
        }
    }
    bool decide_again = false;
    for (unsigned p = 0; p < kMaxPorts && p < known.port_count; ++p) {
        Port &port = port_[p];
        if (!port.managed) {
            continue;
        }
        const poectl::monitor::PortSnapshot &k = known.port[p];
        const bool delivering = k.state_read && k.oper == poectl::kPortDelivering;
        const int32_t pd_class = delivering ? k.pd_class : -1;
        // The class is kept as -1 while a port does not deliver, so a device that returns with the
        // same class is still seen as a change. Without a request there is nothing to decide, and
        // only the advert follows the new state.
        if (delivering != port.delivering || pd_class != port.pd_class) {
            port.delivering = delivering;
            port.pd_class = pd_class;
            if (port.has_request) {
                port.dirty = true;
            }
        }
        // A request waiting for power was not counted as an answer yet.
        if (port.has_request && port.delivering && port.bound == Bound::kBudget) {
            // Only requests held back by the budget can gain from a change of power, so other
            // ports do not start a new round.
            decide_again = decide_again || power_moved;
        }
    }
    bool any = decide_again;
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        Port &port = port_[p];
        if (!port.dirty) {
            continue;
        }
        any = true;
        // Cleared before the port is handled. A request on a port that is not delivering is passed
        // over below without being lost: the change to delivering marks the port dirty again.
        port.dirty = false;
        // A port that stops delivering keeps its grant: its device is
        // answered again when it comes back, and the grant goes only with
        // the request (the neighbour ages out when its link drops).
        if (!port.has_request) {
            // An adopted limit is no grant until read_settings() has confirmed it, and release()
            // ignores ports without a grant. Reading first lets a limit left by the earlier run be
            // taken off when no device asks for power any more.
            if (port.adopted) {
                read_settings(p, now_ms, events); // still the earlier run's?
            }
            release(p, now_ms, events);
        } else if (port.delivering) {
            read_settings(p, now_ms, events);
        }
    }
    // After a reset the settings are read again for every request that
    // waits on them; nothing is read while nothing changed.
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        Port &port = port_[p];
        // This also repeats a read that failed, at every step, for as long as the port's settings
        // are unread.
        if (port.has_request && port.delivering && !port.settings_read) {
            any = true;
            read_settings(p, now_ms, events);
        }
    }
    if (any) {
        negotiate(now_ms, events);
    }
    // Comes after the negotiation so that the adverts carry this step's grants. It runs even when
    // nothing was decided, because a class may have changed or an earlier advert may have been
    // refused.
    advertise_all(now_ms, events);
    return events;
}

// Sends nothing itself: without the flag the stored adverts no longer hold the next step back, and
// it sends one for every managed port.
void Agent::advertise_again()
{
    for (Port &p : port_) {
        p.advertised = false;
    }
}

// A port number out of range gives a default view. Amounts are shown only while they apply: 0
// requested without a request, 0 allocated and no limit without a grant.
PortView Agent::view(unsigned port) const
{
    PortView v;
    if (port >= kMaxPorts) {
        return v;
    }
    const Port &p = port_[port];
    v.managed = p.managed;
    v.negotiated = p.granted;
    v.tlv = p.has_request ? p.request.kind : TlvKind::kNone;
    v.requested_mw = p.has_request ? p.request.requested_mw : 0;
    v.allocated_mw = p.granted ? p.grant_mw : 0;
    v.limit_mw = p.granted ? p.limit_mw : 0;
    v.bound = p.bound;
    v.own = p.own_known ? p.own : PortSettings{};
    return v;
}

std::string Agent::prometheus_text() const
{
    std::string out;
    struct Gauge {
        const char *name;
        const char *help;
        uint32_t PortView::*field;
    };
    static constexpr Gauge kGauges[] = {
        {"poe_port_lldp_requested_watts",
         "Power the port's device requests over LLDP (at its input)", &PortView::requested_mw},
        {"poe_port_lldp_allocated_watts",
         "Power allocated to the port's device in answer to its LLDP request",
         &PortView::allocated_mw},
    };
    // The HELP and TYPE lines appear even when no port has a sample. Ports without a request are
    // left out instead of being shown as 0, and values are in watts: 25500 mW is written as
    // 25.500.
    for (const Gauge &g : kGauges) {
        out += std::string("# HELP ") + g.name + " " + g.help + "\n# TYPE " + g.name + " gauge\n";
        for (unsigned p = 0; p < kMaxPorts && p < config_.port_count; ++p) {
            const PortView v = view(p);
            if (!v.managed || v.tlv == TlvKind::kNone) {
                continue;
            }
            out += std::string(g.name) + "{port=\"" + std::to_string(p) + "\",interface=\"" +
                   config_.ifname[p] + "\",tlv=\"" + std::string(tlv_name(v.tlv)) + "\"} " +
                   watts_value(v.*g.field) + "\n";
        }
    }
    return out;
}

// Through the read family's settings reading: one port configuration and
// one port settings query, where the getters make five exchanges (the
// power limit's own walk queries the port settings twice). A driver
// without that reading is read one getter at a time.
bool SessionPortControl::read(unsigned port, PortSettings &out)
{
    poectl::PortSet ports;
    ports.add(port);
    const std::optional<poectl::readings::PortList<poectl::readings::PortSettings>> r =
        s_.readings().port_settings(ports);
    // Only a reading that did not run leads to the getters below. One that ran and failed, or that
    // lacks this port, is a failed read, and the getters are not tried after it.
    if (r && r->outcome.ran) {
        const auto it = r->value.ports.find(port);
        if (!r->outcome.ok() || it == r->value.ports.end()) {
            return false;
        }
        out.power_up_mode = static_cast<uint8_t>(it->second.power_up_mode);
        out.priority = static_cast<uint8_t>(it->second.priority);
        out.limit_mode = static_cast<uint8_t>(it->second.limit_mode);
        out.limit_mw = static_cast<uint32_t>(it->second.power_limit_mw);
        return true;
    }
    // Exactly one of the two member pointers is set per row; it selects the field and its width.
    struct Getter {
        uint32_t nr;
        uint32_t PortSettings::*field32;
        uint8_t PortSettings::*field8;
    };
    static constexpr Getter kGetters[] = {
        {POE_NR_PORT_POWER_MODE_GET, nullptr, &PortSettings::power_up_mode},
        {POE_NR_PORT_PRIORITY_GET, nullptr, &PortSettings::priority},
        {POE_NR_PORT_LIMIT_MODE_GET, nullptr, &PortSettings::limit_mode},
        {POE_NR_PORT_POWER_LIMIT_GET, &PortSettings::limit_mw, nullptr},
    };
    for (const Getter &g : kGetters) {
        const poectl::Outcome o =
            s_.request(g.nr, poectl::block_of({ports.words[0], ports.words[1]}));
        if (!o.ok()) {
            // out may be partly filled by now, so a caller must not use it after false;
            // read_settings() reads into a local for that reason.
            return false;
        }
        // The first two words are the port mask and the values follow by port number: port 5 is in
        // args[7].
        const uint32_t v = o.resp.block.args[2 + port];
        if (g.field32 != nullptr) {
            out.*g.field32 = v;
        } else {
            out.*g.field8 = static_cast<uint8_t>(v);
        }
    }
    return true;
}

// True only if both requests succeed. The second is not sent when the first fails, and the first
// is not taken back when the second does, so after false the port may hold half of the change.
bool SessionPortControl::set_limit(unsigned port, uint32_t limit_mw, uint8_t limit_mode)
{
    poectl::PortSet ports;
    ports.add(port);
    const auto limit = [&] {
        return s_
            .request(POE_NR_PORT_POWER_LIMIT_SET,
                     poectl::block_of({ports.words[0], ports.words[1], limit_mw}))
            .ok();
    };
    const auto mode = [&] {
        return s_
            .request(POE_NR_PORT_LIMIT_MODE_SET,
                     poectl::block_of({ports.words[0], ports.words[1], limit_mode}))
            .ok();
    };
    // The value goes before the mode when the port limit is switched on, so that the mode does not
    // take effect with an old value. On the way back the mode is left first, so that the restored
    // value is not enforced in between.
    if (limit_mode == kLimitModePortLimit) {
        return limit() && mode();
    }
    return mode() && limit();
}

} // namespace poe::lldp
