// The LLDP power agent in poed: a hook of the monitor's poll loop that owns
// lldpd's side (lldpctl_link.h) and the agent (lldp_agent.h). After each
// poll it hands the agent the readings; between polls it waits on lldpd's
// news and answers it at once. Its events go to the monitor's stream, its
// answers to the state file poectl reads and to a textfile of its own.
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
    // Connects to lldpd (throws LldpctlError); the ports are conf's port
    // lines that name an interface.
    explicit LldpHook(const poectl::PoeConf &conf);
    ~LldpHook() override;

    void polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                const poectl::monitor::Snapshot &known,
                const std::vector<poectl::monitor::Event> &events) override;
    // Waits up to ms of the host's time for lldpd's news, answering it.
    void idle(poectl::Session &s, uint64_t ms) override;
    // What idle waits on, for a loop that waits on other sockets too, and
    // the answer to what is there (never blocks).
    int fd() const
    {
        return link_.fd();
    }
    void service(poectl::Session &s);

  private:
    void start(poectl::Session &s);
    void emit(poectl::Session &s, const std::vector<AgentEvent> &events);
    void write_files(poectl::Session &s);

    AgentConfig config_;
    std::string state_path_;
    std::string textfile_;
    LldpctlLink link_;
    std::unique_ptr<SessionPortControl> control_;
    std::unique_ptr<Agent> agent_;
    std::unique_ptr<poectl::monitor::Clock> clock_;
    poectl::monitor::Snapshot known_;
    std::string written_state_;
    std::string written_textfile_;
    bool watch_reported_ = false;
};

} // namespace poe::lldp
