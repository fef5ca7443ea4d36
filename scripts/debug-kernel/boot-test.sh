#!/usr/bin/env bash
# Boots the debug kernel (scripts/debug-kernel/prepare-kernel.sh) under QEMU
# TCG with a busybox initramfs, the machine of the VM test (-smp 2, COM2 and
# COM3 as ISA serial ports), and checks that it is the kernel it should be:
# KASAN, lockdep and kmemleak active, /sys/kernel/debug/kmemleak readable and
# empty after a scan, COM2 free for the stand-in SDK once its PNP device is
# unbound, COM3 a tty (ttyS2), a shell running commands, the power-off ending
# QEMU, and no splat in the kernel log.
#
#   boot-test.sh TREE [OUTDIR]
#
# POE_DEBUG_BOOT_MEM (default 512) is the guest's memory in MiB,
# POE_DEBUG_BOOT_TIMEOUT (default 300) QEMU's time limit in seconds.
set -euo pipefail
tree=$1
out=${2:-$tree/boot}
mem=${POE_DEBUG_BOOT_MEM:-512}
timeout_s=${POE_DEBUG_BOOT_TIMEOUT:-300}
busybox=/bin/busybox
kernel=$tree/build/arch/x86/boot/bzImage
release=$(cat "$tree/build/include/config/kernel.release")

fail() {
    echo "debug boot FAILED ($release): $*" >&2
    exit 1
}
[ -r "$kernel" ] || fail "no $kernel"
if [ ! -x "$busybox" ] || readelf -l "$busybox" 2> /dev/null | grep -q INTERP; then
    fail "$busybox is not a static busybox (install busybox-static)"
fi

rm -rf "$out"
mkdir -p "$out"/rootfs/{bin,dev,proc,sys}
cp "$busybox" "$out/rootfs/bin/busybox"
cat > "$out/rootfs/init" << 'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t debugfs debugfs /sys/kernel/debug
echo "DEBUG-BOOT: shell up on $(uname -r), $(nproc) CPUs"
# As in the VM test: free COM2 of the 8250 PNP driver.
for d in /sys/bus/pnp/devices/*; do
    if grep -q 'io 0x2f8-' "$d/resources" 2> /dev/null; then
        echo "${d##*/}" > /sys/bus/pnp/drivers/serial/unbind
    fi
done
grep -q '^ *02f8-' /proc/ioports && echo "DEBUG-BOOT: COM2 still claimed: $(grep '02f8-' /proc/ioports)" ||
    echo "DEBUG-BOOT: COM2 free"
[ -c /dev/ttyS2 ] && grep -q '^ *03e8-03ef : serial' /proc/ioports && echo "DEBUG-BOOT: COM3 is ttyS2"
[ -r /sys/kernel/debug/kmemleak ] && echo "DEBUG-BOOT: kmemleak file present"
echo "DEBUG-BOOT: lockdep debug_locks $(awk '$1 == "debug_locks:" { print $2 }' /proc/lockdep_stats)"
slab=/sys/kernel/slab/kmalloc-64
echo "DEBUG-BOOT: slub checks, red zones, poison: $(cat $slab/sanity_checks $slab/red_zone $slab/poison | tr '\n' ' ')"
echo scan > /sys/kernel/debug/kmemleak
echo "DEBUG-BOOT: kmemleak reports $(grep -c '^unreferenced object' /sys/kernel/debug/kmemleak) objects"
echo "DEBUG-BOOT: done"
poweroff -f
INIT
chmod +x "$out/rootfs/init"
(cd "$out/rootfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$out/initrd.gz"

log=$out/console.log
start=$(date +%s.%N)
rc=0
timeout -k 5 "$timeout_s" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m "$mem" \
    -nographic -monitor none -no-reboot -nic none \
    -kernel "$kernel" -initrd "$out/initrd.gz" -append "console=ttyS0 panic=-1" \
    -serial "file:$log" \
    -chardev null,id=com2 -device isa-serial,chardev=com2,iobase=0x2f8,irq=3 \
    -chardev null,id=com3 -device isa-serial,chardev=com3,iobase=0x3e8,irq=5 \
    < /dev/null > "$out/qemu.out" 2>&1 || rc=$?
secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
touch "$log"
tr -d '\r' < "$log" > "$log.txt"
grep -E '^DEBUG-BOOT' "$log.txt" || true
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    fail "QEMU did not finish within $timeout_s s (console: $log)"
fi
[ "$rc" -eq 0 ] || fail "QEMU exited with $rc: $(cat "$out/qemu.out")"

status=0
expect() { # description, extended regex the console must match
    if grep -qE "$2" "$log.txt"; then
        echo "ok - $1"
    else
        echo "not ok - $1"
        status=1
    fi
}
expect "KASAN initialized" 'kasan: KernelAddressSanitizer initialized'
expect "lockdep active" 'DEBUG-BOOT: lockdep debug_locks 1$'
expect "kmemleak initialized" 'kmemleak: Kernel memory leak detector initialized'
expect "SLUB debugging on" 'DEBUG-BOOT: slub checks, red zones, poison: 1 1 1 $'
expect "a shell on $release with 2 CPUs" "DEBUG-BOOT: shell up on $release, 2 CPUs"
expect "COM2 free for the stand-in SDK" 'DEBUG-BOOT: COM2 free'
expect "COM3 is ttyS2" 'DEBUG-BOOT: COM3 is ttyS2'
expect "/sys/kernel/debug/kmemleak present" 'DEBUG-BOOT: kmemleak file present'
expect "kmemleak reports nothing" 'DEBUG-BOOT: kmemleak reports 0 objects'
expect "powered off" 'reboot: Power down'
splat=$(grep -E 'WARNING:|BUG:|Oops|UBSAN:|KASAN:|Call Trace:|possible (recursive|circular) locking|sleeping function called from invalid context|suspected memory leak|Kernel panic' "$log.txt" || true)
if [ -n "$splat" ]; then
    echo "not ok - no splat in the kernel log:"
    echo "$splat" | head -n 20
    status=1
else
    echo "ok - no splat in the kernel log"
fi
[ "$status" -eq 0 ] || fail "see $log"
echo "debug boot passed on $release in $secs s with -m $mem"
