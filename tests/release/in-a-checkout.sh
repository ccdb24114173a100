# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Sourced by the release's checks that make a tarball from git, with their
# command line SOURCE_DIR WORK_DIR: sets source_dir and work, exits with 77
# (skipped) outside a git checkout, in a release tarball, and leaves work
# an empty folder.
set -u
source_dir=$1
work=$2
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null 2>&1 || {
    echo "not a git checkout: no tarball to make"
    exit 77
}
rm -rf "$work"
mkdir -p "$work"
