#!/usr/bin/env bash
# The install and the packages, from the tree as it is (uncommitted changes
# included):
#   - make -C kmod install into a temporary root: the three modules and the
#     dependencies depmod wrote for them;
#   - the Debian packages built with dpkg-buildpackage and checked with
#     lintian, which must report no error;
#   - the packages unpacked into a temporary root, and from there: poectl
#     --sim show, poectl --version, the headers through pkg-config, the bash
#     completion, the file layout (poectl alone in /usr/bin, where an
#     operator's PATH finds it, the simulator under /usr/libexec/poe, the
#     kernel-API headers only with the module sources), and the DKMS
#     configurations' builds: poe.ko against a switch's SDK named in
#     sdk-symvers, against the test rig's stand-ins, and the stand-ins
#     themselves; with no SDK, the build stops and says why.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${POE_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sh scripts/version.sh)
base=$(sh scripts/version.sh --base)
# shellcheck source=scripts/lib/ktap.sh
. scripts/lib/ktap.sh
# The first failure ends the step (ktap_fail_exit).

echo "-- make -C kmod install INSTALL_MOD_PATH=<temporary root> (version $version)"
kver=$(sh scripts/kernel-version.sh default)
make --no-print-directory -C kmod -j "$jobs" install INSTALL_MOD_PATH="$work/kroot" \
    > "$work/kinstall.log" 2>&1 < /dev/null || { cat "$work/kinstall.log"; ktap_fail_exit "make -C kmod install"; }
grep -E '^ *(INSTALL|DEPMOD) ' "$work/kinstall.log" | sed "s|$work|<root>|"
dep=$work/kroot/lib/modules/$kver/modules.dep
[ "$(grep '^updates/poe.ko:' "$dep")" = "updates/poe.ko: updates/sdkcore.ko updates/sdk.ko" ] ||
    ktap_fail_exit "modules.dep for poe.ko: $(grep poe "$dep" || echo none)"
ktap_ok "depmod for $kver: updates/poe.ko needs updates/sdkcore.ko and updates/sdk.ko"
[ "$(modinfo -F version "$work/kroot/lib/modules/$kver/updates/poe.ko")" = "$version" ] ||
    ktap_fail_exit "modinfo version of the installed poe.ko"
ktap_ok "modinfo -F version poe.ko: $version"

echo "-- dpkg-buildpackage from a copy of the tree"
src=$work/poe-$base
mkdir "$src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
    tar --null -cf - -T - | tar -xf - -C "$src"
# The copy has no git: it carries the version the tree's build has.
echo "$version" > "$src/POE_VERSION"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) \
    > "$work/build.log" 2>&1 < /dev/null || { tail -n 40 "$work/build.log"; ktap_fail_exit "dpkg-buildpackage"; }
changes=$(ls "$work"/poe_*.changes)
for deb in "$work"/*.deb; do
    printf '  built %-40s %6s KiB  %s\n' "$(basename "$deb")" $(($(stat -c %s "$deb") / 1024)) \
        "$(dpkg-deb -f "$deb" Description | head -n 1)"
done

for deb in "$work"/*.deb; do
    pkg=$(dpkg-deb -f "$deb" Package)
    has_conf=$(dpkg-deb -c "$deb" | grep -c '/usr/src/.*/dkms\.conf$' || true)
    case $pkg in
    poe-dkms | poe-sdk-stub-dkms) [ "$has_conf" = 1 ] || ktap_fail_exit "$pkg has no dkms.conf" ;;
    *) [ "$has_conf" = 0 ] || ktap_fail_exit "$pkg carries the DKMS sources' dkms.conf" ;;
    esac
done
case $(dpkg-deb -f "$work"/poectl_*.deb Depends) in
*dkms*) ktap_fail_exit "poectl depends on dkms" ;;
esac
for mod in sdkcore sdk; do
    ! dpkg-deb -c "$work"/poe-dkms_*.deb | grep -q "/kmod/$mod/$mod\.c$" ||
        [ "$(dpkg-deb -f "$work"/poe-dkms_*.deb Depends | grep -c poe-sdk-stub)" = 0 ] ||
        ktap_fail_exit "poe-dkms depends on the stand-in SDK"
done
case $(dpkg-deb -f "$work"/poe-dkms_*.deb Depends) in
*python3*) ;;
*) ktap_fail_exit "poe-dkms does not depend on python3, which its module build runs" ;;
esac
ktap_ok "dkms.conf only in poe-dkms and poe-sdk-stub-dkms; poectl does not depend on dkms; poe-dkms depends on python3"
case $(dpkg-deb -f "$work"/poectl_*.deb Depends) in
*snmp*) ktap_fail_exit "poectl depends on net-snmp" ;;
esac
case $(dpkg-deb -f "$work"/poed_*.deb Depends) in
*libsnmp*) ;;
*) ktap_fail_exit "poed does not depend on net-snmp's library" ;;
esac
ktap_ok "net-snmp only for poed"
# poed.service replaces poe-monitor.service by the administrator's choice:
# the package neither starts it nor enables it on a first install (it only
# keeps an enable the administrator made, across upgrades, and restarts a
# running one after an upgrade: try-restart, which starts nothing).
dpkg-deb -e "$work"/poed_*.deb "$work/poed-control"
postinst=$work/poed-control/postinst
if grep 'deb-systemd-invoke' "$postinst" | grep -qv "deb-systemd-invoke try-restart 'poed.service'" ||
    { grep -q "enable 'poed.service'" "$postinst" && ! grep -q "was-enabled 'poed.service'" "$postinst"; }; then
    sed 's/^/#   /' "$postinst"
    ktap_fail_exit "the poed package enables or starts poed.service"
