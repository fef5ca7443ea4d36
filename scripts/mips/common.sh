# Shared settings of the MIPS32r2 big-endian target steps. Sourced, not run.
#
# The kernel source is Linux 5.10, the line the switch runs, pruned for a
# Malta build: a build input kept beside the clone, never in it.
#   POE_MIPS_KSRC_TAR  the source tarball (default:
#                      <repository>/../shared/kernels/linux-5.10.265-mips.tar.xz)
# The prepared tree lives outside the clone (scripts/lib/kernel-tree.sh):
#   POE_MIPS_CACHE     if set; else $XDG_CACHE_HOME/poe-mips; else
#                      /var/cache/poe-mips when writable; else ~/.cache/poe-mips.

POE_MIPS_CROSS=mips-linux-gnu-
POE_MIPS_KSRC_TAR=${POE_MIPS_KSRC_TAR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/../shared/kernels/linux-5.10.265-mips.tar.xz}
# The version comes from the tarball's name, linux-<version>-mips.tar.xz.
POE_MIPS_KVER=$(basename "$POE_MIPS_KSRC_TAR" | sed -E 's/^linux-([0-9][0-9.]*[0-9]).*/\1/')
POE_MIPS_KLABEL="Linux $POE_MIPS_KVER malta big-endian"
