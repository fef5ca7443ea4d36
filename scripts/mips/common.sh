# Shared settings of the MIPS32r2 big-endian target steps. Sourced, not run.
#
# The prepared kernel tree lives outside the clone so that every clone and
# every run reuses it:
#   POE_MIPS_CACHE   if set;
#   else $XDG_CACHE_HOME/poe-mips if XDG_CACHE_HOME is set;
#   else /var/cache/poe-mips when writable, else ~/.cache/poe-mips.

POE_MIPS_CROSS=mips-linux-gnu-
POE_MIPS_KSRC_TAR=${POE_MIPS_KSRC_TAR:-/usr/src/linux-source-6.1.tar.xz}

poe_mips_cache_dir() {
    if [ -n "${POE_MIPS_CACHE:-}" ]; then
        echo "$POE_MIPS_CACHE"
    elif [ -n "${XDG_CACHE_HOME:-}" ]; then
        echo "$XDG_CACHE_HOME/poe-mips"
    elif mkdir -p /var/cache/poe-mips 2> /dev/null && [ -w /var/cache/poe-mips ]; then
        echo /var/cache/poe-mips
    else
        echo "$HOME/.cache/poe-mips"
    fi
}

# The key of the prepared tree: the source package, the cross compiler and the
# configuration steps. Anything else changing does not need a new kernel.
poe_mips_tree_key() {
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    {
        dpkg-query -W -f '${Package} ${Version}\n' linux-source-6.1 2> /dev/null || true
        stat -c '%s %Y' "$POE_MIPS_KSRC_TAR"
        "${POE_MIPS_CROSS}gcc" --version | head -n 1
        sed -n '/^# --- config begin/,/^# --- config end/p' "$here/prepare-kernel.sh"
    } | sha256sum | cut -c1-16
}

# Prints the path of the prepared tree (it may not exist yet).
poe_mips_tree() {
    echo "$(poe_mips_cache_dir)/linux-6.1-malta-be-$(poe_mips_tree_key)"
}
