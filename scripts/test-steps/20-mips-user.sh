#!/usr/bin/env bash
# The user-space suite built for the target (MIPS32r2, big-endian, o32) and run
# under qemu-mips-static through ctest; and the shared headers compiled as C
# (ISO C90 -pedantic included) and C++ for the target and for this machine, so
# their layout checks hold on both.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${POE_JOBS:-$(nproc)}
dir=build-mips

# Every header of include/poe/ (those poe-dev installs among them), each on
# its own as a user's first include: strict ISO C90 as the kernel's uapi
# headers are held to, the kernel's gnu89 and gnu11, and C++.
echo "-- shared headers as C (c90, gnu89, gnu11; -pedantic) and C++ on mips and $(uname -m)"
for cc in "mips-linux-gnu-gcc -march=mips32r2 -mabi=32 -EB" gcc; do
    for std in -std=c90 -std=gnu89 -std=gnu11; do
        for h in include/poe/*.h; do
            $cc $std -pedantic -Wall -Wextra -Werror -fsyntax-only -Iinclude -x c "$h"
        done
    done
done
for cxx in "mips-linux-gnu-g++ -march=mips32r2 -mabi=32 -EB" g++; do
    for h in include/poe/*.h; do
        $cxx -std=gnu++20 -pedantic -Wall -Wextra -Werror -fsyntax-only -Iinclude -x c++ "$h"
    done
done

echo "-- configure and build in $dir"
# -O1: the emulator translates less code and runs it faster than at -O0.
# (-O2 trips GCC 12's -Wrestrict on std::string in a test.)
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mips-toolchain.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
    -DPOE_BUILD_BENCH=OFF > /dev/null
# The static link of GoogleTest warns about getaddrinfo in static programs;
# the suite never resolves names.
rc=0
cmake --build "$dir" -j "$jobs" > "$dir/build.log" 2>&1 || rc=$?
grep -v -e 'getaddrinfo' -e 'in function .*MakeConnection' "$dir/build.log" || true
[ "$rc" -eq 0 ]

echo "-- the test binary is MIPS32r2 big-endian"
file_info=$(mips-linux-gnu-readelf -h "$dir/poe_tests")
grep -q "big endian" <<< "$file_info"
grep -q "MIPS R3000" <<< "$file_info"
grep -Eq "Flags:.* o32, mips32r2" <<< "$file_info"

# Each GoogleTest program once, all its tests in one process, behind the
# emulator; the other tests through ctest.
echo "-- the suite under qemu-mips-static"
bash scripts/lib/suite-once.sh "$dir" "$jobs" | sed 's/^tests: /big-endian tests: /'
