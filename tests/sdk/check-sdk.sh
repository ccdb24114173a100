#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# The panel library as people use it for programs of their own: installs a
# build's SDK (its component "sdk") and fails unless
#   - exactly the SDK's files are installed, and its library is plain object
#     code that any compiler links, without link-time optimisation's
#     intermediate code;
#   - its header compiles on its own, as C++11, without a warning;
#   - the example program builds against it with pkg-config and with CMake
#     (find_package(vesk-panel), and pkg_check_modules' imported target):
#     installed to a prefix of one's own and used there; installed below
#     DESTDIR into a sysroot (PKG_CONFIG_SYSROOT_DIR, CMAKE_FIND_ROOT_PATH),
#     also with the flags that freedesktop.org's pkg-config makes of the
#     file there (the sysroot in front of every -I and -L path); moved
#     elsewhere, where CMake's package finds itself, and pkg-config's file
#     does from a build configured with PANEL_SDK_RELOCATABLE;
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
# tools: CMAKE, CC and CXX (the build's compilers), READELF, PKG_CONFIG,
# TOOLCHAIN (the build's toolchain file, for a target), EMULATOR (runs the
# target's programs, for a target) and PANEL_EMU (the host's, which runs a
# target's programs under qemu-user too); SOURCE_DIR is the project's, for
# the relocatable build.
set -u
build=$1
work=$2
example=$(cd "$3" && pwd)
sdk_files=$4
expected_picture=${5:-}
cmake=${CMAKE:-cmake}
cc=${CC:-cc}
cxx=${CXX:-c++}
readelf=${READELF:-readelf}
pkg_config=${PKG_CONFIG:-pkg-config}
toolchain=${TOOLCHAIN:-}
emulator=${EMULATOR:-}
panel_emu=${PANEL_EMU:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=${SOURCE_DIR:-$(dirname "$(dirname "$here")")}
no_panel_emu=""
if [ -n "$panel_emu" ] && [ ! -x "$panel_emu" ]; then
    no_panel_emu=$panel_emu
    panel_emu=""
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$here/../support/steps.sh"

# install_sdk DESTDIR PREFIX: the component alone, as a firmware builder's
# staging tree or a developer's own prefix takes it.
install_sdk() {
    attempt "install-$(basename "$2")" env DESTDIR="$1" "$cmake" --install "$build" --prefix "$2" --component sdk ||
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

# A prefix of one's own, used where it was installed.
own=$work/own
install_sdk "" "$own"
own_pc_dir=$(dirname "$(find "$own" -name vesk-panel.pc)")

# A sysroot such as Buildroot's staging tree or Yocto's recipe sysroot:
# the prefix /usr below DESTDIR.
sysroot=$work/sysroot
install_sdk "$sysroot" /usr
sysroot_pc_dir=$(dirname "$(find "$sysroot" -name vesk-panel.pc)")

# Moved elsewhere: CMake's package still finds itself; pkg-config's file
# does when the build was configured relocatable, which a build of the SDK
# alone with this build's compilers shows.
moved=$work/moved/sdk
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
relocatable=$work/relocatable
if [ -n "$toolchain" ]; then
    compilers="-DCMAKE_TOOLCHAIN_FILE=$toolchain"
else
    compilers="-DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx"
fi
# shellcheck disable=SC2086 # the compiler options split into words
attempt relocatable-configure "$cmake" -S "$source_dir" -B "$relocatable/build" $compilers -DBUILD_TESTING=OFF \
    -DPANEL_EMULATOR=OFF -DPANEL_SDK_RELOCATABLE=ON &&
    attempt relocatable-build "$cmake" --build "$relocatable/build" --target panel_sdk &&
    attempt relocatable-install "$cmake" --install "$relocatable/build" --prefix "$relocatable/installed" \
        --component sdk &&
    mv "$relocatable/installed" "$relocatable/moved"
relocatable_pc_dir=$(dirname "$(find "$relocatable/moved" -name vesk-panel.pc 2>/dev/null)")

# pkg_config PC_DIR [SYSROOT] ARGS...: pkg-config that sees the SDK alone.
pkg_config() {
    dir=$1
    root=$2
    shift 2
    env PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$dir" PKG_CONFIG_SYSROOT_DIR="$root" "$pkg_config" "$@"
}

# The header alone, as the only include of a translation unit.
flags=$(pkg_config "$own_pc_dir" "" --cflags vesk-panel)
echo '#include <vesk-panel/panel.h>' >"$work/header-alone.cpp"
# shellcheck disable=SC2086 # the flags split into words
attempt header-alone "$cxx" -std=c++11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only $flags "$work/header-alone.cpp"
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

# build_with_flags NAME FLAGS...: the example built by hand with FLAGS.
build_with_flags() {
    name=$1
    shift
    # shellcheck disable=SC2086 # the warnings split into words
    attempt "$name" "$cxx" $warnings -o "$work/$name" "$example/boxtemp.cpp" "$@" -static-libgcc &&
        built="$built $name"
}

# build_with_pkg_config NAME PC_DIR SYSROOT
build_with_pkg_config() {
    flags=$(pkg_config "$2" "$3" --cflags --libs vesk-panel) || {
        fail "pkg-config does not find vesk-panel in $2"
        return
    }
    # shellcheck disable=SC2086 # the flags split into words
    build_with_flags "$1" $flags
}

# freedesktop_flags PC_DIR SYSROOT: the flags that freedesktop.org's
# pkg-config (0.29, Yocto scarthgap's) gives in SYSROOT: the file's own,
# with SYSROOT in front of every -I and -L path, whether or not the path
# holds it already. Each such path must exist, as CMake's imported targets
# require; one that does not is said on standard error.
freedesktop_flags() {
    flags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
        pkg_config "$1" "" --cflags --libs vesk-panel) || return 1
    for flag in $flags; do
        case $flag in
        -I* | -L*)
            path=$2${flag#-?}
            [ -d "$path" ] || echo "it would name $path, which is not there" >&2
            printf '%s ' "${flag%"${flag#-?}"}$path"
            ;;
        *) printf '%s ' "$flag" ;;
        esac
    done
}

# build_with_cmake NAME SOURCE CMAKE_ARGS...
build_with_cmake() {
    name=$1
    source=$2
    shift 2
    attempt "$name-configure" "$cmake" -S "$source" -B "$work/$name-build" "-DCMAKE_CXX_FLAGS=$warnings" "$@" &&
        attempt "$name-build" "$cmake" --build "$work/$name-build" &&
        cp "$work/$name-build/boxtemp" "$work/$name" && built="$built $name"
}

build_with_pkg_config pkg-config-own-prefix "$own_pc_dir" ""
build_with_pkg_config pkg-config-sysroot "$sysroot_pc_dir" "$sysroot"
if flags=$(freedesktop_flags "$sysroot_pc_dir" "$sysroot" 2>"$work/freedesktop.log") &&
    [ ! -s "$work/freedesktop.log" ]; then
    # shellcheck disable=SC2086 # the flags split into words
    build_with_flags pkg-config-sysroot-freedesktop $flags
else
    fail "vesk-panel.pc in a sysroot, read as freedesktop.org's pkg-config reads it: $(cat "$work/freedesktop.log")"
fi
if [ -n "$relocatable_pc_dir" ]; then
    build_with_pkg_config pkg-config-relocatable-moved "$relocatable_pc_dir" ""
fi

# pkg_check_modules' imported target, in the sysroot, with pkg-config told
# where to look as a firmware builder's environment tells it.
package_dir=$(dirname "$(find "$moved" -name vesk-panel-config.cmake)")
build_with_pkg_check_modules() {
    PKG_CONFIG_PATH='' PKG_CONFIG_LIBDIR="$sysroot_pc_dir" PKG_CONFIG_SYSROOT_DIR="$sysroot" \
        build_with_cmake pkg-check-modules-sysroot "$here/pkg-check-modules" "-DEXAMPLE_DIR=$example" \
        "-DPKG_CONFIG_EXECUTABLE=$(command -v "$pkg_config")" "$@"
}
if [ -n "$toolchain" ]; then
    # A toolchain file of the user's own: ours, and the sysroot where it
    # looks for the target's files.
    cat >"$work/toolchain.cmake" <<EOF
include("$toolchain")
list(APPEND CMAKE_FIND_ROOT_PATH "$sysroot")
EOF
    build_with_cmake cmake-sysroot "$example" "-DCMAKE_TOOLCHAIN_FILE=$work/toolchain.cmake"
    # The toolchain looks for packages below its roots only; a tree outside
    # them is named itself.
    build_with_cmake cmake-moved "$example" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "-Dvesk-panel_DIR=$package_dir"
    # pkg_check_modules looks for the library below the toolchain's roots
    # too, which hold the sysroot in this file.
    build_with_pkg_check_modules "-DCMAKE_TOOLCHAIN_FILE=$work/toolchain.cmake"
else
    build_with_cmake cmake-moved "$example" "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_PREFIX_PATH=$moved"
    build_with_cmake cmake-sysroot "$example" "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_FIND_ROOT_PATH=$sysroot" \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
    build_with_pkg_check_modules "-DCMAKE_CXX_COMPILER=$cxx"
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
        # Its first frame as text, as a test of one's own takes it: the run
        # ends there, or fails after a minute without one.
        "$panel_emu" --seconds 60 --frame 1 --text "$work/$name.picture" -- "$work/$name" "$work/temperature" \
            >"$work/$name.log" 2>&1 || {
            fail "$name: no picture on the emulated panel:"
            sed 's/^/    /' "$work/$name.log"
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
