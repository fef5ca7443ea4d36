#!/usr/bin/env bash
# The user-space suite under ThreadSanitizer: the stress test's sixteen
# concurrent callers first, then every other test. Any report fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${POE_JOBS:-$(nproc)}
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DPOE_SANITIZE=thread -DPOE_BUILD_BENCH=OFF > /dev/null
cmake --build build-tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build-tsan/poe_tests --gtest_filter='StressTest.*' --gtest_repeat=3 --gtest_brief=1
# Each test program once (scripts/lib/suite-once.sh): TSan's start-up in a
# process per test cost two minutes on 2 cores.
bash scripts/lib/suite-once.sh build-tsan "$jobs"
echo "tsan: no data race reported"
