#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded number of inputs from the seed corpora made from the test cases.
# Any crash, leak, sanitizer report or hang (an input running past 10 s)
# fails the step. POE_FUZZ_RUNS and POE_FUZZ_JOBS make a longer run, e.g.
#   POE_FUZZ_RUNS=1000000 POE_FUZZ_JOBS=8 scripts/test-steps/60-fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${POE_FUZZ_RUNS:-200000}
jobs=${POE_FUZZ_JOBS:-1}
build=$(pwd)/build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOE_FUZZ=ON -DPOE_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$build" -j "${POE_JOBS:-$(nproc)}" --target fuzz_dispatcher fuzz_exchange
rm -rf "$build/seeds"
python3 fuzz/make_seeds.py "$build/seeds"

run_target() { # target, corpus name, max input length, runs
    local target=$1 corpus=$build/corpus/$2 max_len=$3 n=$4
    mkdir -p "$corpus" "$build/artifacts"
    local log=$build/$target.log
    local args=(-max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$target-")
    if [ "$jobs" -gt 1 ]; then
        # Each job makes n / jobs runs; the jobs share the corpus, and each
        # job's log is copied into the target's own when it ends.
        (cd "$build" && "$build/fuzz/$target" "${args[@]}" -runs=$((n / jobs)) -jobs="$jobs" \
            -workers="$jobs" "$corpus" "$build/seeds/$2") > "$log" 2>&1
        rm -f "$build"/fuzz-*.log
    else
        "$build/fuzz/$target" "${args[@]}" -runs="$n" "$corpus" "$build/seeds/$2" > "$log" 2>&1
    fi || { tail -n 60 "$log"; echo "fuzz: $target failed"; return 1; }
    local done_runs
    done_runs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
    echo "fuzz: $target $done_runs inputs, no crash, leak or hang"
}

run_target fuzz_dispatcher dispatcher 4096 "$runs"
run_target fuzz_exchange exchange 1024 "$((runs / 3))"
