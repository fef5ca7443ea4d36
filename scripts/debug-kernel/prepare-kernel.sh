#!/usr/bin/env bash
# Prepares the debug x86-64 kernel of the VM test from Debian's
# linux-source-6.1: allnoconfig with scripts/debug-kernel/debug.config on top
# (KASAN, lockdep, kmemleak, UBSAN, ... and only what the VM needs), the
# bzImage built, and a build directory for external modules. The tree is
# cached outside the clone and keyed by the source's sha256, the compiler,
# the fragment and the configuration steps below; a second run only checks
# the stamp.
#
#   scripts/debug-kernel/prepare-kernel.sh
#
# Prints the tree's path on the last line of stdout, TREE below:
#   TREE/build                         KDIR for external modules (make -C kmod
#                                      KDIR=TREE/build), Module.symvers from
#                                      vmlinux.symvers
#   TREE/build/arch/x86/boot/bzImage   the kernel to boot
#   TREE/build/include/config/kernel.release   its version (6.1.x-poe-debug)
#
# Environment:
#   POE_JOBS=N                     parallel jobs (default: nproc)
#   POE_DEBUG_KERNEL_CACHE=DIR     the cache (default: $XDG_CACHE_HOME/poe-debug-kernel,
#                                  else /var/cache/poe-debug-kernel or ~/.cache/poe-debug-kernel)
#   POE_DEBUG_KERNEL_SRC=TAR       the source (default: /usr/src/linux-source-6.1.tar.xz)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/kernel-tree.sh"

src_tar=${POE_DEBUG_KERNEL_SRC:-/usr/src/linux-source-6.1.tar.xz}
fragment=$here/debug.config
jobs=${POE_JOBS:-$(nproc)}
if [ ! -r "$src_tar" ]; then
    echo "error: the kernel source $src_tar is missing (install linux-source-6.1" \
        "or set POE_DEBUG_KERNEL_SRC)" >&2
    exit 1
fi
version=$(dpkg-query -W -f '${Version}' linux-source-6.1 2> /dev/null | sed 's/-[^-]*$//' || true)
label="Linux ${version:-6.1} x86-64 debug"

build_tree() {
    local tree=$1 src obj missing
    tar -xJf "$src_tar" -C "$tree"
    src=$(find "$tree" -mindepth 1 -maxdepth 1 -type d -name 'linux-*')
    obj=$tree/build
    # --- config begin
    # Everything off but the fragment: the kernel builds in minutes.
    make -s -C "$src" O="$obj" KCONFIG_ALLCONFIG="$fragment" allnoconfig
    # --- config end
    # Kconfig drops an option whose dependencies are not met without a word:
    # every line of the fragment must be in the result as written.
    missing=$(grep -E '^CONFIG_' "$fragment" | grep -vxF -f "$obj/.config" || true)
    if [ -n "$missing" ]; then
        echo "error: the configuration lost options of $fragment:" $missing
        return 1
    fi
    make -s -C "$src" O="$obj" -j "$jobs" modules_prepare
    make -s -C "$src" O="$obj" -j "$jobs" bzImage
    cp "$obj/vmlinux.symvers" "$obj/Module.symvers"
    # External modules need only the Makefiles, scripts and headers of the
    # source and, in the build directory, the configuration, the generated
    # headers, the host tools (scripts/, tools/objtool) and Module.symvers;
    # the boot needs the bzImage. Everything else goes.
    find "$src" -mindepth 1 -maxdepth 1 -not -name Makefile -not -name scripts \
        -not -name include -not -name arch -exec rm -rf {} +
    find "$src/arch" -mindepth 1 -maxdepth 1 -not -name x86 -exec rm -rf {} +
    find "$obj" \( -name '*.o' -o -name '*.a' \) -not -path "$obj/scripts/*" \
        -not -path "$obj/tools/*" -delete
    rm -f "$obj/vmlinux" "$obj/.tmp_vmlinux"*
}

key=$({
    gcc --version | head -n 1
    ld --version | head -n 1
} | poe_ktree_key "$0" "$src_tar" "$fragment")
poe_ktree_prepare "$(poe_ktree_cache_dir "${POE_DEBUG_KERNEL_CACHE:-}" poe-debug-kernel)" \
    "linux-${version:-6.1}-x86_64-debug" "$key" "$label" build_tree
