#!/bin/sh
# poectl through the device back end, inside the VM test's guest: real
# ioctls on /dev/poeDev, the readings through the read family, with the
# simulated MCU on COM2. Runs under busybox sh after poe.ko is loaded and the
# node is made; prints one "ok - " or "not ok - " line per check and the plan
# (scripts/lib/ktap.sh, found at $POE_KTAP) and exits non-zero when any check
# failed.
#
#   vm-checks.sh [POECTL] [DEVICE]     (defaults: /bin/poectl, /dev/poeDev)
poectl=${1:-/bin/poectl}
dev=${2:-/dev/poeDev}
# shellcheck source=scripts/lib/ktap.sh
. "${POE_KTAP:-$(dirname "$0")/../../../scripts/lib/ktap.sh}"
work=$(mktemp -d)
out=$work/poectl.out
err=$work/poectl.err

# shellcheck source=tools/poectl/tests/vm-poectl.sh
. "$(dirname "$0")/vm-poectl.sh"

# has DESCRIPTION TEXT: the last check's output holds TEXT.
has() {
    if grep -qF -- "$2" "$out"; then
        ktap_ok "poectl $1"
    else
        ktap_not_ok "poectl $1: no \"$2\" in"
        sed 's/^/#   /' "$out" | head -n 8
    fi
}

# table_rows FILE: the rows of the table FILE starts with, under its
# header; what follows a blank line (the reasons of the dark ports) is not
# the table's.
table_rows() {
    echo $(($(sed '/^$/q' "$1" | grep -c .) - 1))
}

# rows DESCRIPTION N: the last check's table has N rows under its header.
rows() {
    n=$(table_rows "$out")
    if [ "$n" = "$2" ]; then
        ktap_ok "poectl $1"
    else
        ktap_not_ok "poectl $1: $n rows, expected $2"
    fi
}

check "register" 0 -v register && has "register -v prints the status name" "register: POE_MAPPER_OK (0)"
check "bring-up product 9 over I2C" 0 bringup 9 i2c 0x3c
check "init" 0 init
check "power" 0 power && has "power shows the product's budget" "Power budget  380.0 W"
check "status" 0 status && has "status: the controller answered" "Controller  answered"
check "enable ports 0-3, disable 4" 0 port enable 0-3 ";" port disable 4
check "enable read-back" 0 port get enable 0-4 &&
    has "port 3 enabled" "   3  yes" && has "port 4 disabled" "   4  no"
check "priority and read-back" 0 port priority 0-3 2 ";" port get priority 2 &&
    has "priority 2 read back" "   2         2"
check "power limit and read-back" 0 port power-limit 1 30000 ";" port get power-limit 1 &&
    has "30000 mW read back" "   1     30000" &&
    has "the limit's range and step" "   1     30000   0-51000      200"
check "disconnect type (read family)" 0 port disconnect 0 dc-delayed ";" port get disconnect 0-1 &&
    has "dc-delayed read back" "   0  dc-delayed"
check "port power (read family)" 0 port power 0-3 && rows "port power: four ports read" 4
check "port status of all ports (read family)" 0 port status all &&
    rows "port status: 48 ports read" 48 &&
    has "port status: why port 4, disabled, is dark" "disabled by the operator"
check "port state (read family)" 0 port state 0-7 && rows "port state: eight ports read" 8
check "port l2 (read family)" 0 port l2 0-1 && rows "port l2: two ports read" 2
check "show" 0 show && has "show: summary" "Ports            48 (product 9)" &&
    has "show: the power the ports consume" "Consumed         "
# The firmware version at the module's default log level, through the read
# family: a number, not the "?" of a version that was not read.
if grep -qE '^Firmware +[0-9]+\.[0-9]+ \(release ' "$out"; then
    ktap_ok "poectl show: the firmware version at the default log level"
else
    ktap_not_ok "poectl show: the firmware version at the default log level"
    grep '^Firmware' "$out" | sed 's/^/#   /'
fi
check "show --json" 0 --json show && has "show --json: port count" '"port_count": 48'
check "raw status query" 0 raw 20 00
check "port counters (level 4)" 0 log level 4 ";" port counters 0-3 ";" log level 2 &&
    rows "port counters: four ports read" 4
