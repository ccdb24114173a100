#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless no file given carries panel-emu's front end: the programs
# that are installed and packaged are the box's own, never the test-only
# relinks with the front end's --wrap form, which answer the panel's calls
# from panel-emu instead of the kernel. The front end marks itself with the
# string that tunnel.h defines (TUNNEL_MARKER), which panel-emu looks for too:
#   check-no-front-end.sh TUNNEL_H FILE...
#   check-no-front-end.sh TUNNEL_H --debs PACKAGE.deb...   (their files)
set -u
marker=$(sed -n 's/^#define TUNNEL_MARKER "\(.*\)"$/\1/p' "$1")
shift
if [ -z "$marker" ]; then
    echo "no TUNNEL_MARKER found" >&2
    exit 2
fi
status=0
check() {
    if LC_ALL=C grep -q -a -F -e "$marker" "$1"; then
        echo "$2 carries panel-emu's front end (\"$marker\")"
        status=1
    fi
}
if [ "${1:-}" = --debs ]; then
    shift
    work=$(mktemp -d) || exit 2
    trap 'rm -rf "$work"' EXIT
    for package in "$@"; do
        rm -rf "$work/tree"
        mkdir "$work/tree"
        dpkg-deb --extract "$package" "$work/tree" || { echo "$package: not extracted"; status=1; continue; }
        before=$status
        status=0
        count=0
        for file in $(find "$work/tree" -type f | LC_ALL=C sort); do
            check "$file" "$package: ${file#"$work/tree"}"
            count=$((count + 1))
        done
        [ $status -ne 0 ] || echo "$(basename "$package"): $count files, none with the front end"
        [ $before -eq 0 ] || status=$before
    done
else
    for file in "$@"; do
        [ -f "$file" ] || { echo "$file: no such file"; status=1; continue; }
        check "$file" "$file"
    done
fi
exit $status
