# shellcheck shell=sh
# The poectl check of the guest scripts vm-checks.sh and vm-save-checks.sh,
# sourced after scripts/lib/ktap.sh with $poectl, $dev, $out and $err set.
# shellcheck disable=SC2154 # the sourcing script sets them

# check DESCRIPTION EXPECTED_EXIT ARGS...: runs poectl on the device, its
# output in $out and its errors in $err.
check() {
    desc=$1
    want=$2
    shift 2
    "$poectl" --device "$dev" "$@" > "$out" 2> "$err"
    rc=$?
    if [ "$rc" = "$want" ]; then
        ktap_ok "poectl $desc"
        return 0
    fi
    ktap_not_ok "poectl $desc: exit $rc, expected $want"
    sed 's/^/#   /' "$err" | head -n 8
    return 1
}
