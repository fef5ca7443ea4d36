/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Every difference between the kernels the glue builds for (5.10 to 6.12)
 * lives here, each behind one version test, so the rest of the glue is
 * written once against the newest interface.
 */
#ifndef POE_COMPAT_H
#define POE_COMPAT_H

#include <linux/version.h>

/*
 * None at present: the mutexes and the fatal-signal test the glue uses are
 * the same on every kernel from 5.10 on.
 */

#endif /* POE_COMPAT_H */
