#!/bin/sh
# Checks that a module or object exports exactly the names poe_ops.h
# declares (poe_mapper_register, debugSeverity and every custom_poe_*
# operation), by its __ksymtab_ symbols:
#
#   check-exports.sh NM POE_OPS_H OBJECT
set -eu

nm=$1
header=$2
obj=$3

declared=$( {
    sed -n 's/^[A-Za-z0-9_]\{1,\} \{1,\}\(custom_poe_[A-Za-z0-9_]\{1,\}\)(.*/\1/p' "$header"
    sed -n 's/^[A-Za-z0-9_]\{1,\} \{1,\}\(poe_mapper_register\)(.*/\1/p' "$header"
    sed -n 's/^extern [A-Za-z0-9_]\{1,\} \{1,\}\([A-Za-z0-9_]\{1,\}\);.*/\1/p' "$header"
} | sort -u)
exported=$("$nm" "$obj" | sed -n 's/^.* __ksymtab_\([A-Za-z0-9_]\{1,\}\)$/\1/p' | sort -u)

status=0
for name in $declared; do
    printf '%s\n' "$exported" | grep -qx "$name" || {
        echo "error: $obj: $name is declared in poe_ops.h but not exported" >&2
        status=1
    }
done
for name in $exported; do
    printf '%s\n' "$declared" | grep -qx "$name" || {
        echo "error: $obj: $name is exported but not declared in poe_ops.h" >&2
        status=1
    }
done
exit $status
