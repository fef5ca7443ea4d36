// Each subsystem stores its own operations into a table; poe_mapper_register
// calls them all. A subsystem stores only the operations it has.
#pragma once

#include "poe/poe_ops.h"

namespace poe {
void register_link_ops(poe_mapper_ops_t &ops);        // slots 0, 1, 36
void register_system_ops(poe_mapper_ops_t &ops);      // slots 2, 3, 6 to 10
void register_legacy_ops(poe_mapper_ops_t &ops);      // slots 4, 5
void register_led_ops(poe_mapper_ops_t &ops);         // slots 11, 30, 33, 34
void register_port_config_ops(poe_mapper_ops_t &ops); // slots 12 to 14, 16, 18, 20, 22, 25, 31, 32
void register_port_status_ops(poe_mapper_ops_t &ops); // slots 15, 17, 19, 21, 23, 24, 26 to 29
} // namespace poe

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
