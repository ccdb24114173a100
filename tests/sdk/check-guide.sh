#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless docs/WRITING-PROGRAMS.md's program is the README's, and
# works as the guide says: built with the guide's CMakeLists.txt against a
# build's SDK installed to a prefix, installed by that CMakeLists.txt's own
# rule, and run on the emulated panel, where the guide's test of its trace
# passes and its first frame is the picture drawn by hand (a line along the
# top and the bottom):
#   check-guide.sh SOURCE_DIR BUILD_DIR WORK_DIR PANEL_EMU EXPECTED_PICTURE
# CMAKE names the cmake to run, CXX the compiler.
set -u
source_dir=$1
build=$2
work=$3
panel_emu=$4
expected_picture=$5
cmake=${CMAKE:-cmake}
cxx=${CXX:-c++}
here=$(cd "$(dirname "$0")" && pwd)
guide=$source_dir/docs/WRITING-PROGRAMS.md
rm -rf "$work"
mkdir -p "$work/mine"
. "$here/../support/steps.sh"

# fenced_after FILE WORD LANGUAGE: the first ```LANGUAGE block after a line
# (outside a block) that holds WORD.
fenced_after() {
    awk -v word="$2" -v language="$3" '
        !inside && index($0, word) { seen = 1 }
        /^```/ {
            if (inside) { if (taking) exit; inside = 0; next }
            inside = 1
            if (seen && $0 == "```" language) taking = 1
            next
        }
        taking' "$1"
}
fenced_after "$source_dir/README.md" '`mine.cpp`' cpp >"$work/readme-mine.cpp"
fenced_after "$guide" '`mine.cpp`' cpp >"$work/mine/mine.cpp"
fenced_after "$guide" 'a `CMakeLists.txt` beside `mine.cpp`' cmake >"$work/mine/CMakeLists.txt"
[ -s "$work/mine/mine.cpp" ] && [ -s "$work/mine/CMakeLists.txt" ] ||
    { echo "the guide shows no mine.cpp or no CMakeLists.txt"; exit 1; }
if ! cmp -s "$work/readme-mine.cpp" "$work/mine/mine.cpp"; then
    fail "the guide's mine.cpp is not the README's (- README, + guide):"
    diff -u "$work/readme-mine.cpp" "$work/mine/mine.cpp" | tail -n +3
fi

run install-sdk "$cmake" --install "$build" --prefix "$work/sdk" --component sdk
run configure "$cmake" -S "$work/mine" -B "$work/mine-build" "-DCMAKE_CXX_COMPILER=$cxx" \
    "-DCMAKE_PREFIX_PATH=$work/sdk"
run build "$cmake" --build "$work/mine-build"
run install "$cmake" --install "$work/mine-build" --prefix "$work/installed"
mine=$work/installed/bin/mine
[ -x "$mine" ] || { echo "the guide's CMakeLists.txt installs no bin/mine:"; cat "$work/install.log"; exit 1; }

# The guide's test of the trace, as it gives it, on a run of two seconds.
(cd "$work" && "$panel_emu" --trace run.trace --seconds 2 -- "$mine" >run.log 2>&1)
test_line=$(grep "^    grep -q ' write 960 pixels=" "$guide" | head -n 1 | sed 's/^    //')
if [ -z "$test_line" ]; then
    fail "the guide gives no grep of the trace"
elif ! (cd "$work" && sh -c "$test_line"); then
    fail "the guide's test \"$test_line\" fails on the program's trace:
$(cut -c 1-100 "$work/run.trace")"
fi
# Its first frame as text, as a test of one's own takes it.
"$panel_emu" --seconds 60 --frame 1 --text "$work/mine.picture" -- "$mine" >"$work/picture.log" 2>&1 ||
    fail "no picture of the guide's program: $(cat "$work/picture.log")"
if ! cmp -s "$expected_picture" "$work/mine.picture"; then
    fail "the guide's program shows another picture (- expected, + shown):"
    diff -u "$expected_picture" "$work/mine.picture" | tail -n +3
fi
[ $status -ne 0 ] || echo "the guide's program is the README's, and installs, runs and passes its test"
exit $status
