#!/usr/bin/env bash
# Builds sdkcore.ko, sdk.ko and poe.ko with `make -C kmod` and no arguments,
# as a new user would, and checks poe.ko: no C++ runtime and no constructor
# sections in any core object, no table naming an inline function's copy,
# each patched site once in the module, only kernel symbols and SDK calls
# undefined, the module information, every operation of poe_ops.h exported.
# First shows that those checks do refuse what they are for. Extra arguments
# go to make. The VM step builds for each kernel it boots.
set -euo pipefail
cd "$(dirname "$0")/../.."
sh kmod/selftest.sh < /dev/null
kver=$(sh scripts/kernel-version.sh default)
others=$(dpkg-query -W -f '${Status} ${Package}\n' 'linux-headers-*-amd64' 2> /dev/null |
    sed -n 's/^install ok installed linux-headers-//p' | grep -vx "$kver" | tr '\n' ' ' | sed 's/ $//' || true)
echo "-- make -C kmod with no arguments: Linux $kver (running $(uname -r); also installed: ${others:-none})"
make --no-print-directory -C kmod -j "${POE_JOBS:-$(nproc)}" "$@" < /dev/null
test -f "build-kmod/linux-headers-$kver/poe/poe.ko"
echo "-- modinfo poe.ko"
modinfo "build-kmod/linux-headers-$kver/poe/poe.ko" | grep -E '^(name|version|description|depends):'
