// poe_vmkill: SIGKILL against callers of the real poe.ko, run inside the
// guest with the simulated MCU on COM2 made silent through its control line
// on COM3. A silent MCU costs every exchange its 16 tries, so the power
// limits of 48 ports take 77 s to fail over I2C: a killed caller must not
// have to wait that out, nor may it wait for the bus lock in a sleep that
// the signal cannot end.
//
//   poe_vmkill <device>
//       one caller setting the power limits of 48 ports is killed while its
//       exchanges go unanswered, five times: it must be gone within
//       kGoneLimitUs, and the times it took are printed; then 16 such callers, 15 of them
//       waiting for the bus lock, are killed together: all must be gone
//       within the same bound, no task may be left in D state, and the
//       driver must answer again once the MCU does; a bring-up waiting for
//       the bus lock behind such a set is killed, five times: it must be
//       gone within kBringUpGoneLimitUs; last, on the UART product, one
//       caller is killed the same way, and two read-only callers against a
//       peer that puts stray bytes ahead of every reply may get no more
//       lines into the log than the driver's rate limit lets through
//
// Output is one line per check, "ok - ..." or "not ok - ...", with the
// figures in it; the exit status is the number of failed checks.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "poe/poe_ioctl.h"
#include "vmtest_sim_line.h"

namespace {

using vmtest::check;
using vmtest::g_failed;
using vmtest::issue;
using vmtest::now_us;
using vmtest::Outcome;
using vmtest::SimLine;

// Product 9: 48 ports on I2C device 0x3C, as the VM checks bring it up;
// product 19: 24 ports on the UART.
constexpr uint32_t kProduct = 9;
constexpr uint32_t kI2c = 1;
constexpr uint32_t kDeviceId = 0x3C;
constexpr uint32_t kUartProduct = 19;
constexpr uint32_t kUart = 0;
constexpr uint32_t kPorts0To31 = 0xFFFFFFFFu;
constexpr uint32_t kPorts32To47 = 0x0000FFFFu;
constexpr uint32_t kPorts0To23 = 0x00FFFFFFu;
constexpr uint32_t kLimitMw = 15400;

// A correctness bound, not a speed goal: a caller that outlives it was not
// ended by its signal but by its operation running out (77 s).
constexpr uint64_t kGoneLimitUs = 5000000;
// How long the callers get to reach the driver before they are killed.
constexpr uint64_t kStartLimitUs = 10000000;
constexpr int kCallers = 16;
constexpr int kSingleKills = 5;
// A bring-up waits for nothing but the bus lock, and a killed wait for it
// ends at once: half a second is far beyond that, and far below the 1.6 s
// that one exchange of the set ahead holds the lock.
constexpr uint64_t kBringUpGoneLimitUs = 500000;
constexpr int kBringUpKills = 5;
// The driver's rate limit for the lines of failed exchanges: 66 lines in
// each 5 s, which holds two whole failed exchanges at the highest level.
constexpr int kFailureLineBurst = 66;
constexpr uint64_t kFloodUs = 5000000;
// The limit's interval and a margin: the flood starts a fresh interval.
constexpr useconds_t kRateLimitIntervalUs = 5500000;

// The state letter of a task from its stat line ("pid (comm) S ..."); the
// name may hold spaces and parentheses, so the last ')' ends it.
char task_state(const std::string &stat_path, std::string *name = nullptr)
{
    std::ifstream in(stat_path);
    std::string line;
    if (!std::getline(in, line)) {
        return '?';
    }
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) {
        return '?';
    }
    if (name != nullptr) {
        *name = line.substr(open + 1, close - open - 1);
    }
    return line[close + 2];
}

char process_state(pid_t pid)
{
    return task_state("/proc/" + std::to_string(pid) + "/stat");
}

