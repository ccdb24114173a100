#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless scripts/release pins a release once, when it is made, and
# checks the pin then, while a change between releases needs no pin:
#   check-pin.sh SOURCE_DIR WORK_DIR
# In a clone of this checkout, a change of a file is committed, as between
# releases: scripts/release --check must then fail and name the command
# that pins, and plain scripts/release must still end with 0. Then a
# release of a version of its own (9.8.7) is committed; after --pin the
# layers must hold this tarball's sha256, LICENSE's checksums and the
# version, each worked out here with sha256sum and md5sum, and once that
# is committed --check must pass, on the same tarball as before the pin
# commit (the layers stay out of it).
# Exits with 77 (skipped) outside a git checkout, in a release tarball.
. "$(dirname "$0")/in-a-checkout.sh"
clone=$work/clone
clone_checkout "$clone"
status=0
fail() {
    echo "$*"
    status=1
}
commit() {
    git -C "$clone" add -A &&
        git -C "$clone" -c user.name=test -c user.email=test@example.invalid commit -q -m "$1" || exit 1
}
# release STEP ARGS...: scripts/release in the clone, its output in STEP.out
# and STEP.err; the status is its own.
release() {
    step=$1
    shift
    "$clone/scripts/release" --output "$work/$step" "$@" >"$work/$step.out" 2>"$work/$step.err"
}

echo "A change between releases." >>"$clone/README.md"
commit "a change"
if release unpinned --check; then
    fail "scripts/release --check passed on layers that pin another tarball"
elif ! grep -q 'scripts/release --pin' "$work/unpinned.err"; then
    fail "scripts/release --check failed without saying how to pin:
$(cat "$work/unpinned.err")"
fi
release between || fail "scripts/release ended with $? where the layers pin another release:
$(cat "$work/between.err")"

version=9.8.7
sed -i "s/^project(vesk-panel VERSION [0-9.]*/project(vesk-panel VERSION $version/" "$clone/CMakeLists.txt"
sed -i "0,/^## /s//## $version - 2027-01-02\n\n- A release of the test's own.\n\n## /" "$clone/CHANGELOG.md"
commit "release $version"
release release --check && fail "scripts/release --check passed on layers that pin another version"

release pin --pin || fail "scripts/release --pin failed:
$(cat "$work/pin.err")"
tarball=$work/pin/vesk-panel-$version.tar.gz
sha256=$(sha256sum "$tarball" | cut -d ' ' -f 1)
licence_sha256=$(sha256sum "$clone/LICENSE" | cut -d ' ' -f 1)
licence_md5=$(md5sum "$clone/LICENSE" | cut -d ' ' -f 1)
mk=$clone/packaging/buildroot/package/vesk-panel/vesk-panel.mk
hash_file=$clone/packaging/buildroot/package/vesk-panel/vesk-panel.hash
recipe=$clone/packaging/meta-vesk-panel/recipes-apps/vesk-panel/vesk-panel_$version.bb
grep -qx "VESK_PANEL_VERSION = $version" "$mk" || fail "vesk-panel.mk: $(grep '^VESK_PANEL_VERSION' "$mk")"
# Buildroot's hash file: its comments, then "sha256  HASH  FILE" a line.
wanted_hashes="sha256  $sha256  vesk-panel-$version.tar.gz
sha256  $licence_sha256  LICENSE"
[ "$(grep -v '^#' "$hash_file")" = "$wanted_hashes" ] || fail "vesk-panel.hash holds:
$(cat "$hash_file")
  not:
$wanted_hashes"
grep -q '^# ' "$hash_file" || fail "vesk-panel.hash lost its comments"
recipes=$(cd "$clone/packaging/meta-vesk-panel" && ls recipes-*/vesk-panel/*.bb)
if [ "$recipes" != "recipes-apps/vesk-panel/vesk-panel_$version.bb" ]; then
    fail "the Yocto layer's recipes are \"$recipes\", not vesk-panel_$version.bb alone"
else
    grep -qx "SRC_URI\[sha256sum\] = \"$sha256\"" "$recipe" ||
        fail "the recipe pins $(grep '^SRC_URI\[sha256sum\]' "$recipe")"
    grep -qx "LIC_FILES_CHKSUM = \"file://LICENSE;md5=$licence_md5\"" "$recipe" ||
        fail "the recipe says $(grep '^LIC_FILES_CHKSUM' "$recipe")"
fi

commit "pin $version"
release pinned --check || fail "scripts/release --check failed on the commit that pins it:
$(cat "$work/pinned.err")"
cmp -s "$tarball" "$work/pinned/vesk-panel-$version.tar.gz" ||
    fail "the pin commit changed the tarball it pins"

[ $status -ne 0 ] || echo "a release is pinned when it is made, and checked then: $sha256"
exit $status
