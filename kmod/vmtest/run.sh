#!/usr/bin/env bash
# The VM test: the real poe.ko in Debian's kernel under QEMU (TCG), driven
# through /dev/poeDev by a test process in the guest, with the simulated MCU
# (poe_simd) on the host side of COM2.
#
#   KVER=<version> kmod/vmtest/run.sh                 a Debian kernel: headers in
#                                                     /usr/src/linux-headers-<version>,
#                                                     image /boot/vmlinuz-<version>
#   KDIR=<build dir> KIMAGE=<bzImage> kmod/vmtest/run.sh   a kernel built here
#
# The kernel is always named: nothing picks the newest headers installed.
# Builds sdkcore.ko, sdk.ko and poe.ko against that kernel, the simulator
# program, a static poectl and the static test clients (one of them 32-bit,
# for the kernel's compat ioctl path), packs the modules,
# the clients, poectl's VM checks and busybox into an initramfs, starts
# poe_simd on two unix sockets (COM2: the MCU link; COM3: its control line),
# boots the kernel and reads the result: the guest prints "POE-VMTEST: PASS"
# or "POE-VMTEST: FAIL" and sets QEMU's exit status through isa-debug-exit
# (0 -> 1, 1 -> 3). Everything of one kernel lives in build-vm/<kernel>/, so
# runs against different kernels keep their outputs.
#
# The kernel's log is judged as well (check-klog.sh): the console carries it
# in full (no "quiet", and the guest dumps dmesg at its end), and any splat
# or taint flag other than the expected ones fails the run. On a debug
# kernel (KASAN or kmemleak in its configuration) the guest also runs the
# stress phase (poe_vmstress) and a kmemleak scan after the last unload.
#
# Environment:
#   POE_VM_SIM=none     run without the simulator (COM2 and COM3 unconnected);
#                       the test must then fail, quickly and saying why
#   POE_VM_STRESS=0|1   the stress phase (default: 1; it is bounded in time)
#   POE_VM_TIMEOUT=s    QEMU's time limit (default 300 s, 900 s on a debug kernel)
#   POE_VM_BOOT_BOUND=s the guest's boot to /init (default 120 s, 300 s on a
#                       debug kernel)
#   POE_VM_CONTACT_BOUND=s each first contact: the simulator's control line
#                       after /init starts, the MCU link after that (default 60 s)
#   POE_VM_QUIET_BOUND=s the longest the guest may go without a result line
#                       (default 300 s)
#   POE_VM_MEM=MiB      the guest's memory (default 256, 512 with KASAN)
#   POE_JOBS=n          build jobs (default: every CPU)
set -euo pipefail

jobs=${POE_JOBS:-$(nproc)}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
start=$(date +%s.%N)

sim_mode=${POE_VM_SIM:-on}
busybox=/bin/busybox

fail() {
    echo "VM test FAILED: $*" >&2
    exit 1
}

# The kernel: its build tree, image and configuration, and a name for its
# work directory.
if [ -n "${KDIR:-}" ]; then
    [ -n "${KIMAGE:-}" ] || fail "KDIR=$KDIR needs KIMAGE=<bzImage> too"
    kdir=$(realpath "$KDIR")
    kernel=$KIMAGE
    config=$kdir/.config
    [ -r "$kdir/include/config/kernel.release" ] || fail "$kdir is not a prepared kernel build tree"
    kver=$(cat "$kdir/include/config/kernel.release")
    # Two trees may carry the same release: the path tells them apart.
    name=$kver-$(printf '%s' "$kdir" | sha1sum | cut -c 1-8)
    what="built kernel $kver ($kdir)"
elif [ -n "${KVER:-}" ]; then
    kver=$KVER
    kdir=/usr/src/linux-headers-$kver
    kernel=/boot/vmlinuz-$kver
    config=/boot/config-$kver
    [ -r "$config" ] || config=$kdir/.config
    name=$kver
    what="Debian kernel $kver"
    [ -d "$kdir" ] || fail "no $kdir (install linux-headers-$kver)"
else
    meta=$(dpkg-query -W -f '${Depends}' linux-headers-amd64 2> /dev/null |
        sed -n 's/^linux-headers-\([^ ,]*\).*/\1/p')
    fail "name the kernel: KVER=<version> (Debian's: KVER=${meta:-<version>}) or KDIR=<tree> KIMAGE=<bzImage>"
