#!/usr/bin/env bash
# Builds sdkcore.ko, sdk.ko and poe.ko against the installed Debian kernel
# headers and checks poe.ko: no C++ runtime and no constructor sections in
# any core object, only kernel symbols and SDK calls undefined, the module
# information, every operation of poe_ops.h exported. First shows that those
# checks do refuse what they are for. Extra arguments go to make (e.g.
# KDIR=<tree>).
set -euo pipefail
cd "$(dirname "$0")/../.."
sh kmod/selftest.sh < /dev/null
make --no-print-directory -C kmod -j "$(nproc)" "$@" < /dev/null
