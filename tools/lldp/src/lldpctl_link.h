// lldpd's side of the LLDP power agent, through lldpd's control library:
// neighbour changes come through its watch API on a connection of their
// own, read by a thread that wakes the poller through a pipe; the answers go
// out on a second connection as each port's Power via MDI (and LLDP-MED
// power) settings.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lldp_agent.h"

namespace poe::lldp {

// lldpd cannot be reached, or refused the watch.
class LldpctlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LldpctlLink final : public LldpLink {
  public:
    // socket: lldpd's control socket (lldpd -u); empty for lldpd's default.
    explicit LldpctlLink(const std::string &socket);
    ~LldpctlLink() override;
    LldpctlLink(const LldpctlLink &) = delete;
    LldpctlLink &operator=(const LldpctlLink &) = delete;

    std::string advertise(const std::string &ifname, const Advert &advert) override;

    // Readable while changes wait to be taken.
    int fd() const
    {
        return wake_[0];
    }
    // The neighbours lldpd knows now, one change each (present), for the
    // start; then take() gives what the watch saw since.
    std::vector<NeighbourChange> current();
    std::vector<NeighbourChange> take();
    // Why the watch stopped (lldpd went away); empty while it runs.
    std::string watch_error();

    struct Conn; // a connection and the socket under it

  private:
    void watch();
    void close_all();

    std::string socket_;
    std::unique_ptr<Conn> control_;
    std::unique_ptr<Conn> watcher_;
    int wake_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<NeighbourChange> queue_;
    std::string watch_error_;
    std::thread thread_;

    friend void queue_change(LldpctlLink &link, NeighbourChange change);
};

} // namespace poe::lldp