fi
[ -r "$kernel" ] || fail "no kernel image $kernel"
[ -r "$config" ] || fail "no configuration of the kernel ($config)"
command -v qemu-system-x86_64 > /dev/null || fail "qemu-system-x86_64 missing (install qemu-system-x86)"
if [ ! -x "$busybox" ] || readelf -l "$busybox" 2> /dev/null | grep -q INTERP; then
    fail "$busybox is not a static busybox (install busybox-static)"
fi

kconfig() { # option: its value in the kernel's configuration
    sed -n "s/^$1=//p" "$config"
}
debug=0
if [ "$(kconfig CONFIG_KASAN)" = y ] || [ "$(kconfig CONFIG_DEBUG_KMEMLEAK)" = y ]; then
    debug=1
fi
stress=${POE_VM_STRESS:-1}
# KASAN's shadow takes an eighth of the memory, and its quarantine and
# SLUB's debug padding hold much more than a stock kernel's allocations;
# the debug kernel ran the whole test in 256 MiB, but slower, so it gets
# twice that.
mem=${POE_VM_MEM:-$([ "$(kconfig CONFIG_KASAN)" = y ] && echo 512 || echo 256)}
timeout_s=${POE_VM_TIMEOUT:-$([ "$debug" = 1 ] && echo 900 || echo 300)}
boot_bound=${POE_VM_BOOT_BOUND:-$([ "$debug" = 1 ] && echo 300 || echo 120)}
contact_bound=${POE_VM_CONTACT_BOUND:-60}
quiet_bound=${POE_VM_QUIET_BOUND:-300}
# Two virtual CPUs, for the checks of concurrent callers, unless the host has
# only one CPU for this process: each runs in a host thread of its own.
host_cpus=$(nproc)
smp=$((host_cpus < 2 ? 1 : 2))
work=$root/build-vm/$name

label=$([ "$debug" = 1 ] && echo "debug kernel" || echo "stock kernel")
echo "== kernel: $what ($label), image $kernel, work dir build-vm/$name"
rm -rf "$work"
mkdir -p "$work"

echo "== building the modules against $kdir"
modules=$work/kmod
make --no-print-directory -C kmod KDIR="$kdir" OUT="$modules" -j "$jobs" < /dev/null \
    > "$work/kmod-build.log" 2>&1 || { tail -n 30 "$work/kmod-build.log"; fail "module build"; }
grep 'poe.ko ok' "$work/kmod-build.log" || true

# The taint the modules may leave: O (out of tree), and E (unsigned) where
# the kernel verifies module signatures, as Debian's do without enforcing
# it; our modules are never signed. Anything else in the taint mask is a
# fault.
taint_ok=O
if [ "$(kconfig CONFIG_MODULE_SIG)" = y ] &&
    ! tail -c 28 "$modules/poe/poe.ko" | grep -q '~Module signature appended~'; then
    taint_ok=OE
fi

echo "== building the simulator, poectl and the test clients"
# A build of its own, shared by every kernel (nothing in it depends on the
# kernel): Release, poectl and the guest programs of kmod/vmtest linked
# statically for the initramfs.
tools=$root/build-vmtools
# Configured on every run: a build of several targets resolves their names
# before it would configure again, so a target added since the last run (or
# one whose library has been installed since) would be unknown to it.
cmake -S . -B "$tools" -DCMAKE_BUILD_TYPE=Release -DPOECTL_STATIC=ON -DPOE_BUILD_BENCH=OFF \
    > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "cmake"; }
guests="poe_vmtest poe_vmstress poe_vmtest32 poe_vmkill"
targets="poe_simd poectl $guests"
# poed with its SNMP agent, where net-snmp is installed (it is dynamic: its
# libraries and snmpd's go into the initramfs with it) and the kernel has
# what snmpd needs: a loopback for UDP and unix sockets for AgentX. The
# debug kernel is built without networking, so the stock kernels carry
# these checks.
snmp_vm=0
if [ -x /usr/sbin/snmpd ] && [ -e /usr/include/net-snmp/agent/net-snmp-agent-includes.h ]; then
    if [ "$(kconfig CONFIG_INET)" = y ] && [ "$(kconfig CONFIG_UNIX)" = y ]; then
        snmp_vm=1
        targets="$targets poed"
    else
        echo "== no SNMP checks: the kernel has no CONFIG_INET or CONFIG_UNIX"
    fi
fi
# shellcheck disable=SC2086 # targets is a word list
cmake --build "$tools" --target $targets -j "$jobs" > "$work/tools-build.log" 2>&1 ||
    { tail -n 30 "$work/tools-build.log"; fail "simulator, poectl, poed or test client build"; }

