#!/bin/sh
# Shows that the build checks catch what they are for: objects that need the
# C++ runtime or carry constructor sections fail check-cxx-obj.sh, a clean
# one passes; gen-exports.sh rejects an operation defined with C++ linkage
# and, when complete exports are required, a missing one.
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
cat > "$tmp/cxxlinkage.cpp" << 'SRC'
#include <stdint.h>
int32_t custom_poe_init(uint32_t productId) { return productId == 0 ? 1024 : 0; }
SRC
for f in clean delete ctor static cxxlinkage; do
    # shellcheck disable=SC2086 # flags is a word list
    $cxx $flags -o "$tmp/$f.o" "$tmp/$f.cpp"
done

check="$root/kmod/check-cxx-obj.sh"
expect pass "a plain core object passes the C++ runtime check" sh "$check" nm objdump "$tmp/clean.o"
expect fail "operator delete (a virtual destructor) is refused" sh "$check" nm objdump "$tmp/delete.o"
expect fail "a global with a run-time constructor (.init_array) is refused" sh "$check" nm objdump "$tmp/ctor.o"
expect fail "a guarded function-local static (__cxa_guard) is refused" sh "$check" nm objdump "$tmp/static.o"

gen="$root/kmod/gen-exports.sh"
hdr="$root/include/poe/poe_ops.h"
expect pass "gen-exports exports what the core defines" sh -c \
    "sh '$gen' nm '$hdr' 0 '$tmp/clean.o' | grep -qx 'EXPORT_SYMBOL(custom_poe_init);'"
expect fail "gen-exports refuses an operation with C++ linkage" sh "$gen" nm "$hdr" 0 "$tmp/cxxlinkage.o"
expect fail "gen-exports refuses missing operations when all are required" sh "$gen" nm "$hdr" 1 "$tmp/clean.o"
exit $status
