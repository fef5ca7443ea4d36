// SPDX-License-Identifier: GPL-2.0
/*
 * The driver's exported symbols: poe_mapper_register, debugSeverity and every
 * operation declared in poe/poe_ops.h. The EXPORT_SYMBOL lines are generated
 * at build time (kmod/gen-exports.sh) from that header's declarations,
 * keeping those that the compiled core objects define with C linkage, so the
 * list never names a function the core does not have and grows by itself as
 * operations are added. The build reports the declared names still missing.
 */
#include <linux/export.h>
#include <linux/module.h>

#include "poe/poe_ops.h"

#include "poe_exports.h"