echo "== packing the initramfs"
rootfs=$work/rootfs
mkdir -p "$rootfs"/{bin,dev,etc,lib/poe,proc,sys,tmp}
cp "$busybox" "$rootfs/bin/busybox"
for guest in $guests; do
    cp "$tools/kmod/vmtest/$guest" "$rootfs/bin/"
done
cp "$tools/tools/poectl/poectl" tools/poectl/tests/vm-checks.sh "$rootfs/bin/"
cp tools/poectl/tests/vm-save-checks.sh tools/poectl/tests/vm-poectl.sh "$rootfs/bin/"
cp kmod/vmtest/init "$rootfs/init"
cp scripts/lib/ktap.sh "$rootfs/lib/poe/"
if [ "$snmp_vm" = 1 ]; then
    # poed, snmpd and the SNMP tools with the shared libraries they load.
    snmp_bins="$tools/tools/poed/poed /usr/sbin/snmpd /usr/bin/snmpget /usr/bin/snmpset /usr/bin/snmpbulkwalk"
    # shellcheck disable=SC2086 # a word list
    cp $snmp_bins tools/poed/tests/vm-snmp-checks.sh "$rootfs/bin/"
    # shellcheck disable=SC2086
    for lib in $(ldd $snmp_bins | grep -o '/[^ ]*\.so[^ ]*' | sort -u); do
        mkdir -p "$rootfs$(dirname "$lib")"
        cp -L "$lib" "$rootfs$lib"
    done
fi
# poe-setup's checks: the modules installed as make -C kmod install does,
# for modprobe.
make --no-print-directory -C kmod KDIR="$kdir" OUT="$modules" INSTALL_MOD_PATH="$rootfs" \
    install < /dev/null > "$work/kmod-install.log" 2>&1 ||
    { tail -n 30 "$work/kmod-install.log"; fail "make -C kmod install into the initramfs"; }
cp tools/poe-setup/poe-setup kmod/vmtest/setup-checks.sh "$rootfs/bin/"
chmod +x "$rootfs/init"
cp "$modules"/sdkcore/sdkcore.ko "$modules"/sdk/sdk.ko "$modules"/poe/poe.ko "$rootfs/lib/poe/"
# What the guest is to do beyond the checks, and the taint it may leave.
{
    echo "stress=$stress"
    echo "debug=$debug"
    echo "snmp=$snmp_vm"
    echo "taint_ok=$taint_ok"
    echo "compat32=$([ "$(kconfig CONFIG_IA32_EMULATION)" = y ] && echo 1 || echo 0)"
} > "$rootfs/etc/vmtest.conf"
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

echo "== booting $kernel under qemu-system-x86_64 -accel tcg, $mem MiB, $smp CPUs"
boot=$(date +%s.%N)
# idle=halt: under -cpu max on an AMD host the guest takes the "AMD E400
# aware idle routine", which stops the local APIC timer in idle and leaves
# the wake-ups to the broadcast timer. Under TCG on a busy host (2 cores:
# QEMU's two CPU threads, the simulator and the host's own work) those
# broadcast wake-ups came late or not at all: RCU stalls ("rcu_preempt
# kthread timer wakeup didn't happen", "Possible timer handling issue"), and
# the guest's 100 ms polls of its serial lines never returned. A plain HLT
# keeps each CPU on its own timer, whatever the host's load.
# shellcheck disable=SC2086 # the chardev options are word lists
timeout -k 5 "$timeout_s" qemu-system-x86_64 -accel tcg -cpu max -smp "$smp" -m "$mem" \
    -display none -monitor none -no-reboot -nic none \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 log_buf_len=8M idle=halt" \
    -serial "file:$work/console.log" \
    $mcu_dev -device isa-serial,chardev=mcu,iobase=0x2f8,irq=3 \
    $ctl_dev -device isa-serial,chardev=ctl,iobase=0x3e8,irq=5 \
    -device isa-debug-exit,iobase=0xf4,iosize=4 \
    < /dev/null > "$work/qemu.out" 2>&1 &
qemu_pid=$!

