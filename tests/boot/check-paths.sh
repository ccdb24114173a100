#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the init script and the unit that a build installs name the
# places where the install put the files, for each prefix here, odd ones
# included:
#   check-paths.sh BUILD_DIR WORK_DIR
# For each prefix: the programs are in the script's bindir, the settings at
# its defaults path, which the unit reads too and whose programs it runs,
# and the pid file is where the prefix keeps it. Below a prefix whose path
# holds a space, the script also runs. CMAKE names the cmake to run,
# PROGRAMS the box's programs (separated by spaces).
set -u
cmake=${CMAKE:-cmake}
build=$1
work=$2
status=0

rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "prefix \"$prefix\": $*"
    status=1
}

# check DESTDIR PREFIX UNIT_DIR PID_FILE
check() {
    root=$1
    prefix=$2
    for component in programs boot; do
        env DESTDIR="$root" "$cmake" --install "$build" --prefix "$prefix" --component $component \
            >>"$work/install.log" 2>&1 || {
            echo "failed: cmake --install $build --prefix $prefix"
            cat "$work/install.log"
            exit 1
        }
    done
    script=$(ls "$root"/etc/init.d/vesk-panel "$root$prefix"/etc/init.d/vesk-panel \
        "$root"/etc/opt/*/init.d/vesk-panel 2>/dev/null | head -n 1)
    [ -n "$script" ] || { fail "no init script installed"; return; }

    # The paths as the script's shell reads them.
    bindir="" defaults="" pidfile=""
    eval "$(grep -E '^(bindir|defaults|pidfile)=' "$script")" 2>"$work/eval.err"
    [ ! -s "$work/eval.err" ] || fail "the script's paths do not read as paths: $(cat "$work/eval.err")"
    # shellcheck disable=SC2086 # a list of names
    for program in $PROGRAMS; do
        [ -x "$root$bindir/$program" ] || fail "the script's bindir \"$bindir\" has no $program"
    done
    [ -f "$root$defaults" ] || fail "the script's settings \"$defaults\" are not installed"
    [ "$pidfile" = "$4" ] || fail "the script's pid file is \"$pidfile\", not \"$4\""

    unit=$root$3/vesk-panel.service
    if [ ! -f "$unit" ]; then
        fail "no unit $unit"
        return
    fi
    grep -qxF "EnvironmentFile=-$defaults" "$unit" || fail "the unit does not read \"$defaults\""
    grep -qF "exec \"$bindir/\$\$program\"" "$unit" || fail "the unit does not run the programs of \"$bindir\""
}

check "$work/system" /usr /lib/systemd/system /run/vesk-panel.pid
check "$work/top" / /lib/systemd/system /run/vesk-panel.pid
check "$work/opt" /opt/vesk /opt/vesk/lib/systemd/system /opt/vesk/var/run/vesk-panel.pid

odd="$work/odd prefix"
check "" "$odd" "$odd/lib/systemd/system" "$odd/var/run/vesk-panel.pid"
said=$(sh "$odd/etc/init.d/vesk-panel" status 2>&1)
result=$?
if [ $result -ne 3 ] || [ "$said" != "vesk-panel: not running" ]; then
    fail "status gives $result, \"$said\"; expected 3, \"vesk-panel: not running\""
fi

[ $status -ne 0 ] || echo "the script and the unit name where the files went, for every prefix"
exit $status
