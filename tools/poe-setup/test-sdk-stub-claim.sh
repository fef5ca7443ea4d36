#!/bin/sh
# poe-sdk-stub-claim against a made-up PNP bus and a stand-in for modprobe:
# it unbinds the serial driver from the device at sdkcore's port and no
# other, loads sdkcore, and with --release gives the port back.
#
#   test-sdk-stub-claim.sh POE_SDK_STUB_CLAIM
set -u
claim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/sysmod" "$tmp/drivers/serial"
cat > "$tmp/bin/modprobe" <<'STUB'
#!/bin/sh
echo "+ modprobe $*" >> "$STUB_LOG"
case $1 in
-c) [ -z "${STUB_IO:-}" ] || echo "options sdkcore debug=0 io=$STUB_IO" ;;
-r) rmdir "$POE_SYS_MODULE/$2" ;;
*) mkdir "$POE_SYS_MODULE/$1" ;;
esac
STUB
chmod +x "$tmp/bin/modprobe"
# The PNP devices: COM1 and COM2 bound to the serial driver, a keyboard.
pnp_dev() { # name id io
    mkdir -p "$tmp/pnp/$1"
    printf 'state = active\nio %s-%s\nirq 4\n' "$3" "$(printf '0x%x' $(($3 + 7)))" > "$tmp/pnp/$1/resources"
    echo "$2" > "$tmp/pnp/$1/id"
}
failed=0
run() { # name, claimed (yes: COM2 taken, the stand-ins loaded), environment
    name=$1 claimed=$2
    shift 2
    rm -rf "$tmp/pnp" "$tmp/sysmod"/*
    pnp_dev 00:00 PNP0303 0x60
    pnp_dev 00:01 PNP0501 0x3f8
    pnp_dev 00:02 PNP0501 0x2f8
    for d in 00:01 00:02; do
        ln -s "$tmp/drivers/serial" "$tmp/pnp/$d/driver"
    done
    : > "$tmp/drivers/serial/unbind"
    : > "$tmp/drivers/serial/bind"
    if [ "$claimed" = yes ]; then
        rm "$tmp/pnp/00:02/driver"
        mkdir "$tmp/sysmod/sdk" "$tmp/sysmod/sdkcore"
    fi
    : > "$tmp/log"
    env PATH="$tmp/bin:$PATH" STUB_LOG="$tmp/log" POE_PNP_DEVICES="$tmp/pnp" POE_SYS_MODULE="$tmp/sysmod" \
        POE_PNP_SERIAL_DRIVER="$tmp/drivers/serial" "$@" >> "$tmp/log" 2>&1
    echo "exit $?" >> "$tmp/log"
    # shellcheck disable=SC2046 # one word a device
    echo "unbound:" $(cat "$tmp/drivers/serial/unbind") >> "$tmp/log"
    # shellcheck disable=SC2046 # one word a device
    echo "bound:" $(cat "$tmp/drivers/serial/bind") >> "$tmp/log"
    # shellcheck disable=SC2046 # one word a module
    echo "modules:" $(ls "$tmp/sysmod") >> "$tmp/log"
    cat > "$tmp/want"
    if cmp -s "$tmp/want" "$tmp/log"; then
        echo "ok - $name"
    else
        echo "not ok - $name"
        diff -u "$tmp/want" "$tmp/log" | sed 's/^/    /'
        failed=$((failed + 1))
    fi
}

run "COM2 by default" no sh "$claim" <<'EOF2'
+ modprobe -c
poe-sdk-stub-claim: serial unbound from the PNP device 00:02 at I/O port 0x2f8
+ modprobe sdkcore
poe-sdk-stub-claim: sdkcore.ko loaded, the MCU link on I/O port 0x2f8
exit 0
unbound: 00:02
bound:
modules: sdkcore
EOF2

run "the port of the io option" no STUB_IO=0x3F8 sh "$claim" <<'EOF2'
+ modprobe -c
poe-sdk-stub-claim: serial unbound from the PNP device 00:01 at I/O port 0x3f8
+ modprobe sdkcore
poe-sdk-stub-claim: sdkcore.ko loaded, the MCU link on I/O port 0x3f8
exit 0
unbound: 00:01
bound:
modules: sdkcore
EOF2

run "an io option that is no number" no STUB_IO='0x2f8;reboot' sh "$claim" <<'EOF2'
+ modprobe -c
poe-sdk-stub-claim: the io option of sdkcore is '0x2f8;reboot', not an I/O port number
exit 1
unbound:
bound:
modules:
EOF2

run "released: the stand-ins go, the serial driver gets COM2 back" yes sh "$claim" --release <<'EOF2'
+ modprobe -c
+ modprobe -r sdk
+ modprobe -r sdkcore
poe-sdk-stub-claim: the PNP device 00:02 at I/O port 0x2f8 is the serial driver's again
exit 0
unbound:
bound: 00:02
modules:
EOF2

echo "$failed failed"
[ "$failed" = 0 ]
