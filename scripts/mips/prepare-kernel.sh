#!/usr/bin/env bash
# Prepares a big-endian MIPS32r2 Malta kernel build tree from the Linux 5.10
# source (scripts/mips/common.sh): configured, modules_prepare'd, vmlinux
# built (for the boot test and for vmlinux.symvers, so modpost checks every
# kernel symbol the modules use). The tree is cached outside the clone and
# keyed by the source's sha256, the cross compiler and the configuration
# steps below; a second run only checks the stamp. Prints the tree's path on
# the last line of stdout.
#
#   scripts/mips/prepare-kernel.sh            prepare (or reuse) the tree
#   POE_JOBS=N                                parallel jobs (default: nproc)
#   POE_MIPS_KSRC_TAR, POE_MIPS_CACHE         see scripts/mips/common.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
. "$here/../lib/kernel-tree.sh"

if [ ! -r "$POE_MIPS_KSRC_TAR" ]; then
    echo "error: the MIPS kernel source $POE_MIPS_KSRC_TAR is missing;" \
        "put linux-5.10.265-mips.tar.xz there or set POE_MIPS_KSRC_TAR to its path" >&2
    exit 1
fi
# The tarball is a pinned input: a damaged or different one is refused
# unless POE_MIPS_KSRC_SHA256 names its sha256 (or is set empty).
want=${POE_MIPS_KSRC_SHA256-16a8f1131555ce661fe73dfca992412f6cb2e88d0385e7d83bd89baafaeeb908}
have=$(sha256sum < "$POE_MIPS_KSRC_TAR" | cut -c1-64)
if [ -n "$want" ] && [ "$have" != "$want" ]; then
    echo "error: $POE_MIPS_KSRC_TAR has sha256 $have, not $want" >&2
    exit 1
fi
jobs=${POE_JOBS:-$(nproc)}

build_tree() {
    local tree=$1 src obj
    tar -xJf "$POE_MIPS_KSRC_TAR" -C "$tree"
    src=$(find "$tree" -mindepth 1 -maxdepth 1 -type d -name 'linux-*')
    obj=$tree/build
    kmake() { make -s -C "$src" O="$obj" ARCH=mips CROSS_COMPILE="$POE_MIPS_CROSS" "$@"; }
    # --- config begin
    kmake malta_defconfig
    # malta_defconfig is little-endian with 16 KiB pages; the target is
    # big-endian with 4 KiB pages, which gives the 8 KiB kernel stack of the
    # switch. DEBUG_STACK_USAGE reports a process's deepest stack when it
    # exits.
    "$src/scripts/config" --file "$obj/.config" \
        --disable CPU_LITTLE_ENDIAN --enable CPU_BIG_ENDIAN \
        --disable PAGE_SIZE_16KB --enable PAGE_SIZE_4KB --enable DEBUG_STACK_USAGE \
        --enable BLK_DEV_INITRD --enable MODULES --enable MODULE_UNLOAD \
        --disable LOCALVERSION_AUTO
    kmake olddefconfig
    # --- config end
    grep -qx 'CONFIG_CPU_BIG_ENDIAN=y' "$obj/.config"
    grep -qx 'CONFIG_PAGE_SIZE_4KB=y' "$obj/.config"
    kmake -j "$jobs" modules_prepare
    kmake -j "$jobs" vmlinux
    cp "$obj/vmlinux.symvers" "$obj/Module.symvers"
    # External modules need only the Makefiles, scripts and headers of the
    # source and, in the build directory, the configuration, the generated
    # headers, the host tools (scripts/, usr/gen_init_cpio), Module.symvers
    # and vmlinux. Everything else goes.
    find "$src" -mindepth 1 -maxdepth 1 -not -name Makefile -not -name scripts \
        -not -name include -not -name arch -exec rm -rf {} +
    find "$src/arch" -mindepth 1 -maxdepth 1 -not -name mips -exec rm -rf {} +
    find "$obj" \( -name '*.o' -o -name '*.a' \) -not -path "$obj/scripts/*" -delete
    rm -f "$obj/.tmp_vmlinux"*
}

key=$(printf '%s\n' "$("${POE_MIPS_CROSS}gcc" --version | head -n 1)" |
    poe_ktree_key "$0" "$POE_MIPS_KSRC_TAR")
poe_ktree_prepare "$(poe_ktree_cache_dir "${POE_MIPS_CACHE:-}" poe-mips)" \
    "linux-$POE_MIPS_KVER-malta-be" "$key" "$POE_MIPS_KLABEL" build_tree
