// poe_vmstress: the stress phase of the VM test, run inside the guest
// against the real poe.ko, with the simulated MCU on COM2 and its control
// line on COM3. Every phase is bounded by a count and by a time limit; a
// phase that reaches its time limit before its count fails, since it means
// that requests hung or crawled.
//
//   poe_vmstress mix <device> <procs> <rounds> <seconds>
//       procs processes, each issuing every command of the control device
//       once a round, in an order of its own; every result must be 0 and
//       the MCU must see only whole requests
//   poe_vmstress silent <device> <seconds>
//       two processes issue requests while the simulator goes silent and
//       then answers again: calls fail with -110 in bounded time while it
//       is silent and succeed again after
//   poe_vmstress held-open <device>
//       rmmod poe while the device is held open must be refused, and the
//       module must go on working
//   poe_vmstress cycles <module-dir> <count> <seconds>
//       loads sdkcore.ko, sdk.ko and poe.ko, issues a status request
//       through a fresh device node, unloads all three; count times
//
// Output is one line per check, "ok - ..." or "not ok - ..."; the exit
// status is the number of failed checks (at most 100).
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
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

// What a request returns when the MCU answers none of its 16 tries: the
// status request passes the SDK driver's timeout on (and reports
// operStatus 2), a port request fails with POE_MAPPER_ERR_MCU_RESPONSE.
constexpr int32_t kSdkTimeout = -110;
constexpr int32_t kMcuResponse = 1032;
// A silent MCU costs the driver's 16 tries; the VM checks hold one such
// request on the I2C link to 4 s. A request queued behind another
// process's silent request waits for that one first.
constexpr uint64_t kSilentCallLimitUs = 4000000;

// The product and link of the mix: product 9, 48 ports, I2C device id 0x3C,
// as the VM checks bring it up.
constexpr uint32_t kProduct = 9;
constexpr uint32_t kI2c = 1;
constexpr uint32_t kDeviceId = 0x3C;

struct Request {
    uint32_t cmd;
    std::initializer_list<uint32_t> words; // W4 onward
};

// Every command with arguments that are valid for the product, so that each
// must succeed. The setters write what the VM checks wrote, so that
// processes racing each other leave the controller as it was.
const Request kEveryCommand[] = {
    {POE_IOC_REGISTER, {}},
    {POE_IOC_SMI_INIT, {kProduct, kI2c, kDeviceId}},
    {POE_IOC_INIT, {kProduct}},
    {POE_IOC_LIMIT_MODE_SET, {2}},
    {POE_IOC_LIMIT_MODE_GET, {}},
    {POE_IOC_LEGACY_SET, {0}},
    {POE_IOC_LEGACY_GET, {}},
    {POE_IOC_EXT_PARAM_SET, {1, 1}},
    {POE_IOC_EXT_PARAM_GET, {1}},
    {POE_IOC_POWER_GET, {}},
    {POE_IOC_POWER_SET, {300000, 5000}},
    {POE_IOC_STATUS_GET, {}},
    {POE_IOC_LED_MODE_SET, {0}},
    {POE_IOC_PORT_ENABLE_SET, {0x3, 0, 0x1}},
    {POE_IOC_PORT_ENABLE_GET, {0x3, 0}},
    {POE_IOC_PORT_DETECT_MODE_SET, {0x30, 0, 2}},
    {POE_IOC_PORT_DETECT_MODE_GET, {0x30, 0}},
    {POE_IOC_PORT_PRIORITY_SET, {0xC0, 0, 3}},
    {POE_IOC_PORT_PRIORITY_GET, {0xC0, 0}},
    {POE_IOC_PORT_LIMIT_MODE_SET, {0x300, 0, 1}},
    {POE_IOC_PORT_LIMIT_MODE_GET, {0x300, 0}},
    {POE_IOC_PORT_POWER_LIMIT_SET, {0xC00, 0, 16000}},
    {POE_IOC_PORT_POWER_LIMIT_GET, {0xC00, 0}},
    {POE_IOC_PORT_POWER_MODE_SET, {0x3000, 0, 1}},
    {POE_IOC_PORT_POWER_MODE_GET, {0x3000, 0}},
    {POE_IOC_PORT_RESET, {0x300000, 0}},
    {POE_IOC_PORT_POWER_GET, {0x5, 0}},
    {POE_IOC_PORT_STATUS_GET, {0x5, 0}},
    {POE_IOC_PORT_STATUS_STATE_GET, {0x5, 0}},
    {POE_IOC_PORT_STATS_GET, {0x5, 0}},
    {POE_IOC_PORT_LED_ENABLE_SET, {1}},
    {POE_IOC_SYSTEM_LED_ACTION_SET, {0}},
    {POE_IOC_PORT_LED_MODE_SET, {0x3, 0, 2}},
    {POE_IOC_PORT_L2DATA_GET, {0x5, 0}},
    {POE_IOC_LOG_DEBUG_ON, {0}},
    {POE_IOC_SET_KERNEL_LEVEL, {2}},
    {POE_IOC_DBG_RAW, {2, 0x20, 0}},
    {POE_IOC_PORT_DISCONNECT_TYPE_SET, {0x30000, 0, 0x10000}},
    {POE_IOC_PORT_DISCONNECT_TYPE_GET, {0x30000, 0}},
};
constexpr int kCommands = sizeof(kEveryCommand) / sizeof(kEveryCommand[0]);
static_assert(kCommands == POE_IOCTL_LAST - POE_IOCTL_FIRST + 1, "every command once");

