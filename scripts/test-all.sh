#!/usr/bin/env bash
# Every test, in order: the packages a fresh machine lacks, the user-space
# suite plain, under ASan+UBSan and in a Release build, then each step of
# scripts/test-steps/.
# Ends with the wall time of each part and the total.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${POE_JOBS:-$(nproc)}
start=$(date +%s)
times=()
mark=$start
timed() { # name: records the time since the previous mark
    local now
    now=$(date +%s)
    times+=("$(printf '%-22s %4d s' "$1" $((now - mark)))")
    mark=$now
}
trap 'echo "== timings (so far, on $(nproc) cores, POE_JOBS=$jobs)"; printf "  %s\n" "${times[@]}"' ERR

echo "== packages"
bash scripts/install-deps.sh
timed packages

build_suite() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" > /dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== user-space suite"
build_suite build
ctest --test-dir build --output-on-failure -j "$jobs"
# ctest gives every test a process of its own, which hides a test that
# depends on what an earlier one left behind: the suite also runs once as a
# single process, in a shuffled order; --gtest_random_seed=<seed> repeats it.
seed=$(($(date +%s) % 99999 + 1))
echo "poe_tests as one process, shuffled with seed $seed"
build/poe_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
timed user-space

echo "== user-space suite under ASan+UBSan"
build_suite build-asan -DPOE_SANITIZE=address,undefined -DPOE_BUILD_BENCH=OFF
# Each test program once (scripts/lib/suite-once.sh): ASan's start-up in a
# process per test was most of this part's time on 2 cores.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    bash scripts/lib/suite-once.sh build-asan "$jobs"
timed asan+ubsan

# The whole tree, tests and benchmarks included, as a Release build sees it
# (the optimiser finds warnings a Debug build does not).
echo "== whole tree in Release"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-release -j "$jobs"
bash scripts/lib/suite-once.sh build-release "$jobs"
timed release

for step in scripts/test-steps/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step" .sh)"
    bash "$step"
    timed "$(basename "$step" .sh)"
done
echo "== timings (on $(nproc) cores, POE_JOBS=$jobs)"
printf '  %s\n' "${times[@]}"
printf '  %-22s %4d s\n' total $(($(date +%s) - start))
echo "== all tests passed"
