# shellcheck shell=sh
# Result lines of the project's shell checks, in the TAP form kselftest's
# KTAP helpers write, for busybox sh in the VM test's guest and for bash on
# the host. One line per check:
#
#   ok - DESCRIPTION
#   not ok - DESCRIPTION
#   ok - DESCRIPTION # SKIP REASON
#   # diagnostic text
#
# and, at the end, the plan "1..N" (N the checks counted) with a totals line.
# The lines carry no test number: the VM test's host picks "ok - " and
# "not ok - " lines out of a console that several of these scripts share.
#
# Source it, then call ktap_ok / ktap_not_ok / ktap_skip / ktap_check for
# each check and ktap_finish last; ktap_finish returns 1 if a check failed.
# ktap_fail_exit reports a failed check and ends the script at once, with
# the plan of the checks made so far, for a step whose later checks need it.
# A check reported from a subshell (a pipeline, $(...)) is not counted: call
# these in the script's own shell.

ktap_pass=0
ktap_fail=0
ktap_skipped=0

ktap_ok() { # description
    ktap_pass=$((ktap_pass + 1))
    echo "ok - $*"
}

ktap_not_ok() { # description
    ktap_fail=$((ktap_fail + 1))
    echo "not ok - $*"
}

ktap_skip() { # description, reason
    ktap_skipped=$((ktap_skipped + 1))
    echo "ok - $1 # SKIP $2"
}

ktap_diag() { # text
    echo "# $*"
}

ktap_check() { # description, command...: ok when the command succeeds
    ktap_desc=$1
    shift
    if "$@"; then
        ktap_ok "$ktap_desc"
        return 0
    fi
    ktap_not_ok "$ktap_desc"
    return 1
}

ktap_fail_exit() { # description: a failed check that ends the script, with its plan
    ktap_not_ok "$*"
    ktap_finish || true
    exit 1
}

ktap_failed() { # true once a check has failed
    [ "$ktap_fail" -gt 0 ]
}

ktap_finish() { # the plan and the totals; 1 if a check failed
    echo "1..$((ktap_pass + ktap_fail + ktap_skipped))"
    echo "# Totals: pass:$ktap_pass fail:$ktap_fail skip:$ktap_skipped"
    [ "$ktap_fail" = 0 ]
}
