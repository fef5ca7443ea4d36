#!/bin/sh
# poe-setup against stand-ins for modprobe and poectl: each case gives a
# configuration and how the stand-ins behave, and expects poe-setup's exact
# output, the commands it ran, in order, and its exit status. The device node
# is real (mknod in a temporary directory), so the test needs root; without
# it, it is skipped (77).
#
#   test-poe-setup.sh POE_SETUP
set -u
setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ "$(id -u)" = 0 ] || { echo "skipped: poe-setup makes a device node, which needs root"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"

# modprobe: poe needs sdk, then sdkcore (--show-depends lists them so);
# loading makes their /sys/module entries. STUB_MODPROBE=fail: poe is not
# installed; STUB_MODPROBE=busy: sdk loads, then sdkcore finds its I/O ports
# taken and the kernel logs why.
cat > "$tmp/bin/modprobe" <<'STUB'
#!/bin/sh
echo "+ modprobe $*" >> "$STUB_LOG"
d=/lib/modules/6.1.0-test/updates/dkms
case $1 in
--show-depends)
    printf 'insmod %s/sdk.ko \ninsmod %s/sdkcore.ko \ninsmod %s/poe.ko \n' "$d" "$d" "$d"
    exit 0 ;;
-r) rmdir "$POE_SYS_MODULE/$2"; exit 0 ;;
esac
case ${STUB_MODPROBE:-ok} in
fail) echo "modprobe: FATAL: Module poe not found in directory /lib/modules/6.1.0-test"; exit 1 ;;
busy)
    mkdir -p "$POE_SYS_MODULE/sdk"
    echo "[    4.211000] sdkcore: I/O ports 0x2f8-0x2ff are in use (unbind the serial driver from COM2)" >> "$STUB_STATE/dmesg"
    echo "modprobe: ERROR: could not insert 'poe': Device or resource busy"
    exit 1 ;;
esac
mkdir -p "$POE_SYS_MODULE/sdk" "$POE_SYS_MODULE/sdkcore" "$POE_SYS_MODULE/poe"
STUB
# dmesg: the kernel log so far.
cat > "$tmp/bin/dmesg" <<'STUB'
#!/bin/sh
cat "$STUB_STATE/dmesg"
STUB
# poectl: the controller answers once the link is up ($STUB_STATE/up), or
# from the start with STUB_RUNNING=1; STUB_BRINGUP=fail makes the link driver
# refuse; STUB_STATUS=bootrom or silent is what it answers after bring-up;
# STUB_APPLY=fail makes apply refuse the settings file.
cat > "$tmp/bin/poectl" <<'STUB'
#!/bin/sh
echo "+ poectl $*" >> "$STUB_LOG"
shift 4
case $1 in
register) echo "register: POE_MAPPER_OK (0)" ;;
driver)
    echo "Driver      0.9.0 (read interface 1)"
    if [ "${STUB_RUNNING:-0}" = 1 ] || [ -e "$STUB_STATE/up" ]; then
        echo "Link        i2c, device id 0x3c, product 9, 48 ports"
    else
        echo "Link        none (no bring-up yet)"
    fi
    ;;
status)
    if [ "${STUB_RUNNING:-0}" = 1 ] || { [ -e "$STUB_STATE/up" ] && [ "${STUB_STATUS:-ok}" = ok ]; }; then
        echo "Controller  answered (operStatus 0)"
    elif [ -e "$STUB_STATE/up" ] && [ "$STUB_STATUS" = bootrom ]; then
        echo "Controller  runs from its boot ROM (operStatus 1)"
        exit 1
    else
        echo "Controller  no valid answer (operStatus 2)"
        exit 1
    fi
    ;;
bringup)
    if [ "${STUB_BRINGUP:-ok}" = fail ]; then
        echo "poectl: bringup: -6 (link driver error)" >&2
        exit 1
    fi
    touch "$STUB_STATE/up"
    ;;
init) echo "init: POE_MAPPER_OK (0)" ;;
apply)
    if [ "${STUB_APPLY:-ok}" = fail ]; then
        echo "poectl: $2:1: unknown key \"enable 0-47 on\"" >&2
        exit 2
    fi
    echo "applied"
    ;;
