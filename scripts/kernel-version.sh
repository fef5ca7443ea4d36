#!/bin/sh
# Prints the version of a named kernel, for KVER:
#
#   kernel-version.sh default   the running kernel when its headers are
#                               installed, else the kernel of Debian's
#                               linux-headers-amd64 package
#   kernel-version.sh 6.1       Debian 12's 6.1 (linux-headers-amd64)
#   kernel-version.sh 6.12      Debian 12's 6.12 (linux-headers-6.12.*-amd64)
#   kernel-version.sh 6.12-rt   Debian 12's 6.12 PREEMPT_RT
#
# Prints nothing and fails when that kernel's headers are not installed.
set -eu

# The headers package a package depends on, as a version: "linux-headers-V".
from_meta() {
    dpkg-query -W -f '${Status} ${Depends}\n' "$1" 2> /dev/null |
        sed -n 's/^install ok installed .*linux-headers-\([^ ,]*-amd64\)\( .*\)*$/\1/p' | head -n 1
}

# The installed headers of one line, e.g. 6.12.*+deb12-amd64; with patch
# releases side by side, the latest of that line.
installed() {
    dpkg-query -W -f '${Status} ${Package}\n' "linux-headers-$1" 2> /dev/null |
        sed -n 's/^install ok installed linux-headers-//p' | sort -V | tail -n 1
}

case ${1:-default} in
default)
    running=$(uname -r)
    if [ -d "/lib/modules/$running/build" ]; then
        v=$running
    else
        v=$(from_meta linux-headers-amd64)
    fi
    ;;
6.1) v=$(from_meta linux-headers-amd64) ;;
6.12) v=$(from_meta linux-headers-6.12-amd64); [ -n "$v" ] || v=$(installed '6.12.*+deb12-amd64') ;;
6.12-rt) v=$(from_meta linux-headers-6.12-rt-amd64); [ -n "$v" ] || v=$(installed '6.12.*+deb12-rt-amd64') ;;
*) echo "kernel-version.sh: unknown kernel '$1' (default, 6.1, 6.12, 6.12-rt)" >&2; exit 2 ;;
esac
[ -n "$v" ] || { echo "kernel-version.sh: the headers of kernel '${1:-default}' are not installed" >&2; exit 1; }
echo "$v"
