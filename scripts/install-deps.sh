#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
need=()
for pkg in cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy \
           linux-headers-amd64 kmod; do
    dpkg -s "$pkg" > /dev/null 2>&1 || need+=("$pkg")
done
for f in scripts/deps/*.list; do
    [ -e "$f" ] || continue
    while read -r pkg; do
        [ -n "$pkg" ] || continue
        dpkg -s "$pkg" > /dev/null 2>&1 || need+=("$pkg")
    done < "$f"
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" > /dev/null
fi
