#!/bin/sh
# The monitor's node_exporter textfile, as Prometheus's own checker reads
# it: promtool check metrics (Debian's prometheus package) over the file
# that poectl monitor writes for a simulated switch with devices, a fault
# and a denied port.
# usage: promtool-check.sh SCENARIO POECTL...
# POECTL is the tool's command words: the binary, behind its emulator when
# the build is for another machine (qemu-mips-static for the MIPS build).
set -eu
scenario=$1
shift
if ! command -v promtool > /dev/null 2>&1; then
    echo "promtool is missing: scripts/install-deps.sh installs Debian's prometheus" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$@" --sim --scenario "$scenario" monitor --count 2 --prometheus "$work/poe.prom" > "$work/events"
test -s "$work/poe.prom"
# promtool prints what it finds wrong and exits non-zero for it.
promtool check metrics < "$work/poe.prom"
echo "promtool check metrics: $(grep -c '^poe_' "$work/poe.prom") samples pass"
