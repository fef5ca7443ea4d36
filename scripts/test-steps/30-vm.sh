#!/usr/bin/env bash
# The VM test: poe.ko and the stand-in SDK modules in a real kernel under
# QEMU, checked through real ioctls against the simulator on COM2.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash kmod/vmtest/run.sh < /dev/null
