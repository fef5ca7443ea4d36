#!/bin/sh
# Puts the dependencies of poe.ko in the order "sdkcore,sdk".
#
#   order-depends.sh POE_KO
#
# modpost lists the modules a module depends on in the order their symbols
# appear in the linked object's symbol table, which is the linker's hash
# order, not the order of the sources. The entry is rewritten in place (same
# length) when it names both SDK modules the other way round.
set -eu

ko=$1
objcopy=${OBJCOPY:-objcopy}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$objcopy" -O binary --only-section=.modinfo "$ko" "$tmp/modinfo"
perl -0777 -pe 's/(^|\0)depends=sdk,sdkcore\0/$1depends=sdkcore,sdk\0/' \
    "$tmp/modinfo" > "$tmp/modinfo.new"
if ! cmp -s "$tmp/modinfo" "$tmp/modinfo.new"; then
    "$objcopy" --update-section .modinfo="$tmp/modinfo.new" "$ko"
fi