check "a port beyond the product is refused" 2 port priority 48 1
check "a missing device is named" 3 --device /dev/poeDev-missing status

# errs DESCRIPTION TEXT: the last check's error output holds TEXT.
errs() {
    if grep -qF -- "$2" "$err"; then
        ktap_ok "poectl $1"
    else
        ktap_not_ok "poectl $1: no \"$2\" in"
        sed 's/^/#   /' "$err" | head -n 8
    fi
}

# What poectl tells the user through the real module: a quiet setter, the
# reason of a refusal, missing counters, a file that is not the device.
explained_checks() {
    check "a setter that succeeds" 0 port priority 5 1
    if [ -s "$out" ]; then
        ktap_not_ok "poectl a setter that succeeds prints nothing"
    else
        ktap_ok "poectl a setter that succeeds prints nothing"
    fi
    check "a refused power limit" 2 port power-limit 4 90000 &&
        errs "the refusal names the mode's range" \
            "port 4 is in power-up mode 0 (802.3af/at): its limit is 0 to 51000 mW"
    check "a limit between steps, refused" 2 port power-limit 2 15500 &&
        errs "the values sent as asked are named" "15500 mW would be sent as 15400 mW to port 2" &&
        errs "the values of whole steps are named" "with steps of 200 mW: write 15400 or 15600 mW"
    check "a limit rounded on request" 0 port power-limit 2 15500 --round &&
        errs "the rounding is named" "15500 mW is sent as 15400 mW to port 2"
    check "a limit in watts" 0 port power-limit 2 15.4W ";" port get power-limit 2 &&
        has "the limit in watts reads back in mW" "     15400"
    check "a budget of nothing, refused" 2 power set 0 0 &&
        errs "the refusal asks for --force" "add --force to send it"
    check "counters at log level 0, from the read family" 0 log level 0 ";" port counters 0-3 &&
        rows "counters at log level 0: four ports read" 4
    check "log level back to 2" 0 log level 2
    check "/dev/null is not the control device" 3 --device /dev/null status &&
        errs "ENOTTY is named" "/dev/null is not the PoE control device"
}
explained_checks

# Two processes reading the same ports at once: each finds its own lines
# among the other's records.
"$poectl" --device "$dev" port status all > "$work/poectl.a" 2>&1 &
a=$!
"$poectl" --device "$dev" port status all > "$work/poectl.b" 2>&1 &
b=$!
wait $a
ra=$?
wait $b
rb=$?
if [ "$ra" = 0 ] && [ "$rb" = 0 ] && [ "$(table_rows "$work/poectl.a")" = 48 ] &&
    [ "$(table_rows "$work/poectl.b")" = 48 ]; then
    ktap_ok "poectl two concurrent port status reads each get 48 ports"
else
    ktap_not_ok "poectl two concurrent port status reads: exit $ra and $rb"
    sed 's/^/#   /' "$work/poectl.a" "$work/poectl.b" | grep -v '^#   *[0-9]' | head -n 6
fi

# The monitor on the real device: two quick polls in which nothing changes
# print no event, and its textfile carries the controller and every port.
check_monitor() {
    prom=$work/poe.prom
    check "monitor: two polls" 0 monitor --json --interval 0.1 --count 2 --prometheus "$prom" ||
        return
    if [ -s "$out" ]; then
        ktap_not_ok "poectl monitor: an event where nothing changed"
        sed 's/^/#   /' "$out" | head -n 4
    else
        ktap_ok "poectl monitor: no change, no event"
    fi
    # Every port gives each of its seven states, 1 for the one it is in.
    states=$(grep -c '^poe_port_state{' "$prom")
    current=$(grep -c '^poe_port_state{.*} 1$' "$prom")
    if grep -qx 'poe_controller_up 1' "$prom" && [ "$states" = 336 ] && [ "$current" = 48 ] &&
        [ ! -e "$prom.tmp" ]; then
        ktap_ok "poectl monitor: textfile with the controller up and 48 ports in one of 7 states"
    else
        ktap_not_ok "poectl monitor: textfile: $states port states, $current current"
        head -n 4 "$prom" | sed 's/^/#   /'
    fi
}
check_monitor

rm -rf "$work"
ktap_finish
