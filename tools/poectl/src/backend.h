// What poectl talks to: the control device of the loaded driver, or the
// user-space driver against the in-process simulator. Both take the same
// request block and give back the handler's result, the block as the driver
// left it, and the kernel-log lines the request produced.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kmsg.h"
#include "poe/poe_ioctl.h"

namespace poectl {

// The back end cannot be used: no device, no permission, busy. Nothing was
// sent for the request that met it.
class BackendError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Response {
    long handler = 0;        // 0, 1024, or a negated Linux error number
    poe_ioctl_req_t block{}; // the block after the request
    // The log records the request produced, when they were asked for.
    std::vector<kmsg::Message> log;
    // Why the log could not be read completely (no permission, lost
    // records); empty when it was.
    std::string log_problem;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Issues control-device command nr (1 to 39) with block. With read_log,
    // the log records written during the request are returned too.
    virtual Response issue(uint32_t nr, const poe_ioctl_req_t &block, bool read_log) = 0;
    // Issues read-family command value cmd (poe/poe_read.h) on the size bytes
    // at block, which the driver reads and writes back; returns the handler
    // result. A back end without the family answers as a module that lacks
    // it: -ENOTTY, the block untouched.
    virtual long read(uint32_t cmd, void *block, size_t size)
    {
        (void)cmd;
        (void)block;
        (void)size;
        return -ENOTTY;
    }
    // "device /dev/poeDev", "simulator (product 9)".
    virtual std::string describe() const = 0;
    // The device is open without write access: the driver serves the read
    // commands and refuses the others with EPERM.
    virtual bool read_only() const
    {
        return false;
    }

    // The clock the readings follow, in ms, and a wait on it: the host's
    // monotonic clock for a device; the simulator's own clock for --sim,
    // where a wait plays the scenario's events without sleeping.
    virtual uint64_t now_ms()
    {
        const auto t = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
    }
    virtual void wait_ms(uint64_t ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

std::unique_ptr<Backend> make_device_backend(const std::string &path);

} // namespace poectl
