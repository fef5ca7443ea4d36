#!/bin/sh
# Checks the linked poe.ko:
#
#   check-module.sh POE_KO KDIR SDK_SYMVERS...
#
# - no C++ runtime symbol and no constructor, destructor, unwind or
#   thread-local section (kmod/check-cxx-obj.sh, on the whole module);
# - each site of the tables the kernel patches at load named once, and only
#   sites that exist (kmod/check-sites.py);
# - every undefined symbol is an SDK call declared in poe/poe_sdk.h and
#   exported by a stand-in SDK module, or a symbol the kernel itself exports
#   (KDIR/Module.symvers, else the System.map named by $SYSTEM_MAP);
# - it exports exactly the names poe/poe_ops.h declares (kmod/check-exports.sh);
# - the module information: name, description, licence, dependencies
#   (sdkcore, then sdk) and the project version.
# NM, OBJDUMP and OBJCOPY may name cross tools.
set -eu

ko=$1
kdir=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}
objcopy=${OBJCOPY:-objcopy}
status=0

fail() {
    echo "error: $ko: $*" >&2
    status=1
}

[ -f "$ko" ] || { echo "error: $ko was not built" >&2; exit 1; }

sh "$root/kmod/check-cxx-obj.sh" "$nm" "$objdump" "$ko" || status=1
python3 "$root/kmod/check-sites.py" --module "$ko" || status=1
sh "$root/kmod/check-exports.sh" "$nm" "$root/include/poe/poe_ops.h" "$ko" || status=1

# The SDK calls the driver may make, and who exports them.
sdk_names=$(sed -n 's/^int32_t \{1,\}\([a-z_A-Z0-9]\{1,\}\)(.*/\1/p' "$root/include/poe/poe_sdk.h")
sdk_exports=$(cat "$@" | awk '{ print $2 }')

kernel_list=""
if [ -s "$kdir/Module.symvers" ]; then
    kernel_list=$(awk '$3 == "vmlinux" { print $2 }' "$kdir/Module.symvers")
    kernel_from="$kdir/Module.symvers"
elif [ -n "${SYSTEM_MAP:-}" ] && [ -s "$SYSTEM_MAP" ]; then
    kernel_list=$(awk '{ print $3 }' "$SYSTEM_MAP")
    kernel_from="$SYSTEM_MAP"
else
    echo "warning: no Module.symvers in $kdir and no SYSTEM_MAP: kernel symbols not checked" >&2
fi

undefined=$("$nm" -u "$ko" | awk '{ print $NF }' | sort -u)
n_kernel=0
n_sdk=0
for sym in $undefined; do
    if printf '%s\n' "$sdk_names" | grep -qx "$sym"; then
        printf '%s\n' "$sdk_exports" | grep -qx "$sym" ||
            fail "SDK call $sym is not exported by a stand-in SDK module"
        n_sdk=$((n_sdk + 1))
    elif [ -n "$kernel_list" ]; then
        if printf '%s\n' "$kernel_list" | grep -qx "$sym"; then
            n_kernel=$((n_kernel + 1))
        else
            fail "undefined symbol $sym is neither an SDK call nor exported by the kernel ($kernel_from)"
        fi
    else
        n_kernel=$((n_kernel + 1))
    fi
done

# Module information, read from the .modinfo section (works for any target).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objcopy" -O binary --only-section=.modinfo "$ko" "$tmp/modinfo"
modinfo=$(tr '\0' '\n' < "$tmp/modinfo")
field() {
    printf '%s\n' "$modinfo" | sed -n "s/^$1=//p"
}
expect_field() {
    got=$(field "$1")
    [ "$got" = "$2" ] || fail "modinfo $1 is '$got', expected '$2'"
}
expect_field name poe
expect_field description "PoE Mapper Driver Module"
expect_field license GPL
# Both SDK modules, sdkcore first: modprobe loads them in this order.
expect_field depends sdkcore,sdk
# The project version, alone or with git's description of the commit.
base=$(sh "$root/scripts/version.sh" --base)
case $(field version) in
"$base" | "$base"+?*) ;;
*) fail "modinfo version is '$(field version)', expected $base or $base+<git describe>" ;;
esac

if [ $status -ne 0 ]; then
    exit 1
fi
exports=$("$nm" "$ko" | grep -c ' __ksymtab_' || true)
echo "poe.ko ok: $n_kernel kernel symbols and $n_sdk SDK calls undefined, $exports exports, depends $(field depends), version $(field version)"
