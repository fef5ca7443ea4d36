#!/usr/bin/env bash
# Checks the kernel C files (platform/kernel/ and kmod/) against the kernel's
# own coding style with scripts/checkpatch.pl of Debian's linux-source-6.1.
# A warning fails the check as an error does; the few warnings left on
# purpose are named below, each with its reason. First shows that a file
# with a style error does fail, so the check cannot pass by not running.
#
# Only checkpatch.pl and the data files it reads are taken from the source
# archive, into a cache outside the clone:
#   POE_CHECKPATCH_CACHE if set;
#   else $XDG_CACHE_HOME/poe-checkpatch if XDG_CACHE_HOME is set;
#   else /var/cache/poe-checkpatch when writable, else ~/.cache/poe-checkpatch.
#
#   scripts/checkpatch.sh            check every kernel C file of the tree
#   scripts/checkpatch.sh FILE...    check these files
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=()
for f in "$@"; do
    files+=("$(realpath --relative-to="$root" "$f")")
done
# From the top of the tree, where checkpatch looks for a .checkpatch.conf.
cd "$root"

ksrc_tar=${POE_KSRC_TAR:-/usr/src/linux-source-6.1.tar.xz}
# shellcheck source=lib/kernel-tree.sh
. "$root/scripts/lib/kernel-tree.sh"

# Types of warning left on purpose, per file.
ignored_types() {
    case $1 in
        # The output line "CHECK skip: ..." holds the word "skip", which
        # checkpatch takes for the name of the function skip() printing it.
        kmod/mips/init.c) echo EMBEDDED_FUNCTION_NAME ;;
        # The one home of the version tests of an out-of-tree module that
        # builds for several kernels; KERNEL_VERSION(...) on the right is
        # a constant checkpatch does not see as one.
        platform/kernel/poe_compat.h) echo LINUX_VERSION_CODE,CONSTANT_COMPARISON ;;
        # The exported functions are C++, so no EXPORT_SYMBOL can follow one.
        platform/kernel/exports.c) echo EXPORT_SYMBOL ;;
        *) echo "" ;;
    esac
}

[ -f "$ksrc_tar" ] || { echo "checkpatch: $ksrc_tar not found (install linux-source-6.1)" >&2; exit 1; }
top=$(basename "$ksrc_tar" .tar.xz)
cache=$(poe_ktree_cache_dir "${POE_CHECKPATCH_CACHE:-}" poe-checkpatch)
tool="$cache/$top-$(stat -c '%s-%Y' "$ksrc_tar")"
if [ ! -f "$tool/scripts/checkpatch.pl" ]; then
    mkdir -p "$cache"
    tmp=$(mktemp -d "$cache/.extract.XXXXXX")
    chmod 755 "$tmp"
    tar -xJf "$ksrc_tar" -C "$tmp" --strip-components=1 "$top/scripts/checkpatch.pl" \
        "$top/scripts/spelling.txt" "$top/scripts/const_structs.checkpatch"
    # A concurrent run may have got there first; its copy is as good.
    mv -T "$tmp" "$tool" 2> /dev/null || rm -rf "$tmp"
fi

# checkpatch also reads options from a .checkpatch.conf in the current
# directory and in $HOME: the tree's own (none today) applies, a user's does
# not, since HOME points at the tool's directory for the run.
check_file() { # file
    local ignore
    ignore=$(ignored_types "$1")
    HOME="$tool" perl "$tool/scripts/checkpatch.pl" --no-tree --file --terse --show-types \
        ${ignore:+--ignore "$ignore"} "$1"
}

selftest=$(mktemp -d)
trap 'rm -rf "$selftest"' EXIT
cat > "$selftest/good.c" << 'SRC'
// SPDX-License-Identifier: GPL-2.0
static int twice(int x)
{
	return 2 * x;
}
SRC
# Eight spaces where the tab should be: checkpatch's error CODE_INDENT.
sed 's/^\t/        /' "$selftest/good.c" > "$selftest/bad.c"
if ! check_file "$selftest/good.c" > "$selftest/out"; then
    echo "checkpatch: self-test: a clean file fails" >&2
    cat "$selftest/out" >&2
    exit 1
fi
if check_file "$selftest/bad.c" > "$selftest/out" || ! grep -q 'ERROR:CODE_INDENT' "$selftest/out"; then
    echo "checkpatch: self-test: a file indented with spaces is not refused" >&2
    cat "$selftest/out" >&2
    exit 1
fi

if [ ${#files[@]} -eq 0 ]; then
    mapfile -t files < <(git ls-files 'platform/kernel/*.[ch]' 'kmod/*.c')
fi
status=0
for f in "${files[@]}"; do
    check_file "$f" || status=1
done
if [ $status -ne 0 ]; then
    echo "checkpatch: the files above are not in the kernel's coding style" >&2
    exit 1
fi
echo "checkpatch: ${#files[@]} kernel C files clean, no errors or warnings"
