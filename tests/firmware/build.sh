#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Builds the project from scratch the way someone else builds it, installs
# it into a DESTDIR, and fails unless exactly the files expected land there,
# the compiler gave no warning, flags from outside reached every compile,
# and the installed programs are built for the machine asked for, need what
# they should at run time and start there:
#   tests/firmware/build.sh KIND WORK_DIR "EXPECTED_FILES" [CMAKE_ARGS...]
# KIND is one of
#   release-gcc, release-clang
#       a plain Release build on this PC, tests and all, with no preset and
#       no option: `cmake -S . -B build -DCMAKE_BUILD_TYPE=Release`, by GCC
#       or by clang (scripts/firmware builds clang's; GCC's without the
#       tests is the no-tests build of every host test run)
#   buildroot-shared, buildroot-static, buildroot-sdk
#       Buildroot's cmake package for armhf: its configure line, a
#       toolchain file of its shape, cmake --build and cmake --install
#       with the package's options for them; "static" as in a configuration
#       with static libraries only (BUILD_SHARED_LIBS off and -static in the
#       linker flags); the package's options of a box with systemd
#       (shared), with BusyBox init (static), or of the panel library alone
#       (sdk: BR2_PACKAGE_VESK_PANEL_SDK_ONLY, its staging install checked,
#       as nothing goes to the target)
#   yocto
#       Yocto's cmake class for armhf: Ninja, the distribution's flags in
#       CFLAGS, CXXFLAGS and LDFLAGS, installed with DESTDIR
#   no-tests
#       the compiler or toolchain of the build that runs this, configured
#       afresh without tests and with flags of its own from outside;
#       CMAKE_ARGS name the compiler, the toolchain and anything else
# EXPECTED_FILES are the installed paths below DESTDIR, separated by
# spaces; @LIBDIR@ in them stands for the build's CMAKE_INSTALL_LIBDIR. A
# plain Release build's SDK must also link the example program with the
# other compiler (clang's for GCC's, GCC's for clang's), as a user's build
# would. CMAKE names the cmake to run, CMAKE_BUILD_PARALLEL_LEVEL the jobs
# of each build (4 by default).
set -u
kind=$1
work=$2
expected=$3
shift 3
cmake=${CMAKE:-cmake}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$(dirname "$here")")
tests_dir=$source_dir/tests

# What the project's Buildroot package (VESK_PANEL_CONF_OPTS) and Yocto
# recipe (EXTRA_OECMAKE and PACKAGECONFIG) add to CMake's configure line,
# for the configurations these builds stand for; a test reads the layers
# for the same configurations and checks that they give the same. The
# Buildroot build with shared libraries stands for one with systemd and
# link-time optimisation (BR2_INIT_SYSTEMD, BR2_ENABLE_LTO), the static one
# for BusyBox init without; the Yocto build for a distribution without
# "lto". BUILD_SHARED_LIBS needs nothing: the project's libraries are
# always static archives inside the build, and Buildroot's static
# configuration links the programs statically through its own -static.
buildroot_shared_config="BR2_INIT_SYSTEMD=y BR2_ENABLE_LTO=y"
buildroot_shared_opts="-DPANEL_IPO=ON -DPANEL_INIT_SYSTEMS=systemd -DPANEL_SYSTEMD_UNIT_DIR=/usr/lib/systemd/system"
buildroot_static_config="BR2_INIT_BUSYBOX=y"
buildroot_static_opts="-DPANEL_IPO=OFF -DPANEL_INIT_SYSTEMS=sysv"
buildroot_sdk_config="BR2_PACKAGE_VESK_PANEL_SDK_ONLY=y BR2_INIT_BUSYBOX=y"
buildroot_sdk_opts="-DPANEL_IPO=OFF -DPANEL_INIT_SYSTEMS="
# What the package adds to cmake --build and to cmake --install into
# staging, and whether it installs into the target, in each of them.
buildroot_shared_steps="||YES"
buildroot_static_steps="||YES"
buildroot_sdk_steps="--target panel_sdk|--component sdk|NO"
yocto_distro_features=""
yocto_package_opts="-DBUILD_TESTING=OFF -DPANEL_SYSTEMD_UNIT_DIR=/lib/systemd/system -DPANEL_IPO=OFF"

# The arguments of Buildroot's cmake-package configure step, beside the
# toolchain file and the package's own options.
buildroot_configure_args="-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_COLOR_MAKEFILE=OFF
    -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF
    -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF"
