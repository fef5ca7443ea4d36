# shellcheck shell=bash
# The cache of prepared kernel trees, shared by the preparers
# (scripts/mips/prepare-kernel.sh, scripts/debug-kernel/prepare-kernel.sh).
# Sourced, not run.
#
# A cache directory holds the trees of one preparer, each named
# linux-<what>-<key>; a tree counts as ready once its stamp .poe-ready exists,
# so a run that died half way never counts. The key covers every input that
# changes the built kernel; anything else changing reuses the tree.

# poe_ktree_cache_dir OVERRIDE NAME: the cache directory, which lives outside
# the clone so that every clone and every run reuses it: OVERRIDE if set; else
# $XDG_CACHE_HOME/NAME; else /var/cache/NAME when writable; else
# ~/.cache/NAME.
poe_ktree_cache_dir() {
    if [ -n "$1" ]; then
        echo "$1"
    elif [ -n "${XDG_CACHE_HOME:-}" ]; then
        echo "$XDG_CACHE_HOME/$2"
    elif mkdir -p "/var/cache/$2" 2> /dev/null && [ -w "/var/cache/$2" ]; then
        echo "/var/cache/$2"
    else
        echo "$HOME/.cache/$2"
    fi
}

# poe_ktree_key SCRIPT FILE...: the key of a tree, 16 hex digits over the
# lines on stdin (compiler versions and the like), the sha256 of every FILE
# (the kernel source, configuration fragments) and the configuration steps of
# SCRIPT, the lines between "# --- config begin" and "# --- config end".
poe_ktree_key() {
    local script=$1
    shift
    {
        cat
        sha256sum "$@" | cut -d' ' -f1
        sed -n '/^# --- config begin/,/^# --- config end/p' "$script"
    } | sha256sum | cut -c1-16
}

# poe_ktree_prepare CACHE NAME KEY LABEL BUILD: reuses CACHE/NAME-KEY when it
# is ready; else builds it with "BUILD TREE", the output of which goes to
# TREE/build.log, stamps it and removes every other tree of CACHE. One
# preparer at a time holds CACHE/.lock; a second one waits for it and then
# reuses its tree. Prints the tree's path on the last line of stdout, the
# rest on stderr.
poe_ktree_prepare() {
    local cache=$1 name=$2 key=$3 label=$4 build=$5
    local tree=$cache/$name-$key start old rc
    mkdir -p "$cache"
    if [ ! -f "$tree/.poe-ready" ]; then
        exec 9> "$cache/.lock"
        if ! flock -n 9; then
            echo "waiting for another preparation of the $label tree ($cache/.lock)" >&2
            flock 9
        fi
    fi
    if [ -f "$tree/.poe-ready" ]; then
        echo "reusing cached $label tree $tree (key $key)" >&2
        echo "$tree"
        return 0
    fi
    # The build directory holds absolute paths to the source, so the tree is
    # built where it stays.
    rm -rf "$tree"
    mkdir -p "$tree"
    echo "preparing the $label tree in $tree (key $key, log: $tree/build.log)" >&2
    start=$(date +%s)
    # Not in a condition: errexit must stop the build at its first failure.
    set +e
    (
        set -e
        "$build" "$tree"
    ) > "$tree/build.log" 2>&1
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
        tail -n 40 "$tree/build.log" >&2
        echo "error: preparing the $label tree failed (log: $tree/build.log)" >&2
        return 1
    fi
    touch "$tree/.poe-ready"
    for old in "$cache"/linux-*; do
        [ "$old" = "$tree" ] || rm -rf "$old"
    done
    echo "$label tree ready in $(($(date +%s) - start)) s" >&2
    echo "$tree"
}
