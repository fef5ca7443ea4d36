#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${POE_JOBS:-$(nproc)}

bash scripts/install-deps.sh

build_suite() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" > /dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== user-space suite"
build_suite build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== user-space suite under ASan+UBSan"
build_suite build-asan -DPOE_SANITIZE=address,undefined -DPOE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

for step in scripts/test-steps/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step" .sh)"
    bash "$step"
done
echo "== all tests passed"
