#!/bin/sh
# Fails when a compiled C++ core object needs the C++ runtime or carries a
# section the kernel never processes:
#
#   check-cxx-obj.sh NM OBJDUMP OBJECT...
#
# Each symbol comes from a construct the kernel cannot support: exceptions
# and unwinding, operator new/delete (a virtual destructor is enough),
# guarded function-local statics, destructors of globals, thread-locals.
# .init_array and .ctors hold constructors of globals that the kernel never
# runs (the object would silently stay zero); .eh_frame and
# .gcc_except_table are unwind data; .tbss/.tdata are thread-locals.
set -eu

nm=$1
objdump=$2
shift 2

bad_syms='__cxa_|__gxx_|_Unwind_|_Znw|_Zna|_Zdl|_Zda|__dso_handle|__tls_get_addr|atexit'
bad_sections='\.init_array|\.ctors|\.fini_array|\.dtors|\.eh_frame|\.gcc_except_table|\.tbss|\.tdata'

status=0
for obj in "$@"; do
    syms=$("$nm" -u "$obj" | awk '{ print $NF }' | grep -E "^($bad_syms)" | tr '\n' ' ' || true)
    if [ -n "$syms" ]; then
        echo "error: $obj needs the C++ runtime: $syms" >&2
        status=1
    fi
    secs=$("$objdump" -h "$obj" | awk '$1 ~ /^[0-9]+$/ { print $2 }' |
        grep -E "^($bad_sections)(\.|$)" | tr '\n' ' ' || true)
    if [ -n "$secs" ]; then
        echo "error: $obj has sections the kernel does not run: $secs" >&2
        status=1
    fi
done
exit $status
