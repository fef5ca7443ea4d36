#!/usr/bin/env bash
# Builds sdkcore.ko, sdk.ko and poe.ko against the installed Debian kernel
# headers and checks poe.ko: no C++ runtime and no constructor sections in
# any core object, only kernel symbols and SDK calls undefined, the module
# information. Extra arguments go to make (e.g. POE_EXPORTS_COMPLETE=1).
set -euo pipefail
cd "$(dirname "$0")/../.."
make --no-print-directory -C kmod -j "$(nproc)" "$@" < /dev/null
