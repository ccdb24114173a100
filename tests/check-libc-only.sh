#!/bin/sh
# Fails unless each program given needs libc alone at run time and imports
# nothing that allocates from the heap.
set -u
status=0
for program in "$@"; do
    needed=$(readelf --dynamic --wide "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in $needed; do
        case "$lib" in
        libc.so.*) ;;
        *) echo "$program needs $lib"; status=1 ;;
        esac
    done
    [ -n "$needed" ] || { echo "$program: no dynamic section read"; status=1; }
    heap=$(readelf --dyn-syms --wide "$program" |
        awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' |
        grep -E '^(malloc|calloc|realloc|reallocarray|free|posix_memalign|aligned_alloc|memalign|valloc|strdup|strndup|_Znwm|_Znam|_ZdlPv|_ZdaPv)$')
    if [ -n "$heap" ]; then
        echo "$program imports heap functions:" $heap
        status=1
    fi
    [ $status -ne 0 ] || echo "$program: needs $needed only, no heap functions"
done
exit $status
