#!/usr/bin/env bash
# Self-test of check-klog.sh: a clean console log passes, and the same log
# with one splat of each kind (lines as the kernel prints them) or an
# unexpected taint fails, naming the kind.
#
#   kmod/vmtest/check-klog-test.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A clean run: boot lines, the client's lines, the driver, the end lines.
clean() {
    cat << 'EOF'
[    0.000000] Linux version 6.1.0-59-amd64 (debian-kernel@lists.debian.org) #1 SMP PREEMPT_DYNAMIC Debian 6.1.195-1
[    0.000000] Command line: console=ttyS0 panic=-1 log_buf_len=8M
[    1.200000] poe: loading out-of-tree module taints kernel.
[    1.210000] poe: module verification failed: signature and/or required key missing - tainting kernel
[    1.220000] Customized PoE Driver Initialized
poe-vmtest: guest up, kernel 6.1.0-59-amd64
ok - insmod poe.ko
ok - a silent MCU fails with -110, operStatus 2 (result -110)
[   20.000000] Customized PoE Driver Exit
EOF
    echo "poe-vmtest: tainted $1"
    echo "POE-VMTEST: PASS"
}

# name | allowed taint letters | tainted value | expected verdict (pass, or the
# kind check-klog names) | the line added to the clean log
cases=$(
    cat << 'EOF'
clean, out-of-tree only|O|4096|pass|
clean, out-of-tree and unsigned|OE|12288|pass|
unsigned where signing is off|O|12288|taint|
warning taint (W)|OE|12800|taint|
no taint line|O||no|
missing return thunk|OE|12288|warning|[    1.230000] WARNING: CPU: 0 PID: 75 at arch/x86/kernel/alternative.c:573 apply_returns+0x1e5/0x210
bug|O|4096|bug|[    3.000000] BUG: kernel NULL pointer dereference, address: 0000000000000008
kernel BUG at|O|4096|bug|[    3.000000] kernel BUG at lib/list_debug.c:53!
oops|O|4096|oops|[    3.000000] Oops: 0002 [#1] PREEMPT SMP KASAN NOPTI
general protection fault|O|4096|oops|[    3.000000] general protection fault, probably for non-canonical address 0xdffffc0000000001: 0000 [#1] PREEMPT SMP KASAN NOPTI
call trace|O|4096|oops|[    3.000000] Call Trace:
kasan|O|4096|kasan|[    3.000000] BUG: KASAN: slab-out-of-bounds in poe_dispatch+0x12/0x40 [poe]
ubsan|O|4096|ubsan|[    3.000000] UBSAN: array-index-out-of-bounds in /work/platform/linux/poe_dev.c:120:9
lockdep circular|O|4096|lockdep|[    3.000000] WARNING: possible circular locking dependency detected
lockdep recursive (no WARNING prefix)|O|4096|lockdep|[    3.000000] possible recursive locking detected
lockdep inconsistent|O|4096|lockdep|[    3.000000] inconsistent lock state
suspicious RCU usage|O|4096|lockdep|[    3.000000] suspicious RCU usage.
sleeping in atomic context|O|4096|atomic|[    3.000000] sleeping function called from invalid context at kernel/locking/mutex.c:580
slub redzone|O|4096|slub|[    3.000000] BUG kmalloc-128 (Tainted: G    B      O      ): Redzone overwritten
kmemleak|O|4096|kmemleak|unreferenced object 0xffff888003a1c000 (size 64):
hung task|O|4096|hung|[  150.000000] INFO: task poe_vmstress:120 blocked for more than 30 seconds.
rcu stall|O|4096|stall|[   34.000000] rcu: INFO: rcu_preempt detected stalls on CPUs/tasks:
rcu timer wakeup|O|4096|stall|[   34.000000] rcu: rcu_preempt kthread timer wakeup didn't happen for 6501 jiffies! g1857 f0x0 RCU_GP_WAIT_FQS(5) ->state=0x402
rcu self-detected|O|4096|stall|[   34.000000] rcu: INFO: rcu_preempt self-detected stall on CPU
soft lockup|O|4096|stall|[   60.000000] watchdog: BUG: soft lockup - CPU#1 stuck for 26s! [poe_vmtest:93]
splat inside a client line|O|4096|warning|ok - insmod sdk.ko[    2.000000] WARNING: CPU: 1 PID: 80 at mm/slub.c:4500 free_large_kmalloc+0x5a/0x80
EOF
)

failed=0
while IFS='|' read -r name allowed taint want line; do
    log=$tmp/log
    {
        clean "$taint" | if [ -z "$taint" ]; then grep -v '^poe-vmtest: tainted'; else cat; fi
        [ -z "$line" ] || printf '%s\r\n' "$line"
    } > "$log"
    set +e
    out=$(bash "$here/check-klog.sh" "$log" "$allowed" 2>&1)
    rc=$?
    set -e
    if [ "$want" = pass ]; then
        verdict=$([ "$rc" = 0 ] && echo pass || echo "fail ($rc)")
    else
        verdict=$([ "$rc" = 1 ] && grep -q "^klog: ${want}[: ]" <<< "$out" && echo "$want" ||
            echo "status $rc without a \"klog: $want\" line")
    fi
    if [ "$verdict" = "$want" ]; then
        echo "ok - check-klog: $name: $verdict"
    else
        echo "not ok - check-klog: $name: $verdict, expected $want"
        printf '%s\n' "$out" | sed 's/^/#   /'
        failed=1
    fi
done <<< "$cases"
exit "$failed"
