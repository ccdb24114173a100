#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Runs the commands of README.md as a newcomer types them, one after the
# other, at the root of a fresh copy of this checkout, and fails unless each
# works as written:
#   run-commands.sh SOURCE_DIR WORK_DIR
# The commands are the lines of the README's indented code blocks (a line
# ending in a backslash goes on in the next); fenced blocks (```) hold
# pictures, traces and files, and are never run, but a file that the line
# before its block introduces as `NAME`: is written where the commands run,
# as a newcomer would write it before the commands that use it. Each
# command runs in a terminal of its own (tmux), with a desktop (Xvfb) for
# the window, in the folder and with the exports that the commands before
# it left, and HOME a folder of the test's own. A command works when it
# ends with 0, or 124
# when its --seconds ended the run; a live view that still runs three
# seconds after it has shown the panel gets a Ctrl-C, as a newcomer ends
# it, and must then end with 130. scripts/gallery must make the pictures
# that are committed.
# Exits with 77 (skipped) outside a git checkout, in a release tarball.
set -u
source_dir=$1
work=$2

# What is not run here, and why: a shell pattern of the command, then the
# reason. Everything else in the README is run.
not_run() {
    case $1 in
    "scripts/test"*) echo "the whole suite, of which this is a test" ;;
    "scripts/soak"*) echo "a long run: bartime's day and warpfield's 20,000 frames, about 100 s" ;;
    "scripts/bench"*) echo "a build of its own (preset bench) and minutes of timing, which depend on the machine" ;;
    "scripts/fuzz"*) echo "a build of its own with clang (preset fuzz), then 20 seconds a target" ;;
    "scripts/analyse"*) echo "minutes of clang-tidy, and packages that scripts/test does not install" ;;
    "scripts/format"*) echo "needs scripts/analyse's packages, which scripts/test does not install" ;;
    "scripts/cross "*) echo "a long run: a cross compiler, a build for the target and its tests under qemu-user" ;;
    *"build/box"*) echo "the box's build needs a cross compiler; scripts/firmware builds and installs the same way" ;;
    *" build/"*-linux-gnu*/*) echo "it runs what scripts/cross builds, which is not run here; the target's tests run its programs" ;;
    *'PANEL_TEST_PROGRAMS=$PWD/build/'* | *'PANEL_TEST_ROGUE_CLIENT=$PWD/build/'*)
        echo "it runs the box's end-to-end suite on what scripts/cross builds, which is not run here" ;;
    "scripts/box-kernel "*) echo "it fetches a kernel for the booted box, which scripts/boot's suite fetches and boots" ;;
    "scripts/firmware"*) echo "a long run: four builds from scratch, minutes on two cores" ;;
    "dpkg -i "*) echo "it installs on a box, not on the machine that runs the tests" ;;
    *) return 1 ;;
    esac
}

git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1 || {
    echo "not a git checkout: no fresh clone to make"
    exit 77
}
clone=$work/clone
rm -rf "$work"
mkdir -p "$clone" "$work/home"

# readme_commands FILE DIR: "LINE<tab>COMMAND" for each command of FILE,
# and "LINE<tab><file> NAME PATH" for each file that FILE shows: a fenced
# block that the line before it introduces as `NAME`: (a relative path),
# its text kept in PATH below DIR.
readme_commands() {
    awk -v dir="$2" '
        /^(```|~~~)/ {
            if (!fenced && intro ~ /`[^`\/ ][^` ]*`:[ \t]*$/ && intro !~ /\.\.\//) {
                name = intro
                sub(/`:[ \t]*$/, "", name)
                sub(/.*`/, "", name)
                file = dir "/" NR
                printf "%d\t<file> %s %s\n", NR, name, file
                printf "" >file
            } else if (fenced && file != "") {
                close(file)
                file = ""
            }
            fenced = !fenced; block = 0; blank = 0; intro = ""
            next
        }
        fenced { if (file != "") print >file; next }
        /^[ \t]*$/ { blank = 1; next }
        /^    / && (block || blank || NR == 1) {
            block = 1; blank = 0; intro = ""
            line = substr($0, 5)
            if (pending != "") { sub(/^ +/, "", line); line = pending line } else start = NR
            if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
            pending = ""
            if (line !~ /^#/) printf "%d\t%s\n", start, line
            next
        }
        { block = 0; blank = 0; intro = $0 }
    ' "$1"
}

# A fresh clone of what this checkout would commit: its files as they are
# now, committed in a repository of their own (scripts/release reads HEAD).
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c '
    for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) >"$work/files"
(cd "$source_dir" && tar --null -T "$work/files" -cf "$work/files.tar") || exit 1
tar -x -C "$clone" -f "$work/files.tar" || exit 1
git -C "$clone" init -q &&
    git -C "$clone" add -A &&
    git -C "$clone" -c user.name=newcomer -c user.email=newcomer@example.invalid commit -q -m "a fresh clone" ||
    exit 1
mkdir -p "$work/shown"
readme_commands "$clone/README.md" "$work/shown" >"$work/commands"
[ -s "$work/commands" ] || { echo "no commands found in README.md"; exit 1; }

# The desktop for the window, and the terminals.
xvfb=""
display=""
tmux_socket=$work/tmux.socket
cleanup() {
    tmux -S "$tmux_socket" kill-server 2>/dev/null
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# An X server listens on an abstract socket too, which every process of
# the machine's network shares, whatever /tmp it has: in a root of its own
# (CI's cold start, under bubblewrap) this /tmp says nothing of the host's
# servers, and a server of the same number there would take this test's
# clients. So the display is one that no server of the machine listens at
# (/proc/net/unix), far above those the host's tests take (the lowest free
# ones) and below the one the window's test keeps unanswered (9000 and up).
free_display() {
    n=$1
    while grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null || [ -e "/tmp/.X11-unix/X$n" ] ||
        [ -e "/tmp/.X$n-lock" ]; do
        n=$((n + 1))
    done
    echo "$n"
}

# A desktop of the test's own, its display in DISPLAY.
start_desktop() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
    display=${display:-4000}
    attempts=0
    while :; do
        display=$(free_display "$display")
        Xvfb ":$display" -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        DISPLAY=:$display
        export DISPLAY
        tries=0
        until xdotool getdisplaygeometry >/dev/null 2>&1; do
            kill -0 "$xvfb" 2>/dev/null || break
            tries=$((tries + 1))
            [ $tries -lt 200 ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
            sleep 0.1
        done
        kill -0 "$xvfb" 2>/dev/null && return 0
        # Another server took the number first: the next one.
        attempts=$((attempts + 1))
        [ $attempts -lt 20 ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
        display=$((display + 1))
    done
}

# The machine's X servers share /tmp/.X11-unix with everyone's: should the
# test's one no longer answer, another takes its place, so that a command
# that opens a window finds a desktop as the newcomer's does.
keep_desktop() {
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    echo "the test's X server $DISPLAY does not answer: starting another"
    start_desktop
}

start_desktop
HOME=$work/home
export HOME
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
cat >"$work/tmux.conf" <<EOF
set -g default-shell /bin/sh
set -g remain-on-exit on
set -g history-limit 20000
EOF

# Whether the live view shows the panel: its status line counts the
# requests, in the terminal or in the window's title.
shows_panel() {
    tmux -S "$tmux_socket" capture-pane -p 2>/dev/null | grep -q ' requests' && return 0
    xdotool search --name ' requests' >/dev/null 2>&1
}

# run_in_terminal COMMAND: runs COMMAND in a terminal of its own and sets
# result (its exit status) and interrupted (whether it was given a Ctrl-C).
run_in_terminal() {
    rm -f "$work/status"
    interrupted=false
    # The shell waits out a Ctrl-C that the command takes, and says how the
    # command ended.
    tmux -S "$tmux_socket" -f "$work/tmux.conf" new-session -d -x 122 -y 40 -c "$PWD" \
        "trap : INT; $1
echo \$? >'$work/status'"
    seconds_given=false
    case " $1 " in *" --seconds "*) seconds_given=true ;; esac
    # Builds included, nothing here takes ten minutes.
    polls=0
    shown=0
    until [ -s "$work/status" ]; do
        polls=$((polls + 1))
        if [ $polls -gt 3000 ]; then
            echo "    it did not end in ten minutes: give it a form that ends, or list it in not_run with the reason"
            break
        fi
        if ! $interrupted && ! $seconds_given; then
            [ $shown -gt 0 ] || ! shows_panel || shown=$polls
            if [ $shown -gt 0 ] && [ $((polls - shown)) -ge 15 ]; then
                tmux -S "$tmux_socket" send-keys C-c
                interrupted=true
            fi
        fi
        sleep 0.2
    done
    result=$(cat "$work/status" 2>/dev/null || echo none)
    tmux -S "$tmux_socket" capture-pane -p -J -S -40 >"$work/screen" 2>/dev/null
    tmux -S "$tmux_socket" kill-server 2>/dev/null
}

# A long run shortened to a few seconds: it still ends by its --seconds.
shortened() {
    echo "$1" | awk '{
        for (i = 1; i < NF; i++)
            if ($i == "--seconds" && $(i + 1) + 0 > 2) $(i + 1) = 2
        print
    }'
}

cd "$clone" || exit 1
failures=0
ran=0
skipped=0
tab=$(printf '\t')
while IFS="$tab" read -r line command; do
    if reason=$(not_run "$command"); then
        echo "not run (line $line): $command -- $reason"
        skipped=$((skipped + 1))
        continue
    fi
    case $command in
    "<file> "*)
        # A file that the README shows, written as a newcomer writes it.
        set -- $command
        if mkdir -p "$(dirname "$2")" && cp "$3" "$2"; then
            echo "wrote (line $line): $2"
        else
            echo "FAILED (line $line): cannot write $2"
            failures=$((failures + 1))
        fi
        continue
        ;;
    esac
    ran=$((ran + 1))
    case $command in
    "export "* | "cd" | "cd "* | "unset "*)
        # These change the shell's own state, for the commands after them.
        if eval "$command"; then
            echo "ran (line $line): $command"
        else
            echo "FAILED (line $line): $command"
            failures=$((failures + 1))
        fi
        continue
        ;;
    esac
    typed=$(shortened "$command")
    keep_desktop
    run_in_terminal "$typed" </dev/null
    expected=0
    $interrupted && expected=130
    $seconds_given && expected=124
    if [ "$result" = "$expected" ] || { $interrupted && [ "$result" = 0 ]; }; then
        how="ended with $result"
        $interrupted && how="showed the panel, and Ctrl-C ended it with $result"
        [ "$typed" = "$command" ] || how="$how, run as: $typed"
        echo "ran (line $line): $command -- $how"
    else
        echo "FAILED (line $line): $command -- ended with $result, not $expected; its terminal showed:"
        sed -e '/^$/d' -e 's/^/    /' "$work/screen"
        failures=$((failures + 1))
    fi
done <"$work/commands"

echo "$ran commands run, $skipped not run, $failures failed"

# The gallery's pictures come from fixed runs: made again, they are the
# committed ones, unless a program changed what it shows.
if grep -q "$tab"'scripts/gallery$' "$work/commands"; then
    changed=$(git -C "$clone" status --porcelain -- docs/images)
    if [ -n "$changed" ]; then
        echo "FAILED: scripts/gallery changed the committed pictures (run it, and commit them if a program changed):"
        echo "$changed" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ran: scripts/gallery made the committed pictures again, byte for byte"
    fi
fi

# scripts/demo takes relative paths from the folder it is run in, as the
# README says: a walk of six bytes there, and its trace written there.
mkdir -p "$work/elsewhere"
cd "$work/elsewhere" || exit 1
printf '\000\021\042\063\104\125' >walk.bin
status=0
"$clone/scripts/demo" --random walk.bin --trace walk.trace --speed 10 -- homeward 0 >demo.log 2>&1 || status=$?
read_bytes=$(sed -n 's/^[0-9.]* read \/dev\/urandom 1 \([0-9a-f][0-9a-f]\) = 1$/\1/p' walk.trace 2>/dev/null | tr '\n' ' ')
if [ $status -ne 0 ] || [ "$read_bytes" != "00 11 22 33 44 55 " ]; then
    echo "FAILED: scripts/demo --random walk.bin --trace walk.trace -- homeward, run in another folder," \
        "ended with $status and read \"$read_bytes\" of walk.bin there:"
    sed 's/^/    /' demo.log
    failures=$((failures + 1))
else
    echo "ran: scripts/demo from another folder read its walk.bin and wrote its trace there"
fi

[ $failures -eq 0 ] || exit 1
cd "$work" && rm -rf "$clone"
