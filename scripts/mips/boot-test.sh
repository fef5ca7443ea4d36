#!/usr/bin/env bash
# Boots the big-endian Malta kernel under qemu-system-mips with sdkcore.ko,
# sdk.ko, poe.ko and the static test client kmod/mips/init.c as /init, with
# the MCU simulator serving the board's second serial port (COM2, 0x2F8
# behind the ISA bridge), and reports the client's result.
#
#   boot-test.sh KTREE MODDIR OUTDIR [SIMULATOR]
#
# KTREE is the prepared tree (scripts/mips/prepare-kernel.sh), MODDIR holds
# sdkcore/sdkcore.ko, sdk/sdk.ko and poe/poe.ko. SIMULATOR is the simulator
# program (serves a unix socket; QEMU connects to it); without it the checks
# that need MCU replies are skipped. Bounded: the boot is given
# POE_MIPS_BOOT_TIMEOUT seconds (default 180).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ktree=$1
moddir=$2
out=$3
sim=${4:-}
timeout_s=${POE_MIPS_BOOT_TIMEOUT:-180}
kbuild=$ktree/build
release=$(cat "$kbuild/include/config/kernel.release")
mkdir -p "$out"
out=$(cd "$out" && pwd)

for ko in sdkcore/sdkcore.ko sdk/sdk.ko poe/poe.ko; do
    [ -f "$moddir/$ko" ] || { echo "boot-test (Linux $release): $moddir/$ko is missing" >&2; exit 1; }
done

# The client: static, MIPS32r2 big-endian, o32.
mips-linux-gnu-gcc -march=mips32r2 -mabi=32 -EB -static -O2 -std=gnu11 \
    -Wall -Wextra -Werror -I"$root/include" -o "$out/init" "$root/kmod/mips/init.c"
mips-linux-gnu-strip "$out/init"

cat > "$out/initramfs.list" << EOF
dir /dev 0755 0 0
nod /dev/console 0600 0 0 c 5 1
dir /proc 0755 0 0
dir /sys 0755 0 0
dir /lib 0755 0 0
dir /lib/modules 0755 0 0
dir /lib/modules/poe 0755 0 0
file /init $out/init 0755 0 0
file /lib/modules/poe/sdkcore.ko $moddir/sdkcore/sdkcore.ko 0644 0 0
file /lib/modules/poe/sdk.ko $moddir/sdk/sdk.ko 0644 0 0
file /lib/modules/poe/poe.ko $moddir/poe/poe.ko 0644 0 0
EOF
"$kbuild/usr/gen_init_cpio" "$out/initramfs.list" | gzip -9 > "$out/initramfs.cpio.gz"

log=$out/console.log
simlog=$out/simulator.log
sock=$out/mcu.sock
rm -f "$log" "$simlog" "$out/simulator.out" "$sock"
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2> /dev/null || true
        wait "$sim_pid" 2> /dev/null || true
    fi
    rm -f "$sock"
}
trap cleanup EXIT

init_args=
com2=(-serial null)
if [ -n "$sim" ]; then
    [ -x "$sim" ] || { echo "boot-test (Linux $release): simulator $sim is not executable" >&2; exit 1; }
    "$sim" --mcu "$sock" --log "$simlog" --wait 60 > "$out/simulator.out" 2>&1 < /dev/null &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -S "$sock" ] && break
        kill -0 "$sim_pid" 2> /dev/null || break
        sleep 0.1
    done
    [ -S "$sock" ] || { echo "boot-test (Linux $release): the simulator did not open $sock" >&2; cat "$out/simulator.out" >&2; exit 1; }
    init_args=" -- sim"
    com2=(-chardev "socket,id=mcu,path=$sock" -serial chardev:mcu)
fi