fi
ktap_ok "poed.service is installed, not enabled nor started"

echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$changes" > "$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log"
    ktap_fail_exit "lintian reports errors"
}
sed 's/^/  /' "$work/lintian.log"
ktap_ok "lintian: no errors ($(grep -c '^W: ' "$work/lintian.log" || true) warnings)"

echo "-- the packages unpacked into a temporary root"
root=$work/root
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
echo "\$ <temporary root>/usr/bin/poectl --sim show"
"$root/usr/bin/poectl" --sim show || ktap_fail_exit "the installed poectl --sim show"
ktap_ok "the installed <temporary>/root/usr/bin/poectl --sim show"
[ "$("$root/usr/bin/poectl" --version)" = "poectl $version" ] || ktap_fail_exit "poectl --version"
ktap_ok "poectl --version: poectl $version"
[ "$(ls "$root/usr/bin")" = poectl ] || ktap_fail_exit "files in /usr/bin: $(ls "$root/usr/bin")"
[ -x "$root/usr/sbin/poe-setup" ] || ktap_fail_exit "poe-setup is not in /usr/sbin"
[ -x "$root/usr/libexec/poe/poe_simd" ] || ktap_fail_exit "poe_simd is not in /usr/libexec/poe"
ktap_ok "poectl alone in /usr/bin, poe-setup in /usr/sbin; poe_simd in /usr/libexec/poe"
for h in poe_ioctl.h poe_types.h poe_read.h; do
    [ -f "$root/usr/include/poe/$h" ] || ktap_fail_exit "/usr/include/poe/$h missing"
done
for h in poe_ops.h poe_sdk.h; do
    [ ! -e "$root/usr/include/poe/$h" ] || ktap_fail_exit "kernel-API header $h in /usr/include"
    [ -f "$root/usr/src/poe-$base/include/poe/$h" ] || ktap_fail_exit "$h not with the module sources"
done
ktap_ok "user-space headers in /usr/include/poe, kernel-API headers with the module sources"
cflags=$(PKG_CONFIG_PATH="$root/usr/share/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
    pkg-config --cflags poe)
