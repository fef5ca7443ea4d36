#!/bin/sh
# Shows that the build checks catch what they are for: objects that need the
# C++ runtime or carry constructor sections fail check-cxx-obj.sh, a clean
# one passes; check-exports.sh refuses an object that leaves out a name
# poe_ops.h declares, or exports one it does not.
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
for f in clean delete ctor static; do
    # shellcheck disable=SC2086 # flags is a word list
    $cxx $flags -o "$tmp/$f.o" "$tmp/$f.cpp"
done

check="$root/kmod/check-cxx-obj.sh"
expect pass "a plain core object passes the C++ runtime check" sh "$check" nm objdump "$tmp/clean.o"
expect fail "operator delete (a virtual destructor) is refused" sh "$check" nm objdump "$tmp/delete.o"
expect fail "a global with a run-time constructor (.init_array) is refused" sh "$check" nm objdump "$tmp/ctor.o"
expect fail "a guarded function-local static (__cxa_guard) is refused" sh "$check" nm objdump "$tmp/static.o"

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
