/*
 * The poe headers include <stdint.h>; a kernel C file gets the same types
 * from the kernel. Only C files of the kernel build see this directory.
 */
#ifndef POE_KMOD_COMPAT_STDINT_H
#define POE_KMOD_COMPAT_STDINT_H
#include <linux/types.h>
#endif
