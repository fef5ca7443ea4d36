#!/usr/bin/env bash
# The install and the packages, from the tree as it is (uncommitted changes
# included):
#   - make -C kmod install into a temporary root: the three modules and the
#     dependencies depmod wrote for them;
#   - the Debian packages built with dpkg-buildpackage and checked with
#     lintian, which must report no error;
#   - the packages unpacked into a temporary root, and from there: poectl
#     --sim show, poectl --version, the headers through pkg-config, the bash
#     completion, the file layout (nothing in /usr/bin, the simulator under
#     /usr/libexec/poe, the kernel-API headers only with the module sources),
#     and the DKMS configuration's build of the module sources.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${POE_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sh scripts/version.sh)
base=$(sh scripts/version.sh --base)
fail() {
    echo "not ok - $*"
    exit 1
}
ok() {
    echo "ok - $*"
}

echo "-- make -C kmod install INSTALL_MOD_PATH=<temporary root> (version $version)"
kver=$(sh scripts/kernel-version.sh default)
make --no-print-directory -C kmod -j "$jobs" install INSTALL_MOD_PATH="$work/kroot" \
    > "$work/kinstall.log" 2>&1 < /dev/null || { cat "$work/kinstall.log"; fail "make -C kmod install"; }
grep -E '^ *(INSTALL|DEPMOD) ' "$work/kinstall.log" | sed "s|$work|<root>|"
dep=$work/kroot/lib/modules/$kver/modules.dep
[ "$(grep '^updates/poe.ko:' "$dep")" = "updates/poe.ko: updates/sdkcore.ko updates/sdk.ko" ] ||
    fail "modules.dep for poe.ko: $(grep poe "$dep" || echo none)"
ok "depmod for $kver: updates/poe.ko needs updates/sdkcore.ko and updates/sdk.ko"
[ "$(modinfo -F version "$work/kroot/lib/modules/$kver/updates/poe.ko")" = "$version" ] ||
    fail "modinfo version of the installed poe.ko"
ok "modinfo -F version poe.ko: $version"

echo "-- dpkg-buildpackage from a copy of the tree"
src=$work/poe-$base
mkdir "$src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
    tar --null -cf - -T - | tar -xf - -C "$src"
# The copy has no git: it carries the version the tree's build has.
echo "$version" > "$src/POE_VERSION"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) \
    > "$work/build.log" 2>&1 < /dev/null || { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage"; }
changes=$(ls "$work"/poe_*.changes)
for deb in "$work"/*.deb; do
    printf '  built %-40s %6s KiB  %s\n' "$(basename "$deb")" $(($(stat -c %s "$deb") / 1024)) \
        "$(dpkg-deb -f "$deb" Description | head -n 1)"
done

for deb in "$work"/*.deb; do
    pkg=$(dpkg-deb -f "$deb" Package)
    has_conf=$(dpkg-deb -c "$deb" | grep -c '/usr/src/.*/dkms\.conf$' || true)
    case $pkg in
    poe-dkms) [ "$has_conf" = 1 ] || fail "poe-dkms has no dkms.conf" ;;
    *) [ "$has_conf" = 0 ] || fail "$pkg carries the DKMS sources' dkms.conf" ;;
    esac
done
case $(dpkg-deb -f "$work"/poectl_*.deb Depends) in
*dkms*) fail "poectl depends on dkms" ;;
esac
ok "dkms.conf only in poe-dkms; poectl does not depend on dkms"
case $(dpkg-deb -f "$work"/poectl_*.deb Depends) in
*snmp*) fail "poectl depends on net-snmp" ;;
esac
case $(dpkg-deb -f "$work"/poed_*.deb Depends) in
*libsnmp*) ;;
*) fail "poed does not depend on net-snmp's library" ;;
esac
ok "net-snmp only for poed"
# poed.service replaces poe-monitor.service by the administrator's choice:
# the package neither starts it nor enables it on a first install (it only
# keeps an enable the administrator made, across upgrades).
dpkg-deb -e "$work"/poed_*.deb "$work/poed-control"
postinst=$work/poed-control/postinst
if grep -q 'deb-systemd-invoke' "$postinst" ||
    { grep -q "enable 'poed.service'" "$postinst" && ! grep -q "was-enabled 'poed.service'" "$postinst"; }; then
    sed 's/^/#   /' "$postinst"
    fail "the poed package enables or starts poed.service"
