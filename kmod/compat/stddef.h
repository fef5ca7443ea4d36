/*
 * The poe headers include <stddef.h>; a kernel C file gets size_t, NULL and
 * offsetof from the kernel. Only C files of the kernel build see this
 * directory.
 */
#ifndef POE_KMOD_COMPAT_STDDEF_H
#define POE_KMOD_COMPAT_STDDEF_H
#include <linux/stddef.h>
#include <linux/types.h>
#endif