# Yocto's flags for a 32-bit glibc target, and the build type's own flags
# reduced to -DNDEBUG so that the optimisation is the distribution's.
yocto_cflags="-O2 -pipe -g -feliminate-unused-debug-types -fstack-protector-strong -D_FORTIFY_SOURCE=2
    -Wformat -Wformat-security -Werror=format-security -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"
yocto_ldflags="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now"
armhf_toolchain=$source_dir/cmake/toolchains/arm-linux-gnueabihf.cmake

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$here/../support/steps.sh"
build=$work/build
root=$work/root

need() {
    command -v "$1" >/dev/null 2>&1 || {
        echo "$kind needs $1 (Debian package $2)"
        exit 1
    }
}

# Programs of the target run under qemu-user, with its loader and libraries.
qemu_arm() {
    for name in qemu-arm qemu-arm-static; do
        if command -v "$name" >/dev/null 2>&1; then
            echo "$name -L /usr/arm-linux-gnueabihf"
            return
        fi
    done
    echo "$kind needs qemu-arm (Debian package qemu-user)" >&2
    exit 1
}

machine=""      # what readelf -h says of the installed programs
outside_flag="" # a flag from outside that every compile must carry
emulator=""     # runs a program of the target on this PC
linking=dynamic # dynamic: libc alone; static: no shared library at all
case "$kind" in
release-gcc | release-clang)
    if [ "$kind" = release-gcc ]; then
        need gcc gcc
        need g++ g++
        export CC=gcc CXX=g++
        compiler_id=GNU
    else
        need clang clang
        need clang++ clang
        export CC=clang CXX=clang++
        compiler_id=Clang
    fi
    machine=$(readelf -h "$(command -v "$CC")" | sed -n 's/^ *Machine: *//p')
    run configure "$cmake" -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release
    grep -q "CMAKE_CXX_COMPILER_ID \"$compiler_id\"" "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake ||
        fail "configured with another C++ compiler than $CXX"
    run build "$cmake" --build "$build" --parallel "$jobs"
    run install env DESTDIR="$root" "$cmake" --install "$build" --prefix /usr
    ;;
buildroot-shared | buildroot-static | buildroot-sdk)
    need arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf
    need make make
    machine=ARM
    outside_flag=-D_LARGEFILE64_SOURCE
    emulator=$(qemu_arm) || exit 1
    shared_libs=ON
    export TARGET_LDFLAGS=""
    case $kind in
    buildroot-shared)
        package_opts=$buildroot_shared_opts
        steps=$buildroot_shared_steps
        ;;
    buildroot-static)
        shared_libs=OFF
        export TARGET_LDFLAGS=-static
        linking=static
        package_opts=$buildroot_static_opts
        steps=$buildroot_static_steps
        ;;
    buildroot-sdk)
        package_opts=$buildroot_sdk_opts
        steps=$buildroot_sdk_steps
        ;;
    esac
    build_opts=${steps%%|*}
    install_opts=${steps#*|}
    install_opts=${install_opts%|*}
    mkdir -p "$build"
    # shellcheck disable=SC2086 # the option lists split into words
    (cd "$build" && run configure "$cmake" "$source_dir" -G"Unix Makefiles" -DCMAKE_MAKE_PROGRAM=make \
        -DCMAKE_TOOLCHAIN_FILE="$here/buildroot-toolchain.cmake" $buildroot_configure_args \
        -DBUILD_SHARED_LIBS=$shared_libs $package_opts) || exit 1
    # shellcheck disable=SC2086 # the option lists split into words
    run build "$cmake" --build "$build" -j"$jobs" $build_opts
    # Staging's install: the target's is the same, where there is one.
    # shellcheck disable=SC2086 # the option lists split into words
    run install env DESTDIR="$root" "$cmake" --install "$build" $install_opts
    ;;
yocto)
    need arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf
    need ninja ninja-build
    machine=ARM
    outside_flag=-feliminate-unused-debug-types
    emulator=$(qemu_arm) || exit 1
    # shellcheck disable=SC2086,SC2116 # one line of flags
    flags=$(echo $yocto_cflags)
    run configure env CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="$yocto_ldflags" \
        "$cmake" -G Ninja -S "$source_dir" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$armhf_toolchain" -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_LIBDIR:PATH=lib \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
        -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -Wno-dev $yocto_package_opts
    run build "$cmake" --build "$build" --parallel "$jobs"
    run install env DESTDIR="$root" "$cmake" --build "$build" --target install
    ;;