// Registration and bring-up, as the VM checks do them first.
bool bring_up(int fd)
{
    const Outcome reg = issue(fd, POE_IOC_REGISTER, {});
    const Outcome smi = issue(fd, POE_IOC_SMI_INIT, {kProduct, kI2c, kDeviceId});
    const Outcome st = issue(fd, POE_IOC_STATUS_GET, {});
    return reg.rc == 0 && reg.result == 0 && smi.rc == 0 && smi.result == 0 && st.rc == 0 &&
           st.result == 0 && st.w4 == 0;
}

int open_device(const char *dev)
{
    const int fd = open(dev, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        check(false, "open %s: %s", dev, std::strerror(errno));
    }
    return fd;
}

bool open_sim(SimLine &sim)
{
    return check(sim.open_line("/dev/ttyS2") && sim.ask("ping") == "pong",
                 "the simulator answers on its control line (COM3)");
}

// The start of a phase: the simulator's control line and the device, the
// controller brought up. The device's descriptor, or -1 (reported).
int start_phase(SimLine &sim, const char *dev)
{
    if (!open_sim(sim)) {
        return -1;
    }
    const int fd = open_device(dev);
    if (fd < 0 || !check(bring_up(fd), "bring-up of product %u over I2C", kProduct)) {
        return -1;
    }
    return fd;
}

// Shared between the processes of a phase.
template <typename T> T *shared_block(size_t n = 1)
{
    void *p =
        mmap(nullptr, sizeof(T) * n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(100);
    }
    return new (p) T[n]();
}

