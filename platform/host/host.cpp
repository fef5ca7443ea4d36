// User-space implementation of the platform seam, with fault injection.
#include "platform/host/host.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace poe::host {
namespace {

// Held while records are appended or cleared. The accessors hand out references without it, so a
// caller reads them when no other thread is logging.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
std::vector<std::string> g_ratelimited_log;
bool g_log_echo = false;

// User address whose access fails, compared by copy_user(); 0 disarms it.
std::atomic<unsigned long> g_fail_read_at{0};
std::atomic<unsigned long> g_fail_write_at{0};
// Countdown to the failing allocation: 0 is disarmed, 1 means the next call fails.
std::atomic<int> g_fail_alloc{0};
std::atomic<int> g_live_allocs{0};
std::atomic<long> g_allocs_made{0};

// The control device's registration and its armed failures (negative
// errno, 0 disarmed), declared once with the values reset() puts back.
struct Registration {
    int fail_chrdev = 0;
    int fail_cdev_add = 0;
    bool chrdev_reserved = false;
    bool cdev_registered = false;
};
Registration g_registration;
constexpr uint32_t kHostMajor = 240;

// A sleeping lock with one holder, like a kernel mutex.
struct Lock {
    // Held only while the fields below change, not for as long as the lock itself is held.
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    // Meaningful only while held is true; a release leaves the old id in place.
    std::thread::id owner;
    int killable_waiters = 0;
};
Lock g_locks[POE_LOCK_COUNT];

// The threads with a fatal signal raised or armed to arrive.
struct FatalSignal {
    std::thread::id thread;
    bool raised = false;
    std::function<bool()> arrived; // null once raised
};
std::mutex g_signal_mutex;
std::vector<FatalSignal> g_signals;
// Set once any signal is raised or armed: the query of every try of every
// exchange then costs no mutex in the runs (benchmarks, most tests) that
// kill nothing.
std::atomic<bool> g_any_signal{false};

// Finds or creates the thread's entry. The caller holds g_signal_mutex, and the reference lasts
// only until another entry is added or the list is cleared.
FatalSignal &signal_of(std::thread::id thread)
{
    for (FatalSignal &s : g_signals) {
        if (s.thread == thread) {
            return s;
        }
    }
    return g_signals.emplace_back(FatalSignal{thread, false, nullptr});
}

// Whether the calling thread has a fatal signal pending. An armed signal
// arrives only where let_arrive is set, with none of this platform's own
// mutexes held but the signals', so that arrived() may look at the
// simulator.
bool fatal_signal_pending_here(bool let_arrive)
{
    if (!g_any_signal.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> g(g_signal_mutex);
    for (FatalSignal &s : g_signals) {
        if (s.thread != std::this_thread::get_id()) {
            continue;
        }
        // arrived() runs under g_signal_mutex, so it must not raise, arm or query a signal itself.
        // Once it returns true the signal stays raised until reset().
        if (let_arrive && !s.raised && s.arrived && s.arrived()) {
            s.raised = true;
            s.arrived = nullptr;
        }
        return s.raised;
    }
    return false;
}

// Wakes every lock waiter, so that one whose thread was just signalled
// stops waiting.
void wake_lock_waiters()
{
    for (Lock &l : g_locks) {
        {
            // A waiter tests its condition under this mutex. Taking it once means a waiter that
            // tested before the signal was raised is already asleep when the notify comes; without
            // it that wakeup could be lost.
            const std::lock_guard<std::mutex> g(l.m);
        }
        l.cv.notify_all();
    }
}

// Returns 0 when everything was copied and 1 on a fault. With start 1000, len 16 and bad 1004, the
// first 4 bytes are copied before the fault; bad 1016 lies just past the range and has no effect.
int copy_user(void *dst, const void *src, unsigned long start, size_t len, unsigned long bad)
{
    if (start == 0) {
        return 1;
    }
    if (bad != 0 && bad >= start && bad < start + len) {
        std::memcpy(dst, src, bad - start);
        return 1;
    }
    std::memcpy(dst, src, len);
    return 0;
}

std::string format_record(const char *fmt, va_list ap)
{
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves ap for the
    // real formatting.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is the string's own terminator, where vsnprintf puts its closing zero. A
    // formatting error gives n below 0 and so an empty record.
    std::vsnprintf(line.data(), line.size() + 1, fmt, ap);
    return line;
}

void write_record(std::string line, bool ratelimited)
{
    std::lock_guard<std::mutex> g(g_log_mutex);
    if (g_log_echo) {
        std::fputs(line.c_str(), stderr);
    }
    // A rate-limited record goes into both lists, and none is dropped here.
    if (ratelimited) {
        g_ratelimited_log.push_back(line);
    }
    g_log.push_back(std::move(line));
}

} // namespace

// Disarms the injected failures and forgets records, locks, signals and registration, but leaves
// the allocation counts running. Lock waiters are not notified, so it expects no thread to be
// waiting.
void reset()
{
    clear_log();
    g_log_echo = false;
    g_fail_read_at = 0;
    g_fail_write_at = 0;
    g_fail_alloc = 0;
    g_registration = Registration{};
    for (auto &l : g_locks) {
        std::lock_guard<std::mutex> g(l.m);
        l.held = false;
        l.killable_waiters = 0;
    }
    std::lock_guard<std::mutex> g(g_signal_mutex);
    g_signals.clear();
    g_any_signal = false;
}

const std::vector<std::string> &log_records()
{
    return g_log;
}

void clear_log()
{
    std::lock_guard<std::mutex> g(g_log_mutex);
    g_log.clear();
    g_ratelimited_log.clear();
}

const std::vector<std::string> &ratelimited_records()
{
    return g_ratelimited_log;
}

void set_log_echo(bool on)
{
    g_log_echo = on;
}

void fail_user_read_at(unsigned long addr)
{
    g_fail_read_at = addr;
}

void fail_user_write_at(unsigned long addr)
{
    g_fail_write_at = addr;
}

// With nth 3, the next two allocations succeed, the third returns null and later ones succeed
// again.
void fail_alloc(int nth)
{
    g_fail_alloc = nth;
}

int live_allocations()
{
    return g_live_allocs;
}

long allocations_made()
{
    return g_allocs_made;
}

void fail_chrdev_alloc(int err)
{
    g_registration.fail_chrdev = err;
}

void fail_cdev_add(int err)
{
    g_registration.fail_cdev_add = err;
}

bool chrdev_reserved()
{
    return g_registration.chrdev_reserved;
}

bool cdev_registered()
{
    return g_registration.cdev_registered;
}

uint32_t chrdev_major()
{
    return kHostMajor;
}

bool lock_held(int id)
{
    std::lock_guard<std::mutex> g(g_locks[id].m);
    return g_locks[id].held;
}

bool lock_held_by_me(int id)
{
    std::lock_guard<std::mutex> g(g_locks[id].m);
    // The owner is compared only while the lock is held, because a released lock still carries its
    // last owner's id.
    return g_locks[id].held && g_locks[id].owner == std::this_thread::get_id();
}

// A waiter raises the count under the same mutex and gives that mutex up only by sleeping, so a
// nonzero count seen here means a thread has really begun to wait.
int killable_waiters(int id)
{
    std::lock_guard<std::mutex> g(g_locks[id].m);
    return g_locks[id].killable_waiters;
}

void raise_fatal_signal(std::thread::id thread)
{
    {
        std::lock_guard<std::mutex> g(g_signal_mutex);
        FatalSignal &s = signal_of(thread);
        s.raised = true;
        s.arrived = nullptr;
        g_any_signal = true;
    }
    // Runs after g_signal_mutex is released: a waiter holds its lock's mutex while it takes
    // g_signal_mutex, so waking under the latter would take the two in opposite order and could
    // deadlock.
    wake_lock_waiters();
}

// Arms a signal for the calling thread only. The condition is tested when that thread enters a
// killable lock or asks for pending signals; a signal already raised is kept.
void raise_fatal_signal_when(std::function<bool()> arrived)
{
    std::lock_guard<std::mutex> g(g_signal_mutex);
    FatalSignal &s = signal_of(std::this_thread::get_id());
    if (!s.raised) {
        s.arrived = std::move(arrived);
    }
    g_any_signal = true;
}

} // namespace poe::host

