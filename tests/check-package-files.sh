#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless each Debian package given holds exactly the files that its
# build expects of it, BUILD_DIR/packages/NAME.files (tests/box.cmake
# writes them):
#   check-package-files.sh BUILD_DIR PACKAGE.deb...
set -u
build=$1
shift
status=0
for package in "$@"; do
    name=$(dpkg-deb --field "$package" Package)
    expected=$build/packages/$name.files
    if [ ! -f "$expected" ]; then
        echo "$package: the build expects no package $name"
        status=1
        continue
    fi
    # The files, without the folders: the lines that do not end in a slash.
    dpkg-deb --contents "$package" | awk '{ print $NF }' | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort >"$expected.got"
    LC_ALL=C sort "$expected" >"$expected.sorted"
    if cmp -s "$expected.sorted" "$expected.got"; then
        echo "$name: the files expected"
    else
        echo "$package holds other files than expected (- expected, + in the package):"
        diff -u "$expected.sorted" "$expected.got" | tail -n +3
        status=1
    fi
done
exit $status
