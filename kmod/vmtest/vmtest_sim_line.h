// The parts shared by the VM test's guest programs (poe_vmtest,
// poe_vmstress, poe_vmkill): the "ok - " / "not ok - " result lines and their
// counts, a monotonic clock, one control-device request, and the simulator's
// text control line on COM3 (/dev/ttyS2).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "poe/poe_ioctl.h"

namespace vmtest {

inline int g_failed = 0;
inline int g_passed = 0;

// One result line; the host reads them from the console.
__attribute__((format(printf, 2, 3))) inline bool check(bool ok, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::printf("%s - ", ok ? "ok" : "not ok");
    std::vprintf(fmt, ap);
    std::printf("\n");
    va_end(ap);
    std::fflush(stdout);
    ++(ok ? g_passed : g_failed);
    return ok;
}

// What one request gave back.
struct Outcome {
    long rc;        // the ioctl's return value, or minus errno
    int32_t result; // the block's result word
    uint32_t w4;
};

// Issues cmd on fd with the block's words from W4 on; the result word is
// preset to 77, so a block never written back shows.
inline Outcome issue(int fd, uint32_t cmd, std::initializer_list<uint32_t> words)
{
    poe_ioctl_req_t b{};
    b.result = 77;
    int i = 0;
    for (uint32_t w : words) {
        b.args[i++] = w;
    }
    const long rc = ioctl(fd, cmd, &b);
    return {rc < 0 ? -errno : rc, b.result, b.args[0]};
}

inline uint64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

class SimLine {
  public:
    bool open_line(const char *dev)
    {
        fd_ = open(dev, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
        return true;
    }

    // One command, one answer line; "" when the simulator does not answer.
    // Once it has not answered, it is taken as gone and not asked again.
    std::string ask(const std::string &cmd)
    {
        if (fd_ < 0 || gone_) {
            return "";
        }
        const std::string line = cmd + "\n";
        if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return "";
        }
        std::string answer;
        const uint64_t deadline = now_us() + 2000000u;
        while (now_us() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (read(fd_, &c, 1) != 1) {
                continue;
            }
            if (c == '\n') {
                return answer;
            }
            if (c != '\r') {
                answer += c;
            }
        }
        gone_ = true;
        return "";
    }

    bool alive() const
    {
        return fd_ >= 0 && !gone_;
    }

    long get(const std::string &field, int index = -1)
    {
        const std::string a =
            ask("get " + field + (index >= 0 ? " " + std::to_string(index) : std::string()));
        return a.empty() || a.compare(0, 5, "error") == 0 ? -99999 : std::atol(a.c_str());
    }

    bool set(const std::string &field, int index, long value)
    {
        return ask("set " + field + (index >= 0 ? " " + std::to_string(index) : std::string()) +
                   " " + std::to_string(value)) == "ok";
    }

    long count()
    {
        const std::string a = ask("count");
        return a.empty() ? -1 : std::atol(a.c_str());
    }

  private:
    int fd_ = -1;
    bool gone_ = false;
};

} // namespace vmtest
