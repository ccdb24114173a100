#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# A statically linked box program of one's own, tested on panel-emu under
# qemu-user as a firmware builder tests it, with nothing of the build tree:
# panel-emu (its component "emulator") installed below a prefix of one's own,
# the target's SDK built with the target's toolchain file and installed into
# a staging tree. Fails unless
#   - the example, built statically against that SDK as the guide says, is
#     refused by the installed panel-emu in one line that gives the relink
#     with the installed --wrap form, those very files, as a command;
#   - that command, its objects filled in, links, and the relinked program
#     carries the front end's marker, which the unwrapped one does not;
#   - the relinked program shows the picture drawn by hand on the emulated
#     panel.
#   check-wrap.sh SOURCE_DIR HOST_BUILD WORK_DIR TRIPLET EXAMPLE_DIR EXPECTED_PICTURE
# QEMU holds the names of the target's qemu-user, CMAKE the cmake to run,
# PKG_CONFIG the pkg-config. Where the target's cross compiler or qemu-user
# is missing, it says so and exits with 77 (skipped).
set -u
source_dir=$1
host_build=$2
work=$3
triplet=$4
example=$5
expected_picture=$6
cmake=${CMAKE:-cmake}
pkg_config=${PKG_CONFIG:-pkg-config}
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "skipped: $*"
    exit 77
}

cxx=$triplet-g++
command -v "$cxx" >/dev/null || skip "no $cxx to build a program for $triplet (Debian package g++-$triplet)"
qemu=""
for name in ${QEMU:-}; do
    command -v "$name" >/dev/null && qemu=$name && break
done
[ -n "$qemu" ] || skip "no qemu-user for $triplet (${QEMU:-}; Debian package qemu-user)"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$here/../support/steps.sh"

# panel-emu, below a prefix of one's own, as the README installs it.
local_prefix=$work/local
run install-panel-emu "$cmake" --install "$host_build" --prefix "$local_prefix" --component emulator
panel_emu=$local_prefix/bin/panel-emu
wrap=$local_prefix/lib/vesk-panel/$triplet
[ -f "$wrap/panel-emu-wrap.o" ] ||
    skip "$host_build has no --wrap form for $triplet: it was configured before $triplet-gcc was installed" \
        "(cmake --preset default configures it again)"

# The target's SDK in a staging tree, as the guide builds it.
staging=$work/staging
run sdk-configure "$cmake" -S "$source_dir" -B "$work/sdk-build" \
    --toolchain "$source_dir/cmake/toolchains/$triplet.cmake" -DBUILD_TESTING=OFF -DPANEL_EMULATOR=OFF \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr
run sdk-build "$cmake" --build "$work/sdk-build" --target panel_sdk
run sdk-install env DESTDIR="$staging" "$cmake" --install "$work/sdk-build" --component sdk
pc_dir=$(dirname "$(find "$staging" -name vesk-panel.pc)")
sdk() {
    env PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$pc_dir" PKG_CONFIG_SYSROOT_DIR="$staging" "$pkg_config" "$@"
}
if ! cflags=$(sdk --cflags vesk-panel) || ! libs=$(sdk --libs vesk-panel); then
    echo "pkg-config does not find vesk-panel in $pc_dir"
    exit 1
fi

# The program as it is shipped: linked statically.
# shellcheck disable=SC2086 # the flags split into words
run compile "$cxx" -Wall -Wextra -Werror -c -o "$work/boxtemp.o" "$example/boxtemp.cpp" $cflags
# shellcheck disable=SC2086 # the flags split into words
run link "$cxx" -static -o "$work/boxtemp" "$work/boxtemp.o" $libs
echo 45500 >"$work/temperature"

# show NAME: NAME's first frame as text on the installed panel-emu; its
# status, and its messages in WORK_DIR/NAME.run.
show() {
    "$panel_emu" --seconds 60 --frame 1 --text "$work/$1.picture" -- "$work/$1" "$work/temperature" \
        >"$work/$1.run" 2>&1
}

# Refused, with the relink for a test in the one line.
relink="$cxx -static -o $work/boxtemp-wrapped OBJECTS... $wrap/panel-emu-wrap.o @$wrap/panel-emu-wrap.options"
show boxtemp
said=$?
refusal=$(grep '^panel-emu: ' "$work/boxtemp.run")
if [ $said -ne 125 ] || [ "$(printf '%s\n' "$refusal" | wc -l)" -ne 1 ]; then
    fail "the static program is not refused in one line with status 125 (status $said):"
    sed 's/^/    /' "$work/boxtemp.run"
elif ! printf '%s\n' "$refusal" | grep -q -F -e "$relink"; then
    fail "panel-emu's refusal does not give the relink \"$relink\": $refusal"
fi
[ ! -e "$work/boxtemp.picture" ] || fail "a picture of the refused program"

# The relink as the refusal gives it, the program's object and libraries
# for OBJECTS...
# shellcheck disable=SC2086 # the flags split into words
run relink "$cxx" -static -o "$work/boxtemp-wrapped" "$work/boxtemp.o" $libs "$wrap/panel-emu-wrap.o" \
    "@$wrap/panel-emu-wrap.options"
tunnel_h=$source_dir/emulator/preload/tunnel.h
"$here/../check-no-front-end.sh" "$tunnel_h" "$work/boxtemp" >"$work/unwrapped.marker" ||
    fail "the shipped program: $(cat "$work/unwrapped.marker")"
if "$here/../check-no-front-end.sh" "$tunnel_h" "$work/boxtemp-wrapped" >"$work/wrapped.marker"; then
    fail "the relinked program carries no marker of the front end"
fi

show boxtemp-wrapped || {
    fail "the relinked program shows no picture on the emulated panel:"
    sed 's/^/    /' "$work/boxtemp-wrapped.run"
}
if [ -f "$work/boxtemp-wrapped.picture" ] && ! cmp -s "$expected_picture" "$work/boxtemp-wrapped.picture"; then
    fail "the relinked program shows another picture at 45.5 degrees (- expected, + shown):"
    diff -u "$expected_picture" "$work/boxtemp-wrapped.picture" | tail -n +3
fi
[ $status -ne 0 ] || echo "$triplet: the static example, relinked with the installed --wrap form, shows its picture"
exit $status
