// The LLDP power agent in poed: a hook of the monitor's poll loop that owns
// lldpd's side (lldpctl_link.h) and the agent (lldp_agent.h). After each
// poll it hands the agent the readings; between polls it waits on lldpd's
// news and answers it at once. Its events go to the monitor's stream, its
// answers to the state file poectl reads and to a textfile of its own.
//
// lldpd may start after poed, or restart under it: the hook connects when
// it can, tries again every kReconnectMs while it cannot, and tells the
// agent what the new lldpd knows. The grants in force stay meanwhile.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "lldp_agent.h"
#include "lldpctl_link.h"
#include "monitor.h"
#include "poe_conf.h"

namespace poe::lldp {

class LldpHook final : public poectl::monitor::PollHook {
  public:
    static constexpr uint64_t kReconnectMs = 10000;

    // The ports are conf's port lines that name an interface.
    explicit LldpHook(const poectl::PoeConf &conf);
    ~LldpHook() override;

    void polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                const poectl::monitor::Snapshot &known,
                const std::vector<poectl::monitor::Event> &events) override;
    // Waits up to ms of the host's time for lldpd's news, answering it; 0
    // answers what is there without waiting.
    void idle(poectl::Session &s, uint64_t ms) override;

  private:
    // lldpd's side as the agent sees it: the connection of the moment, or
    // a refusal that the agent retries at its next step.
    class Forward final : public LldpLink {
      public:
        std::string advertise(const std::string &ifname, const Advert &advert) override
        {
            return link != nullptr ? link->advertise(ifname, advert) : "lldpd is not connected";
        }
        bool connected() const override
        {
            return link != nullptr;
        }
        LldpctlLink *link = nullptr;
    };

    void connect(poectl::Session &s);
    void service(poectl::Session &s);
    void emit(poectl::Session &s, const std::vector<AgentEvent> &events);
    void write_files(poectl::Session &s);

    AgentConfig config_;
    std::string socket_;
    std::string state_path_;
    std::string textfile_;
    std::unique_ptr<LldpctlLink> link_;
    Forward forward_;
    uint64_t next_connect_ms_ = 0;
    std::string connect_error_; // the last one reported, so that it is said once
    bool adopted_ = false;      // the earlier run's grants were taken back
    std::unique_ptr<SessionPortControl> control_;
    std::unique_ptr<Agent> agent_;
    std::unique_ptr<poectl::monitor::Clock> clock_;
    poectl::monitor::Snapshot known_;
    std::string written_state_;
    std::string written_textfile_;
};

} // namespace poe::lldp