bool wait_all(const std::vector<pid_t> &kids)
{
    bool all = true;
    for (pid_t kid : kids) {
        int st = 0;
        waitpid(kid, &st, 0);
        all = all && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    return all;
}

// --- Every command from several processes at once -------------------------

struct MixTally {
    std::atomic<int> rounds;
    std::atomic<int> requests;
    std::atomic<int> wrong;
    std::atomic<uint64_t> slowest_us;
    // The first wrong request.
    std::atomic<uint32_t> wrong_cmd;
    std::atomic<long> wrong_rc;
    std::atomic<int32_t> wrong_result;
};

int mix(const char *dev, int procs, int rounds, int seconds)
{
    SimLine sim;
    const int fd = start_phase(sim, dev);
    if (fd < 0) {
        return g_failed;
    }
    const long sent = sim.count();
    const std::string bad_sums = sim.ask("checksum-errors");
    const std::string resyncs = sim.ask("resyncs");
    const uint64_t deadline = now_us() + static_cast<uint64_t>(seconds) * 1000000u;
    auto *tally = shared_block<MixTally>(static_cast<size_t>(procs));
    std::vector<pid_t> kids;
    for (int k = 0; k < procs; ++k) {
        const pid_t kid = fork();
        if (kid == 0) {
            MixTally &t = tally[k];
            // Process k starts its rounds at command 7k, so that different
            // commands meet at the MCU.
            for (int r = 0; r < rounds && now_us() < deadline; ++r) {
                for (int i = 0; i < kCommands; ++i) {
                    const Request &q = kEveryCommand[(i + 7 * k) % kCommands];
                    const uint64_t t0 = now_us();
                    const Outcome o = issue(fd, q.cmd, q.words);
                    const uint64_t took = now_us() - t0;
                    t.slowest_us = took > t.slowest_us ? took : t.slowest_us.load();
                    ++t.requests;
                    if ((o.rc != 0 || o.result != 0) && t.wrong++ == 0) {
                        t.wrong_cmd = q.cmd;
                        t.wrong_rc = o.rc;
                        t.wrong_result = o.result;
                    }
                }
                ++t.rounds;
            }
            _exit(0);
        }
        kids.push_back(kid);
    }
    const uint64_t start = now_us();
    wait_all(kids);
    const double wall_s = static_cast<double>(now_us() - start) / 1e6;
    int requests = 0;
    for (int k = 0; k < procs; ++k) {
        const MixTally &t = tally[k];
        requests += t.requests;
        check(t.rounds == rounds, "mix: process %d ran %d of %d rounds of the %d commands", k,
              t.rounds.load(), rounds, kCommands);
        char first[96] = "";
        if (t.wrong != 0) {
            std::snprintf(first, sizeof(first), "; the first: command 0x%08X rc %ld result %d",
                          t.wrong_cmd.load(), t.wrong_rc.load(), t.wrong_result.load());
        }
        check(t.wrong == 0,
              "mix: process %d: every request returned 0 with result 0 (%d wrong%s; slowest %.0f "
              "ms)",
              k, t.wrong.load(), first, static_cast<double>(t.slowest_us) / 1000.0);
    }
    const long exchanges = sim.count() - sent;
    check(exchanges > 0 && sim.ask("checksum-errors") == bad_sums && sim.ask("resyncs") == resyncs,
          "mix: the MCU saw %ld whole requests, none garbled", exchanges);
    const Outcome st = issue(fd, POE_IOC_STATUS_GET, {});
    check(st.rc == 0 && st.result == 0 && st.w4 == 0, "mix: status afterwards: result %d, W4 %u",
          st.result, st.w4);
    std::printf("# mix: %d processes, %d requests, %ld exchanges in %.1f s\n", procs, requests,
                exchanges, wall_s);
    close(fd);
    return g_failed;
}

// --- The simulator going silent and answering again -----------------------

// The simulator changes while the workers are in a transition phase; a
// call that starts or ends in one is not judged.
enum Phase : int { kAnswering, kGoingSilent, kSilent, kWaking, kAnsweringAgain, kStop };

struct SilentTally {
    // Calls that started and ended in the same phase, by phase.
    std::atomic<int> ok[kStop];
    std::atomic<int> timeouts[kStop];
    std::atomic<int> other[kStop];
    std::atomic<int> straddling;
    std::atomic<uint64_t> slowest_us;
    std::atomic<int32_t> other_result;
};

int silent(const char *dev, int seconds)
{
    SimLine sim;
    const int fd = start_phase(sim, dev);
    if (fd < 0) {
        return g_failed;
    }
    constexpr int kWorkers = 2;
    const uint64_t deadline = now_us() + static_cast<uint64_t>(seconds) * 1000000u;
    auto *phase = shared_block<std::atomic<int>>();
    auto *tally = shared_block<SilentTally>(kWorkers);
    std::vector<pid_t> kids;
    for (int k = 0; k < kWorkers; ++k) {
        const pid_t kid = fork();
        if (kid == 0) {
            SilentTally &t = tally[k];
            while (*phase != kStop && now_us() < deadline) {
                const int before = *phase;
                const uint64_t t0 = now_us();
                // One worker asks the controller's status, the other reads
                // a port table: a system and a port request.
                const Outcome o = k == 0 ? issue(fd, POE_IOC_STATUS_GET, {})
                                         : issue(fd, POE_IOC_PORT_ENABLE_GET, {0x3, 0});
                const bool timeout =
                    k == 0 ? o.result == kSdkTimeout && o.w4 == 2 : o.result == kMcuResponse;
                const uint64_t took = now_us() - t0;
                t.slowest_us = took > t.slowest_us ? took : t.slowest_us.load();
                const int after = *phase;
                if (before != after || before == kGoingSilent || before == kWaking ||
                    before == kStop) {
                    ++t.straddling;
                    continue;
                }
                if (o.rc == 0 && o.result == 0) {
                    ++t.ok[before];
                } else if (o.rc == 0 && timeout) {
                    ++t.timeouts[before];
                } else {
                    ++t.other[before];
                    t.other_result = o.rc != 0 ? static_cast<int32_t>(o.rc) : o.result;
                }
            }
            _exit(0);
        }
        kids.push_back(kid);
    }
    // Waits until every worker has counted n outcomes of a kind.
    auto wait_for = [&](auto counted, int n) {
        while (now_us() < deadline) {
            bool all = true;
            for (int k = 0; k < kWorkers; ++k) {
                all = all && counted(tally[k]) >= n;
            }
            if (all) {
                return true;
            }
            usleep(20000);
        }
        return false;
    };
    const bool answered = wait_for([](const SilentTally &t) { return t.ok[kAnswering].load(); }, 5);
    *phase = kGoingSilent;
    check(answered && sim.ask("fault-always no-reply") == "ok",
          "silent: requests answered, then the simulator goes silent");
    *phase = kSilent;
    const bool timed_out =
        wait_for([](const SilentTally &t) { return t.timeouts[kSilent].load(); }, 1);
    check(timed_out,
          "silent: the status request failed with %d and operStatus 2, the port request with %d",
          kSdkTimeout, kMcuResponse);
    *phase = kWaking;
    check(sim.ask("clear-faults") == "ok", "silent: the simulator answers again");
    *phase = kAnsweringAgain;
    const bool again =
        wait_for([](const SilentTally &t) { return t.ok[kAnsweringAgain].load(); }, 5);
    *phase = kStop;
    wait_all(kids);
    check(again, "silent: every process saw its requests succeed again");
    for (int k = 0; k < kWorkers; ++k) {
        const SilentTally &t = tally[k];
        const int other = t.other[kAnswering] + t.other[kSilent] + t.other[kAnsweringAgain];
        check(other == 0 && t.timeouts[kAnswering] == 0 && t.timeouts[kAnsweringAgain] == 0 &&
                  t.ok[kSilent] == 0,
              "silent: process %d: answered %d, then %d timeouts, then answered %d; nothing else "
              "(%d other results, last %d; %d calls across a change)",
              k, t.ok[kAnswering].load(), t.timeouts[kSilent].load(), t.ok[kAnsweringAgain].load(),
              other, t.other_result.load(), t.straddling.load());
        check(t.slowest_us < kWorkers * kSilentCallLimitUs,
              "silent: process %d: every call returned within %llu ms (slowest %.0f ms)", k,
              static_cast<unsigned long long>(kWorkers * kSilentCallLimitUs / 1000),
              static_cast<double>(t.slowest_us) / 1000.0);
    }
    close(fd);
    return g_failed;
}

// --- rmmod while the device is held open -----------------------------------

bool module_loaded(const char *name)
{
    std::ifstream in("/proc/modules");
    const std::string prefix = std::string(name) + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

std::string refcnt(const char *name)
{
    std::ifstream in(std::string("/sys/module/") + name + "/refcnt");
    std::string s;
    std::getline(in, s);
    return s.empty() ? "?" : s;
}

int run_program(const char *path, const char *arg)
{
    const pid_t kid = fork();
    if (kid == 0) {
        execl(path, path, arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(kid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int held_open(const char *dev)
{
    const int fd = open_device(dev);
    if (fd < 0 || !check(bring_up(fd), "bring-up of product %u over I2C", kProduct)) {
        return g_failed;
    }
    const std::string held = refcnt("poe");
    const int rc = run_program("/bin/rmmod", "poe");
    const bool loaded = module_loaded("poe");
    check(rc != 0 && loaded,
          "rmmod poe while %s is open is refused (exit status %d, module %s, refcnt %s)", dev, rc,
          loaded ? "still loaded" : "UNLOADED", held.c_str());
    if (!loaded) {
        // The open file now points into a module that is gone: using it
        // would only crash the kernel and hide this report.
        std::printf("# poe.ko was unloaded under an open file; not touching the file again\n");
        std::_Exit(g_failed);
    }
    const Outcome st = issue(fd, POE_IOC_STATUS_GET, {});
    check(st.rc == 0 && st.result == 0 && st.w4 == 0,
          "the held file still works after the refused rmmod: result %d, W4 %u", st.result, st.w4);
    close(fd);
    const int fd2 = open_device(dev);
    if (fd2 >= 0) {
        const Outcome again = issue(fd2, POE_IOC_STATUS_GET, {});
        check(again.rc == 0 && again.result == 0 && again.w4 == 0,
              "a new open works after it: result %d", again.result);
        close(fd2);
    }
    return g_failed;
}

// --- Load and unload cycles ------------------------------------------------

bool load(const std::string &path, std::string &why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    const long rc = syscall(SYS_finit_module, fd, "", 0);
    const int err = errno;
    close(fd);
    if (rc != 0) {
        why = "load " + path + ": " + std::strerror(err);
        return false;
    }
    return true;
}

bool unload(const char *name, std::string &why)
{
    if (syscall(SYS_delete_module, name, O_NONBLOCK) != 0) {
        why = std::string("unload ") + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int char_major(const char *name)
{
    std::ifstream in("/proc/devices");
    for (std::string line; std::getline(in, line);) {
        char n[64] = {};
        int major = 0;
        if (std::sscanf(line.c_str(), "%d %63s", &major, n) == 2 && std::strcmp(n, name) == 0) {
            return major;
        }
    }
    return -1;
}

// One cycle: load, one status request through a fresh node, unload.
bool cycle(const std::string &dir, std::string &why)
{
    static const char *const kModules[] = {"sdkcore", "sdk", "poe"};
    for (const char *m : kModules) {
        if (!load(dir + "/" + m + ".ko", why)) {
            return false;
        }
    }
    const int major = char_major("poeDev");
    const char *node = "/tmp/poeDev-cycle";
    unlink(node);
    if (major < 0 || mknod(node, S_IFCHR | 0600, makedev(major, 0)) != 0) {
        why = "no poeDev in /proc/devices";
        return false;
    }
    const int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("open: ") + std::strerror(errno);
        return false;
    }
    const bool up = bring_up(fd);
    close(fd);
    if (!up) {
        why = "registration, bring-up or status request failed";
        return false;
    }
    for (int i = 2; i >= 0; --i) {
        if (!unload(kModules[i], why)) {
            return false;
        }
    }
    return true;
}

int cycles(const char *dir, int count, int seconds)
{
    SimLine sim;
    if (!open_sim(sim)) {
        return g_failed;
    }
    const long sent = sim.count();
    const uint64_t start = now_us();
    const uint64_t deadline = start + static_cast<uint64_t>(seconds) * 1000000u;
    int done = 0;
    std::string why;
    while (done < count && now_us() < deadline && cycle(dir, why)) {
        ++done;
    }
    const double wall_s = static_cast<double>(now_us() - start) / 1e6;
    check(done == count, "%d of %d load, status request and unload cycles of the three modules%s%s",
          done, count, why.empty() ? "" : ": cycle stopped at ", why.c_str());
    check(!module_loaded("poe") && !module_loaded("sdk") && !module_loaded("sdkcore"),
          "none of the three modules is left loaded");
    // Bring-up over I2C only registers the device: the status request is
    // the one exchange of a cycle.
    check(sim.count() - sent == done, "the MCU saw one exchange a cycle (%ld over %d cycles)",
          sim.count() - sent, done);
    std::printf("# cycles: %d in %.1f s\n", done, wall_s);
    return g_failed;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    int failed = 0;
    if (cmd == "mix" && argc == 6) {
        failed = mix(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    } else if (cmd == "silent" && argc == 4) {
        failed = silent(argv[2], std::atoi(argv[3]));
    } else if (cmd == "held-open" && argc == 3) {
        failed = held_open(argv[2]);
    } else if (cmd == "cycles" && argc == 5) {
        failed = cycles(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    } else {
        std::fprintf(stderr, "usage: poe_vmstress mix <device> <procs> <rounds> <seconds> | silent "
                             "<device> <seconds> | held-open <device> | cycles <module-dir> "
                             "<count> <seconds>\n");
        return 2;
    }
    return failed > 100 ? 100 : failed;
}
