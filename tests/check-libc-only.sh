#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless each program given needs libc alone at run time (and its
# dynamic loader) and imports nothing that allocates from the heap
# (operator new and delete are mangled with j for a 32-bit size_t, m for a
# 64-bit one):
#   check-libc-only.sh PROGRAM...
#   check-libc-only.sh --static PROGRAM...   (fails unless each needs no
#                                             shared library at all)
# A static program carries the C library's own malloc, which the library
# uses inside; the heap check is the dynamic build's, from the same code.
# readelf reads an ELF file of any machine and byte order; READELF names
# another one, such as a cross binutils' own.
set -u
readelf=${READELF:-readelf}
static=no
if [ "${1:-}" = --static ]; then
    static=yes
    shift
fi
status=0
for program in "$@"; do
    if [ $static = yes ]; then
        # No program interpreter and no dynamic section: the kernel runs it
        # as it is, with no dynamic loader and no shared library.
        headers=$("$readelf" --program-headers --wide "$program") || {
            echo "$program: no program headers read"
            status=1
            continue
        }
        if echo "$headers" | grep -q 'INTERP\|DYNAMIC'; then
            echo "$program is not statically linked"
            status=1
        else
            echo "$program: statically linked, needs no shared library"
        fi
        continue
    fi
    needed=$("$readelf" --dynamic --wide "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    # The C library's own dynamic loader, the program's interpreter, is
    # needed by name where it holds what the program imports (on ARM the
    # stack protector's guard value).
    loader=$("$readelf" --program-headers --wide "$program" |
        sed -n 's|.*\[Requesting program interpreter: .*/\(.*\)\]|\1|p')
    for lib in $needed; do
        case "$lib" in
        libc.so.*) ;;
        "$loader") ;;
        *) echo "$program needs $lib"; status=1 ;;
        esac
    done
    [ -n "$needed" ] || { echo "$program: no dynamic section read"; status=1; }
    heap=$("$readelf" --dyn-syms --wide "$program" |
        awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' |
        grep -E '^(malloc|calloc|realloc|reallocarray|free|posix_memalign|aligned_alloc|memalign|valloc|strdup|strndup|_Znw[jm]|_Zna[jm]|_ZdlPv[jm]?|_ZdaPv[jm]?)$')
    if [ -n "$heap" ]; then
        echo "$program imports heap functions:" $heap
        status=1
    fi
    [ $status -ne 0 ] || echo "$program: needs $(echo $needed) only, no heap functions"
done
exit $status
