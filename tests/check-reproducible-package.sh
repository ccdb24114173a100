#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless each Debian package of a build is the same, byte for byte,
# when the same sources are built alike in another folder:
#   check-reproducible-package.sh SOURCE_DIR BUILD_DIR WORK_DIR INITIAL_CACHE
# The first packages are BUILD_DIR's own; the second come from a fresh build
# in WORK_DIR, configured with the settings of BUILD_DIR (INITIAL_CACHE, a
# cmake -C script) but without the tests, and without panel-emu, which is
# no part of any package (on the PC it would be most of the build). Both
# take SOURCE_DATE_EPOCH as the project gives it. CMAKE and CPACK name the
# programs to run.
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
run configure "$cmake" -S "$source_dir" -B "$work/second/build" -C "$initial_cache" -DBUILD_TESTING=OFF \
    -DPANEL_EMULATOR=OFF
run build "$cmake" --build "$work/second/build" --parallel 4
run second-package "$cpack" --config "$work/second/build/CPackConfig.cmake" -B "$work/second"

names() { (cd "$1" && ls -- *.deb); }
if [ "$(names "$work/first")" != "$(names "$work/second")" ]; then
    echo "the packages have different names: $(names "$work/first" | tr '\n' ' ')and $(names "$work/second" | tr '\n' ' ')"
    exit 1
fi
status=0
for name in $(names "$work/first"); do
    first=$work/first/$name
    second=$work/second/$name
    if cmp -s "$first" "$second"; then
        echo "$name: the same bytes from this build and from $work/second/build"
        continue
    fi
    status=1
    echo "$name differs when built in $work/second (- this build, + there):"
    for part in contents control; do
        if [ $part = contents ]; then list="dpkg-deb --contents"; else list="dpkg-deb --info"; fi
        $list "$first" >"$work/first.$part"
        $list "$second" >"$work/second.$part"
        diff -u "$work/first.$part" "$work/second.$part" | tail -n +3
    done
    mkdir -p "$work/first.files/$name" "$work/second.files/$name"
    dpkg-deb --extract "$first" "$work/first.files/$name"
    dpkg-deb --extract "$second" "$work/second.files/$name"
    diff -r "$work/first.files/$name" "$work/second.files/$name"
done
if [ $status -ne 0 ]; then
    # The first packages hold what this build made when it was last built;
    # the second, what the machine's tools make now.
    echo "Besides the sources and the build folder, the tools may differ: this build's programs were"
    echo "made when it was last built, the second build's now, so a compiler, binutils or C library"
    echo "upgraded in between (apt) shows here too. Build this folder again (cmake --build $build)"
    echo "and run the test once more: what differs then is the build's own."
fi
exit $status
