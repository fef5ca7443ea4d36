#!/usr/bin/env bash
# The VM test: poe.ko and the stand-in SDK modules in a real kernel under
# QEMU, checked through real ioctls against the simulator on COM2, on every
# x86-64 kernel the driver is proven on:
#   - Debian 12's 6.1, the kernel the installed linux-headers-amd64 depends on;
#   - Debian 12's 6.12, the one scripts/install-deps.sh installs (the meta
#     package's, or the newest release with headers and image when the meta
#     package lags the archive), and its PREEMPT_RT build, where spinlocks
#     sleep and interrupts run in threads;
#   - the debug kernel built from linux-source-6.1 (KASAN, lockdep, kmemleak,
#     UBSAN, ...), with the stress phase and a leak scan.
# First the kernel log checker's self-test, so that a clean log is known to
# mean a clean kernel. Every kernel runs even when an earlier one failed;
# the step fails if any did.
#
# POE_VM_DEBUG_TREE=<tree> uses a prepared debug kernel tree instead of
# scripts/debug-kernel/prepare-kernel.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

now() {
    date +%s.%N
}
secs() { # start, end
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'
}
step_start=$(now)
summary=()
failed=0

echo "== the kernel log checker on canned logs"
bash kmod/vmtest/check-klog-test.sh

installed() { # package
    [ "$(dpkg-query -W -f '${Status}' "$1" 2> /dev/null)" = "install ok installed" ]
}

run_vm() { # name, then the kernel's environment (KVER=... or KDIR=... KIMAGE=...)
    local name=$1 t0 status
    shift
    echo
    echo "=== VM test on $name"
    t0=$(now)
    if env "$@" bash kmod/vmtest/run.sh < /dev/null; then
        status=passed
    else
        status=FAILED
        failed=1
    fi
    summary+=("$(printf '%-44s %s in %s s' "$name" "$status" "$(secs "$t0" "$(now)")")")
}

# Debian 12's 6.1: the version linux-headers-amd64 depends on.
v61=$(sh scripts/kernel-version.sh 6.1 2> /dev/null || true)
if [ -n "$v61" ]; then
    run_vm "Debian 6.1 ($v61)" KVER="$v61"
else
    echo "not ok - linux-headers-amd64 is not installed: no 6.1 kernel to test"
    summary+=("Debian 6.1: FAILED, linux-headers-amd64 missing")
    failed=1
fi

# Debian 12's 6.12 and its PREEMPT_RT flavour.
for line in 6.12 6.12-rt; do
    v=$(sh scripts/kernel-version.sh "$line" 2> /dev/null || true)
    label="Debian 6.12"
    [ "$line" = 6.12 ] || label="Debian 6.12 PREEMPT_RT"
    if [ -n "$v" ] && installed "linux-headers-$v" && [ -r "/boot/vmlinuz-$v" ]; then
        run_vm "$label ($v)" KVER="$v"
    else
        echo "not ok - $label (${v:-no headers}) is not installed (scripts/install-deps.sh)"
        summary+=("$label: FAILED, not installed")
        failed=1
    fi
done

# The debug kernel, built and cached by its own script.
tree=${POE_VM_DEBUG_TREE:-}
if [ -z "$tree" ]; then
    echo
    echo "=== preparing the debug kernel"
    t0=$(now)
    if out=$(bash scripts/debug-kernel/prepare-kernel.sh < /dev/null); then
        printf '%s\n' "$out" | sed '$d'
        tree=$(printf '%s\n' "$out" | tail -n 1)
    else
        printf '%s\n' "$out"
    fi
    summary+=("$(printf '%-44s %s s' "debug kernel preparation" "$(secs "$t0" "$(now)")")")
fi
if [ -n "$tree" ] && [ -d "$tree/build" ]; then
    run_vm "debug $(cat "$tree/build/include/config/kernel.release" 2> /dev/null || echo kernel)" \
        KDIR="$tree/build" KIMAGE="$tree/build/arch/x86/boot/bzImage"
else
    echo "not ok - no debug kernel tree (scripts/debug-kernel/prepare-kernel.sh)"
    summary+=("debug kernel: FAILED, no tree")
    failed=1
fi

echo
echo "== VM test summary"
printf '  %s\n' "${summary[@]}"
echo "  step total: $(secs "$step_start" "$(now)") s"
exit "$failed"
