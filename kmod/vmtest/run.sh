#!/usr/bin/env bash
# The VM test: the real poe.ko in Debian's kernel under QEMU (TCG), driven
# through /dev/poeDev by a test process in the guest, with the simulated MCU
# (poe_simd) on the host side of COM2.
#
#   kmod/vmtest/run.sh
#
# Builds sdkcore.ko, sdk.ko and poe.ko against the installed kernel headers,
# the simulator program, a static poectl and the static test client, packs
# the modules, the client, poectl's VM checks and busybox into an initramfs, starts poe_simd on two unix sockets
# (COM2: the MCU link; COM3: its control line), boots the kernel and reads
# the result: the guest prints "POE-VMTEST: PASS" or "POE-VMTEST: FAIL" and
# sets QEMU's exit status through isa-debug-exit (0 -> 1, 1 -> 3).
#
# Environment:
#   POE_VM_SIM=none     run without the simulator (COM2 and COM3 unconnected);
#                       the test must then fail, quickly and saying why
#   POE_VM_TIMEOUT=s    QEMU's time limit (default 240 s)
#   KVER=<version>      kernel version (default: the newest linux-headers-*-amd64)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
start=$(date +%s.%N)

kver=${KVER:-$(find /usr/src -maxdepth 1 -name 'linux-headers-*-amd64' 2> /dev/null |
    sed 's|.*/linux-headers-||' | sort -V | tail -n 1)}
kernel=/boot/vmlinuz-$kver
sim_mode=${POE_VM_SIM:-on}
timeout_s=${POE_VM_TIMEOUT:-240}
work=$root/build-vm
busybox=/bin/busybox

fail() {
    echo "VM test FAILED: $*" >&2
    exit 1
}

[ -n "$kver" ] || fail "no /usr/src/linux-headers-*-amd64 (install linux-headers-amd64)"
[ -r "$kernel" ] || fail "no kernel image $kernel (install linux-image-amd64)"
command -v qemu-system-x86_64 > /dev/null || fail "qemu-system-x86_64 missing (install qemu-system-x86)"
if [ ! -x "$busybox" ] || readelf -l "$busybox" 2> /dev/null | grep -q INTERP; then
    fail "$busybox is not a static busybox (install busybox-static)"
fi

rm -rf "$work"
mkdir -p "$work"

echo "== building the modules ($kver)"
make --no-print-directory -C kmod KVER="$kver" -j "$(nproc)" < /dev/null > "$work/kmod-build.log" 2>&1 ||
    { tail -n 30 "$work/kmod-build.log"; fail "module build"; }
grep 'poe.ko ok' "$work/kmod-build.log" || true
modules=$root/build-kmod/linux-headers-$kver

echo "== building the simulator, poectl and the test client"
# A build of its own: Release, poectl linked statically for the initramfs.
tools=$root/build-vmtools
if [ ! -f "$tools/CMakeCache.txt" ]; then
    cmake -S . -B "$tools" -DCMAKE_BUILD_TYPE=Release -DPOECTL_STATIC=ON -DPOE_BUILD_BENCH=OFF \
        > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "cmake"; }
fi
targets=poe_simd
[ -f tools/poectl/tests/vm-checks.sh ] && targets="$targets poectl"
# shellcheck disable=SC2086 # targets is a word list
cmake --build "$tools" --target $targets -j "$(nproc)" > "$work/tools-build.log" 2>&1 ||
    { tail -n 30 "$work/tools-build.log"; fail "simulator or poectl build"; }
g++ -std=gnu++20 -O2 -Wall -Wextra -Werror -static -Iinclude \
    -o "$work/poe_vmtest" kmod/vmtest/poe_vmtest.cpp || fail "test client build"

echo "== packing the initramfs"
rootfs=$work/rootfs
mkdir -p "$rootfs"/{bin,dev,etc,lib/poe,proc,sys,tmp}
cp "$busybox" "$rootfs/bin/busybox"
cp "$work/poe_vmtest" "$rootfs/bin/"
if [ -f tools/poectl/tests/vm-checks.sh ]; then
    cp "$tools/tools/poectl/poectl" tools/poectl/tests/vm-checks.sh "$rootfs/bin/"
fi
cp kmod/vmtest/init "$rootfs/init"
chmod +x "$rootfs/init"
cp "$modules"/sdkcore/sdkcore.ko "$modules"/sdk/sdk.ko "$modules"/poe/poe.ko "$rootfs/lib/poe/"
(cd "$rootfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2> /dev/null; then
        kill "$sim_pid" 2> /dev/null || true
        wait "$sim_pid" 2> /dev/null || true
    fi
}
trap cleanup EXIT

if [ "$sim_mode" = none ]; then
    echo "== no simulator: COM2 and COM3 are left unconnected"
    mcu_dev="-chardev null,id=mcu"
    ctl_dev="-chardev null,id=ctl"
else
    "$tools/poe_simd" --mcu "$work/mcu.sock" --ctl "$work/ctl.sock" --log "$work/simd.log" \
        --wait 60 < /dev/null > "$work/simd.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -S "$work/mcu.sock" ] && [ -S "$work/ctl.sock" ] && break
        kill -0 "$sim_pid" 2> /dev/null || break
        sleep 0.1
    done
    if [ ! -S "$work/mcu.sock" ] || [ ! -S "$work/ctl.sock" ]; then
        cat "$work/simd.out"
        fail "the simulator did not start"
    fi
    mcu_dev="-chardev socket,id=mcu,path=$work/mcu.sock"
    ctl_dev="-chardev socket,id=ctl,path=$work/ctl.sock"
fi

echo "== booting $kernel under qemu-system-x86_64 -accel tcg"
boot=$(date +%s.%N)
set +e
# shellcheck disable=SC2086 # the chardev options are word lists
timeout -k 5 "$timeout_s" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 256 \
    -display none -monitor none -no-reboot -nic none \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -serial "file:$work/console.log" \
    $mcu_dev -device isa-serial,chardev=mcu,iobase=0x2f8,irq=3 \
    $ctl_dev -device isa-serial,chardev=ctl,iobase=0x3e8,irq=5 \
    -device isa-debug-exit,iobase=0xf4,iosize=4 \
    < /dev/null > "$work/qemu.out" 2>&1
qemu_rc=$?
set -e
end=$(date +%s.%N)

touch "$work/console.log"
grep -aE '^(ok|not ok|skip) - |^bench: |^# |^poe-vmtest' "$work/console.log" | tr -d '\r' || true
marker=$(grep -aoE 'POE-VMTEST: (PASS|FAIL)' "$work/console.log" | tail -n 1 || true)
awk -v s="$start" -v b="$boot" -v e="$end" \
    'BEGIN { printf "VM test wall time: %.1f s (boot to power-off %.1f s)\n", e - s, e - b }'

if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
    tail -n 20 "$work/console.log"
    fail "QEMU did not finish within $timeout_s s"
fi
if [ -z "$marker" ]; then
    cat "$work/qemu.out"
    tail -n 20 "$work/console.log"
    fail "QEMU ended (status $qemu_rc) without a result from the guest"
fi
if [ "$marker" != "POE-VMTEST: PASS" ] || [ "$qemu_rc" != 1 ]; then
    [ "$sim_mode" = none ] && echo "(run without the simulator: no MCU answered on COM2)" >&2
    fail "$marker, QEMU exit status $qemu_rc (console: $work/console.log)"
fi
echo "VM test passed"
