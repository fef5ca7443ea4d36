#!/bin/sh
# Fails when a compiled C++ core object needs the C++ runtime or carries a
# section the kernel never processes:
#
#   check-cxx-obj.sh NM OBJDUMP OBJECT...
#
# Each symbol comes from a construct the kernel cannot support: exceptions
# and unwinding, operator new/delete (a virtual destructor is enough),
# guarded function-local statics, destructors of globals, thread-locals.
# .init_array and .ctors hold constructors of globals, which the kernel runs
# only when built with CONFIG_CONSTRUCTORS (else the object silently stays
# zero); .eh_frame and .gcc_except_table are unwind data; .tbss/.tdata are
# thread-locals.
#
# One exception: a kernel with KASAN instruments every object's globals, C
# and C++ alike, and registers them from a constructor of its own
# (_sub_I_<priority>_<n>, with _sub_D_ to unregister), which such a kernel
# runs (KASAN selects CONSTRUCTORS). .init_array and .fini_array pass when
# every function they can reach is one of those; a constructor the C++ code
# asks for (_GLOBAL__sub_I_...) still fails.
set -eu

nm=$1
objdump=$2
shift 2

bad_syms='__cxa_|__gxx_|_Unwind_|_Znw|_Zna|_Zdl|_Zda|__dso_handle|__tls_get_addr|atexit'
bad_sections='\.init_array|\.ctors|\.fini_array|\.dtors|\.eh_frame|\.gcc_except_table|\.tbss|\.tdata'
arrays='\.init_array|\.fini_array'

# Succeeds when the constructor arrays of $1 point only at the sanitizer's
# own functions: into sections (.text.startup, .text.exit) that hold no
# other function.
sanitizer_ctors_only() {
    targets=$("$objdump" -r -j .init_array -j .fini_array "$1" 2> /dev/null |
        awk '$2 ~ /^R_/ { sub(/[-+]0x[0-9a-f]+$/, "", $3); print $3 }' | sort -u)
    [ -n "$targets" ] || return 1
    for sec in $targets; do
        funcs=$("$objdump" -t "$1" | awk -v s="$sec" 'NF >= 5 && $(NF - 2) == s && $(NF - 3) == "F" { print $NF }')
        [ -n "$funcs" ] || return 1
        printf '%s\n' "$funcs" | grep -qvE '^_sub_[ID]_[0-9]+_[0-9]+$' && return 1
    done
    return 0
}

status=0
for obj in "$@"; do
    syms=$("$nm" -u "$obj" | awk '{ print $NF }' | grep -E "^($bad_syms)" | tr '\n' ' ' || true)
    if [ -n "$syms" ]; then
        echo "error: $obj needs the C++ runtime: $syms" >&2
        status=1
    fi
    secs=$("$objdump" -h "$obj" | awk '$1 ~ /^[0-9]+$/ { print $2 }' |
        grep -E "^($bad_sections)(\.|$)" | tr '\n' ' ' || true)
    if [ -n "$secs" ] && ! printf '%s\n' $secs | grep -qvE "^($arrays)(\.[0-9]+)?$" &&
        sanitizer_ctors_only "$obj"; then
        secs=""
    fi
    if [ -n "$secs" ]; then
        echo "error: $obj has sections the kernel does not run: $secs" >&2
        status=1
    fi
done
exit $status
