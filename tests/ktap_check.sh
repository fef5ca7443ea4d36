#!/bin/sh
# scripts/lib/ktap.sh as the shell checks use it, under the shell this runs
# in (sh here, busybox sh in the VM's guest): the exact lines, the plan and
# totals that count every check, and ktap_finish's status.
#
#   ktap_check.sh KTAP_SH
lib=$1
status=0

# expect NAME WANTED_STATUS WANTED_OUTPUT SCRIPT: runs SCRIPT after sourcing
# the library in a fresh shell and compares its output and status.
expect() {
    got=$(sh -c ". '$lib'; $4" 2>&1)
    rc=$?
    if [ "$got" = "$3" ] && [ "$rc" = "$2" ]; then
        echo "ok - ktap.sh: $1"
    else
        echo "not ok - ktap.sh: $1: status $rc, expected $2; output:"
        printf '%s\n' "$got" | sed 's/^/#   /'
        status=1
    fi
}

expect "passing checks end with the plan and status 0" 0 "ok - one
ok - two
1..2
# Totals: pass:2 fail:0 skip:0" 'ktap_ok one; ktap_ok two; ktap_finish'

expect "a failed check fails the finish; a skip counts in the plan" 1 "ok - one
not ok - two
ok - three # SKIP no device
1..3
# Totals: pass:1 fail:1 skip:1" 'ktap_ok one; ktap_not_ok two; ktap_skip three "no device"; ktap_finish'

expect "ktap_check reports the command and returns its status" 1 "ok - true
not ok - false
# status 1
1..2
# Totals: pass:1 fail:1 skip:0" 'ktap_check true true; ktap_check false false; ktap_diag "status $?"; ktap_finish'

expect "ktap_fail_exit ends the script at once with the plan so far" 1 "ok - one
not ok - two
1..2
# Totals: pass:1 fail:1 skip:0" 'ktap_ok one; ktap_fail_exit two; ktap_ok three'

exit "$status"