using namespace poe::host;

struct poe_plat_dev {
    int cdev_initialised;
};

extern "C" {

void poe_plat_vlog(const char *fmt, va_list ap)
{
    write_record(format_record(fmt, ap), false);
}

void poe_plat_vlog_ratelimited(const char *fmt, va_list ap)
{
    write_record(format_record(fmt, ap), true);
}

// Waits until the lock is free whatever signals are raised. A thread that already holds it would
// wait for itself.
void poe_plat_lock(enum poe_plat_lock_id id)
{
    Lock &l = g_locks[id];
    std::unique_lock<std::mutex> g(l.m);
    l.cv.wait(g, [&] { return !l.held; });
    l.held = true;
    l.owner = std::this_thread::get_id();
}

int poe_plat_lock_killable(enum poe_plat_lock_id id)
{
    // Tested before the lock's mutex is taken, so arrived() may call lock_held(). A pending signal
    // refuses the lock even when it is free.
    if (fatal_signal_pending_here(true)) {
        return 1;
    }
    Lock &l = g_locks[id];
    std::unique_lock<std::mutex> g(l.m);
    bool killed = false;
    ++l.killable_waiters;
    l.cv.wait(g, [&] {
        // Runs with the lock's mutex held, so only a signal already raised counts here. It is
        // tested before the free check, so a killed waiter does not take the lock.
        killed = fatal_signal_pending_here(false);
        return killed || !l.held;
    });
    --l.killable_waiters;
    if (killed) {
        // The release that woke this thread may have been meant for the
        // next waiter: pass it on.
        g.unlock();
        l.cv.notify_one();
        return 1;
    }
    l.held = true;
    l.owner = std::this_thread::get_id();
    return 0;
}

int poe_plat_fatal_signal_pending(void)
{
    return fatal_signal_pending_here(true) ? 1 : 0;
}

void poe_plat_assert_held(enum poe_plat_lock_id id, const char *file, int line)
{
    if (!poe::host::lock_held_by_me(id)) {
        std::fprintf(stderr, "poe host: %s:%d expects lock %d held by the caller\n", file, line,
                     static_cast<int>(id));
        std::abort();
    }
}

void poe_plat_unlock(enum poe_plat_lock_id id)
{
    Lock &l = g_locks[id];
    {
        std::lock_guard<std::mutex> g(l.m);
        if (!l.held || l.owner != std::this_thread::get_id()) {
            std::fprintf(stderr, "poe host: lock %d released by a thread that does not hold it\n",
                         static_cast<int>(id));
            std::abort();
        }
        // Cleared under the mutex so that a waiter cannot miss the change between testing it and
        // going to sleep.
        l.held = false;
    }
    l.cv.notify_one();
}

int poe_plat_copy_from_user(void *dst, unsigned long user_src, size_t len)
{
    // The user address serves both as the real pointer and as the start of the range checked for
    // the armed fault.
    return copy_user(dst, reinterpret_cast<const void *>(user_src), user_src, len, g_fail_read_at);
}

int poe_plat_copy_to_user(unsigned long user_dst, const void *src, size_t len)
{
    return copy_user(reinterpret_cast<void *>(user_dst), src, user_dst, len, g_fail_write_at);
}

void *poe_plat_zalloc(size_t len)
{
    int nth = g_fail_alloc.load();
    // Each caller takes its own number from the countdown: a failed exchange reloads nth and tries
    // again, so only one thread can see 1. At 0 the loop is skipped.
    while (nth > 0 && !g_fail_alloc.compare_exchange_weak(nth, nth - 1)) {
    }
    // Counts attempts, including those made to fail.
    ++g_allocs_made;
    if (nth == 1) {
        return nullptr;
    }
    void *p = std::calloc(1, len);
    if (p != nullptr) {
        ++g_live_allocs;
    }
    return p;
}

// Takes null without changing the count; any other pointer must come from poe_plat_zalloc() for
// the live count to stay right.
void poe_plat_free(void *ptr)
{
    if (ptr != nullptr) {
        --g_live_allocs;
    }
    std::free(ptr);
}

int poe_plat_chrdev_alloc(uint32_t *major)
{
    // On an armed failure *major is left unwritten and nothing is marked reserved.
    if (g_registration.fail_chrdev != 0) {
        return g_registration.fail_chrdev;
    }
    *major = kHostMajor;
    g_registration.chrdev_reserved = true;
    return 0;
}

void poe_plat_chrdev_release(uint32_t major)
{
    (void)major;
    g_registration.chrdev_reserved = false;
}

struct poe_plat_dev *poe_plat_dev_alloc(void)
{
    // Zeroed memory makes the device start out uninitialised, which poe_plat_cdev_add() relies on.
    return static_cast<poe_plat_dev *>(poe_plat_zalloc(sizeof(poe_plat_dev)));
}

void poe_plat_dev_free(struct poe_plat_dev *dev)
{
    poe_plat_free(dev);
}

void poe_plat_cdev_init(struct poe_plat_dev *dev)
{
    dev->cdev_initialised = 1;
}

int poe_plat_cdev_add(struct poe_plat_dev *dev, uint32_t major)
{
    (void)major;
    // Needs poe_plat_cdev_init() first, otherwise it returns -22. An armed failure takes
    // precedence over that value.
    if (g_registration.fail_cdev_add != 0 || dev->cdev_initialised == 0) {
        return g_registration.fail_cdev_add != 0 ? g_registration.fail_cdev_add : -22;
    }
    g_registration.cdev_registered = true;
    return 0;
}

void poe_plat_cdev_del(struct poe_plat_dev *dev)
{
    (void)dev;
    g_registration.cdev_registered = false;
}

} // extern "C"
