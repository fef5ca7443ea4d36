#!/usr/bin/env bash
# The main job: poectl against the user-space driver and the simulated
# controller of a 48-port switch with several powered devices, brought up and
# initialised. Installs what a fresh machine lacks and builds poectl first.
#
#   scripts/run-main.sh                    poectl --sim show
#   scripts/run-main.sh port status 0-7    poectl --sim port status 0-7
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-main -DCMAKE_BUILD_TYPE=Release -DPOE_BUILD_BENCH=OFF > /dev/null
cmake --build build-main -j "${POE_JOBS:-$(nproc)}" --target poectl > /dev/null
if [ $# -eq 0 ]; then
    set -- show
fi
exec build-main/tools/poectl/poectl --sim "$@"
