// poe_simd: the simulated PoE controller MCU as a separate program, for a
// real kernel under QEMU. It listens on a unix socket for the MCU link (QEMU
// connects its COM2 there) and answers the raw 12-byte request frames with
// the same controller model the user-space tests use in-process. A second,
// optional socket carries the text control line (sim/wire.h), one command
// per line, for the test inside the VM to script faults and read or seed
// the controller's state. --help prints the whole usage (kHelp below).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "input_file.h"
#include "scenario.h"
#include "sim/simulator.h"
#include "sim/wire.h"

namespace {

constexpr const char *kUsage =
    "usage: poe_simd --mcu SOCKET [--ctl SOCKET] [--log FILE] [--wait SECONDS]\n"
    "                [--scenario FILE]\n"
    "       poe_simd --pty [--ctl SOCKET] [--log FILE] [--scenario FILE]\n"
    "       poe_simd --help\n";

constexpr const char *kHelp =
    "\n"
    "The simulated PoE controller MCU on a byte stream: it answers each raw 12-byte\n"
    "request frame with the 12-byte reply the controller would send, nothing added.\n"
    "\n"
    "  --mcu SOCKET     listen on the unix socket SOCKET for the MCU link (QEMU's\n"
    "                   COM2); the program ends when the link closes after it was\n"
    "                   connected\n"
    "  --pty            serve the MCU link on a pseudo-terminal in raw mode instead;\n"
    "                   its path is the first line of standard output; runs until\n"
    "                   stopped\n"
    "  --ctl SOCKET     also listen for the text control line, one command a line and\n"
    "                   one answer a line: ping, reset, count, last [K], fault KIND,\n"
    "                   get/set FIELD [PORT] [VALUE], fields, time, advance MS,\n"
    "                   reply-delay MS (every reply that long after its request)\n"
    "  --log FILE       write every exchange and control line to FILE\n"
    "                   (the control line's last reads the latest 4096 exchanges\n"
    "                   at least; count covers every one since power-on)\n"
    "  --wait SECONDS   give up when nothing connects to --mcu in time (default 60)\n"
    "  --scenario FILE  a poectl scenario file: its devices, its system keys and its\n"
    "                   timed events (plug, unplug, overload, reset). Its run lines\n"
    "                   are poectl commands and are left to poectl. The power model\n"
    "                   is on unless the file fixes the allocated power. A reset on\n"
    "                   the control line powers on again with the scenario placed.\n"
    "  -h, --help       this text\n"
    "\n"
    "The simulator's clock starts at 0 with the program and follows the real clock;\n"
    "advance MS on the control line moves it on at once. Scripted events play when\n"
    "the clock reaches them.\n"
    "\n"
    "Without --scenario the controller starts bare, as the tests expect it: no\n"
    "devices, no power model, zeros in the status reply until the control line\n"
    "seeds them. The scenario format: poectl help scenario. The power model's\n"
    "rules: sim/README.md.\n";

// The exchanges the record keeps at least (at most twice as many).
constexpr size_t kRecordLimit = 4096;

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
    std::string scenario;
    int wait_s = 60;
    bool pty = false;
    bool help = false;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pty") {
            o.pty = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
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
        } else if (a == "--scenario") {
            o.scenario = v;
        } else {
            return false;
        }
    }
    return o.pty != !o.mcu.empty();
}

// Logs every exchange as hex, one line each, numbered from power-on, as it
// completes; logged is the count of those already written. The record
// keeps the latest kRecordLimit at least, and the log is written after
// every read of the link, so none is dropped before its line.
void log_new_exchanges(std::FILE *log, const poe::sim::Controller &c, uint64_t &logged)
{
    const auto &ex = c.exchanges();
    const uint64_t total = c.exchange_count();
    const uint64_t first_kept = total - ex.size();
    if (logged < first_kept) {
        std::fprintf(log, "(exchanges %llu to %llu no longer kept)\n",
                     static_cast<unsigned long long>(logged),
                     static_cast<unsigned long long>(first_kept - 1));
        logged = first_kept;
    }
    for (; logged < total; ++logged) {
        const auto &e = ex[static_cast<size_t>(logged - first_kept)];
        std::fprintf(log, "%llu %s | %s%s\n", static_cast<unsigned long long>(logged),
                     poe::sim::hex(e.request).c_str(),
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
        std::fprintf(stderr, "%spoe_simd --help tells more.\n", kUsage);
        return 2;
    }
    if (opt.help) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    std::optional<poectl::Scenario> scenario;
    if (!opt.scenario.empty()) {
        try {
            scenario = poectl::parse_scenario(poectl::read_scenario_file(opt.scenario),
                                              opt.scenario, std::nullopt);
        } catch (const poectl::UsageError &e) {
            std::fprintf(stderr, "poe_simd: %s\n", poectl::printable(e.what()).c_str());
            return 2;
        }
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
    const auto power_on = [&] {
        // The daemon runs for as long as a VM does: a bounded record, whose
        // latest exchanges the control line's last still reads, while count
        // and checksum-errors count every exchange.
        controller.set_record_limit(kRecordLimit);
        if (scenario) {
            poectl::place_scenario(*scenario, controller);
        }
    };
    power_on();
    poe::sim::WireLink link(controller);
    // The simulator's clock follows the real one from here, in steps taken
    // as the loop comes round; a control-line advance adds to it.
    uint64_t clock_real_us = now_us();
    const auto follow_real_clock = [&] {
        const uint64_t real = now_us();
        controller.advance_us(real - clock_real_us);
        clock_real_us = real;
    };
    int mcu = pty;
    int ctl = -1;
    bool mcu_seen = opt.pty;
    std::string ctl_line;
    uint64_t logged = 0;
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
        // Wake for the next scripted event or late reply, or at least once
        // a second.
        int timeout_ms = 1000;
        const uint64_t next = controller.next_event_us();
        if (next != poe::sim::Controller::kNever) {
            const uint64_t due = next > controller.now_us() ? next - controller.now_us() : 0;
            timeout_ms = static_cast<int>(std::min<uint64_t>(1000, (due + 999) / 1000));
        }
        const uint64_t reply_due = link.next_due_us();
        if (reply_due != poe::sim::Controller::kNever) {
            const uint64_t real = now_us();
            const uint64_t wait = reply_due > real ? reply_due - real : 0;
            timeout_ms = std::min(timeout_ms, static_cast<int>((wait + 999) / 1000));
        }
        if (poll(fds, static_cast<nfds_t>(n), timeout_ms) < 0 && errno != EINTR) {
            std::perror("poe_simd: poll");
            return 1;
        }
        follow_real_clock();
        if (mcu >= 0) {
            std::vector<uint8_t> late;
            link.due(now_us(), late);
            if (!late.empty() && !write_all(mcu, late.data(), late.size())) {
                std::fprintf(stderr, "poe_simd: MCU link write failed\n");
            }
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
                if (ctl_line == "reset") {
                    power_on();
                    logged = 0;
                }
                if (log != nullptr) {
                    std::fprintf(log, "ctl %s -> %s", ctl_line.c_str(), answer.c_str());
                }
                ctl_line.clear();
                write_all(ctl, reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
            }
        }
    }
}
