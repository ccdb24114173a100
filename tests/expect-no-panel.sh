#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Runs a program where there is no panel and fails unless it reports the
# failed open of the panel's node and ends with status 1, the panel
# start-up's only way out. For a target, the program runs under the
# target's emulator:
#   expect-no-panel.sh [EMULATOR [ARGS...]] PROGRAM
# Exits 77 (skipped) on a machine that has a panel.
set -u
node=/dev/vesk/lcd0
[ -e "$node" ] && { echo "$node exists here: skipped"; exit 77; }

stderr=$("$@" 2>&1 >/dev/null)
status=$?
expected="open($node): No such file or directory"
if [ "$stderr" != "$expected" ] || [ $status -ne 1 ]; then
    echo "expected status 1 and \"$expected\""
    echo "got status $status and \"$stderr\""
    exit 1
fi
echo "status 1, \"$stderr\""
