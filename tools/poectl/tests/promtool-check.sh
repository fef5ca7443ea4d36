#!/bin/sh
# The monitor's node_exporter textfile, as Prometheus's own checker reads
# it: promtool check metrics (Debian's prometheus package) over the file
# that poectl monitor writes for a simulated switch with devices, a fault
# and a denied port, without port names and with those of a poe.conf.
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
# A label with a backslash and a quote, which a label value escapes.
printf '%s\n' 'port 0 name ge-0/0/1 interface swp1' 'port 3 name rack\2"b' \
    'port 6 interface swp7' > "$work/poe.conf"
for config in none "$work/poe.conf"; do
    if [ "$config" = none ]; then
        "$@" --sim --scenario "$scenario" monitor --count 2 --prometheus "$work/poe.prom" \
            > "$work/events"
    else
        "$@" --sim --config "$config" --scenario "$scenario" monitor --count 2 \
            --prometheus "$work/poe.prom" > "$work/events"
        # The names are labels beside the port number.
        grep -qF 'poe_port_class{port="0",name="ge-0/0/1",interface="swp1"} ' "$work/poe.prom"
        grep -qF 'poe_port_class{port="3",name="rack\\2\"b"} ' "$work/poe.prom"
        grep -qF 'poe_port_class{port="6",interface="swp7"} ' "$work/poe.prom"
    fi
    test -s "$work/poe.prom"
    # promtool prints what it finds wrong and exits non-zero for it.
    promtool check metrics < "$work/poe.prom"
    echo "promtool check metrics ($config): $(grep -c '^poe_' "$work/poe.prom") samples pass"
done
