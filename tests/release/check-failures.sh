#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless scripts/release fails when git archive, tar, gzip, a sum of
# the LICENSE or the pin of the recipe fails, and then leaves no tarball,
# prints no sha256 and, with --pin, changes nothing in the layers: each
# tool in turn is a stand-in, on the search path ahead of the real one,
# that does its work and fails all the same. The
# release runs in a clone of this checkout, with this working tree's
# scripts/ committed there, so that a wrong pin could not touch it:
#   check-failures.sh SOURCE_DIR WORK_DIR
# Exits with 77 (skipped) outside a git checkout, in a release tarball.
. "$(dirname "$0")/in-a-checkout.sh"
mkdir -p "$work/tools"
clone=$work/clone
clone_checkout "$clone"

# stand_in TOOL PATTERN: a TOOL that does its work and then fails, as a late
# error would (a full disk, a broken pipe), when one of its arguments
# matches PATTERN (a case pattern), and is the real one else.
stand_in() {
    real=$(command -v "$1") || { echo "no $1 here"; exit 1; }
    cat >"$work/tools/$1" <<EOF
#!/bin/sh
for arg; do
    case \$arg in
    $2)
        "$real" "\$@"
        echo "$1: failing, as the test asks" >&2
        exit 2
        ;;
    esac
done
exec "$real" "\$@"
EOF
    chmod +x "$work/tools/$1"
}

status=0
# The failures: git's archive, tar's making of the tarball, gzip, the
# LICENSE's sum (once the tarball is made), the pin of the recipe (once
# the Buildroot package's could be).
for failing in "git archive" "tar --sort=name" "gzip -9n" "md5sum */LICENSE" "sed *SRC_URI*"; do
    rm -rf "$work/tools"/* "$work/out"
    tool=${failing%% *}
    stand_in "$tool" "${failing#* }"
    result=0
    PATH="$work/tools:$PATH" "$clone/scripts/release" --pin --output "$work/out" \
        >"$work/stdout" 2>"$work/stderr" || result=$?
    problems=""
    [ $result -ne 0 ] || problems="$problems; it ended with 0"
    ! grep -q '[0-9a-f]\{64\}' "$work/stdout" || problems="$problems; it printed a sha256"
    leftovers=$(ls -A "$work/out" 2>/dev/null)
    [ -z "$leftovers" ] || problems="$problems; it left $leftovers"
    changed=$(git -C "$clone" status --porcelain)
    [ -z "$changed" ] || problems="$problems; it changed $changed"
    if [ -n "$problems" ]; then
        echo "with a failing $tool ($failing)${problems#;}"
        sed 's/^/    /' "$work/stderr"
        git -C "$clone" reset -q --hard && git -C "$clone" clean -qfd
        status=1
    else
        echo "a failing $tool ends the release: $(tail -n 1 "$work/stderr")"
    fi
done
exit $status
