#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the Debian package is the same, byte for byte, when the same
# sources are built alike in another folder:
#   check-reproducible-package.sh SOURCE_DIR BUILD_DIR WORK_DIR INITIAL_CACHE
# The first package is BUILD_DIR's own; the second comes from a fresh build
# in WORK_DIR, configured with the settings of BUILD_DIR (INITIAL_CACHE, a
# cmake -C script) but without the tests. Both take SOURCE_DATE_EPOCH as
# the project gives it. CMAKE and CPACK name the programs to run.
set -u
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
source_dir=$1
build=$2
work=$3
initial_cache=$4

rm -rf "$work"
mkdir -p "$work"
run() {
    log=$work/$1.log
    shift
    "$@" >"$log" 2>&1 || { echo "failed: $*"; cat "$log"; exit 1; }
}
run first-package "$cpack" --config "$build/CPackConfig.cmake" -B "$work/first"
run configure "$cmake" -S "$source_dir" -B "$work/second/build" -C "$initial_cache" -DBUILD_TESTING=OFF
run build "$cmake" --build "$work/second/build" --parallel 4
run second-package "$cpack" --config "$work/second/build/CPackConfig.cmake" -B "$work/second"

first=$(ls "$work/first"/*.deb)
second=$(ls "$work/second"/*.deb)
if [ "$(basename "$first")" != "$(basename "$second")" ]; then
    echo "the packages have different names: $(basename "$first"), $(basename "$second")"
    exit 1
fi
if ! cmp -s "$first" "$second"; then
    echo "$(basename "$first") differs when built in $work/second (- this build, + there):"
    for part in contents control; do
        if [ $part = contents ]; then list="dpkg-deb --contents"; else list="dpkg-deb --info"; fi
        $list "$first" >"$work/first.$part"
        $list "$second" >"$work/second.$part"
        diff -u "$work/first.$part" "$work/second.$part" | tail -n +3
    done
    mkdir -p "$work/first.files" "$work/second.files"
    dpkg-deb --extract "$first" "$work/first.files"
    dpkg-deb --extract "$second" "$work/second.files"
    diff -r "$work/first.files" "$work/second.files"
    exit 1
fi
echo "$(basename "$first"): the same bytes from this build and from $work/second/build"
