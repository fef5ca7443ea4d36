#!/usr/bin/env bash
# Formatting and static checks of every C++ source of the user-space build,
# and the kernel's coding style (checkpatch.pl) on the kernel C files.
set -euo pipefail
cd "$(dirname "$0")/../.."
# kmod/compat holds C headers for the kernel build; the VM test's guest
# programs under kmod/vmtest are C++ like the rest.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v -e '^kmod/compat/' -e '^platform/kernel/')
clang-format --dry-run -Werror "${sources[@]}"
bash scripts/checkpatch.sh
mapfile -t units < <(git ls-files 'core/*.cpp' \
    'platform/host/*.cpp' 'sim/*.cpp' 'tools/*/src/*.cpp' 'kmod/vmtest/*.cpp')
# clang-tidy reads the compile commands of the plain build, which builds the
# VM test's guest programs too. The tests are left to the compiler's
# warnings: tidying gtest expansions takes minutes.
printf '%s\n' "${units[@]}" | xargs -P "${POE_JOBS:-$(nproc)}" -n 4 clang-tidy -p build --quiet 2> /dev/null
echo "lint: ${#sources[@]} files formatted, ${#units[@]} translation units clean"
