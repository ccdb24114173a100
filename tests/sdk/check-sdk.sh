#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# The panel library as people use it for programs of their own: installs a
# build's SDK (its component "sdk") and fails unless
#   - exactly the SDK's files are installed, and its library is plain object
#     code that any compiler links, without link-time optimisation's
#     intermediate code;
#   - its header compiles on its own, as C++11, without a warning;
#   - the example program builds against it with pkg-config and with CMake's
#     find_package(vesk-panel): installed to one prefix and then moved
#     elsewhere, and installed below DESTDIR into a sysroot
#     (PKG_CONFIG_SYSROOT_DIR, CMAKE_FIND_ROOT_PATH);
#   - each program so built, linked with -static-libgcc as the guide says,
#     needs the C library alone at run time and no heap;
#   - each shows the expected picture on the emulated panel (PANEL_EMU,
#     which runs a target's program under qemu-user), or, without
#     PANEL_EMU, starts under EMULATOR and reports the missing panel.
# A PANEL_EMU that is not built (a target's build with no host build
# beside it) leaves the pictures out: the rest is checked, the example
# starts under EMULATOR, and the check ends with 77 (skipped), saying why.
# Usage:
#   check-sdk.sh BUILD_DIR WORK_DIR EXAMPLE_DIR "SDK_FILES" [EXPECTED_PICTURE]
# SDK_FILES are the installed paths below the prefix, separated by spaces;
# EXPECTED_PICTURE is the panel as text ('#' drawn, '.' blank, a line a
# row) that the example shows at 45.5 degrees. The environment names the
# tools: CMAKE, CXX (the build's compiler), READELF, PKG_CONFIG, TOOLCHAIN
# (the build's toolchain file, for a target), EMULATOR (runs the target's
# programs, for a target) and PANEL_EMU (the host's, which runs a target's
# programs under qemu-user too).
set -u
build=$1
work=$2
example=$3
sdk_files=$4
expected_picture=${5:-}
cmake=${CMAKE:-cmake}
cxx=${CXX:-c++}
readelf=${READELF:-readelf}
pkg_config=${PKG_CONFIG:-pkg-config}
toolchain=${TOOLCHAIN:-}
emulator=${EMULATOR:-}
panel_emu=${PANEL_EMU:-}
here=$(cd "$(dirname "$0")" && pwd)
status=0
no_panel_emu=""
if [ -n "$panel_emu" ] && [ ! -x "$panel_emu" ]; then
    no_panel_emu=$panel_emu
    panel_emu=""
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() {
    echo "$*"
    status=1
}

# run STEP COMMAND...: the command's output goes to WORK_DIR/STEP.log, shown
# when the command fails; false when it failed.
run() {
    log=$work/$1.log
    shift
    "$@" >"$log" 2>&1 && return 0
    echo "failed: $*"
    sed 's/^/    /' "$log"
    status=1
    return 1
}

# install_sdk DESTDIR PREFIX: the component alone, as a firmware builder's
# staging tree or a developer's own prefix takes it.
install_sdk() {
    run "install-$(basename "$1")" env DESTDIR="$1" "$cmake" --install "$build" --prefix "$2" --component sdk ||
        exit 1
}

# The files of the component, and nothing else.
install_sdk "$work/installed" /opt/vesk-panel
prefix=$work/installed/opt/vesk-panel
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$work/files"
# shellcheck disable=SC2086 # a list of paths
printf '%s\n' $sdk_files | sort >"$work/files.expected"
if ! cmp -s "$work/files.expected" "$work/files"; then
    fail "the SDK's files differ from those expected (- expected, + installed):"
    diff -u "$work/files.expected" "$work/files" | tail -n +3
fi

# Plain object code: each member of the archive an ELF object (clang's
# link-time objects are LLVM bitcode), none with GCC's intermediate code.
library=$(find "$prefix" -name libvesk-panel.a)
if ! sections=$("$readelf" --section-headers --wide "$library" 2>&1); then
    fail "$library holds something other than ELF objects: $sections"
elif printf '%s\n' "$sections" | grep -q '\.gnu\.lto_'; then
    fail "$library holds link-time optimisation's intermediate code, which only its own compiler links"
fi

# Moved elsewhere, the tree still finds itself.
moved=$work/moved/sdk
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
pc_dir=$(dirname "$(find "$moved" -name vesk-panel.pc)")

# A sysroot such as Buildroot's staging tree or Yocto's recipe sysroot:
# the prefix /usr below DESTDIR.
sysroot=$work/sysroot
install_sdk "$sysroot" /usr
sysroot_pc_dir=$(dirname "$(find "$sysroot" -name vesk-panel.pc)")

# pkg_config PC_DIR [SYSROOT] ARGS...: pkg-config that sees the SDK alone.
pkg_config() {
    dir=$1
    root=$2
    shift 2
    env PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$dir" PKG_CONFIG_SYSROOT_DIR="$root" "$pkg_config" "$@"
}