no-tests)
    # A define no compiler adds by itself.
    outside_flag=-DPANEL_FLAGS_FROM_OUTSIDE
    for arg in "$@"; do
        case "$arg" in
        -DPANEL_STATIC=ON | -DPANEL_STATIC=TRUE | -DPANEL_STATIC=1) linking=static ;;
        esac
    done
    run configure "$cmake" -S "$source_dir" -B "$build" "$@" \
        -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_CXX_FLAGS="$outside_flag" -DCMAKE_C_FLAGS="$outside_flag"
    run build "$cmake" --build "$build" --parallel "$jobs"
    run install env DESTDIR="$root" "$cmake" --install "$build"
    ;;
*)
    echo "unknown kind of build: $kind"
    exit 2
    ;;
esac

# No compiler or linker warning, although no -Werror stops this build.
if grep -i 'warning:' "$work/build.log" >"$work/warnings"; then
    fail "the build gave warnings:"
    cat "$work/warnings"
fi

if [ -n "$outside_flag" ]; then
    compiles=$(grep -c '"command"' "$build/compile_commands.json")
    flagged=$(grep '"command"' "$build/compile_commands.json" | grep -c -- "$outside_flag")
    if [ "$compiles" -eq 0 ] || [ "$flagged" -ne "$compiles" ]; then
        fail "$outside_flag from outside reached $flagged of $compiles compiles"
    fi
fi

(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2086 # a list of paths
printf '%s\n' $expected | sed "s|@LIBDIR@|$libdir|g" | sort >"$work/expected"
if ! cmp -s "$work/expected" "$work/installed"; then
    fail "installed files differ from those expected (- expected, + installed):"
    diff -u "$work/expected" "$work/installed" | tail -n +3
fi

# The box's programs as installed; panel-emu is a tool of the PC.
for program in "$root"/usr/bin/*; do
    [ -f "$program" ] || continue
    name=$(basename "$program")
    [ "$name" != panel-emu ] || continue
    if [ -n "$machine" ]; then
        got=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
        [ "$got" = "$machine" ] || fail "$name is built for $got, not $machine"
    fi
    if [ $linking = static ]; then
        "$tests_dir/check-libc-only.sh" --static "$program" >/dev/null || fail "$name is not statically linked"
    else
        "$tests_dir/check-libc-only.sh" "$program" || fail "$name needs more than the C library"
    fi
    if [ "$kind" = yocto ]; then
        readelf --dynamic --wide "$program" | grep -q 'BIND_NOW\|FLAGS_1.*NOW' ||
            fail "$name was linked without LDFLAGS' -z now"
    fi
    if [ "$kind" != no-tests ]; then
        # shellcheck disable=SC2086 # the emulator's words
        "$tests_dir/expect-no-panel.sh" $emulator "$program" >"$work/$name.start" ||
            { [ $? -eq 77 ] || fail "$name does not start: $(cat "$work/$name.start")"; }
    fi
done

# The SDK's library is plain object code, which the other compiler links:
# link-time optimisation's intermediate code would be GCC's or clang's own.
case "$kind" in
release-gcc) other_compiler=clang++ other_package=clang ;;
release-clang) other_compiler=g++ other_package=g++ ;;
*) other_compiler="" ;;
esac
if [ -n "$other_compiler" ]; then
    need "$other_compiler" "$other_package"
    # The SDK below DESTDIR, read as a sysroot: its pkg-config file names
    # the prefix /usr.
    # shellcheck disable=SC2046 # the flags split into words
    run example "$other_compiler" -Wall -Wextra -Werror -o "$work/boxtemp" "$source_dir/examples/boxtemp/boxtemp.cpp" \
        $(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$root/usr/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
            pkg-config --cflags --libs vesk-panel)
    "$tests_dir/expect-no-panel.sh" "$work/boxtemp" >"$work/boxtemp.start" ||
        { [ $? -eq 77 ] || fail "the example built by $other_compiler does not start: $(cat "$work/boxtemp.start")"; }
fi

[ $status -ne 0 ] || echo "$kind: built without warnings, installed" "$(tr '\n' ' ' <"$work/installed")"
exit $status
