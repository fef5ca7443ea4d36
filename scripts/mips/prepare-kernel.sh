#!/usr/bin/env bash
# Prepares a big-endian MIPS32r2 Malta kernel build tree from Debian's
# linux-source-6.1: configured, modules_prepare'd, vmlinux built (for the boot
# test and for vmlinux.symvers, so modpost checks every kernel symbol the
# modules use). The tree is cached outside the clone; a second run only checks
# the stamp. Prints the tree's path on the last line of stdout.
#
#   scripts/mips/prepare-kernel.sh            prepare (or reuse) the tree
#   POE_MIPS_JOBS=N                           parallel jobs (default: nproc)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cache=$(poe_mips_cache_dir)
tree=$(poe_mips_tree)
jobs=${POE_MIPS_JOBS:-$(nproc)}
mkdir -p "$cache"

if [ -f "$tree/.poe-ready" ]; then
    echo "$tree"
    exit 0
fi

# One preparer at a time; a second run waits for the first and then reuses it.
exec 9> "$cache/.lock"
flock 9
if [ -f "$tree/.poe-ready" ]; then
    echo "$tree"
    exit 0
fi

# The build directory holds absolute paths to the source, so the tree is built
# in place; only the stamp written at the end makes it count as ready.
work="$tree"
rm -rf "$work"
mkdir -p "$work"
log="$work/build.log"
echo "preparing the MIPS kernel tree in $tree (log: $log)" >&2
start=$(date +%s)

tar -xJf "$POE_MIPS_KSRC_TAR" -C "$work"
src="$work/linux-source-6.1"
obj="$work/build"
kmake() { make -s -C "$src" O="$obj" ARCH=mips CROSS_COMPILE="$POE_MIPS_CROSS" "$@"; }

{
# --- config begin
kmake malta_defconfig
# malta_defconfig is little-endian with 16 KiB pages; the target is
# big-endian with 4 KiB pages, which gives the 8 KiB kernel stack of the
# switch. DEBUG_STACK_USAGE reports a process's deepest stack when it exits.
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
} > "$log" 2>&1 || { tail -n 40 "$log" >&2; echo "kernel preparation failed" >&2; exit 1; }

cp "$obj/vmlinux.symvers" "$obj/Module.symvers"
# External modules need only the Makefiles, scripts and headers of the
# source and, in the build directory, the configuration, the generated
# headers, the host tools (scripts/, usr/gen_init_cpio), Module.symvers and
# vmlinux. Everything else goes, which keeps the cache near 250 MB instead of
# 1.7 GB.
find "$src" -mindepth 1 -maxdepth 1 -not -name Makefile -not -name scripts \
    -not -name include -not -name arch -exec rm -rf {} +
find "$src/arch" -mindepth 1 -maxdepth 1 -not -name mips -exec rm -rf {} +
find "$obj" \( -name '*.o' -o -name '*.a' \) -not -path "$obj/scripts/*" -delete
rm -f "$obj/.tmp_vmlinux"*
touch "$tree/.poe-ready"
# Older trees of this cache are from other keys: drop them.
for old in "$cache"/linux-6.1-malta-be-*; do
    [ "$old" = "$tree" ] || rm -rf "$old"
done
echo "kernel tree ready in $(( $(date +%s) - start )) s" >&2
echo "$tree"