# COM1 (0x3F8) is the console and goes to the log; COM2 (0x2F8) is the MCU.
# 8250.nr_uarts=1 keeps the kernel's serial driver off COM2, so the
# stand-in SDK can claim and poll it.
start=$(date +%s.%N)
rc=0
timeout -k 5 "$timeout_s" qemu-system-mips -M malta -m 256 -nographic -no-reboot \
    -monitor none -serial "file:$log" "${com2[@]}" \
    -kernel "$kbuild/vmlinux" -initrd "$out/initramfs.cpio.gz" \
    -append "console=ttyS0 rdinit=/init 8250.nr_uarts=1 panic=-1${init_args}" \
    < /dev/null > "$out/qemu.out" 2>&1 || rc=$?
end=$(date +%s.%N)
secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')

grep -E '^(CHECK|POE-MIPS-TEST)|used greatest stack depth|Customized PoE|Oops|BUG|Call Trace|Kernel panic' \
    "$log" | tr -d '\r' || true
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "boot-test (Linux $release): qemu did not finish within ${timeout_s} s" >&2
    tail -n 30 "$log" >&2 || true
    exit 1
fi
if [ "$rc" -ne 0 ]; then
    echo "boot-test (Linux $release): qemu exited with $rc" >&2
    cat "$out/qemu.out" >&2
    exit 1
fi
if grep -q 'POE-MIPS-TEST: FAIL' "$log" || ! grep -q 'POE-MIPS-TEST: PASS' "$log"; then
    echo "boot-test (Linux $release): FAIL (console: $log)" >&2
    tail -n 40 "$log" >&2
    [ -s "$simlog" ] && { echo "--- simulator:" >&2; tail -n 20 "$simlog" >&2; }
    exit 1
fi
if [ -n "$sim" ]; then
    # The frames as the MCU saw them on COM2, in the order the client sent
    # them: the power settings of products 9 and 19, the port priorities of
    # both links (four ports per frame, then port 1 alone).
    expect=(
        "18 00 08 0E D8 00 46 FF FF FF FF"
        "1A 00 00 02 01 02 02 02 03 02 FF"
        "1A 00 04 02 05 02 FF FF FF FF FF"
        "1A 00 01 01 FF FF FF FF FF FF FF"
        "18 00 08 1C 20 00 00 FF FF FF FF"
        "1A 00 00 01 01 01 02 01 03 01 FF"
        "1A 00 04 01 05 01 FF FF FF FF FF"
        "1A 00 01 03 FF FF FF FF FF FF FF"
    )
    sent=$(awk -F' [|] ' '{ sub(/^[0-9]+ /, "", $1); print substr($1, 1, 32) }' "$simlog")
    at=0
    for frame in "${expect[@]}"; do
        line=$(tail -n +"$((at + 1))" <<< "$sent" | grep -n -m 1 -F "$frame" | cut -d: -f1 || true)
        if [ -z "$line" ]; then
            echo "boot-test (Linux $release): FAIL: the simulator did not receive \"$frame ..\" after exchange $at" >&2
            echo "--- simulator log: $simlog" >&2
            tail -n 30 "$simlog" >&2
            exit 1
        fi
        at=$((at + line))
    done
    echo "boot-test (Linux $release): the simulator saw $(wc -l < "$simlog") exchanges on COM2, the expected frames in order"
fi
# The kernel reports a process's deepest stack use when it exits, if it is
# the deepest so far (DEBUG_STACK_USAGE); the stack is 8 KiB.
pid=$(sed -n 's/.*POE-MIPS-TEST: checks in pid \([0-9]*\).*/\1/p' "$log" | head -n 1)
left=$(sed -n "s/.*(${pid:-none}) used greatest stack depth: \([0-9]*\) bytes left.*/\1/p" "$log" | tail -n 1)
if [ -n "$left" ]; then
    echo "boot-test (Linux $release): deepest kernel stack of the check process: $((8192 - left)) of 8192 bytes"
fi
echo "boot-test (Linux $release): pass in ${secs} s (boot, load, checks, unload, restart)"