# The header alone, as the only include of a translation unit.
flags=$(pkg_config "$pc_dir" "" --cflags vesk-panel)
echo '#include <vesk-panel/panel.h>' >"$work/header-alone.cpp"
# shellcheck disable=SC2086 # the flags split into words
run header-alone "$cxx" -std=c++11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only $flags "$work/header-alone.cpp"
# Taken for C, it says at once that it is C++, rather than stumble later.
cp "$work/header-alone.cpp" "$work/header-alone.c"
# shellcheck disable=SC2086 # the flags split into words
if "$cxx" -x c -fsyntax-only $flags "$work/header-alone.c" >"$work/header-as-c.log" 2>&1; then
    fail "the header compiles as C"
elif ! grep -q 'error: .*<vesk-panel/panel.h> is C++' "$work/header-as-c.log" ||
    [ "$(grep -c 'error:' "$work/header-as-c.log")" -ne 1 ]; then
    fail "the header, compiled as C, does not say at once that it is C++:"
    sed 's/^/    /' "$work/header-as-c.log"
fi

warnings="-Wall -Wextra -Werror"
built=""

# build_with_pkg_config NAME PC_DIR SYSROOT
build_with_pkg_config() {
    flags=$(pkg_config "$2" "$3" --cflags vesk-panel) && libs=$(pkg_config "$2" "$3" --libs vesk-panel) || {
        fail "pkg-config does not find vesk-panel in $2"
        return
    }
    # shellcheck disable=SC2086 # the flags split into words
    run "$1" "$cxx" $warnings $flags -o "$work/$1" "$example/boxtemp.cpp" $libs -static-libgcc &&
        built="$built $1"
}

# build_with_cmake NAME CMAKE_ARGS...
build_with_cmake() {
    name=$1
    shift
    run "$name-configure" "$cmake" -S "$example" -B "$work/$name-build" "-DCMAKE_CXX_FLAGS=$warnings" "$@" &&
        run "$name-build" "$cmake" --build "$work/$name-build" &&
        cp "$work/$name-build/boxtemp" "$work/$name" && built="$built $name"
}

build_with_pkg_config pkg-config-moved "$pc_dir" ""
build_with_pkg_config pkg-config-sysroot "$sysroot_pc_dir" "$sysroot"
if [ -n "$toolchain" ]; then
    # A toolchain file of the user's own: ours, and the sysroot where it
    # looks for the target's files.
    cat >"$work/toolchain.cmake" <<EOF
include("$toolchain")
list(APPEND CMAKE_FIND_ROOT_PATH "$sysroot")
EOF
    build_with_cmake cmake-sysroot "-DCMAKE_TOOLCHAIN_FILE=$work/toolchain.cmake"
    # The toolchain looks for packages below its roots only; a tree outside
    # them is named itself.
    package_dir=$(dirname "$(find "$moved" -name vesk-panel-config.cmake)")
    build_with_cmake cmake-moved "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "-Dvesk-panel_DIR=$package_dir"
else
    build_with_cmake cmake-moved "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_PREFIX_PATH=$moved"
    build_with_cmake cmake-sysroot "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_FIND_ROOT_PATH=$sysroot" \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
fi
# CMake took the package from where it was asked to look.
for name in cmake-moved:"$moved" cmake-sysroot:"$sysroot"; do
    where=${name#*:}
    name=${name%%:*}
    found=$(sed -n 's/^vesk-panel_DIR:[A-Z]*=//p' "$work/$name-build/CMakeCache.txt" 2>/dev/null)
    case "$found" in
    "$where"/*) ;;
    *) fail "$name: CMake found vesk-panel in \"$found\", not below $where" ;;
    esac
done

# What each needs, and what each shows.
echo 45500 >"$work/temperature"
for name in $built; do
    READELF=$readelf "$here/../check-libc-only.sh" "$work/$name" >"$work/$name.needs" ||
        fail "$name: $(cat "$work/$name.needs")"
    if [ -n "$panel_emu" ]; then
        "$here/panel-picture.sh" "$panel_emu" "$work/$name.trace" "$work/$name" "$work/temperature" \
            >"$work/$name.picture" || {
            fail "$name: no picture on the emulated panel"
            continue
        }
        if ! cmp -s "$expected_picture" "$work/$name.picture"; then
            fail "$name shows another picture at 45.5 degrees (- expected, + shown):"
            diff -u "$expected_picture" "$work/$name.picture" | tail -n +3
        fi
    else
        # shellcheck disable=SC2086 # the emulator's words
        "$here/../expect-no-panel.sh" $emulator "$work/$name" "$work/temperature" >"$work/$name.start" ||
            { [ $? -eq 77 ] || fail "$name does not start: $(cat "$work/$name.start")"; }
    fi
done

[ $status -ne 0 ] || echo "the SDK installs, moves and builds the example:$built"
if [ $status -eq 0 ] && [ -n "$no_panel_emu" ]; then
    echo "skipped: what the example shows on the emulated panel, as panel-emu is not built at $no_panel_emu"
    echo "(scripts/cross builds the host build first; by hand: cmake --preset default && cmake --build"
    echo "--preset default --target panel-emu, or name another host build with PANEL_TEST_HOST_BUILD)"
    exit 77
fi
exit $status