printf '#include <poe/poe_ioctl.h>\n#include <poe/poe_read.h>\nint main(void) { return POE_IOC_REGISTER == 0 || POE_RD_IOC_VERSION == 0; }\n' > "$work/abi.c"
# shellcheck disable=SC2086 # the flags are words
gcc -Wall -Werror $cflags -o "$work/abi" "$work/abi.c" || ktap_fail_exit "a program with pkg-config --cflags poe"
ktap_ok "pkg-config --cflags poe: a program including <poe/poe_ioctl.h> and <poe/poe_read.h> builds"
completions=$(bash -c '. /usr/share/bash-completion/bash_completion
    . "$1/usr/share/bash-completion/completions/poectl"
    PATH=$1/usr/bin:$PATH
    COMP_WORDS=(poectl port get en); COMP_CWORD=3; COMP_LINE="poectl port get en"
    COMP_POINT=${#COMP_LINE}; _poectl; echo "${COMPREPLY[*]}"' - "$root")
[ "$completions" = enable ] || ktap_fail_exit "bash completion of 'poectl port get en': '$completions'"
ktap_ok "bash completion: poectl port get en -> enable"

echo "-- DKMS: the module sources built as dkms.conf says, for $kver"
# dkms_build PACKAGE-DIR NAME [VAR=value...]: copies the sources as DKMS does,
# evaluates their dkms.conf (with the variables given, in place of the
# machine's /etc/poe/sdk-symvers and /usr/src) and runs its MAKE; prints the
# modules it says it built, and leaves the make's output in $work/dkms.log.
dkms_build() {
    local srcdir=$1 name=$2 conf
    shift 2
    local tree=$work/dkms-$name-$#
    local build=$tree/$name/$base/build
    rm -rf "$tree"
    mkdir -p "$build"
    cp -a "$srcdir/." "$build/"
    # shellcheck disable=SC2016 # expanded by the inner bash
    conf=$(env "$@" kernelver="$kver" dkms_tree="$tree" bash -c '. "$1/dkms.conf"
        echo "$PACKAGE_VERSION|${MAKE[0]}|${BUILT_MODULE_LOCATION[*]}|${BUILT_MODULE_NAME[*]}"' - "$build")
    IFS='|' read -r pkg_version make_cmd locations names <<< "$conf"
    [ "$pkg_version" = "$base" ] || ktap_fail_exit "$name: dkms.conf PACKAGE_VERSION is '$pkg_version'"
    (cd "$build" && eval "$make_cmd -j $jobs") > "$work/dkms.log" 2>&1 < /dev/null || return 1
    read -ra locs <<< "$locations"
    read -ra mods <<< "$names"
    for i in "${!mods[@]}"; do
        [ -f "$build/${locs[$i]}${mods[$i]}.ko" ] || ktap_fail_exit "DKMS built no ${locs[$i]}${mods[$i]}.ko"
        echo "$build/${locs[$i]}${mods[$i]}.ko"
    done
}
poe_src=$root/usr/src/poe-$base
stub_src=$root/usr/src/poe-sdk-stub-$base
[ -f "$stub_src/dkms.conf" ] || ktap_fail_exit "poe-sdk-stub-dkms has no sources in /usr/src/poe-sdk-stub-$base"

# The test rig: the stand-ins, then poe.ko alone beside them.
stub_kos=$(dkms_build "$stub_src" poe-sdk-stub) || { tail -n 30 "$work/dkms.log"; ktap_fail_exit "poe-sdk-stub's MAKE"; }
[ "$(echo "$stub_kos" | xargs -n 1 basename | tr '\n' ' ')" = "sdkcore.ko sdk.ko " ] ||
    ktap_fail_exit "poe-sdk-stub built $stub_kos"
ktap_ok "DKMS poe-sdk-stub: sdkcore.ko sdk.ko"
poe_kos=$(dkms_build "$poe_src" poe POE_SDK_SYMVERS_LIST=/nonexistent POE_SDK_STUB_SRC="$stub_src") ||
    { tail -n 30 "$work/dkms.log"; ktap_fail_exit "dkms.conf's MAKE with the stand-ins"; }
[ "$(echo "$poe_kos" | xargs -n 1 basename)" = poe.ko ] || ktap_fail_exit "poe-dkms on a test rig built $poe_kos"
[ "$(modinfo -F version "$poe_kos")" = "$version" ] || ktap_fail_exit "DKMS poe.ko version"
[ "$(modinfo -F depends "$poe_kos")" = "sdkcore,sdk" ] || [ "$(modinfo -F depends "$poe_kos")" = "sdk,sdkcore" ] ||
    ktap_fail_exit "DKMS poe.ko depends on '$(modinfo -F depends "$poe_kos")'"
ktap_ok "DKMS poe on a test rig: poe.ko alone, version $version, depends on sdkcore and sdk"

# A switch: its SDK's Module.symvers named in sdk-symvers (%k: the kernel),
# here the stand-ins' own, as a vendor's would be.
sdk_dir=$work/vendor-sdk/$kver
mkdir -p "$sdk_dir"
cat "$(dirname "$(echo "$stub_kos" | head -n 1)")/Module.symvers" \
    "$(dirname "$(echo "$stub_kos" | tail -n 1)")/Module.symvers" > "$sdk_dir/Module.symvers"
printf '# the SDK of this switch\n%s/vendor-sdk/%%k/Module.symvers\n' "$work" > "$work/sdk-symvers"
poe_kos=$(dkms_build "$poe_src" poe POE_SDK_SYMVERS_LIST="$work/sdk-symvers" POE_SDK_STUB_SRC=/nonexistent) ||
    { tail -n 30 "$work/dkms.log"; ktap_fail_exit "dkms.conf's MAKE with sdk-symvers"; }
[ "$(echo "$poe_kos" | xargs -n 1 basename)" = poe.ko ] || ktap_fail_exit "poe-dkms with sdk-symvers built $poe_kos"
# modpost finds the SDK's symbols only there: an empty list fails the link.
: > "$sdk_dir/Module.symvers"
if dkms_build "$poe_src" poe POE_SDK_SYMVERS_LIST="$work/sdk-symvers" POE_SDK_STUB_SRC=/nonexistent > /dev/null; then
    ktap_fail_exit "poe.ko built against an empty Module.symvers"
fi
grep -q 'undefined' "$work/dkms.log" || { tail -n 20 "$work/dkms.log"; ktap_fail_exit "an empty SDK Module.symvers: no undefined symbols reported"; }
ktap_ok "DKMS poe on a switch: poe.ko alone, against the Module.symvers that /etc/poe/sdk-symvers names"

# Neither: the build stops and says what to do.
if dkms_build "$poe_src" poe POE_SDK_SYMVERS_LIST=/nonexistent POE_SDK_STUB_SRC=/nonexistent > /dev/null; then
    ktap_fail_exit "DKMS built poe.ko with no SDK to link against"
fi
grep -q "list their Module.symvers in /etc/poe/sdk-symvers" "$work/dkms.log" ||
    { cat "$work/dkms.log"; ktap_fail_exit "no SDK: the build does not say what to do"; }
ktap_ok "DKMS poe with no SDK: $(grep -o 'poe.ko links.*rig' "$work/dkms.log" | head -n 1)"
ktap_finish
