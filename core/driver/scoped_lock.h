// A hold of one of the platform's locks for the length of a scope: taken
// when the holder is made, released when it goes out of scope, so that no
// return path can leave the lock held.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace poe {

enum class LockWait : uint8_t {
    // Until the lock is free: for a lock whose holders never wait on the
    // MCU, so that the wait is short whatever the MCU does.
    kPlain,
    // Until the lock is free or the caller has a fatal signal pending. Every
    // lock whose holder may wait out a silent MCU is taken so: a process
    // being killed must not sleep behind it in a wait the signal cannot end.
    kKillable,
};

class [[nodiscard]] ScopedLock {
  public:
    ScopedLock(poe_plat_lock_id id, LockWait wait) : id_(id)
    {
        if (wait == LockWait::kKillable) {
            held_ = poe_plat_lock_killable(id) == 0;
        } else {
            poe_plat_lock(id);
            held_ = true;
        }
    }
    ~ScopedLock()
    {
        if (held_) {
            poe_plat_unlock(id_);
        }
    }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

    // False only when a killable wait ended with the caller's fatal signal:
    // the lock is not held, and the caller must do nothing it guards.
    [[nodiscard]] bool held() const
    {
        return held_;
    }

  private:
    poe_plat_lock_id id_;
    bool held_ = false;
};

} // namespace poe
