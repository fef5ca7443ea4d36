#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-main -DCMAKE_BUILD_TYPE=Release -DPOE_BUILD_BENCH=OFF > /dev/null
cmake --build build-main -j "$(nproc)" --target poe-demo > /dev/null
exec build-main/tools/demo/poe-demo "$@"
