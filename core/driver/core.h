// Included last by every core source file: the core is freestanding and
// identical in the kernel module and the user-space library, so the compiler
// refuses what has no place in it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

#pragma GCC poison malloc calloc realloc free printf sprintf snprintf printk kmalloc float double
// No C++ runtime either: no allocation with new, nothing of the standard
// library. Poisoned after every header above, which may use either.
#pragma GCC poison new std

// The installed read-family header includes <linux/ioctl.h>, which the
// kernel build of the core cannot reach: the core spells the family in
// driver/read_abi.h. Caught here, in the user-space build too.
#ifdef POE_READ_H
#error "core code includes poe/poe_read.h: include driver/read_abi.h"
#endif
