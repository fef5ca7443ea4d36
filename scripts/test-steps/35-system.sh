#!/usr/bin/env bash
# The packages on a real booted Debian 12 system: a minimal image made with
# mmdebstrap (systemd, linux-image-amd64 and its headers, dkms,
# build-essential: nothing that the packages' own dependencies would bring),
# booted under QEMU with the simulated MCU (poe_simd) on its second serial
# port and the simulator's control line on its third. The guest has no
# network: what the packages depend on and a second kernel's headers are in
# the image's apt cache, downloaded (not installed) when the image was made,
# and the packages are on a second disk. scripts/system/guest-trial.sh runs
# at each boot and does, in three boots:
#   1. apt-get install of poe-dkms, poectl and poe-sdk-stub-dkms (DKMS builds
#      for the running kernel); a user "alice" in group poe; reboot;
#   2. poe.service active at boot, /dev/poeDev 0660 group poe, no
#      emergency-level kernel line, `poectl show` by the operator with real
#      readings and exit 0; save; a cold start of the controller; reboot;
#   3. the settings re-applied; poe-monitor with a scripted controller reset
#      (the reset and the restore in the journal, the textfile written); an
#      upgrade to a build with a bumped version (services running, the new
#      /sys/module/poe/version, no port stopping delivery, as the simulator
#      counts it); a second kernel's headers and DKMS's build for them;
#      purge (nothing running, nothing left but what docs/deployment.md
#      names).
#
# The image is cached by its package list and what the packages depend on,
# like the kernel trees (scripts/lib/kernel-tree.sh): POE_SYSTEM_CACHE, else
# $XDG_CACHE_HOME/poe-system-image, else /var/cache/poe-system-image. QEMU
# uses KVM when it runs a guest here, else TCG (POE_SYSTEM_ACCEL=tcg forces
# it); the step says which, and how long each part took. Under TCG the trial
# runs only with POE_SYSTEM_TRIAL=tcg: it takes about 43 minutes there.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${POE_JOBS:-$(nproc)}
# shellcheck source=scripts/lib/kernel-tree.sh
. scripts/lib/kernel-tree.sh
work=$(mktemp -d)
simd_pid=""
cleanup() {
    [ -z "$simd_pid" ] || kill "$simd_pid" 2> /dev/null || true
    # POE_SYSTEM_KEEP=DIR: the guest's console, the simulator's exchanges
    # and QEMU's output are kept there.
    [ -z "${POE_SYSTEM_KEEP:-}" ] || cp "$work"/*.log "$work"/*.out "$POE_SYSTEM_KEEP"/ 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=scripts/lib/ktap.sh
. scripts/lib/ktap.sh
# The first failure ends the step (ktap_fail_exit).
t0=$(date +%s)
lap() { # what: seconds since the last lap
    local now
    now=$(date +%s)
    echo "   ($1: $((now - t0)) s)"
    t0=$now
}
for tool in mmdebstrap qemu-system-x86_64 qemu-img mke2fs dpkg-buildpackage; do
    command -v "$tool" > /dev/null || ktap_fail_exit "$tool missing (scripts/install-deps.sh installs it)"
done
# The probe boots the kernel the image installs (Debian's 6.1, as on this
# machine), before anything is built.
probe_kernel=/boot/vmlinuz-$(sh scripts/kernel-version.sh 6.1 2> /dev/null || echo none)
# --- KVM or TCG, decided first.
# KVM counts as usable when the guest's kernel runs under it: booted with no
# root file system, it must reach its "Unable to mount root fs" panic
# within 30 s. A /dev/kvm that opens is not enough: a nested hypervisor may
# offer one that runs only guests built for it, where an unmodified kernel
# hangs once it leaves real mode.
kvm_runs() {
    { : < /dev/kvm; } 2> /dev/null && [ -w /dev/kvm ] || return 1
    timeout -k 2 30 qemu-system-x86_64 -accel kvm -m 256 -display none -nic none -no-user-config \
        -no-reboot -kernel "$probe_kernel" -append "console=ttyS0 panic=-1 root=/dev/nonexistent" \
        -serial "file:$work/kvm-probe.log" < /dev/null > /dev/null 2>&1 || true
    grep -aq 'Unable to mount root' "$work/kvm-probe.log" 2> /dev/null
}
accel=tcg
why="no usable /dev/kvm"
if [ "${POE_SYSTEM_ACCEL:-}" = tcg ]; then
    why="POE_SYSTEM_ACCEL=tcg"
elif kvm_runs; then
    accel=kvm
    why="/dev/kvm runs a guest"
elif [ -e /dev/kvm ]; then
    why="/dev/kvm opens but runs no guest here"
fi
# Under TCG the trial takes about 43 minutes on this workplace's machines,
# nearly all of it compiling and unpacking under emulation. Measured: the
# two package builds 157 s (4 jobs), the image 111 s (only when its package
# list changes), the guest 2303 s: the install with its DKMS builds 307 s,
# the second boot 122 s, the third 1860 s (the upgrade's DKMS builds about
# 300 s, the second kernel's headers and DKMS builds about 1300 s, the
# purge about 180 s). That is more than the test command's whole 50
# minutes on 2 cores. Under KVM the guest compiles at about the host's
# speed (the three modules build in 13 s here with 2 jobs, against about
# 2 minutes a DKMS build under TCG): an estimate of 8 to 10 minutes for the
# step on 2 cores, half of it the two package builds. So under TCG it runs
# only when asked for; a skip says so in words, and POE_SYSTEM_TRIAL=tcg
# runs it.
if [ "$accel" = tcg ] && [ "${POE_SYSTEM_TRIAL:-}" != tcg ]; then
    ktap_skip "the packages on a booted Debian 12 system" \
        "$why; under TCG the trial takes about 43 minutes: POE_SYSTEM_TRIAL=tcg runs it"
    ktap_finish
    exit 0
fi

second_kernel=$(sh scripts/kernel-version.sh 6.12) ||
    ktap_fail_exit "no Debian 12 6.12 kernel headers on this machine to name the second kernel"

# --- The packages, as built, and once more with the next patch version.
version=$(sh scripts/version.sh)
base=$(sh scripts/version.sh --base)
next=${base%.*}.$((${base##*.} + 1))
build_debs() { # version-stamp out-dir [new-base]
    local stamp=$1 out=$2 newbase=${3:-} src=$work/src-$RANDOM/poe-$base
    mkdir -p "$src" "$out"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
        tar --null -cf - -T - | tar -xf - -C "$src"
    if [ -n "$newbase" ]; then
        sed -i "s/^\(project(poe VERSION \)$base/\1$newbase/" "$src/CMakeLists.txt"
        grep -q "project(poe VERSION $newbase" "$src/CMakeLists.txt" || ktap_fail_exit "cannot bump the version"
        { printf 'poe (%s) unstable; urgency=medium\n\n  * A build with a bumped version, for the upgrade trial.\n\n' "$newbase"
          printf ' -- %s  %s\n\n' "$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$src/debian/changelog" | head -n 1)" "$(date -R)"
          cat "$src/debian/changelog"; } > "$src/changelog.new"
        mv "$src/changelog.new" "$src/debian/changelog"
    fi
    echo "$stamp" > "$src/POE_VERSION"
    (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -b -us -uc) \
        > "$out/build.log" 2>&1 < /dev/null || { tail -n 30 "$out/build.log"; ktap_fail_exit "dpkg-buildpackage ($stamp)"; }
    mv "$(dirname "$src")"/*.deb "$out/"
    rm -rf "$(dirname "$src")"
    echo "$stamp" > "$out/version"
}
echo "-- the packages: $version, and $next for the upgrade"
grep -q "project(poe VERSION $base" CMakeLists.txt || ktap_fail_exit "CMakeLists.txt: no project(poe VERSION $base"
disk=$work/disk
build_debs "$version" "$disk/v1"
build_debs "$next${version#"$base"}" "$disk/v2" "$next"
rm -f "$disk"/v*/*-dbgsym_*.deb "$disk"/v*/build.log
ls "$disk/v1" "$disk/v2" | sed 's/^/   /'
lap "two package builds"

# --- The image.
# Only what the trial brings itself: the packages' own dependencies are
# downloaded into the cache, not installed, so that a missing one fails the
# install in the guest.
image_packages="systemd-sysv udev linux-image-amd64 linux-headers-amd64 dkms build-essential"
deps=$(for d in "$disk"/v1/*.deb; do dpkg-deb -f "$d" Package Depends Pre-Depends; done)
hook=$(sed -n '/^# --- image begin/,/^# --- image end/p' "$0")
key=$(printf '%s\n' "$image_packages" "$deps" "$second_kernel" "$hook" | sha256sum | cut -c1-16)
cache=$(poe_ktree_cache_dir "${POE_SYSTEM_CACHE:-}" poe-system-image)
image=$cache/bookworm-$key
mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9
# --- image begin
if [ ! -f "$image/.poe-ready" ]; then
    echo "-- making the image (key $key) in $image"
    rm -rf "$image"
    mkdir -p "$image"
    rootfs=$work/rootfs
    mkdir -p "$work/debs"
    cp "$disk"/v1/*.deb "$work/debs/"
    # The host's own apt sources name the mirrors.
    sources=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -s "$f" ] && sources+=("$f")
    done
    mmdebstrap --variant=minbase --include="${image_packages// /,}" \
        --aptopt='APT::Install-Recommends "false"' --skip=cleanup/apt \
        --customize-hook='mkdir -p "$1/tmp/poe-debs"' \
        --customize-hook="copy-in $work/debs/. /tmp/poe-debs" \
        --customize-hook='chroot "$1" sh -c "cd /tmp/poe-debs && apt-get install -y -q --download-only ./*.deb linux-headers-'"$second_kernel"'"' \
        --customize-hook='rm -rf "$1/tmp/poe-debs"' \
        --customize-hook='echo poe-trial > "$1/etc/hostname"' \
        --customize-hook='printf "/dev/vda / ext4 defaults 0 1\n" > "$1/etc/fstab"' \
        --customize-hook='printf "[Unit]\nDescription=The packages trial\nAfter=multi-user.target\n[Service]\nType=oneshot\nExecStartPre=/bin/mkdir -p /mnt/trial\nExecStartPre=/bin/mount -o ro /dev/vdb /mnt/trial\nExecStart=/bin/bash /mnt/trial/guest-trial.sh\nStandardOutput=tty\nTTYPath=/dev/ttyS0\n[Install]\nWantedBy=multi-user.target\n" > "$1/etc/systemd/system/sys-trial.service"' \
        --customize-hook='chroot "$1" systemctl enable sys-trial.service' \
        --customize-hook='chroot "$1" systemctl mask serial-getty@ttyS0.service serial-getty@ttyS1.service serial-getty@ttyS2.service getty@tty1.service' \
        bookworm "$rootfs" "${sources[@]}" > "$image/mmdebstrap.log" 2>&1 ||
        { tail -n 30 "$image/mmdebstrap.log"; ktap_fail_exit "mmdebstrap"; }
    cp "$rootfs"/boot/vmlinuz-* "$image/vmlinuz"
    cp "$rootfs"/boot/initrd.img-* "$image/initrd.img"
    ls "$rootfs/lib/modules" > "$image/kernel"
    mke2fs -q -t ext4 -L root -d "$rootfs" "$image/root.img" 4G || ktap_fail_exit "mke2fs of the image"
    rm -rf "$rootfs"
    touch "$image/.poe-ready"
    for old in "$cache"/bookworm-*; do
        [ "$old" = "$image" ] || rm -rf "$old"
    done
    lap "the image"
else
    echo "-- reusing the cached image $image (key $key)"
fi
# --- image end
flock -u 9

# --- The trial disk and the simulator.
cp scripts/system/guest-trial.sh "$disk/"
echo "$second_kernel" > "$disk/second-kernel"
mke2fs -q -t ext4 -L trial -d "$disk" "$work/trial.img" 256M
qemu-img create -q -f qcow2 -F raw -b "$image/root.img" "$work/root.qcow2"
mkdir "$work/simd"
dpkg-deb -x "$disk"/v1/poe-simulator_*.deb "$work/simd"
# A 48-port switch with five powered devices on ports 0-5, at its power-on
# defaults (nothing enabled, no budget): the start-up has all to do.
cat > "$work/switch.scn" << 'EOF'
product 9
system sw-version=0x23 ext-version=0x12 mcu-type=5 max-ports=48
port 0 device class=4 draw=25500
port 1 device class=4 draw=21300
port 2 device class=3 draw=12900
port 3 device class=2 draw=6100
port 5 device class=1 draw=3800
EOF
"$work/simd/usr/libexec/poe/poe_simd" --mcu "$work/mcu.sock" --ctl "$work/ctl.sock" \
    --scenario "$work/switch.scn" --log "$work/simd.log" --wait 120 < /dev/null > "$work/simd.out" 2>&1 &
simd_pid=$!
for _ in $(seq 100); do
    [ -S "$work/mcu.sock" ] && [ -S "$work/ctl.sock" ] && break
    sleep 0.1
done
[ -S "$work/ctl.sock" ] || { cat "$work/simd.out"; ktap_fail_exit "poe_simd did not start"; }

# --- The guest.
timeout_s=${POE_SYSTEM_TIMEOUT:-$([ "$accel" = kvm ] && echo 1500 || echo 3600)}
# Under TCG a guest CPU stops whenever the host does not run the emulator's
# thread, while the guest's clock goes on with the host's; the kernel's
# soft-lockup detector takes such a stall for a stuck CPU and prints an
# emergency-level "BUG: soft lockup" (seen at 28 s into a boot, in the
# kernel's own page clearing, before any module was loaded), which would
# fail the check of a clean boot for nothing the packages do. Under KVM
# the detector stays on.
append="root=/dev/vda rw console=ttyS0 panic=-1 systemd.show_status=0"
[ "$accel" = kvm ] || append="$append nosoftlockup"
echo "-- booting $(cat "$image/kernel") under qemu-system-x86_64 -accel $accel ($why), 2 CPUs, 1536 MiB, no network"
set +e
timeout -k 5 "$timeout_s" qemu-system-x86_64 -accel "$accel" -cpu max -smp 2 -m 1536 \
    -display none -vga none -nic none -no-user-config \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "$append" \
    -drive "file=$work/root.qcow2,if=virtio,format=qcow2" \
    -drive "file=$work/trial.img,if=virtio,format=raw,readonly=on" \
    -serial "file:$work/console.log" \
    -chardev "socket,id=mcu,path=$work/mcu.sock" -device isa-serial,chardev=mcu,iobase=0x2f8,irq=3 \
    -chardev "socket,id=ctl,path=$work/ctl.sock" -device isa-serial,chardev=ctl,iobase=0x3e8,irq=5 \
    < /dev/null > "$work/qemu.out" 2>&1
qemu_rc=$?
set -e
lap "the guest, three boots ($accel)"
# The guest's transcript; its verdicts count as this step's checks.
while IFS= read -r line; do
    case $line in
    "ok - "*) ktap_ok "guest: ${line#ok - }" ;;
    "not ok - "*) ktap_not_ok "guest: ${line#not ok - }" ;;
    *) echo "# $line" ;;
    esac
done < <(tr -d '\r' < "$work/console.log" | grep -a '^TRIAL: ' | sed 's/^TRIAL: //')
if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
    tail -n 30 "$work/console.log"
    ktap_fail_exit "the guest did not finish within $timeout_s s"
fi
grep -aq '^TRIAL: DONE' "$work/console.log" || { tail -n 40 "$work/console.log"; cat "$work/qemu.out"; ktap_fail_exit "the trial did not finish"; }
# The console of every boot: no emergency line from a healthy start-up
# (the driver's exchange failures are logged at that level).
emerg=$(grep -ac 'mcu resp crc ERROR\|rcv response cmd to mcu fail' "$work/console.log" || true)
[ "$emerg" = 0 ] || { grep -a 'PoE' "$work/console.log" | head; ktap_fail_exit "the console shows $emerg exchange-failure lines"; }
ktap_ok "the console of three boots shows no exchange-failure line"
# shellcheck disable=SC2154 # ktap.sh counts the failures
[ "$ktap_fail" = 0 ] && grep -aq '^TRIAL: PASSED' "$work/console.log" ||
    ktap_fail_exit "the trial: $(tr -d '\r' < "$work/console.log" | grep -a '^TRIAL: FAILED' | sed 's/^TRIAL: //')"
ktap_ok "the packages on a booted Debian 12 system: install, reboot, non-root show, save and cold start, monitor and reset, upgrade, second kernel, purge ($accel)"
ktap_finish
