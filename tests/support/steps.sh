# SPDX-FileCopyrightText: 2027 The vesk-panel authors
# SPDX-License-Identifier: MIT
# shellcheck shell=sh disable=SC2034,SC2154 # status is the caller's, and so is work
# The steps of a check written in sh, which sources this file once it has
# set `work`, the folder of its logs. The check ends with `exit $status`.
#   fail MESSAGE...        says what is wrong; the check goes on, and fails
#   run STEP COMMAND...    the command's output goes to WORK/STEP.log, shown
#                          when the command fails, which ends the check
#   attempt STEP COMMAND...  the same, but a failed command fails the check
#                          without ending it: false, for the caller's &&
status=0

fail() {
    echo "$*"
    status=1
}

attempt() {
    log=$work/$1.log
    shift
    "$@" >"$log" 2>&1 && return 0
    echo "failed: $*"
    sed 's/^/    /' "$log"
    status=1
    return 1
}

run() {
    attempt "$@" || exit 1
}
