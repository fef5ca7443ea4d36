// The LLDP power agent: one consumer of the poller's readings. After each
// poll it is given the merged snapshot; lldpd's side hands it neighbour
// changes as they come. It decides through lldp_policy.h, sets port limits
// through a PortControl and has lldpd advertise the answer through an
// LldpLink. It sends nothing to the controller while no neighbour changes
// and no reading it depends on moves, so a poll with the agent on costs the
// same exchanges as one without.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "json.h"
#include "lldp_policy.h"
#include "monitor.h"

namespace poe::lldp {

// The limit-mode code under which the controller holds a port to its
// power-limit setting instead of its device's class.
inline constexpr uint8_t kLimitModePortLimit = 1;
// The limit-mode code of class limits, the controller's power-on default.
inline constexpr uint8_t kLimitModeClass = 0;

// A port's settings as the controller holds them.
struct PortSettings {
    uint8_t power_up_mode = 0;
    uint8_t priority = 0;
    uint8_t limit_mode = 0;
    uint32_t limit_mw = 0;
};

// The controller's side. Every call is one or more exchanges.
class PortControl {
  public:
    virtual ~PortControl() = default;
    [[nodiscard]] virtual bool read(unsigned port, PortSettings &out) = 0;
    // Sets the port's limit and limit mode in the order that never holds
    // the port to a limit it was not given: into port-limit mode the limit
    // goes first, out of it the mode does.
    [[nodiscard]] virtual bool set_limit(unsigned port, uint32_t limit_mw, uint8_t limit_mode) = 0;
};

// What lldpd is to advertise on a port's interface: the PSE's answer to a
// request (kind kDot3 or kMed), or, for a port without one, a Power via MDI
// TLV with the class allocation (kind kNone).
struct Advert {
    TlvKind kind = TlvKind::kNone;
    uint32_t allocated_mw = 0;
    uint32_t requested_mw = 0; // the request echoed; 0 without one
    uint8_t pd_type = 0;       // echoed: 1 Type 1, 2 Type 2
    Priority priority = Priority::kUnknown;
    int32_t pd_class = -1;
    bool delivering = false;

    bool operator==(const Advert &) const = default;
};

// lldpd's side.
class LldpLink {
  public:
    virtual ~LldpLink() = default;
    // Empty when lldpd took it, else why not, in words.
    virtual std::string advertise(const std::string &ifname, const Advert &advert) = 0;
    // While lldpd cannot be reached nothing is advertised; the agent tries
    // again once it can.
    virtual bool connected() const
    {
        return true;
    }
};

// A neighbour appeared, changed or went away (aged out, or its link dropped)
// on an interface.
struct NeighbourChange {
    std::string ifname;
    bool present = false;
    bool has_request = false;
    Request request;
};

// The port map: which interface each PoE port is.
struct AgentConfig {
    unsigned port_count = 0;
    std::string ifname[kMaxPorts]; // empty: not managed
};

enum class AgentEventKind : uint8_t {
    kGranted,  // a request answered in full
    kPartial,  // answered with less than asked: the numbers say why
    kReleased, // the request went away: the port is back to its own limit
    kResent,   // a controller reset: the allocation was sent again
    kFailed,   // the controller or lldpd refused: detail says which
};
std::string_view event_name(AgentEventKind kind); // "lldp-granted", ...

struct AgentEvent {
    uint64_t time_ms = 0;
    AgentEventKind kind = AgentEventKind::kGranted;
    unsigned port = 0;
    std::string ifname;
    TlvKind tlv = TlvKind::kNone;
    uint32_t requested_mw = 0;
    uint32_t allocated_mw = 0;
    uint32_t limit_mw = 0;     // the limit set on the port (for kReleased, what it went back to)
    uint32_t cap_mw = 0;       // the port's own bound, budget aside
    uint32_t available_mw = 0; // what the budget had left for the port
    Bound bound = Bound::kRequest;
    bool first_answer = false; // the request's first answer, not a raise
    uint64_t answer_ms = 0;    // first answer: from the request's arrival to the grant
    std::string detail;
};

// The event as a line of the monitor's stream: the same "time", "event" and
// "port" keys as the monitor's own events.
poectl::json::Value event_json(const AgentEvent &e, const std::string &time);
std::string event_text(const AgentEvent &e, const std::string &time);

// What the agent holds for one port, for show and the textfile.
struct PortView {
    bool managed = false;
    bool negotiated = false; // an LLDP grant is in force
    TlvKind tlv = TlvKind::kNone;
    uint32_t requested_mw = 0;
    uint32_t allocated_mw = 0;
    uint32_t limit_mw = 0;
    Bound bound = Bound::kRequest;
    PortSettings own; // while negotiated: what the port returns to
};

class Agent {
  public:
    Agent(const AgentConfig &config, PortControl &control, LldpLink &link);

