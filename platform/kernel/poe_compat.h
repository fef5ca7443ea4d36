/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Every difference between the kernels the glue builds for (5.10 to 6.12)
 * lives here, each behind one version test, so the rest of the glue is
 * written once against the newest interface.
 */
#ifndef POE_COMPAT_H
#define POE_COMPAT_H

#include <linux/semaphore.h>
#include <linux/version.h>

/* Since 6.4 DEFINE_SEMAPHORE names the initial count; before, it was 1. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define POE_DEFINE_MUTEX_SEMAPHORE(name) DEFINE_SEMAPHORE(name, 1)
#else
#define POE_DEFINE_MUTEX_SEMAPHORE(name) DEFINE_SEMAPHORE(name)
#endif

#endif /* POE_COMPAT_H */
