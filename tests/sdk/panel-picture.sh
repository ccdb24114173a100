#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Runs a program on the emulated panel until its first frame, ends the run
# as Ctrl-C does, and prints that frame as text: a line a row, '#' for a
# drawn pixel and '.' for a blank one.
#   panel-picture.sh PANEL_EMU WORK_FILE PROGRAM [ARGS...]
# The run's trace goes through a pipe (WORK_FILE.fifo), where each line
# comes as it happens, and its output to WORK_FILE.log. A run without a
# frame ends after a minute and fails.
set -u
panel_emu=$1
work=$2
shift 2
fifo=$work.fifo
rm -f "$fifo"
mkfifo "$fifo" || exit 1

# Once panel-emu has ended, the pipe is opened and closed once more (for
# reading and writing, which Linux does without waiting for a reader): the
# reader below, had panel-emu ended before it opened the pipe, would wait
# for ever; so it reads the end.
pid_file=$work.pid
rm -f "$pid_file"
(
    "$panel_emu" --seconds 60 --trace "$fifo" -- "$@" >"$work.log" 2>&1 &
    echo $! >"$pid_file"
    wait $!
    exec 3<>"$fifo"
) &
runner=$!
frame=""
while IFS= read -r line; do
    case "$line" in
    *" write 960 "*" frame="*)
        if [ -z "$frame" ]; then
            frame=${line#* frame=}
            frame=${frame%% *}
            until [ -s "$pid_file" ]; do sleep 0.1; done
            kill -INT "$(cat "$pid_file")"
        fi
        ;;
    esac
done <"$fifo"
wait "$runner"
rm -f "$fifo" "$pid_file"
if [ -z "$frame" ]; then
    echo "no frame came:" >&2
    cat "$work.log" >&2
    exit 1
fi

# Pixel (x, y) is bit y % 8 of byte (y / 8) * 120 + x, the least
# significant bit the top row of its page.
printf '%s\n' "$frame" | awk '
function byte_at(i) {
    return (index(hex, substr($0, 2 * i + 1, 1)) - 1) * 16 + index(hex, substr($0, 2 * i + 2, 1)) - 1
}
{
    hex = "0123456789abcdef"
    if (length($0) != 1920) {
        print "a frame of " length($0) / 2 " bytes, not 960" > "/dev/stderr"
        exit 1
    }
    for (y = 0; y < 64; y++) {
        row = ""
        for (x = 0; x < 120; x++)
            row = row (int(byte_at(int(y / 8) * 120 + x) / 2 ^ (y % 8)) % 2 ? "#" : ".")
        print row
    }
}'
