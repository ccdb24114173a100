#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the layers have the form that Buildroot's check-package and
# yocto-check-layer ask for, where that can be seen without them:
#   check-layer-form.sh SOURCE_DIR
# - vesk-panel.mk opens with Buildroot's banner: 80 '#', '#', the name,
#   '#', 80 '#', a blank line;
# - the Yocto layer takes the current long-term release (wrynose) and
#   scarthgap, and no series at its end of life;
# - its README names a maintainer with an e-mail address, what the layer
#   depends on and how to send patches, and there is a SECURITY file;
# - the recipe fetches ${BP}.tar.gz from the place the builder names
#   (VESK_PANEL_RELEASES), not from a site of its own, and has a HOMEPAGE;
#   it is skipped with SKIP_RECIPE, not from anonymous python.
# Exits with 77 (skipped) when the tree has no layers.
set -u
source_dir=$1
mk=$source_dir/packaging/buildroot/package/vesk-panel/vesk-panel.mk
layer=$source_dir/packaging/meta-vesk-panel
if [ ! -f "$mk" ] || [ ! -d "$layer" ]; then
    echo "no layers in this tree"
    exit 77
fi
recipe=$(ls "$layer"/recipes-*/vesk-panel/vesk-panel_*.bb)
status=0
fail() {
    echo "$*"
    status=1
}

hashes=$(printf '%080d' 0 | tr 0 '#')
banner=$(printf '%s\n#\n# vesk-panel\n#\n%s\n' "$hashes" "$hashes")
[ "$(head -n 5 "$mk")" = "$banner" ] && [ -z "$(sed -n 6p "$mk")" ] ||
    fail "vesk-panel.mk does not open with Buildroot's banner and a blank line:
$(head -n 6 "$mk")"

# Yocto's series by the end of their support (styhead, walnascar and
# whinlatter in 2025 and 2026; kirkstone, the long-term one before
# scarthgap, in April 2026).
ended="dunfell honister kirkstone langdale mickledore nanbield styhead walnascar whinlatter"
compat=" $(sed -n 's/^LAYERSERIES_COMPAT_vesk-panel = "\(.*\)"$/\1/p' "$layer/conf/layer.conf") "
for series in wrynose scarthgap; do
    case $compat in
    *" $series "*) ;;
    *) fail "LAYERSERIES_COMPAT_vesk-panel leaves out $series:$compat" ;;
    esac
done
for series in $ended; do
    case $compat in
    *" $series "*) fail "LAYERSERIES_COMPAT_vesk-panel names $series, which has reached its end of life" ;;
    esac
done

readme=$(ls "$layer"/README* 2>/dev/null | head -n 1)
if [ -z "$readme" ]; then
    fail "meta-vesk-panel has no README"
else
    for word in maintainer depend patch; do
        grep -qi "$word" "$readme" || fail "$(basename "$readme") says nothing of: $word"
    done
    grep -q '[^@ ]@[^@ ]' "$readme" || fail "$(basename "$readme") gives no e-mail address"
fi
[ -s "$(ls "$layer"/SECURITY* "$source_dir"/SECURITY* 2>/dev/null | head -n 1)" ] ||
    fail "neither meta-vesk-panel nor the project has a SECURITY file"

# What SRC_URI fetches once a release location is set (with none it is
# empty, for externalsrc): the tarball alone, from that location.
src_uri=$(sed -n 's/^SRC_URI = "\(.*\)"$/\1/p' "$recipe")
fetched=$(echo "$src_uri" | grep -o '[^ '"'"'"]*\(://\|\.tar\|\.gz\|;\)[^ '"'"'"]*')
[ "$fetched" = '${VESK_PANEL_RELEASES}/${BP}.tar.gz' ] ||
    fail "$(basename "$recipe") fetches \"$fetched\" (SRC_URI = \"$src_uri\"), not \${VESK_PANEL_RELEASES}/\${BP}.tar.gz"
grep -q '^HOMEPAGE = "..*"$' "$recipe" || fail "$(basename "$recipe") has no HOMEPAGE"
grep -q '^SKIP_RECIPE\[vesk-panel\]' "$recipe" || fail "$(basename "$recipe") has no SKIP_RECIPE[vesk-panel]"
! grep -q '^python *()' "$recipe" || fail "$(basename "$recipe") has anonymous python, where SKIP_RECIPE says it"

[ $status -ne 0 ] || echo "the layers have the form Buildroot and Yocto ask for"
exit $status
