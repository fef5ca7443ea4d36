// The operations table's slots as the dispatcher reads them.
#pragma once

#include "poe/poe_ops.h"

namespace poe {
// A slot is read by the dispatcher while command 1 may be filling it; both
// sides use relaxed atomics so the reader sees either empty or the final
// pointer.
template <typename Fn> inline void store_slot(Fn &slot, Fn fn)
{
    __atomic_store_n(&slot, fn, __ATOMIC_RELAXED);
}
template <typename Fn> inline Fn load_slot(const Fn &slot)
{
    return __atomic_load_n(&slot, __ATOMIC_RELAXED);
}
} // namespace poe