    // lldpd's news; acted on at the next step.
    void neighbour(const NeighbourChange &change, uint64_t now_ms);
    // A grant an earlier run of the agent left in force (from its state
    // file): the limit it set and the port's own settings before it. The
    // port's settings are read at the next step; if they still hold that
    // limit, the grant is the agent's again (answered anew, or released
    // when no request comes with the neighbours lldpd knows), not an
    // operator's limit.
    void adopt(unsigned port, uint32_t limit_mw, const PortSettings &own);
    // After each poll: known is the merged snapshot, polled the poll's own
    // (for its reset indication and fresh power reading).
    std::vector<AgentEvent> step(const poectl::monitor::Snapshot &known,
                                 const poectl::monitor::Snapshot &polled, uint64_t now_ms);

    // lldpd was started again: it advertises nothing of the agent's until
    // told again, at the next step.
    void advertise_again();

    PortView view(unsigned port) const;
    // Gauges for the node_exporter textfile: requested and allocated power
    // per port with a request.
    std::string prometheus_text() const;

  private:
    struct Port {
        bool managed = false;
        bool neighbour = false;
        bool has_request = false;
        Request request;
        uint64_t request_at_ms = 0;
        bool answered = false; // the current request got its first answer
        bool dirty = false;
        bool adopted = false; // an earlier run's grant, until its settings are read
        uint32_t adopted_limit_mw = 0;
        bool settings_read = false;
        PortSettings settings;
        // The port's own limit before the agent first set one: what it
        // returns to.
        bool own_known = false;
        PortSettings own;
        uint32_t operator_limit_mw = 0;
        bool granted = false;
        TlvKind grant_kind = TlvKind::kNone; // the TLV the grant answered
        uint32_t grant_mw = 0;
        uint32_t limit_mw = 0;
        Bound bound = Bound::kRequest;
        bool delivering = false;
        int32_t pd_class = -1;
        bool advertised = false;
        Advert advert;
        std::string advert_error; // the last refusal reported, said once
    };

    void read_settings(unsigned p, uint64_t now_ms, std::vector<AgentEvent> &events);
    void release(unsigned p, uint64_t now_ms, std::vector<AgentEvent> &events);
    void negotiate(uint64_t now_ms, std::vector<AgentEvent> &events);
    void advertise_all(uint64_t now_ms, std::vector<AgentEvent> &events);
    AgentEvent event(AgentEventKind kind, unsigned p, uint64_t now_ms) const;

    AgentConfig config_;
    PortControl &control_;
    LldpLink &link_;
    Port port_[kMaxPorts];
    bool started_ = false;
    // The controller's allocated power as the agent last knew it: the
    // poller's reading, moved by the agent's own changes since.
    uint32_t allocated_mw_ = 0;
    uint32_t budget_mw_ = 0;
    uint32_t guard_band_mw_ = 0;
};

// The controller's side through poectl's session: the getters and setters
// of the port family.
class SessionPortControl final : public PortControl {
  public:
    explicit SessionPortControl(poectl::Session &s) : s_(s) {}
    [[nodiscard]] bool read(unsigned port, PortSettings &out) override;
    [[nodiscard]] bool set_limit(unsigned port, uint32_t limit_mw, uint8_t limit_mode) override;

  private:
    poectl::Session &s_;
};

} // namespace poe::lldp
