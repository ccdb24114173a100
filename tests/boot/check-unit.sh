#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless systemd takes the unit that a build installs, and the unit
# starts what the settings name:
#   check-unit.sh BUILD_DIR WORK_DIR
# - installed as on the box (prefix /usr), `systemd-analyze verify` finds
#   nothing to say about it and `systemd-analyze security --offline=true`
#   rates its exposure 2.0 or less ("OK" or better);
# - installed below a prefix of the test's own, its command line, expanded
#   as systemd expands it, runs the program that VESK_PANEL_PROGRAM names
#   with the arguments of VESK_PANEL_ARGS, and refuses any other program.
# CMAKE and SYSTEMD_ANALYZE name the programs to run, PROGRAMS the box's
# programs (separated by spaces).
set -u
cmake=${CMAKE:-cmake}
analyze=${SYSTEMD_ANALYZE:-systemd-analyze}
build=$1
work=$2
status=0

rm -rf "$work"
mkdir -p "$work"
install_into() {
    for component in boot manuals; do
        env DESTDIR="$1" "$cmake" --install "$build" --prefix "$2" --component $component >>"$work/install.log" 2>&1 || {
            echo "failed: cmake --install $build --prefix $2"
            cat "$work/install.log"
            exit 1
        }
    done
}

# As on the box. The manual pages it names are the ones installed with it.
box=$work/box
install_into "$box" /usr
unit=$box/lib/systemd/system/vesk-panel.service
if command -v man >/dev/null 2>&1; then
    man_check=--man=yes
else
    man_check=--man=no
fi
said=$(MANPATH=$box/usr/share/man "$analyze" verify "$man_check" "$unit" 2>&1)
if [ $? -ne 0 ] || [ -n "$said" ]; then
    echo "systemd-analyze verify $unit:"
    echo "$said"
    status=1
else
    echo "systemd-analyze verify: nothing to say"
fi

rating=$("$analyze" security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for vesk-panel.service: //p')
exposure=${rating%% *}
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e + 0 <= 2.0) }'; then
    echo "systemd-analyze security: exposure \"$rating\", not 2.0 or less:"
    "$analyze" security --offline=true "$unit" 2>&1 | grep '✗'
    status=1
else
    echo "systemd-analyze security: exposure $rating"
fi

# Below a prefix of our own, where each program is a stand-in that says
# how it was called.
mine=$work/prefix
install_into "" "$mine"
mkdir -p "$mine/bin"
# shellcheck disable=SC2086 # a list of names
for program in $PROGRAMS; do
    printf '#!/bin/sh\necho "%s $#: $*"\n' "$program" >"$mine/bin/$program"
    chmod +x "$mine/bin/$program"
done
command_line=$(sed -n 's/^ExecStart=//p' "$mine/lib/systemd/system/vesk-panel.service")

# Runs the command line as systemd would with these settings: ${NAME} one
# word, $NAME split at white space, $$ a dollar of the command.
run_unit() {
    expanded=$(printf '%s\n' "$command_line" | sed -e "s|\${VESK_PANEL_PROGRAM}|'$1'|" \
        -e "s|\$VESK_PANEL_ARGS|$2|" -e 's/\$\$/$/g')
    (eval "$expanded") 2>&1
}

expect_run() {
    got=$(run_unit "$1" "$2")
    result=$?
    if [ $result -ne "$3" ] || [ "$got" != "$4" ]; then
        echo "VESK_PANEL_PROGRAM=$1 VESK_PANEL_ARGS=\"$2\": status $result, \"$got\";"
        echo "    expected status $3, \"$4\""
        status=1
    fi
}
# "a, b or c"
choices() {
    # shellcheck disable=SC2086 # a list of names
    set -- $PROGRAMS
    text=$1
    shift
    while [ $# -gt 1 ]; do
        text="$text, $1"
        shift
    done
    [ $# -eq 0 ] || text="$text or $1"
    echo "$text"
}
refused() {
    echo "VESK_PANEL_PROGRAM in $mine/etc/default/vesk-panel is \"$1\", not $(choices)"
}
expect_run bartime "" 0 "bartime 0: "
expect_run homeward "0" 0 "homeward 1: 0"
expect_run warpfield "a  b" 0 "warpfield 2: a b"
for program in sh ../bin/bartime "$mine/bin/bartime" bartime/ ""; do
    expect_run "$program" "" 6 "$(refused "$program")"
done
[ $status -ne 0 ] || echo "the command line runs the program named, and no other"
exit $status
