#!/usr/bin/env bash
# usage: suite-once.sh BUILD_DIR [JOBS]
# Runs a build's suite with each GoogleTest program started once, all its
# tests in one process, and the other tests (scripts, build checks: names
# without a dot, where GoogleTest's are Suite.Name) through ctest.
#
# ctest starts every test in a process of its own: under the sanitizers
# and under qemu that start-up, times 1,400 tests, costs minutes on a
# 2-core machine. The plain build still runs each test alone as well, which
# catches a test that leans on what an earlier one left behind.
#
# The programs, their emulator and working directories come from ctest's
# own list, so a new test program joins by itself. The environment (ASan's
# options, say) passes through. Prints one line per program and the total.
set -euo pipefail
dir=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}

ctest --test-dir "$dir" --show-only=json-v1 > "$dir/suite-once.json"
mapfile -t programs < <(python3 - "$dir/suite-once.json" <<'PY'
import json, sys
seen = {}
for test in json.load(open(sys.argv[1]))["tests"]:
    cmd = test.get("command", [])
    at = next((i for i, a in enumerate(cmd) if a.startswith("--gtest_filter=")), None)
    if at is None:
        continue
    wd = next((p["value"] for p in test.get("properties", [])
               if p["name"] == "WORKING_DIRECTORY"), ".")
    # Everything before the program is the emulator, if there is one.
    seen.setdefault(tuple(cmd[:at]), wd)
for cmd, wd in sorted(seen.items()):
    print(wd + "\t" + "\t".join(cmd))
PY
)
if [ "${#programs[@]}" -eq 0 ]; then
    echo "no GoogleTest program in $dir" >&2
    exit 1
fi

# The other tests start first and run beside the programs: the longest of
# them (the SNMP and LLDP daemons' tests) mostly wait on the daemons.
ctest_log=$dir/suite-once.ctest.out
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 -R '^[^.]*$' \
    < /dev/null > "$ctest_log" 2>&1 &
ctest_pid=$!

pids=()
for entry in "${programs[@]}"; do
    IFS=$'\t' read -r -a words <<< "$entry"
    wd=${words[0]}
    cmd=("${words[@]:1}")
    program=${cmd[-1]}
    log=$dir/$(basename "$program").once.out
    (cd "$wd" && timeout 900 "${cmd[@]}" < /dev/null > "$log" 2>&1) &
    pids+=("$!:$program:$log")
done
rc=0
ran=0
skipped=0
for entry in "${pids[@]}"; do
    IFS=: read -r pid program log <<< "$entry"
    if ! wait "$pid"; then
        echo "FAILED: $program (its whole output follows)" >&2
        cat "$log" >&2
        rc=1
        continue
    fi
    n=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
    s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?.*/\1/p' "$log")
    echo "   $(basename "$program"): ${n:?no summary in $log} tests passed, ${s:-0} of them skipped"
    sed -n 's/^\[  SKIPPED \] \([A-Za-z_][^ ]*\.[^ ]*\).*/     skipped: \1/p' "$log" | sort -u
    ran=$((ran + n))
    skipped=$((skipped + ${s:-0}))
done

ctest_rc=0
wait "$ctest_pid" || ctest_rc=$?
grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$ctest_log" || true
[ "$rc" -eq 0 ] && [ "$ctest_rc" -eq 0 ]
others=$(ctest --test-dir "$dir" -N -R '^[^.]*$' | sed -n 's/^Total Tests: //p')
total=$((ran + others))
echo "tests: $((total - skipped)) of $total passed, $skipped skipped"
