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
# Debian 12's 6.12 kernel line, headers and image, for the module build and
# the VM test. Its meta packages lag the security archive at times (they
# may name a release the mirror no longer has); then the newest release of
# the line with both packages is installed instead.
if ! dpkg-query -W -f '${Status}\n' 'linux-headers-6.12.*+deb12-amd64' 2> /dev/null | grep -q 'ok installed' ||
    ! dpkg-query -W -f '${Status}\n' 'linux-image-6.12.*+deb12-amd64*' 2> /dev/null | grep -q 'ok installed'; then
    if apt-get install -s -qq linux-headers-6.12-amd64 linux-image-6.12-amd64 > /dev/null 2>&1; then
        need+=(linux-headers-6.12-amd64 linux-image-6.12-amd64)
    else
        [ -n "$(apt-cache pkgnames linux-headers-6.12 2> /dev/null | head -n 1)" ] || apt-get update -qq
        release=$(apt-cache pkgnames linux-headers-6.12. | sed -n 's/^linux-headers-\(6\.12\.[0-9]*+deb12\)-amd64$/\1/p' |
            sort -V | while read -r r; do
                apt-cache show "linux-image-$r-amd64-unsigned" > /dev/null 2>&1 && echo "$r"
            done | tail -n 1)
        [ -n "$release" ] || { echo "install-deps: no Linux 6.12 release with headers and image" >&2; exit 1; }
        need+=("linux-headers-$release-amd64" "linux-image-$release-amd64-unsigned")
    fi
fi
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" > /dev/null
fi
