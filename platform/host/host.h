// The user-space platform: the same seam as the kernel's, with fault
// injection and capture for tests. Nothing here holds driver behaviour.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace poe::host {

// Puts the platform back to its state at program start: no captured log,
// no faults armed, no device registered, every lock free, no fatal signal.
void reset();

// Every log record written since the last reset or clear, exactly as the
// kernel would get it (level marker included).
const std::vector<std::string> &log_records();
void clear_log();
// Echo every record to stderr as it is written (for tools and debugging).
void set_log_echo(bool on);

// The rate-limited log entry passes every record through (a test cannot
// wait out the kernel's interval); each record it wrote is also kept here,
// so a test sees which lines the core sends through the limit.
const std::vector<std::string> &ratelimited_records();

// User copies fail when the copied range covers this address; the bytes
// before it are copied. 0 disarms.
void fail_user_read_at(unsigned long addr);
void fail_user_write_at(unsigned long addr);

// The nth allocation from now (1 = the next one) fails; 0 disarms.
void fail_alloc(int nth);
// Number of allocations not yet freed, and made since program start.
int live_allocations();
long allocations_made();

// Control device registration.
void fail_chrdev_alloc(int err); // negative errno, 0 disarms
void fail_cdev_add(int err);
bool chrdev_reserved();
bool cdev_registered();
uint32_t chrdev_major();

// Locks: whether any lock is held, and whether the calling thread holds it.
bool lock_held(int id);
bool lock_held_by_me(int id);
// Threads waiting for the lock in a killable wait.
int killable_waiters(int id);

// Fatal signals, as a thread of a process being killed has them. From the
// moment a signal is raised for a thread, that thread's fatal-signal query
// answers yes and its killable lock waits give up (a wait already under way
// ends at once); other threads see nothing. A signal is never withdrawn:
// only reset() clears it.
void raise_fatal_signal(std::thread::id thread = std::this_thread::get_id());
// The calling thread's signal is raised at the first of its fatal-signal
// queries or killable lock waits at which arrived() returns true: for
// instance once the simulator has taken a given number of requests.
void raise_fatal_signal_when(std::function<bool()> arrived);

} // namespace poe::host
