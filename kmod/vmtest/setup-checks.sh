#!/bin/busybox sh
# The VM test's checks of poe-setup, the start-up at boot, on the real module
# and the simulator: poe.ko unloaded and no node before; the modules
# installed under /lib/modules by `make -C kmod install`, so that modprobe
# finds them. A first run brings the switch up (modprobe, the node with mode
# 0660 and its group, register, the link, init); poectl then shows it; a
# second run leaves the running switch alone. Prints ok / not ok lines and
# the plan (scripts/lib/ktap.sh, found at $POE_KTAP) and fails if any check
# did.
#
#   setup-checks.sh POE_SETUP POECTL
setup=$1
poectl=$2
# shellcheck source=scripts/lib/ktap.sh
. "${POE_KTAP:-$(dirname "$0")/../../scripts/lib/ktap.sh}"
work=$(mktemp -d)
check() { # description, command...
    desc=$1
    shift
    ktap_check "poe-setup: $desc" "$@"
}
has() { # file, text
    grep -qF -- "$2" "$1"
}

grep -q '^root:' /etc/group 2> /dev/null || echo 'root:x:0:' >> /etc/group
grep -q '^poe:' /etc/group || echo 'poe:x:120:' >> /etc/group
mkdir -p /etc/poe
cat > /etc/poe/poe.conf << 'CONF'
# The simulated 48-port switch on I2C.
product = 9
link = i2c
device_id = 0x3c
group = poe
settings = /etc/poe/settings.conf
CONF
rm -f /dev/poeDev /etc/poe/settings.conf

PATH=$(dirname "$poectl"):$PATH sh "$setup" > "$work/setup1.out" 2>&1
rc=$?
sed 's/^/# /' "$work/setup1.out"
check "first run ends with status 0" test "$rc" = 0
check "first run loads poe.ko with modprobe" grep -q '^poe ' /proc/modules
check "first run brings the link up" has "$work/setup1.out" \
    "poe-setup: link up: I2C device id 0x3c, the controller answers"
check "first run ends ready" test "$(tail -n 1 "$work/setup1.out")" = "poe-setup: ready"
major=$(awk '$2 == "poeDev" { print $1 }' /proc/devices)
check "/dev/poeDev: the major of /proc/devices, mode 0660, group poe" \
    test "$(stat -c '%F %t:%T %a %G' /dev/poeDev)" = \
    "character special file $(printf '%x' "${major:-0}"):0 660 poe"
check "poectl status answers after the start-up" \
    sh -c "'$poectl' status | grep -qF 'Controller  answered (operStatus 0)'"
check "poectl show after the start-up" sh -c "'$poectl' show > /dev/null"

PATH=$(dirname "$poectl"):$PATH sh "$setup" > "$work/setup2.out" 2>&1
rc=$?
sed 's/^/# /' "$work/setup2.out"
check "second run ends with status 0" test "$rc" = 0
check "second run leaves the running switch alone" has "$work/setup2.out" \
    "poe-setup: the controller already answers: the link, init and port settings are left as they are"
check "the node is unchanged by the second run" \
    test "$(stat -c '%F %t:%T %a %G' /dev/poeDev)" = \
    "character special file $(printf '%x' "${major:-0}"):0 660 poe"
check "rmmod poe after poe-setup" rmmod poe
rm -f /dev/poeDev
rm -rf "$work"
ktap_finish
