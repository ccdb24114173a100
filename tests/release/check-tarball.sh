#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless scripts/release makes the same tarball twice from the last
# commit (with another umask and time zone, in another folder, given as a
# relative path from the folder it is run in). Whether the layers pin it is
# the release's own check (scripts/release --check, check-pin.sh): between
# releases they pin the last release's tarball, not this commit's.
#   check-tarball.sh SOURCE_DIR WORK_DIR
# Exits with 77 (skipped) outside a git checkout, in a release tarball.
. "$(dirname "$0")/in-a-checkout.sh"
"$source_dir/scripts/release" --output "$work/first" >"$work/first.log" 2>&1 || {
    echo "failed: scripts/release"
    cat "$work/first.log"
    exit 1
}
# The second time from the work folder, which a relative DIR names.
(cd "$work" && umask 077 && TZ=Pacific/Kiritimati "$source_dir/scripts/release" --output second) >"$work/second.log" 2>&1 || {
    echo "failed: scripts/release, the second time"
    cat "$work/second.log"
    exit 1
}
first=$(ls "$work/first"/*.tar.gz)
name=$(basename "$first")
if ! cmp -s "$first" "$work/second/$name"; then
    echo "$name differs when made again:"
    tar -tvzf "$first" >"$work/first.list"
    tar -tvzf "$work/second/$name" >"$work/second.list"
    diff -u "$work/first.list" "$work/second.list" | tail -n +3
    exit 1
fi
sha256=$(sha256sum "$first" | cut -d ' ' -f 1)
echo "$name: $sha256, the same bytes twice"