# The guest's first contacts, each with a bound of its own, so that a hang
# fails within tens of seconds and says what it waited for, not after the
# whole run's bound. A milestone is a console line; its bound runs from the
# one before, or from the guest's latest result line ("ok - ...", "not ok -
# ...", "# ..."), so that a guest that goes another way (a module that did
# not load) is not taken as hung while it reports. The kernel's own lines do
# not count: a stalled guest still prints its RCU stall warnings. Beyond the
# milestones, a guest without a result line for quiet_bound seconds is hung.
milestone_re=(
    'poe-vmtest: guest up'
    '(ok|not ok) - the simulator answers on its control line'
    '(ok|not ok) - bring-up product 9 over I2C'
)
milestone_what=(
    "the guest's boot to /init"
    "the simulator's answer to ping on its control line (COM3)"
    "the first bring-up over the MCU link (COM2)"
)
milestone_bound=("$boot_bound" "$contact_bound" "$contact_bound")
[ "$sim_mode" = none ] && milestone_re=("${milestone_re[0]}") # nothing answers there
hang=""
stage=0
stage_t=$(date +%s)
quiet_t=$stage_t
results=0
touch "$work/console.log"
while kill -0 "$qemu_pid" 2> /dev/null; do
    sleep 1
    t=$(date +%s)
    now_results=$(tr -d '\r' < "$work/console.log" | grep -acE '^(ok|not ok|skip) - |^# |^poe-vmtest' || true)
    if [ "$now_results" != "$results" ]; then
        results=$now_results
        quiet_t=$t
    fi
    if [ "$stage" -lt "${#milestone_re[@]}" ]; then
        if grep -aqE -m 1 "${milestone_re[$stage]}" "$work/console.log"; then
            echo "== $(awk -v a="$boot" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s: ${milestone_what[$stage]}"
            stage=$((stage + 1))
            stage_t=$t
            continue
        fi
        since=$((quiet_t > stage_t ? quiet_t : stage_t))
        if [ $((t - since)) -gt "${milestone_bound[$stage]}" ]; then
            hang="waiting for ${milestone_what[$stage]}: nothing within ${milestone_bound[$stage]} s"
            break
        fi
    fi
    if [ $((t - quiet_t)) -gt "$quiet_bound" ]; then
        hang="no result line from the guest for $quiet_bound s"
        break
    fi
done
if [ -n "$hang" ]; then
    kill "$qemu_pid" 2> /dev/null || true
fi
set +e
wait "$qemu_pid"
qemu_rc=$?
set -e
end=$(date +%s.%N)

touch "$work/console.log"
grep -aE '^(ok|not ok|skip) - |^bench: |^# |^poe-vmtest' "$work/console.log" | tr -d '\r' || true
marker=$(grep -aoE 'POE-VMTEST: (PASS|FAIL)' "$work/console.log" | tail -n 1 || true)
awk -v s="$start" -v b="$boot" -v e="$end" -v k="$what" \
    'BEGIN { printf "VM test wall time on %s: %.1f s (boot to power-off %.1f s)\n", k, e - s, e - b }'

# The kernel log: a splat or an unexpected taint fails the run, whatever the
# guest concluded.
klog=ok
bash kmod/vmtest/check-klog.sh "$work/console.log" "$taint_ok" > "$work/klog-check.txt" 2>&1 ||
    klog=bad
head -n 40 "$work/klog-check.txt"

# What the guest's kernel said of a hang: stalls and blocked tasks, and the
# console's last lines.
hang_report() {
    local stalls
    stalls=$(tr -d '\r' < "$work/console.log" | grep -aE \
        "rcu: INFO|detected stall|timer wakeup didn't happen|Possible timer handling issue|kthread starved|blocked for more than|hung_task" |
        head -n 20 || true)
    if [ -n "$stalls" ]; then
        echo "-- stall and hung-task lines of the guest's kernel:"
        printf '%s\n' "$stalls"
    fi
    echo "-- the console's last lines ($work/console.log):"
    tail -n 30 "$work/console.log" | tr -d '\r'
}
if [ -n "$hang" ]; then
    hang_report
    fail "hung: $hang"
fi
if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
    hang_report
    fail "QEMU did not finish within $timeout_s s"
fi
if [ -z "$marker" ]; then
    cat "$work/qemu.out"
    hang_report
    fail "QEMU ended (status $qemu_rc) without a result from the guest"
fi
if [ "$marker" != "POE-VMTEST: PASS" ] || [ "$qemu_rc" != 1 ]; then
    [ "$sim_mode" = none ] && echo "(run without the simulator: no MCU answered on COM2)" >&2
    [ "$klog" = ok ] || hang_report
    fail "$marker, QEMU exit status $qemu_rc (console: $work/console.log)"
fi
[ "$klog" = ok ] || fail "the kernel log of $what shows a fault (console: $work/console.log)"
echo "VM test passed on $what"