esac
STUB
chmod +x "$tmp/bin/modprobe" "$tmp/bin/poectl" "$tmp/bin/dmesg"
printf 'Character devices:\n  1 mem\n240 poeDev\n' > "$tmp/devices"
printf 'Character devices:\n  1 mem\n' > "$tmp/no-poe"
printf 'enable 0-47 on\n' > "$tmp/settings"

# The configurations, by name.
conf() { # name
    case $1 in
    i2c) printf '# the 48-port board\nproduct = 9\nlink = i2c   # MCU on I2C\ndevice_id = 0x3c\ngroup = root\ndevice = %s/poeDev\nsettings = %s/settings\n' "$tmp" "$tmp" ;;
    uart) printf 'product=19\nlink=uart\ngroup=root\ndevice=%s/poeDev\nsettings=%s/none\n' "$tmp" "$tmp" ;;
    nogroup) printf 'product=9\nlink=uart\ngroup=poe-no-such-group\ndevice=%s/poeDev\n' "$tmp" ;;
    # The agents' keys and port names are poed's: poe-setup passes them by.
    agents) conf uart && printf 'snmp = on\nusage_threshold = 80\nport 0 name uplink interface swp1\n' ;;
    badkey) printf 'product = 9\nlnk = uart\n' ;;
    nodevid) printf 'product = 9\nlink = i2c\n' ;;
    # Hostile values: each must be refused before any command runs.
    precious) printf 'product=9\nlink=uart\ngroup=root\ndevice=%s/precious.txt\n' "$tmp" ;;
    symlink) printf 'product=9\nlink=uart\ngroup=root\ndevice=%s/link\n' "$tmp" ;;
    outside) printf 'product=9\nlink=uart\ngroup=root\ndevice=/etc/poeDev\n' ;;
    dotdot) printf 'product=9\nlink=uart\ngroup=root\ndevice=%s/../etc/poeDev\n' "$tmp" ;;
    optgroup) printf 'product=9\nlink=uart\ngroup=--reference=/etc/shadow\ndevice=%s/poeDev\n' "$tmp" ;;
    wordsid) printf 'product=9\nlink=i2c\ndevice_id = 0x3c 99 --sim\ngroup=root\ndevice=%s/poeDev\n' "$tmp" ;;
    wordsproduct) printf 'product=9 --sim\nlink=uart\n' ;;
    relsettings) printf 'product=9\nlink=uart\ngroup=root\ndevice=%s/poeDev\nsettings=-n\n' "$tmp" ;;
    esac
}

failed=0
passed=0
check() { # name, configuration, exit status, VAR=value...; stdin: the transcript
    name=$1 cfg=$2 want_rc=$3
    shift 3
    rm -rf "$tmp/state" "$tmp/poeDev" "$tmp/sysmod" "$tmp/precious.txt" "$tmp/link"
    mkdir "$tmp/state" "$tmp/sysmod"
    echo "[    0.000000] Linux version 6.1.0-test" > "$tmp/state/dmesg"
    echo "keep me" > "$tmp/precious.txt"
    ln -s precious.txt "$tmp/link"
    [ "$name" != "second run" ] || mknod "$tmp/poeDev" c 240 0
    [ "$name" != "stale node" ] || mknod "$tmp/poeDev" c 17 0
    conf "$cfg" > "$tmp/poe.conf"
    : > "$tmp/log"
    env PATH="$tmp/bin:$PATH" STUB_LOG="$tmp/log" STUB_STATE="$tmp/state" \
        POE_PROC_DEVICES="$tmp/devices" POE_DEV_ROOT="$tmp" POE_SYS_MODULE="$tmp/sysmod" \
        "$@" sh "$setup" -c "$tmp/poe.conf" >> "$tmp/log" 2>&1
    rc=$?
    [ ! -e "$tmp/poeDev" ] || stat -c 'node: %F %t:%T %a %G' "$tmp/poeDev" >> "$tmp/log"
    # What must never be touched: a file at the node's path, a symlink.
    [ "$(cat "$tmp/precious.txt")" = "keep me" ] && [ -f "$tmp/precious.txt" ] ||
        echo "precious.txt was changed" >> "$tmp/log"
    [ -L "$tmp/link" ] || echo "the symlink was replaced" >> "$tmp/log"
    # shellcheck disable=SC2046 # one word a module
    echo "modules:" $(ls "$tmp/sysmod") >> "$tmp/log"
    echo "exit $rc" >> "$tmp/log"
    sed -e "s|$tmp|TMP|g" -e "s|kernel $(uname -r) (|kernel KERNEL (|" "$tmp/log" > "$tmp/got"
    cat > "$tmp/want"
    if [ "$rc" = "$want_rc" ] && cmp -s "$tmp/want" "$tmp/got"; then
        echo "ok - $name"
        passed=$((passed + 1))
    else
        echo "not ok - $name"
        diff -u "$tmp/want" "$tmp/got" | sed 's/^/    /'
        failed=$((failed + 1))
    fi
}