fi
ok "poed.service is installed, not enabled nor started"

echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$changes" > "$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log"
    fail "lintian reports errors"
}
sed 's/^/  /' "$work/lintian.log"
ok "lintian: no errors ($(grep -c '^W: ' "$work/lintian.log" || true) warnings)"

echo "-- the packages unpacked into a temporary root"
root=$work/root
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
echo "\$ <temporary root>/usr/sbin/poectl --sim show"
"$root/usr/sbin/poectl" --sim show || fail "the installed poectl --sim show"
ok "the installed $root/usr/sbin/poectl --sim show" | sed "s|$work|<temporary>|"
[ "$("$root/usr/sbin/poectl" --version)" = "poectl $version" ] || fail "poectl --version"
ok "poectl --version: poectl $version"
[ ! -e "$root/usr/bin" ] || fail "files in /usr/bin: $(ls "$root/usr/bin")"
[ -x "$root/usr/libexec/poe/poe_simd" ] || fail "poe_simd is not in /usr/libexec/poe"
ok "nothing in /usr/bin; poe_simd in /usr/libexec/poe"
for h in poe_ioctl.h poe_types.h poe_read.h; do
    [ -f "$root/usr/include/poe/$h" ] || fail "/usr/include/poe/$h missing"
done
for h in poe_ops.h poe_sdk.h; do
    [ ! -e "$root/usr/include/poe/$h" ] || fail "kernel-API header $h in /usr/include"
    [ -f "$root/usr/src/poe-$base/include/poe/$h" ] || fail "$h not with the module sources"
done
ok "user-space headers in /usr/include/poe, kernel-API headers with the module sources"
cflags=$(PKG_CONFIG_PATH="$root/usr/share/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
    pkg-config --cflags poe)
printf '#include <poe/poe_ioctl.h>\n#include <poe/poe_read.h>\nint main(void) { return POE_IOC_REGISTER == 0 || POE_RD_IOC_VERSION == 0; }\n' > "$work/abi.c"
# shellcheck disable=SC2086 # the flags are words
gcc -Wall -Werror $cflags -o "$work/abi" "$work/abi.c" || fail "a program with pkg-config --cflags poe"
ok "pkg-config --cflags poe: a program including <poe/poe_ioctl.h> and <poe/poe_read.h> builds"
completions=$(bash -c '. /usr/share/bash-completion/bash_completion
    . "$1/usr/share/bash-completion/completions/poectl"
    PATH=$1/usr/sbin:$PATH
    COMP_WORDS=(poectl port get en); COMP_CWORD=3; COMP_LINE="poectl port get en"
    COMP_POINT=${#COMP_LINE}; _poectl; echo "${COMPREPLY[*]}"' - "$root")
[ "$completions" = enable ] || fail "bash completion of 'poectl port get en': '$completions'"
ok "bash completion: poectl port get en -> enable"

echo "-- DKMS: the module sources built as dkms.conf says, for $kver"
dkms_tree=$work/dkms
build=$dkms_tree/poe/$base/build
mkdir -p "$build"
cp -a "$root/usr/src/poe-$base/." "$build/"
# shellcheck disable=SC1091,SC2034 # dkms.conf reads kernelver and dkms_tree
conf=$(kernelver=$kver dkms_tree=$dkms_tree bash -c '. "$1/dkms.conf"
    echo "$PACKAGE_VERSION|${MAKE[0]}|${BUILT_MODULE_LOCATION[*]}|${BUILT_MODULE_NAME[*]}"' - "$build")
IFS='|' read -r pkg_version make_cmd locations names <<< "$conf"
[ "$pkg_version" = "$base" ] || fail "dkms.conf PACKAGE_VERSION is '$pkg_version'"
(cd "$build" && eval "$make_cmd -j $jobs") > "$work/dkms.log" 2>&1 < /dev/null ||
    { tail -n 30 "$work/dkms.log"; fail "dkms.conf's MAKE"; }
read -ra locs <<< "$locations"
read -ra mods <<< "$names"
for i in "${!mods[@]}"; do
    [ -f "$build/${locs[$i]}${mods[$i]}.ko" ] || fail "DKMS built no ${locs[$i]}${mods[$i]}.ko"
done
[ "$(modinfo -F version "$build/${locs[0]}poe.ko")" = "$version" ] || fail "DKMS poe.ko version"
ok "DKMS build: ${mods[*]}; poe.ko version $version"
