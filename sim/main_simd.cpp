// poe_simd: the simulated PoE controller MCU as a separate program, for a
// real kernel under QEMU. It listens on a unix socket for the MCU link (QEMU
// connects its COM2 there) and answers the raw 12-byte request frames with
// the same controller model the user-space tests use in-process. A second,
// optional socket carries the text control line (sim/wire.h), one command
// per line, for the test inside the VM to script faults and read or seed
// the controller's state.
//
//   poe_simd --mcu <socket> [--ctl <socket>] [--log <file>] [--wait <seconds>]
//   poe_simd --pty [--ctl <socket>] [--log <file>]
//
// The program ends when the MCU link closes after it was connected, or when
// nothing connects within --wait seconds (default 60). With --pty the MCU
// link is a pseudo-terminal in raw mode instead: its path is printed on the
// first line of standard output, so a serial terminal program or a tool
// attached to a UART can talk to the controller; it runs until stopped.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "sim/wire.h"

namespace {

uint64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int listen_on(const std::string &path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "poe_simd: socket path too long: %s\n", path.c_str());
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("poe_simd: socket");
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0) {
        std::fprintf(stderr, "poe_simd: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Opens a pseudo-terminal in raw mode and returns its master side. The slave
// side is held open here as well, so that a peer closing it does not leave
// the master reporting a hang-up: another peer may open it later.
int open_pty(std::string &slave_path)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("poe_simd: pty");
        return -1;
    }
    const char *name = ptsname(master);
    if (name == nullptr) {
        std::perror("poe_simd: ptsname");
        return -1;
    }
    slave_path = name;
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        std::perror("poe_simd: pty slave");
        return -1;
    }
    // Raw bytes both ways: no echo, no line editing, no CR/LF mapping.
    cfmakeraw(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) != 0) {
        std::perror("poe_simd: pty raw mode");
        return -1;
    }
    return master;
}

bool write_all(int fd, const uint8_t *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

struct Options {
    std::string mcu;
    std::string ctl;
    std::string log;
    int wait_s = 60;
    bool pty = false;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pty") {
            o.pty = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char *v = argv[++i];
        if (a == "--mcu") {
            o.mcu = v;
        } else if (a == "--ctl") {
            o.ctl = v;
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--wait") {
            o.wait_s = std::atoi(v);
        } else {
            return false;
        }
    }
    return o.pty != !o.mcu.empty();
}

// Logs every exchange as hex, one line each, as it completes.
void log_new_exchanges(std::FILE *log, const poe::sim::Controller &c, size_t &logged)
{
    const auto &ex = c.exchanges();
    for (; logged < ex.size(); ++logged) {
        const auto &e = ex[logged];
        std::fprintf(log, "%zu %s | %s%s\n", logged, poe::sim::hex(e.request).c_str(),
                     e.answered ? poe::sim::hex(e.reply).c_str() : "-",
                     e.request_checksum_ok ? "" : " (bad request checksum)");
    }
    std::fflush(log);
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: poe_simd --mcu <socket> [--ctl <socket>] [--log <file>] "
                             "[--wait <seconds>]\n"
                             "       poe_simd --pty [--ctl <socket>] [--log <file>]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::string pty_path;
    const int pty = opt.pty ? open_pty(pty_path) : -1;
    const int mcu_listen = opt.pty ? -1 : listen_on(opt.mcu);
    const int ctl_listen = opt.ctl.empty() ? -1 : listen_on(opt.ctl);
    if ((opt.pty ? pty : mcu_listen) < 0 || (!opt.ctl.empty() && ctl_listen < 0)) {
        return 1;
    }
    if (opt.pty) {
        std::printf("%s\n", pty_path.c_str());
        std::fflush(stdout);
    }
    std::FILE *log = opt.log.empty() ? nullptr : std::fopen(opt.log.c_str(), "w");

    poe::sim::Controller controller;
    poe::sim::WireLink link(controller);
    int mcu = pty;
    int ctl = -1;
    bool mcu_seen = opt.pty;
    std::string ctl_line;
    size_t logged = 0;
    const uint64_t wait_until = now_us() + static_cast<uint64_t>(opt.wait_s) * 1000000u;

    for (;;) {
        pollfd fds[4];
        int n = 0;
        auto add = [&](int fd) {
            if (fd >= 0) {
                fds[n++] = pollfd{fd, POLLIN, 0};
            }
        };
        add(mcu_listen);
        add(ctl_listen);
        add(mcu);
        add(ctl);
        if (poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) {
            std::perror("poe_simd: poll");
            return 1;
        }
        if (!mcu_seen && now_us() > wait_until) {
            std::fprintf(stderr, "poe_simd: nothing connected to %s within %d s\n", opt.mcu.c_str(),
                         opt.wait_s);
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const int fd = fds[i].fd;
            if (fd == mcu_listen || fd == ctl_listen) {
                const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) {
                    continue;
                }
                int &slot = fd == mcu_listen ? mcu : ctl;
                if (slot >= 0) {
                    close(slot);
                }
                slot = conn;
                mcu_seen = mcu_seen || fd == mcu_listen;
                continue;
            }
            uint8_t buf[512];
            const ssize_t got = read(fd, buf, sizeof(buf));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (fd == pty) {
                    continue; // no peer on the pty at the moment
                }
                close(fd);
                if (fd == mcu) {
                    if (log != nullptr) {
                        log_new_exchanges(log, controller, logged);
                        std::fclose(log);
                    }
                    return 0; // the VM is gone
                }
                ctl = -1;
                ctl_line.clear();
                continue;
            }
            if (fd == mcu) {
                std::vector<uint8_t> out;
                link.receive(buf, static_cast<size_t>(got), now_us(), out);
                if (!out.empty() && !write_all(mcu, out.data(), out.size())) {
                    std::fprintf(stderr, "poe_simd: MCU link write failed\n");
                }
                if (log != nullptr) {
                    log_new_exchanges(log, controller, logged);
                }
                continue;
            }
            for (ssize_t k = 0; k < got; ++k) {
                const char ch = static_cast<char>(buf[k]);
                if (ch == '\r') {
                    continue;
                }
                if (ch != '\n') {
                    ctl_line += ch;
                    continue;
                }
                const std::string answer = poe::sim::control(controller, link, ctl_line) + "\n";
                if (log != nullptr) {
                    std::fprintf(log, "ctl %s -> %s", ctl_line.c_str(), answer.c_str());
                }
                ctl_line.clear();
                write_all(ctl, reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
            }
        }
    }
}