check "fresh switch on I2C" i2c 0 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 bringup 9 i2c 0x3c
+ poectl --device TMP/poeDev --product 9 status
poe-setup: link up: I2C device id 0x3c, the controller answers
+ poectl --device TMP/poeDev --product 9 init
poe-setup: controller programmed for product 9
+ poectl --device TMP/poeDev --product 9 apply TMP/settings
applied
poe-setup: settings applied from TMP/settings
poe-setup: ready
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 0
EOF

check "fresh switch on the UART, no saved settings" uart 0 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 19 register
+ poectl --device TMP/poeDev --product 19 driver
+ poectl --device TMP/poeDev --product 19 bringup 19 uart
+ poectl --device TMP/poeDev --product 19 status
poe-setup: link up: UART, the controller answers
+ poectl --device TMP/poeDev --product 19 init
poe-setup: controller programmed for product 19
poe-setup: no saved settings (TMP/none): the controller keeps its defaults
poe-setup: ready
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 0
EOF

check "the agents' lines left to the agents" agents 0 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 19 register
+ poectl --device TMP/poeDev --product 19 driver
+ poectl --device TMP/poeDev --product 19 bringup 19 uart
+ poectl --device TMP/poeDev --product 19 status
poe-setup: link up: UART, the controller answers
+ poectl --device TMP/poeDev --product 19 init
poe-setup: controller programmed for product 19
poe-setup: no saved settings (TMP/none): the controller keeps its defaults
poe-setup: ready
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 0
EOF

check "second run" i2c 0 STUB_RUNNING=1 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 status
poe-setup: the controller already answers: the link, init and port settings are left as they are
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 0
EOF

check "stale node" i2c 0 STUB_RUNNING=1 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 status
poe-setup: the controller already answers: the link, init and port settings are left as they are
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 0
EOF

check "module not installed" i2c 1 STUB_MODPROBE=fail <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: modprobe poe failed: modprobe: FATAL: Module poe not found in directory /lib/modules/6.1.0-test. Is the module installed for kernel KERNEL (package poe-dkms, or make -C kmod install)?
modules:
exit 1
EOF

check "no control device" i2c 1 POE_PROC_DEVICES="$tmp/no-poe" <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: poeDev is not in TMP/no-poe: poe.ko is loaded but has no control device (see the kernel log: dmesg | grep -i poe)
modules: poe sdk sdkcore
exit 1
EOF

check "group missing" nogroup 1 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: cannot give TMP/poeDev to group 'poe-no-such-group': create the group (addgroup --system poe-no-such-group) or name another in TMP/poe.conf
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 1
EOF

check "link driver refuses" i2c 1 STUB_BRINGUP=fail <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 bringup 9 i2c 0x3c
poectl: bringup: -6 (link driver error)
poe-setup: bringing the link up (I2C device id 0x3c) failed: the switch chip SDK refused it; check that its modules are loaded and that the link and device id in TMP/poe.conf are the board's
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 1
EOF

