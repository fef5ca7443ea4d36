// The SNMP subagent of poed: an AgentX subagent of the local snmpd, built
// on net-snmp's agent library, that serves POWER-ETHERNET-MIB from the
// monitor's poll. It hangs in the monitor's loop as its PollHook: after
// each poll it takes the readings (no MCU exchange of its own for a GET),
// and between polls it answers snmpd. SETs go to the driver at once through
// the narrow Setter below.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor.h"
#include "poe_conf.h"
#include "pse_mib.h"
#include "session.h"

namespace poed {

// What a SET asks of the driver, and how it went.
struct SetOutcome {
    enum class Kind : uint8_t { kDone, kRefused, kNoAccess } kind = Kind::kDone;
    std::string reason; // in words, for the log
};

// The driver's side of a SET: the only requests the agent sends besides
// the reads of the priorities after a controller reset (the poll reads them
// otherwise).
class Setter {
  public:
    virtual ~Setter() = default;
    virtual bool writable() = 0;
    virtual SetOutcome set_enable(unsigned port, bool on) = 0;
    virtual SetOutcome set_priority(unsigned port, uint8_t code) = 0;
    // The priority code of every port, or nullopt for a port not read.
    virtual std::vector<std::optional<uint8_t>> read_priorities(unsigned port_count) = 0;
};

// The Setter over a poectl session.
std::unique_ptr<Setter> session_setter(poectl::Session &s);

struct AgentOptions {
    std::string agentx_socket;
    std::string state_file;
    unsigned default_threshold = 90;
    std::vector<poectl::PortName> names; // poe.conf's port names
};

class Agent final : public poectl::monitor::PollHook {
  public:
    // Loads the state file (a missing one starts afresh; a bad one throws)
    // and connects to the master agent; snmpd may come later, the subagent
    // keeps trying.
    explicit Agent(const AgentOptions &o);
    ~Agent() override;
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;

    void polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                const poectl::monitor::Snapshot &known,
                const std::vector<poectl::monitor::Event> &events) override;
    void idle(poectl::Session &s, uint64_t ms) override;
    unsigned warn_percent(unsigned) const override
    {
        return state_.usage_threshold;
    }
    // What a GET is answered with now, in OID order.
    const std::vector<Instance> &instances() const
    {
        return instances_;
    }

    // The net-snmp handler's work, by phase (snmp_agent.cpp).
    struct Impl;

  private:
    friend struct Impl;
    void rebuild();
    bool save_state(std::string &error);

    AgentOptions options_;
    AgentState state_;
    poectl::monitor::Snapshot known_;
    PortSettings settings_[poectl::monitor::kMaxPorts];
    bool priorities_stale_ = true;
    std::vector<Instance> instances_;
    Notifier notifier_;
    poectl::Session *session_ = nullptr; // during idle
    std::unique_ptr<Impl> impl_;
};

} // namespace poed
