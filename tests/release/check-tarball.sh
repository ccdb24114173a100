#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless scripts/release makes the same tarball twice from the last
# commit (with another umask and time zone, in another folder, given as a
# relative path from the folder it is run in), and the
# Buildroot package and the Yocto recipe pin that tarball's sha256:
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

[ -d "$source_dir/packaging/buildroot" ] || exit 0
status=0
hash_file=$source_dir/packaging/buildroot/package/vesk-panel/vesk-panel.hash
pinned=$(sed -n "s/^sha256  *\([0-9a-f]*\)  *$name\$/\1/p" "$hash_file")
if [ "$pinned" != "$sha256" ]; then
    echo "vesk-panel.hash pins $name at \"$pinned\""
    status=1
fi
recipe=$(ls "$source_dir"/packaging/meta-vesk-panel/recipes-*/vesk-panel/vesk-panel_*.bb)
pinned=$(sed -n 's/^SRC_URI\[sha256sum\] = "\([0-9a-f]*\)"$/\1/p' "$recipe")
if [ "$pinned" != "$sha256" ]; then
    echo "$(basename "$recipe") pins the tarball at \"$pinned\""
    status=1
fi
if [ $status -ne 0 ]; then
    echo "The layers do not pin this commit's tarball ($sha256): run scripts/release --pin and commit what it changes."
else
    echo "the Buildroot package and the Yocto recipe pin it"
fi
exit $status
