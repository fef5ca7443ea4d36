// The simulator back end: the user-space build of the driver, loaded in this
// process, against the in-process simulated controller. Each run starts from
// a freshly powered switch.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "sim/simulator.h"

namespace poectl {

struct SimOptions {
    uint32_t product = 9;
    // Register the table, bring the link up and initialise the controller
    // (commands 1, 2 and 3) as a booted switch has done.
    bool bring_up = true;
    // Puts the scenario's powered devices on the ports and its events on the
    // clock, before bring-up.
    std::function<void(poe::sim::Controller &)> attach;
};

// The I2C device id the simulated switch registers its MCU under.
inline constexpr uint32_t kSimDeviceId = 0x3C;

class SimBackend final : public Backend {
  public:
    explicit SimBackend(const SimOptions &options);
    ~SimBackend() override;
    SimBackend(const SimBackend &) = delete;
    SimBackend &operator=(const SimBackend &) = delete;

    Response issue(uint32_t nr, const poe_ioctl_req_t &block, bool read_log) override;
    // Through the driver's own entry, as a control-device request.
    long read(uint32_t cmd, void *block, size_t size) override;
    std::string describe() const override;
    // The simulator's clock: it stands still until waited on, and a wait
    // plays the scripted events that fall due at once, so minutes of a
    // scenario take no time.
    uint64_t now_ms() override;
    void wait_ms(uint64_t ms) override;

    // What went wrong while the switch was brought up; empty when nothing did.
    const std::vector<std::string> &startup_problems() const
    {
        return problems_;
    }

  private:
    Response request(uint32_t nr, const poe_ioctl_req_t &block, bool read_log);

    uint32_t product_;
    std::vector<std::string> problems_;
};

} // namespace poectl
