# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Sourced by the release's checks that make a tarball from git, with their
# command line SOURCE_DIR WORK_DIR: sets source_dir and work, exits with 77
# (skipped) outside a git checkout, in a release tarball, and leaves work
# an empty folder. clone_checkout DIR makes a clone of the checkout in DIR
# with this working tree's scripts/ committed there, so that a release run
# in it tries the scripts as they are now and never touches this checkout.
set -u
source_dir=$1
work=$2
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1 || {
    echo "not a git checkout: no tarball to make"
    exit 77
}
rm -rf "$work"
mkdir -p "$work"

clone_checkout() {
    git clone -q "$source_dir" "$1" || exit 1
    cp "$source_dir"/scripts/* "$1/scripts/"
    git -C "$1" add scripts
    git -C "$1" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty \
        -m "this working tree's scripts" || exit 1
}
