#!/bin/sh
# Shows that the build checks catch what they are for: objects that need the
# C++ runtime or carry constructor sections fail check-cxx-obj.sh, a clean
# one and KASAN's own constructors pass; check-sites.py refuses a table that
# names an inline function's copy before the link and a site named twice or
# not at all after it; check-exports.sh refuses an object that leaves out a
# name poe_ops.h declares, or exports one it does not.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX:-g++}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flags="-c -O2 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -I$root/include"
status=0

expect() { # want(pass|fail), description, command...
    want=$1
    what=$2
    shift 2
    if "$@" > "$tmp/out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" = "$want" ]; then
        echo "ok - $what"
    else
        echo "not ok - $what (expected $want, got $got)"
        cat "$tmp/out"
        status=1
    fi
}

cat > "$tmp/clean.cpp" << 'SRC'
#include "poe/poe_ops.h"
extern "C" int32_t custom_poe_init(uint32_t productId) { return productId == 0 ? 1024 : 0; }
SRC
cat > "$tmp/delete.cpp" << 'SRC'
struct Base { virtual ~Base() {} int x = 0; };
void drop(Base *b) { delete b; }
SRC
cat > "$tmp/ctor.cpp" << 'SRC'
int read_value();
struct Holder { Holder() : v(read_value()) {} int v; };
Holder held;
SRC
cat > "$tmp/static.cpp" << 'SRC'
int read_value();
int cached() { static int v = read_value(); return v; }
SRC
cat > "$tmp/inline.cpp" << 'SRC'
__attribute__((noinline)) inline int twice(int v) { return v * 2; }
int use_twice(int v) { return twice(v) + 1; }
SRC
for f in clean delete ctor static; do
    # shellcheck disable=SC2086 # flags is a word list
    $cxx $flags -o "$tmp/$f.o" "$tmp/$f.cpp"
done
# The globals of a KASAN kernel's objects, registered by the sanitizer's own
# constructor, and a C++ constructor beside it.
kasan="-fsanitize=kernel-address --param asan-globals=1"
# shellcheck disable=SC2086 # flags and kasan are word lists
$cxx $flags $kasan -o "$tmp/kasan.o" -x c++ - << 'SRC'
int table[4] = {1, 2, 3, 4};
int get(int i) { return table[i & 3]; }
SRC
# shellcheck disable=SC2086
$cxx $flags $kasan -o "$tmp/kasan-ctor.o" "$tmp/ctor.cpp"
# An inline function's copy named by a table outside its COMDAT group: the
# ftrace call sites and the call padding of 6.12.
# shellcheck disable=SC2086
$cxx $flags -pg -mfentry -mrecord-mcount -o "$tmp/mcount.o" "$tmp/inline.cpp"
# shellcheck disable=SC2086
$cxx $flags -fpatchable-function-entry=16,16 -o "$tmp/padding.o" "$tmp/inline.cpp"
# shellcheck disable=SC2086
$cxx $flags -o "$tmp/inline.o" "$tmp/inline.cpp"
# Linked site tables: one with a site twice, one naming no site.
cat > "$tmp/twice.s" << 'SRC'
	.text
f:	ret
	.section .return_sites, "a"
	.long f - .
	.long f - .
SRC
cat > "$tmp/dangling.s" << 'SRC'
	.text
f:	ret
	.section .return_sites, "a"
	.long f - .
	.long elsewhere - .
SRC
cat > "$tmp/once.s" << 'SRC'
	.text
f:	ret
g:	ret
	.section .return_sites, "a"
	.long f - .
	.long g - .
SRC
# ORC tables of two linked objects: the first object's end-of-section
# marker (an all-zero entry) at the address where the second's first
# function starts, beside that function's real entry; and two real entries
# for one address.
orc() { # the second entry's bytes
    printf '\t.text\nf:\tret\n\t.section .orc_unwind_ip, "a"\n'
    printf '\t.long f - .\n\t.long f - .\n'
    printf '\t.section .orc_unwind, "a"\n\t.byte 0, 0, 0, 0, 0, 0\n\t.byte %s\n' "$1"
}
orc "8, 0, 0, 0, 0x14, 0" > "$tmp/orc-marker.s"
sed 's/\.byte 0, 0, 0, 0, 0, 0/.byte 8, 0, 0, 0, 0x14, 0/' "$tmp/orc-marker.s" > "$tmp/orc-twice.s"
for f in twice dangling once orc-marker orc-twice; do
    as -o "$tmp/$f.o" "$tmp/$f.s"
done

check="$root/kmod/check-cxx-obj.sh"
expect pass "a plain core object passes the C++ runtime check" sh "$check" nm objdump "$tmp/clean.o"
expect fail "operator delete (a virtual destructor) is refused" sh "$check" nm objdump "$tmp/delete.o"
expect fail "a global with a run-time constructor (.init_array) is refused" sh "$check" nm objdump "$tmp/ctor.o"
expect fail "a guarded function-local static (__cxa_guard) is refused" sh "$check" nm objdump "$tmp/static.o"
expect pass "KASAN's own constructor for the globals passes" sh "$check" nm objdump "$tmp/kasan.o"
expect fail "a C++ constructor beside KASAN's is refused" sh "$check" nm objdump "$tmp/kasan-ctor.o"

sites="$root/kmod/check-sites.py"
expect pass "an inline function with no table beside it passes" python3 "$sites" --object "$tmp/inline.o"
expect fail "__mcount_loc naming an inline function's copy is refused" \
    python3 "$sites" --object "$tmp/mcount.o"
expect fail "__patchable_function_entries naming an inline function's copy is refused" \
    python3 "$sites" --object "$tmp/padding.o"
expect pass "a site table naming each site once passes" python3 "$sites" --module "$tmp/once.o"
expect fail "a site table naming a site twice is refused" python3 "$sites" --module "$tmp/twice.o"
expect fail "a site table naming no site is refused" python3 "$sites" --module "$tmp/dangling.o"
expect pass "an ORC section-end marker may share a function's address" \
    python3 "$sites" --module "$tmp/orc-marker.o"
expect fail "two real ORC entries for one address are refused" \
    python3 "$sites" --module "$tmp/orc-twice.o"

# Objects standing for poe.ko's export table: every declared name, one
# left out, one too many.
hdr="$root/include/poe/poe_ops.h"
names=$(sed -n 's/^\(int32_t\|extern uint32_t\) \{1,\}\([A-Za-z0-9_]\{1,\}\)[(;].*/\2/p' "$hdr")
for n in $names; do echo "int __ksymtab_$n;"; done > "$tmp/all.c"
grep -v __ksymtab_custom_poe_portL2Data_set "$tmp/all.c" > "$tmp/missing.c"
{ cat "$tmp/all.c"; echo "int __ksymtab_custom_poe_extra;"; } > "$tmp/extra.c"
for f in all missing extra; do
    ${CC:-gcc} -c -o "$tmp/$f.o" "$tmp/$f.c"
done
exports="$root/kmod/check-exports.sh"
expect pass "an object exporting every name of poe_ops.h passes" sh "$exports" nm "$hdr" "$tmp/all.o"
expect fail "a declared operation left unexported is refused" sh "$exports" nm "$hdr" "$tmp/missing.o"
expect fail "an export poe_ops.h does not declare is refused" sh "$exports" nm "$hdr" "$tmp/extra.o"
exit $status
