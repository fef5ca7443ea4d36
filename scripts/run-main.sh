#!/usr/bin/env bash
# The main job: poectl against the user-space driver and the simulated
# controller of a 48-port switch with several powered devices, brought up and
# initialised. Installs what a fresh machine lacks (only the compiler, make and
# CMake: the test tools are the test command's business) and builds poectl
# first; when poectl is newer than every source file, it just runs.
#
#   scripts/run-main.sh                    poectl --sim show
#   scripts/run-main.sh port status 0-7    poectl --sim port status 0-7
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-main
bin=$dir/tools/poectl/poectl

current() { # poectl is built and no source is newer than it
    [ -x "$bin" ] || return 1
    [ -z "$(find CMakeLists.txt cmake core platform sim include tools \
        -newer "$bin" -print -quit 2> /dev/null)" ]
}

if ! current; then
    bash scripts/install-deps.sh main
    if [ -x "$bin" ]; then
        echo "run-main: sources changed since the last build: rebuilding poectl in $dir/" >&2
    else
        echo "run-main: first run: building poectl in $dir/ (Release; takes a little while)" >&2
    fi
    mkdir -p "$dir"
    if ! { [ -f "$dir/CMakeCache.txt" ] ||
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DPOE_BUILD_BENCH=OFF; } > "$dir/build.log" 2>&1 ||
        ! cmake --build "$dir" -j "${POE_JOBS:-$(nproc)}" --target poectl >> "$dir/build.log" 2>&1; then
        tail -n 40 "$dir/build.log" >&2
        echo "run-main: the build failed; the whole log is $dir/build.log" >&2
        exit 1
    fi
fi
if [ $# -eq 0 ]; then
    set -- show
fi
exec "$bin" --sim "$@"
