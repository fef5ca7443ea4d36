#!/usr/bin/env bash
# Judges a VM test's kernel log: fails on any kernel splat and on a taint
# flag that is not expected.
#
#   kmod/vmtest/check-klog.sh <console-log> <allowed-taint-letters>
#
# The log is the guest's serial console: the kernel's own lines as they were
# printed, then the guest's full dmesg dump, so a splat is seen even when the
# console dropped lines under load, and a panic is seen even when the dump
# never came. The guest's /init ends with the line
#   poe-vmtest: tainted <value of /proc/sys/kernel/tainted>
# whose every set bit must be one of the allowed letters (for example "O",
# or "OE" on a kernel that signs modules when ours are unsigned). A log
# without that line fails: the guest did not reach its end.
#
# Exit status 0 when the log is clean; otherwise 1, with each offending line
# printed as "klog: <kind>: <line>".
set -euo pipefail

log=${1:?usage: check-klog.sh <console-log> <allowed-taint-letters>}
allowed=${2-}

tr -d '\r' < "$log" | awk -v allowed="$allowed" '
BEGIN {
    # The letters of the taint bits, bit 0 first, as the kernel prints them.
    letters = "PFSRMBUDAWCIOELKXTN"
    n = 0
    # kind, pattern (an extended regular expression)
    # The specific kinds first: a line is named by the first that matches.
    kind[++n] = "kasan";      pat[n] = "KASAN:"
    kind[++n] = "ubsan";      pat[n] = "UBSAN:"
    kind[++n] = "lockdep";    pat[n] = "possible circular locking|possible recursive locking|inconsistent lock state|suspicious RCU usage|possible irq lock inversion|lock held when returning to user space"
    kind[++n] = "atomic";     pat[n] = "sleeping function called from invalid context|scheduling while atomic"
    kind[++n] = "kmemleak";   pat[n] = "unreferenced object 0x"
    kind[++n] = "hung";       pat[n] = "blocked for more than [0-9]+ seconds"
    kind[++n] = "stall";      pat[n] = "rcu: INFO: .*detected (expedited )?stalls?|rcu_[a-z]+ (self-)?detected stall|kthread timer wakeup didn.t happen|kthread starved for|watchdog: BUG: soft lockup"
    kind[++n] = "list";       pat[n] = "list_(add|del) corruption"
    kind[++n] = "slub";       pat[n] = "BUG [^ ]+ \\([^)]*\\): "
    kind[++n] = "warning";    pat[n] = "WARNING:"
    kind[++n] = "bug";        pat[n] = "BUG:|kernel BUG at "
    kind[++n] = "oops";       pat[n] = "Oops:|general protection fault|Call Trace:|Kernel panic"
    bad = 0
    taint_lines = 0
}
{
    # Every line counts, the test client ones too: on the one serial console a
    # kernel line can start in the middle of one of them.
    for (i = 1; i <= n; i++) {
        if ($0 ~ pat[i]) {
            printf "klog: %s: %s\n", kind[i], $0
            bad = 1
            break
        }
    }
    if (match($0, /poe-vmtest: tainted [0-9]+/)) {
        taint_lines++
        value = substr($0, RSTART + 20, RLENGTH - 20) + 0
        flags = ""
        for (bit = 0; value > 0; bit++) {
            if (value % 2 == 1) {
                letter = bit < length(letters) ? substr(letters, bit + 1, 1) : "?" bit
                flags = flags letter
                if (index(allowed, letter) == 0 || letter ~ /\?/) {
                    printf "klog: taint: flag %s (bit %d) is set, only \"%s\" expected: %s\n", \
                        letter, bit, allowed, $0
                    bad = 1
                }
            }
            value = int(value / 2)
        }
        printf "klog: taint flags \"%s\" (allowed \"%s\")\n", flags, allowed
    }
}
END {
    if (taint_lines == 0) {
        print "klog: no \"poe-vmtest: tainted\" line: the guest did not reach its end"
        bad = 1
    }
    exit bad
}'
