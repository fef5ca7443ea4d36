#!/usr/bin/env bash
# The target's kernel side: sdkcore.ko, sdk.ko and poe.ko cross-built for
# MIPS32r2 big-endian against a prepared Linux 5.10 Malta tree, the line the
# switch runs (cached outside the clone, see scripts/mips/prepare-kernel.sh), checked (C++ runtime,
# undefined symbols against the tree's vmlinux.symvers, module information,
# long calls), the stack bound of the core, and a boot under qemu-system-mips
# with the simulator on COM2.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${POE_JOBS:-$(nproc)}
. scripts/mips/common.sh
cross=$POE_MIPS_CROSS
k=$POE_MIPS_KLABEL

echo "-- kernel tree: $k"
tree=$(timeout 3600 bash scripts/mips/prepare-kernel.sh < /dev/null | tail -n 1)
kdir=$tree/build
echo "using $kdir ($k, release $(cat "$kdir/include/config/kernel.release"))"

echo "-- cross build of the modules for $k"
out=$root/build-kmod/mips-malta-be
rm -rf "$out"
# -fstack-usage, -fcallgraph-info and the call-graph dump feed the stack
# bound below; they change no code.
NM=${cross}nm OBJDUMP=${cross}objdump OBJCOPY=${cross}objcopy \
    make -s -C kmod -j "$jobs" KDIR="$kdir" ARCH=mips CROSS_COMPILE=$cross OUT="$out" \
    KCFLAGS="-fstack-usage -fcallgraph-info=su -fdump-ipa-cgraph -fdump-tree-optimized" < /dev/null

ko=$out/poe/poe.ko
status=0
for m in "$out/sdkcore/sdkcore.ko" "$out/sdk/sdk.ko" "$ko"; do
    hdr=$(${cross}readelf -h "$m")
    if ! grep -q 'ELF32' <<< "$hdr" || ! grep -q 'big endian' <<< "$hdr" ||
        ! grep -q 'REL (Relocatable file)' <<< "$hdr" || ! grep -Eq 'Flags:.*mips32r2' <<< "$hdr"; then
        echo "error: $m is not a MIPS32r2 big-endian module" >&2
        status=1
    fi
    # A jal (R_MIPS_26) to a symbol outside the module cannot reach the kernel
    # from module space: every call out must be a long call.
    far=$(comm -12 <(${cross}readelf -rW "$m" | awk '$3 == "R_MIPS_26" { print $5 }' | sort -u) \
        <(${cross}nm -u "$m" | awk '{ print $2 }' | sort -u))
    if [ -n "$far" ]; then
        echo "error: $m calls out with jal (no -mlong-calls):" $far >&2
        status=1
    fi
done
# Helpers 32-bit MIPS kernels do not export (64-bit division, soft float,
# popcount); the vmlinux.symvers check names them too, this says why.
helpers=$(${cross}nm -u "$ko" | awk '{ print $2 }' |
    grep -E '^__(u?(div|mod)di3|popcount[sd]i2|(add|sub|mul|div|neg|cmp|eq|ne|lt|le|gt|ge|unord)[sd]f[23]|float.*[sd]f|fix.*[sd]f|extendsfdf2|truncdfsf2)$' || true)
if [ -n "$helpers" ]; then
    echo "error: poe.ko needs helpers the MIPS kernel does not export:" $helpers >&2
    status=1
fi
[ $status -eq 0 ]
size=$(stat -c %s "$ko")
echo "poe.ko on MIPS ($k): $size bytes; $(${cross}size "$ko" | awk 'NR == 2 { printf "text %s, data %s, bss %s", $1, $2, $3 }')"

echo "-- stack bound on $k"
python3 scripts/mips/stack-bound.py --build "$out" --limit 512 --goal 1100 \
    --dot "$out/stack-callgraph.dot"

echo "-- boot of $k under qemu-system-mips -M malta"
# The simulator program of the host build serves COM2.
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug > /dev/null
fi
cmake --build build --target poe_simd -j "$jobs" > /dev/null
sim=$root/build/poe_simd
bash scripts/mips/boot-test.sh "$tree" "$out" "$out/boot" "$sim"
