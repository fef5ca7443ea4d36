#!/bin/sh
# Prints the project version for builds that do not run CMake (Kbuild, the
# packages) and for CMake itself, so that every build spells it alike:
#
#   version.sh           X.Y.Z from project() in CMakeLists.txt, plus
#                        "+" and `git describe` in a git tree: 0.9.0+g1a2b3c4,
#                        0.9.0+v0.9.0-3-g1a2b3c4-dirty
#   version.sh --base    X.Y.Z alone
#
# A source tree without git (the DKMS sources) carries the full version in
# a file POE_VERSION at its top, written when the tree was packed; it wins
# over the computed one.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd -P)
base=$(sed -n 's/^project(poe VERSION \([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)[ )].*/\1/p' \
    "$root/CMakeLists.txt" 2> /dev/null | head -n 1)
if [ -z "$base" ] && [ -r "$root/POE_VERSION" ]; then
    base=$(sed -n '1s/^\([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' "$root/POE_VERSION")
fi
[ -n "$base" ] || {
    echo "version.sh: no 'project(poe VERSION X.Y.Z' in $root/CMakeLists.txt and no POE_VERSION" >&2
    exit 1
}
if [ "${1:-}" = --base ]; then
    echo "$base"
    exit 0
fi
if [ -r "$root/POE_VERSION" ]; then
    head -n 1 "$root/POE_VERSION"
    exit 0
fi
# Only the tree's own repository counts: a tree unpacked inside some other
# repository must not take that one's description.
describe=""
if top=$(git -C "$root" rev-parse --show-toplevel 2> /dev/null) && [ "$top" = "$root" ]; then
    describe=$(git -C "$root" describe --tags --always --dirty --match 'v[0-9]*' 2> /dev/null || true)
    case $describe in
    v*) ;;
    ?*) describe=g$describe ;;
    esac
fi
echo "$base${describe:++$describe}"
