#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   scripts/install-deps.sh        everything the test command uses
#   scripts/install-deps.sh main   only what building poectl needs (the main job)
set -euo pipefail
need=()
if [ "${1:-}" = main ]; then
    for pkg in cmake g++ make; do
        dpkg -s "$pkg" > /dev/null 2>&1 || need+=("$pkg")
    done
    if [ ${#need[@]} -gt 0 ]; then
        echo "installing: ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${need[@]}" > /dev/null
    fi
    exit 0
fi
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
# Debian 12's 6.12 kernel line, headers and image, plain and PREEMPT_RT,
# for the module build and the VM test. Their meta packages lag the security
# archive at times (they may name a release the mirror no longer has); then
# the newest release of the line with both packages is installed instead.
kernel_line() { # flavour suffix: amd64 or rt-amd64
    local flavour=$1 meta=${1%amd64} release
    if dpkg-query -W -f '${Status}\n' "linux-headers-6.12.*+deb12-$flavour" 2> /dev/null | grep -q 'ok installed' &&
        dpkg-query -W -f '${Status}\n' "linux-image-6.12.*+deb12-$flavour*" 2> /dev/null | grep -q 'ok installed'; then
        return
    fi
    [ -n "$(apt-cache pkgnames linux-headers-6.12 2> /dev/null | head -n 1)" ] || apt-get update -qq
    if apt-get install -s -qq "linux-headers-6.12-${meta}amd64" "linux-image-6.12-${meta}amd64" > /dev/null 2>&1; then
        need+=("linux-headers-6.12-${meta}amd64" "linux-image-6.12-${meta}amd64")
        return
    fi
    release=$(apt-cache pkgnames linux-headers-6.12. |
        sed -n "s/^linux-headers-\(6\.12\.[0-9]*+deb12\)-$flavour\$/\1/p" | sort -V |
        while read -r r; do
            apt-cache show "linux-image-$r-$flavour-unsigned" > /dev/null 2>&1 && echo "$r"
        done | tail -n 1)
    [ -n "$release" ] || { echo "install-deps: no Linux 6.12 ($flavour) with headers and image" >&2; exit 1; }
    need+=("linux-headers-$release-$flavour" "linux-image-$release-$flavour-unsigned")
}
kernel_line amd64
kernel_line rt-amd64
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" > /dev/null
fi