// Every task of the system in D state, as "name[tid]".
std::vector<std::string> tasks_in_d_state()
{
    std::vector<std::string> out;
    DIR *procs = opendir("/proc");
    if (procs == nullptr) {
        return out;
    }
    while (const dirent *p = readdir(procs)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') {
            continue;
        }
        const std::string task_dir = std::string("/proc/") + p->d_name + "/task";
        DIR *tasks = opendir(task_dir.c_str());
        if (tasks == nullptr) {
            continue;
        }
        while (const dirent *t = readdir(tasks)) {
            if (t->d_name[0] < '0' || t->d_name[0] > '9') {
                continue;
            }
            std::string name;
            if (task_state(task_dir + "/" + t->d_name + "/stat", &name) == 'D') {
                out.push_back(name + "[" + t->d_name + "]");
            }
        }
        closedir(tasks);
    }
    closedir(procs);
    return out;
}

// A task briefly in D state (a kernel thread at work) is not left there:
// only those found in every one of a few looks count.
std::vector<std::string> tasks_left_in_d_state()
{
    std::vector<std::string> left = tasks_in_d_state();
    for (int look = 0; look < 4 && !left.empty(); ++look) {
        usleep(100000);
        const std::vector<std::string> again = tasks_in_d_state();
        std::vector<std::string> both;
        for (const std::string &t : left) {
            for (const std::string &u : again) {
                if (t == u) {
                    both.push_back(t);
                }
            }
        }
        left = both;
    }
    return left;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) {
        out += (out.empty() ? "" : " ") + n;
    }
    return out.empty() ? "none" : out;
}

// Forks a caller that sets the power limits of the given ports and reports
// through started that it is about to make the request.
pid_t start_caller(int fd, std::atomic<int> *started, uint32_t low = kPorts0To31,
                   uint32_t high = kPorts32To47)
{
    const pid_t kid = fork();
    if (kid == 0) {
        ++*started;
        (void)issue(fd, POE_IOC_PORT_POWER_LIMIT_SET, {low, high, kLimitMw});
        _exit(0);
    }
    return kid;
}

// Waits (bounded) until n callers have started and at least in_driver of
// them sleep in the driver; returns how many do.
int wait_in_driver(const std::vector<pid_t> &kids, std::atomic<int> *started, int in_driver)
{
    const uint64_t give_up = now_us() + kStartLimitUs;
    int sleeping = 0;
    while (now_us() < give_up) {
        sleeping = 0;
        for (pid_t kid : kids) {
            sleeping += process_state(kid) == 'D' ? 1 : 0;
        }
        if (*started == static_cast<int>(kids.size()) && sleeping >= in_driver) {
            break;
        }
        usleep(10000);
    }
    return sleeping;
}

struct Killing {
    uint64_t took_us;               // until the last caller was gone, or the bound
    int killed;                     // callers that died of the signal
    std::vector<std::string> stuck; // tasks left in D state after it
};

