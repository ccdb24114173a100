#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless each program given reads and breaks down the time through
# calls whose time_t is 64 bits, so that its clock is right past 2038:
#   check-time64.sh LIBC PROGRAM...
#   check-time64.sh --static PROGRAM...
# LIBC is the shared C library the programs are linked with; it tells which
# names those calls have. One that keeps the 32-bit calls of old beside the
# 64-bit ones (glibc on 32-bit targets) exports the 64-bit ones under names
# of their own, __clock_gettime64, __time64, __localtime64 ...: a program
# must import those and none of the plain names. One without them (64-bit
# targets) has a 64-bit time_t under the plain names. ftime is refused
# everywhere: it has no 64-bit form at all.
#
# A static program imports nothing; it only must not carry ftime. Its
# clock past 2038 is what the unit tests under qemu-user check.
# readelf reads an ELF file of any machine and byte order; READELF names
# another one, such as a cross binutils' own.
set -u
readelf=${READELF:-readelf}
usage="usage: check-time64.sh LIBC PROGRAM... | --static PROGRAM..."

# The names of FILE's dynamic symbols that it defines (defined) or needs
# from elsewhere (undefined), without their versions.
dynamic_symbols() {
    "$readelf" --dyn-syms --wide "$1" | awk -v want="$2" '
        $1 ~ /^[0-9]+:$/ && $8 != "" {
            name = $8; sub(/@.*/, "", name)
            if ((want == "undefined") == ($7 == "UND")) print name
        }'
}

has() { echo "$1" | grep -qx "$2"; }

status=0
fail() {
    echo "$program: $1"
    status=1
}

if [ "${1:-}" = --static ]; then
    shift
    [ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
    for program in "$@"; do
        symbols=$("$readelf" --syms --wide "$program" | awk '$1 ~ /^[0-9]+:$/ { print $8 }')
        if [ -z "$symbols" ]; then
            fail "no symbol table read"
        elif has "$symbols" ftime; then
            fail "carries ftime, which has no 64-bit form"
        else
            echo "$program: carries no ftime"
        fi
    done
    exit $status
fi

[ $# -gt 1 ] || { echo "$usage" >&2; exit 2; }
libc=$1
shift
exports=$(dynamic_symbols "$libc" defined)
[ -n "$exports" ] || { echo "$libc: no dynamic symbols read"; exit 1; }
if has "$exports" __clock_gettime64; then
    clock_calls="__clock_gettime64 __time64"
    breakdown=__localtime64
    refused="ftime clock_gettime time gettimeofday localtime localtime_r gmtime gmtime_r mktime"
else
    clock_calls="clock_gettime time"
    breakdown=localtime
    refused=ftime
fi

for program in "$@"; do
    imports=$(dynamic_symbols "$program" undefined)
    [ -n "$imports" ] || { fail "no dynamic symbols read"; continue; }
    before=$status
    reads=""
    for call in $clock_calls; do
        has "$imports" "$call" && reads="$reads $call"
    done
    [ -n "$reads" ] || fail "imports none of $clock_calls"
    has "$imports" "$breakdown" || fail "does not import $breakdown"
    for call in $refused; do
        has "$imports" "$call" || continue
        case $call in
        ftime) fail "imports ftime, which has no 64-bit form" ;;
        *) fail "imports $call, the form with a 32-bit time_t" ;;
        esac
    done
    [ $status -ne $before ] || echo "$program: reads the time with$reads and $breakdown"
done
exit $status
