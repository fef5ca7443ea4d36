#!/bin/sh
# The bash completion as bash runs it (Debian's bash-completion), against
# the poectl of the build: each line typed, and the words offered.
# usage: completion-check.sh COMPLETION-FILE POECTL-DIR
set -eu
script=$1
bindir=$2
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
    echo "bash-completion is missing: scripts/install-deps.sh installs it" >&2
    exit 1
fi
failed=0
# offered LINE WANT: the words completing the last word of LINE.
offered() {
    got=$(bash -c '. /usr/share/bash-completion/bash_completion
        . "$1"
        PATH=$2:$PATH
        read -ra COMP_WORDS <<< "$3"
        case $3 in *" ") COMP_WORDS+=("") ;; esac
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$3; COMP_POINT=${#COMP_LINE}
        _poectl; echo "${COMPREPLY[*]}"' - "$script" "$bindir" "$1")
    if [ "$got" = "$2" ]; then
        echo "ok: '$1' -> '$got'"
    else
        echo "not ok: '$1' -> '$got', want '$2'"
        failed=1
    fi
}
offered "poectl port get en" "enable"
offered "poectl ext " "pre-allocation staggered-power-up"
offered "poectl --json port l" "limit-mode l2"
offered "poectl monitor --b" "--bus-budget --bus-hz --bus-clocks"
offered "poectl monitor --count 2 " ""
offered "poectl port priority 0 " "critical high low all"
offered "poectl show ; led sw-control " "on off"
offered "poectl log dump " "on off bytes"
offered "poectl --sim --scenario x.scn bringup 9 " "i2c uart none"
offered "poectl --ver" "--verbose --version"
exit $failed
