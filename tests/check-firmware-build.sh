#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Builds the project the way a firmware builder (Buildroot, Yocto) does, and
# fails unless that works with nothing but the compiler and installs exactly
# the files expected:
#   check-firmware-build.sh SOURCE_DIR WORK_DIR "EXPECTED_FILES" [CMAKE_ARGS...]
# It configures without tests, with GoogleTest and pkg-config made
# unfindable, with flags of its own from outside and CMAKE_INSTALL_PREFIX
# /usr; it installs into a DESTDIR. EXPECTED_FILES are the installed paths
# below DESTDIR, separated by spaces. CMAKE names the cmake to run.
set -u
cmake=${CMAKE:-cmake}
source_dir=$1
work=$2
expected=$3
shift 3

rm -rf "$work"
mkdir -p "$work"
build=$work/build
# A define no compiler adds by itself: it shows whether flags from outside
# reach every compile.
outside_flag=-DPANEL_FLAGS_FROM_OUTSIDE

run() {
    log=$work/$1.log
    shift
    "$@" >"$log" 2>&1 || { echo "failed: $*"; cat "$log"; exit 1; }
}
run configure "$cmake" -S "$source_dir" -B "$build" "$@" \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$outside_flag" -DCMAKE_C_FLAGS="$outside_flag" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    -DPANEL_GTEST_SOURCE_DIR="$work/no-googletest-here"
run build "$cmake" --build "$build" --parallel 4

status=0
compiles=$(grep -c '"command"' "$build/compile_commands.json")
flagged=$(grep '"command"' "$build/compile_commands.json" | grep -c -- "$outside_flag")
if [ "$compiles" -eq 0 ] || [ "$flagged" -ne "$compiles" ]; then
    echo "flags from outside reached $flagged of $compiles compiles"
    status=1
else
    echo "built without tests, flags from outside in all $compiles compiles"
fi
CMAKE=$cmake "$(dirname "$0")/check-installed.sh" "$build" "$work/root" "$expected" || status=1
exit $status