check "controller silent" i2c 1 STUB_STATUS=silent <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 bringup 9 i2c 0x3c
+ poectl --device TMP/poeDev --product 9 status
poe-setup: the controller gives no valid answer over the I2C device id 0x3c (Controller  no valid answer (operStatus 2)): check the wiring, the link and the device id in TMP/poe.conf
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 1
EOF

check "controller in its boot ROM" i2c 1 STUB_STATUS=bootrom <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 bringup 9 i2c 0x3c
+ poectl --device TMP/poeDev --product 9 status
poe-setup: the controller answers from its boot ROM: its firmware is not running; it needs its firmware loaded before it can power ports
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 1
EOF

check "saved settings refused" i2c 1 STUB_APPLY=fail <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/poeDev: major 240, group root, mode 0660
+ poectl --device TMP/poeDev --product 9 register
+ poectl --device TMP/poeDev --product 9 driver
+ poectl --device TMP/poeDev --product 9 bringup 9 i2c 0x3c
+ poectl --device TMP/poeDev --product 9 status
poe-setup: link up: I2C device id 0x3c, the controller answers
+ poectl --device TMP/poeDev --product 9 init
poe-setup: controller programmed for product 9
+ poectl --device TMP/poeDev --product 9 apply TMP/settings
poectl: TMP/settings:1: unknown key "enable 0-47 on"
poe-setup: applying the saved settings TMP/settings failed (see the lines above)
node: character special file f0:0 660 root
modules: poe sdk sdkcore
exit 1
EOF

check "unknown key" badkey 2 <<'EOF'
poe-setup: TMP/poe.conf:2: unknown key 'lnk' (product, link, device_id, group, device, settings)
modules:
exit 2
EOF

check "I2C without a device id" nodevid 2 <<'EOF'
poe-setup: TMP/poe.conf: link i2c needs device_id, the MCU's I2C device id (for example 0x3c)
modules:
exit 2
EOF

check "an SDK module finds its port taken" uart 1 STUB_MODPROBE=busy <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
+ modprobe -r sdk
poe-setup: loading sdkcore.ko failed (modprobe: ERROR: could not insert 'poe': Device or resource busy); the kernel says: sdkcore: I/O ports 0x2f8-0x2ff are in use (unbind the serial driver from COM2)
modules:
exit 1
EOF

check "a file at the node's path" precious 1 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/precious.txt exists and is not a character device: it is left as it is; remove it or name another node in TMP/poe.conf
modules: poe sdk sdkcore
exit 1
EOF

check "a symlink at the node's path" symlink 1 <<'EOF'
+ modprobe --show-depends poe
+ modprobe poe
poe-setup: poe.ko loaded
poe-setup: TMP/link exists and is not a character device: it is left as it is; remove it or name another node in TMP/poe.conf
modules: poe sdk sdkcore
exit 1
EOF

check "a node outside /dev" outside 2 <<'EOF'
poe-setup: TMP/poe.conf: device must be a node under TMP, not '/etc/poeDev'
modules:
exit 2
EOF

check "a node path leading out of /dev" dotdot 2 <<'EOF'
poe-setup: TMP/poe.conf: device must be a plain path under TMP (letters, digits, '_', '.', '-'; no '.' or '..' parts), not 'TMP/../etc/poeDev'
modules:
exit 2
EOF

check "a group that is an option" optgroup 2 <<'EOF'
poe-setup: TMP/poe.conf: group must be the name of a group (letters, digits, '_', '.', '-'), not '--reference=/etc/shadow'
modules:
exit 2
EOF

check "a device id of many words" wordsid 2 <<'EOF'
poe-setup: TMP/poe.conf: device_id must be the MCU's I2C device id, a number such as 0x3c, not '0x3c 99 --sim'
modules:
exit 2
EOF

check "a product of many words" wordsproduct 2 <<'EOF'
poe-setup: TMP/poe.conf: product must be the product identifier, a number (9 for a 48-port switch), not '9 --sim'
modules:
exit 2
EOF

check "a settings path that is an option" relsettings 2 <<'EOF'
poe-setup: TMP/poe.conf: settings must be an absolute path, not '-n'
modules:
exit 2
EOF

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
