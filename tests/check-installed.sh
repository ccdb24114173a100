#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Installs a build below CMAKE_INSTALL_PREFIX /usr into a fresh DESTDIR and
# fails unless exactly the files expected land there:
#   check-installed.sh BUILD_DIR DESTDIR "EXPECTED_FILES"
# EXPECTED_FILES are paths below DESTDIR, separated by spaces. CMAKE names
# the cmake to run.
set -u
cmake=${CMAKE:-cmake}
build=$1
root=$2
expected=$3

rm -rf "$root"
log=$root.log
if ! env DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$log" 2>&1; then
    echo "failed: cmake --install $build"
    cat "$log"
    exit 1
fi
(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$root.installed"
printf '%s\n' $expected | sort >"$root.expected"
if ! cmp -s "$root.expected" "$root.installed"; then
    echo "installed files differ from those expected (- expected, + installed):"
    diff -u "$root.expected" "$root.installed" | tail -n +3
    exit 1
fi
echo "installed:" $(cat "$root.installed")