// Sends SIGKILL to every caller and reaps them within the bound, then looks
// for tasks left in D state. A caller that outlives the bound is reaped
// after the MCU is made to answer again, so that its operation ends in
// moments rather than in its 77 s.
Killing kill_and_reap(SimLine &sim, const std::vector<pid_t> &kids)
{
    Killing k{0, 0, {}};
    const uint64_t t0 = now_us();
    for (pid_t kid : kids) {
        kill(kid, SIGKILL);
    }
    std::vector<pid_t> left = kids;
    while (!left.empty() && (k.took_us = now_us() - t0) < kGoneLimitUs) {
        for (size_t i = 0; i < left.size();) {
            int st = 0;
            if (waitpid(left[i], &st, WNOHANG) == left[i]) {
                k.killed += WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL ? 1 : 0;
                left.erase(left.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        if (!left.empty()) {
            usleep(1000);
        }
    }
    k.stuck = tasks_left_in_d_state();
    if (!left.empty()) {
        (void)sim.ask("clear-faults");
        for (pid_t kid : left) {
            waitpid(kid, nullptr, 0);
        }
        (void)sim.ask("fault-always no-reply");
    }
    return k;
}

// The kernel log's records from the moment of mark() on, read through
// /dev/kmsg: each read returns one record, "level,seq,time,flags;text".
class KernelLog {
  public:
    ~KernelLog()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool mark()
    {
        if (fd_ < 0) {
            fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        return fd_ >= 0 && lseek(fd_, 0, SEEK_END) >= 0;
    }
    // The texts of the records written since the mark (or the last call).
    std::vector<std::string> since()
    {
        std::vector<std::string> out;
        char buf[8192];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof(buf) - 1);
            if (n < 0 && errno == EPIPE) {
                continue; // records overwritten before they were read
            }
            if (n <= 0) {
                break;
            }
            const std::string record(buf, static_cast<size_t>(n));
            const size_t text = record.find(';');
            out.push_back(text == std::string::npos ? record : record.substr(text + 1));
        }
        return out;
    }

  private:
    int fd_ = -1;
};

int count_containing(const std::vector<std::string> &records, const char *text)
{
    return static_cast<int>(std::count_if(records.begin(), records.end(), [text](const auto &r) {
        return r.find(text) != std::string::npos;
    }));
}

// Forks a bring-up of the link the VM checks use, which waits for nothing
// but the bus lock.
pid_t start_bring_up(int fd)
{
    const pid_t kid = fork();
    if (kid == 0) {
        (void)issue(fd, POE_IOC_SMI_INIT, {kProduct, kI2c, kDeviceId});
        _exit(0);
    }
    return kid;
}

// A bring-up behind a 48-port power-limit set that a silent MCU keeps in
// its exchanges: it sleeps in its wait for the bus lock, and SIGKILL must
// end that wait.
void check_killed_bring_up(SimLine &sim, int fd, std::atomic<int> *started)
{
    *started = 0;
    const std::vector<pid_t> setter{start_caller(fd, started)};
    const bool setting = wait_in_driver(setter, started, 1) == 1;
    std::vector<uint64_t> took;
    int waited = 0;
    int killed = 0;
    for (int round = 0; round < kBringUpKills; ++round) {
        const pid_t up = start_bring_up(fd);
        const uint64_t give_up = now_us() + kStartLimitUs;
        while (process_state(up) != 'D' && now_us() < give_up) {
            usleep(1000);
        }
        waited += process_state(up) == 'D' ? 1 : 0;
        const uint64_t t0 = now_us();
        kill(up, SIGKILL);
        int st = 0;
        while (waitpid(up, &st, WNOHANG) != up) {
            if (now_us() - t0 > kGoneLimitUs) {
                // Not ended by its signal: the set ahead must end first.
                (void)sim.ask("clear-faults");
                waitpid(up, &st, 0);
                (void)sim.ask("fault-always no-reply");
                break;
            }
            usleep(1000);
        }
        took.push_back(now_us() - t0);
        killed += WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL ? 1 : 0;
    }
    std::sort(took.begin(), took.end());
    check(setting && waited == kBringUpKills && killed == kBringUpKills &&
              took.back() < kBringUpGoneLimitUs,
          "kill: a bring-up waiting for the bus lock behind a 48-port set against a silent MCU "
          "ended by SIGKILL in %.1f ms at most, %.1f ms median, of %d kills (%d seen waiting, "
          "bound %llu ms)",
          static_cast<double>(took.back()) / 1000.0,
          static_cast<double>(took[took.size() / 2]) / 1000.0, killed, waited,
          static_cast<unsigned long long>(kBringUpGoneLimitUs / 1000));
    const Killing k = kill_and_reap(sim, setter);
    check(k.killed == 1 && k.stuck.empty(),
          "kill: the set ahead of the bring-ups killed too, no task left in D state (%s)",
          joined(k.stuck).c_str());
}

// The log level of a flood, and the tagged lines each failed exchange of
// the counter read writes at it: at the load-time level 2 the exchange's
// closing line and the read's report; at level 4 also the bad reply of
// each of the 16 tries and the report's two separators.
struct FloodLevel {
    uint32_t level;
    long lines_per_exchange;
};
constexpr FloodLevel kLoadTimeLevel = {2, 2};
constexpr FloodLevel kDetailLevel = {4, 20};

// Two callers with read-only descriptors ask for readings for 5 s while the
// peer puts five stray bytes ahead of every reply, so that every exchange
// fails all its tries. The lines they get into the log in those 5 s: at most
// two bursts of the rate limit (its interval may start anywhere in them) and
// the kernel's notice of the lines it held back after each.
void check_log_flood(SimLine &sim, int fd, const char *dev, const FloodLevel &at)
{
    const Outcome level = issue(fd, POE_IOC_SET_KERNEL_LEVEL, {at.level});
    usleep(kRateLimitIntervalUs);
    KernelLog klog;
    const bool marked = klog.mark();
    const bool stray = sim.ask("fault-always stray-prefix pos=5") == "ok";
    const long before = sim.count();
    const uint64_t end = now_us() + kFloodUs;
    std::vector<pid_t> readers;
    for (int r = 0; r < 2; ++r) {
        const pid_t kid = fork();
        if (kid == 0) {
            const int ro = open(dev, O_RDONLY | O_CLOEXEC);
            int answered = 0;
            while (ro >= 0 && now_us() < end) {
                answered += issue(ro, POE_IOC_PORT_STATS_GET, {kPorts0To23, 0}).rc == 0 ? 1 : 0;
            }
            _exit(ro >= 0 && answered > 0 ? 0 : 1);
        }
        readers.push_back(kid);
    }
    int readers_ok = 0;
    for (pid_t kid : readers) {
        int st = 0;
        waitpid(kid, &st, 0);
        readers_ok += WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 1 : 0;
    }
    const long requests = sim.count() - before;
    const std::vector<std::string> lines = klog.since();
    (void)sim.ask("clear-faults");
    const int tagged = count_containing(lines, "[PoE DBG]");
    const int notices = count_containing(lines, "callbacks suppressed");
    const int bound = 2 * kFailureLineBurst;
    // (The counter read prints no line per port, as the power read does for
    // every request, failed or not.)
    const long exchanges = requests / 16;
    check(level.rc == 0 && marked && stray && readers_ok == 2 && exchanges > 0 && tagged > 0 &&
              tagged <= bound && notices <= 2,
          "log: a stray-byte flood from two read-only callers at log level %u wrote %d tagged "
          "lines and %d suppression notices in 5 s (bound %d; %zu records in all), for %ld "
          "failed exchanges, whose lines would have been %ld",
          at.level, tagged, notices, bound, lines.size(), exchanges,
          at.lines_per_exchange * exchanges);
}

int run(const char *dev)
{
    SimLine sim;
    if (!check(sim.open_line("/dev/ttyS2") && sim.ask("ping") == "pong",
               "kill: the simulator answers on its control line (COM3)")) {
        return g_failed;
    }
    const int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (!check(fd >= 0, "kill: open %s", dev)) {
        return g_failed;
    }
    const Outcome reg = issue(fd, POE_IOC_REGISTER, {});
    const Outcome smi = issue(fd, POE_IOC_SMI_INIT, {kProduct, kI2c, kDeviceId});
    if (!check(reg.rc == 0 && reg.result == 0 && smi.rc == 0 && smi.result == 0,
               "kill: bring-up of product %u over I2C", kProduct) ||
        !check(sim.ask("fault-always no-reply") == "ok", "kill: the simulator goes silent")) {
        return g_failed;
    }
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        check(false, "kill: shared counter: %s", std::strerror(errno));
        return g_failed;
    }
    auto *started = new (shared) std::atomic<int>(0);

    // One caller, killed while its unit queries go unanswered; a few times,
    // since the kill lands anywhere in a try.
    std::vector<uint64_t> took;
    bool each_ended = true;
    for (int round = 0; round < kSingleKills; ++round) {
        *started = 0;
        const std::vector<pid_t> one{start_caller(fd, started)};
        const int one_asleep = wait_in_driver(one, started, 1);
        const Killing k = kill_and_reap(sim, one);
        each_ended = each_ended && one_asleep == 1 && k.killed == 1 && k.took_us < kGoneLimitUs;
        took.push_back(k.took_us);
    }
    std::sort(took.begin(), took.end());
    check(each_ended,
          "kill: SIGKILL ended a 48-port power-limit set against a silent MCU in %.0f ms at most, "
          "%.0f ms median, of %d kills (bound %llu ms)",
          static_cast<double>(took.back()) / 1000.0,
          static_cast<double>(took[took.size() / 2]) / 1000.0, kSingleKills,
          static_cast<unsigned long long>(kGoneLimitUs / 1000));

    // Sixteen callers: one in its exchange, the others waiting for the bus
    // lock, all killed at once.
    *started = 0;
    std::vector<pid_t> many;
    many.reserve(kCallers);
    for (int k = 0; k < kCallers; ++k) {
        many.push_back(start_caller(fd, started));
    }
    const int many_asleep = wait_in_driver(many, started, kCallers - 1);
    const Killing all = kill_and_reap(sim, many);
    check(many_asleep >= kCallers - 1 && all.killed == kCallers && all.took_us < kGoneLimitUs,
          "kill: %d callers (%d asleep in the driver) all gone %.0f ms after SIGKILL (%d of them "
          "killed by it)",
          kCallers, many_asleep, static_cast<double>(all.took_us) / 1000.0, all.killed);
    check(all.stuck.empty(), "kill: no task left in D state (%s)", joined(all.stuck).c_str());

    check_killed_bring_up(sim, fd, started);

    // The killed callers left the bus lock free: the next request is served.
    const bool answering = sim.ask("clear-faults") == "ok";
    const Outcome st = issue(fd, POE_IOC_STATUS_GET, {});
    check(answering && st.rc == 0 && st.result == 0 && st.w4 == 0,
          "kill: the status request afterwards returns %ld with result %d, operStatus %u", st.rc,
          st.result, st.w4);

    // The same over the UART, where each unanswered try waits out a byte
    // timeout: 24 ports take about a minute to fail. The UART stays the
    // link from here on, so this comes last.
    const Outcome uart = issue(fd, POE_IOC_SMI_INIT, {kUartProduct, kUart, 0});
    if (check(uart.rc == 0 && uart.result == 0 && sim.ask("fault-always no-reply") == "ok",
              "kill: bring-up of product %u over the UART, the simulator silent", kUartProduct)) {
        *started = 0;
        const std::vector<pid_t> on_uart{start_caller(fd, started, kPorts0To23, 0)};
        const int uart_asleep = wait_in_driver(on_uart, started, 1);
        const Killing ended = kill_and_reap(sim, on_uart);
        check(uart_asleep == 1 && ended.killed == 1 && ended.took_us < kGoneLimitUs,
              "kill: SIGKILL ended a 24-port power-limit set over the UART in %.0f ms (bound %llu "
              "ms)",
              static_cast<double>(ended.took_us) / 1000.0,
              static_cast<unsigned long long>(kGoneLimitUs / 1000));
        check(sim.ask("clear-faults") == "ok", "kill: the simulator answers again");
        check_log_flood(sim, fd, dev, kLoadTimeLevel);
        check_log_flood(sim, fd, dev, kDetailLevel);
        (void)issue(fd, POE_IOC_SET_KERNEL_LEVEL, {kLoadTimeLevel.level});
    }
    close(fd);
    return g_failed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: poe_vmkill <device>\n");
        return 100;
    }
    const int failed = run(argv[1]);
    return failed > 100 ? 100 : failed;
}
