#!/bin/sh
# poectl save and apply through the real module, inside the VM test's
# guest: settings made on a switch are saved, poe.ko is unloaded and the
# simulated controller powered afresh, then a freshly loaded poe.ko is
# brought up, the file applied and saved again; the two files must be the
# same. Runs under busybox sh with poe.ko unloaded and leaves it unloaded;
# prints one "ok - " or "not ok - " line per check and the plan
# (scripts/lib/ktap.sh, found at $POE_KTAP) and exits non-zero when any check
# failed.
#
#   vm-save-checks.sh [POECTL] [MODULE] [VMTEST]
#                     (defaults: /bin/poectl, /lib/poe/poe.ko, /bin/poe_vmtest)
poectl=${1:-/bin/poectl}
module=${2:-/lib/poe/poe.ko}
vmtest=${3:-/bin/poe_vmtest}
dev=/dev/poeDev
# shellcheck source=scripts/lib/ktap.sh
. "${POE_KTAP:-$(dirname "$0")/../../../scripts/lib/ktap.sh}"
work=$(mktemp -d)
out=$work/poectl-save.out
err=$work/poectl-save.err
first=$work/settings-first.conf
second=$work/settings-second.conf

ok() {
    ktap_ok "poectl $1"
}
not_ok() {
    ktap_not_ok "poectl $1"
}

# shellcheck source=tools/poectl/tests/vm-poectl.sh
. "$(dirname "$0")/vm-poectl.sh"

# has DESCRIPTION FILE TEXT: FILE holds the line TEXT.
has() {
    if grep -qxF -- "$3" "$2"; then
        ok "$1"
    else
        not_ok "$1: no line \"$3\" in"
        sed 's/^/#   /' "$2" | head -n 30
    fi
}

# A freshly loaded poe.ko on a freshly powered controller, registered,
# brought up over I2C and initialised, as a switch starts.
start_switch() {
    "$vmtest" reset || { not_ok "$1: the simulator did not reset"; return 1; }
    insmod "$module" || { not_ok "$1: insmod"; return 1; }
    major=$(awk '$2 == "poeDev" { print $1 }' /proc/devices)
    rm -f "$dev"
    { [ -n "$major" ] && mknod "$dev" c "$major" 0; } || { not_ok "$1: $dev"; return 1; }
    check "$1: register, bring-up, init" 0 register ";" bringup 9 i2c 0x3c ";" init
}

stop_switch() {
    rmmod poe || not_ok "rmmod poe after $1"
}

if start_switch "save"; then
    check "settings made by hand" 0 port enable 0-3,40 ";" port mode 8-11 4 ";" \
        port power-limit 8-9 60000 ";" port priority 2-5 3 ";" \
        port disconnect 1,3 dc-delayed ";" port limit-mode 30 2 ";" \
        port detect-mode 20-23 1 ";" power set 370000 8000 ";" mgmt-mode 2 ";" \
        ext staggered on ";" ext pre-alloc off
    check "save" 0 save "$first" && {
        has "save: the guard band, from the kernel log" "$first" "guard-band 8000"
        has "save: the BT limit" "$first" "port 8-9 power-limit 60000"
        has "save: the disconnect types, from the kernel log" "$first" \
            "port 1,3 disconnect dc-delayed"
        has "save: staggered power-up" "$first" "staggered-power-up on"
    }
    # Below level 3 the power reading logs no guard band: save put it back.
    check "power after save" 0 -v power &&
        if grep -qF "guardband" "$err"; then
            not_ok "save left the log level at 3 or more"
        else
            ok "save puts the log level back below 3"
        fi
    stop_switch "save"
fi

if [ -s "$first" ] && start_switch "apply"; then
    check "apply on a fresh module and controller" 0 apply "$first" &&
        has "apply: every setting reads back" "$out" \
            "apply: 19 requests from $first; every setting reads back as the file has it"
    check "save again" 0 save "$second"
    if [ -s "$second" ] && cmp -s "$first" "$second"; then
        ok "the second save is the same file as the first"
    else
        not_ok "the second save differs from the first"
        diff "$first" "$second" 2>&1 | sed 's/^/#   /' | head -n 20
    fi
    bad=$work/settings-bad.conf
    printf 'port 0 priority 1\nport 48 priority 1\n' > "$bad"
    check "a port beyond the product is refused by its line" 2 apply "$bad" &&
        has "the refusal names the file and line" "$err" \
            "poectl: apply: $bad:2: port 48 is out of range: ports are 0 to 47 (product 9)"
    stop_switch "apply"
fi

rm -rf "$work"
ktap_finish
