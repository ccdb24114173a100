#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the texts that name the box's programs keep up with the one
# list of them, cmake/Programs.cmake:
#   check-program-lists.sh SOURCE_DIR NAME=SUMMARY...
# - the layers' own descriptions of what they build (the help of Buildroot's
#   BR2_PACKAGE_VESK_PANEL, the Yocto recipe's DESCRIPTION and the layer's
#   README) name every program with what it shows: "NAME (SUMMARY)";
# - a paragraph of those texts, or of the boot files' templates (boot/*.in,
#   whose lists of names are filled in from the list), that names two of
#   the programs or more names them all: a list written out by hand that
#   a new program would leave stale.
# Exits with 77 (skipped) when the tree has no layers.
set -u
source_dir=$1
shift
buildroot=$source_dir/packaging/buildroot/package/vesk-panel/Config.in
layer=$source_dir/packaging/meta-vesk-panel
if [ ! -f "$buildroot" ] || [ ! -d "$layer" ]; then
    echo "no layers in this tree"
    exit 77
fi
recipe=$(ls "$layer"/recipes-*/vesk-panel/vesk-panel_*.bb)
status=0
names=""
for program; do
    names="$names ${program%%=*}"
done

# flat: the text as one line, with each line's leading tabs, comment signs
# and continuation backslashes, and Markdown's backquotes, gone.
flat() {
    sed -e 's/^[ \t#]*//' -e 's/[ \t]*\\$//' -e 's/`//g' | tr '\n\t' '  ' | tr -s ' '
}
# The help of the package's first symbol; the recipe's DESCRIPTION.
buildroot_help=$(awk '/^\thelp$/ { inside = 1; next } inside && /^(config|if|endif)/ { exit } inside' "$buildroot" | flat)
description=$(sed -n '/^DESCRIPTION = /,/[^\\]$/p' "$recipe" | sed 's/^DESCRIPTION = "//' | flat)
readme=$(flat <"$layer/README.md")
for program; do
    name=${program%%=*}
    summary=${program#*=}
    for text in "Buildroot's help|$buildroot_help" "the Yocto recipe's DESCRIPTION|$description" \
        "the Yocto layer's README|$readme"; do
        case "${text#*|}" in
        *"$name ($summary)"*) ;;
        *)
            echo "${text%%|*} does not name $name with what it shows, \"$name ($summary)\""
            status=1
            ;;
        esac
    done
done

# Sentences that name some of the programs, two or more, and not all: in
# the layers' texts, and in the comments of the boot files (whose lines of
# code name the default, bartime, alone). A paragraph ends at a blank line
# or a comment sign alone, a sentence at a full stop or a semicolon.
for file in "$buildroot" "$recipe" "$layer/README.md" "$source_dir"/boot/*.in; do
    case $file in
    */boot/*) comments_only=1 ;;
    *) comments_only=0 ;;
    esac
    awk -v names="$names" -v file="${file#"$source_dir"/}" -v comments_only=$comments_only '
        BEGIN { count = split(names, program, " ") }
        function check_sentence(sentence) {
            found = 0; missing = ""
            for (i = 1; i <= count; i++) {
                if (sentence ~ ("(^|[^a-z-])" program[i] "([^a-z-]|$)")) found++
                else missing = missing " " program[i]
            }
            if (found >= 2 && missing != "")
                printf "%s:%d: a sentence names %d of the programs, not%s\n", file, start, found, missing
        }
        function check() {
            n = split(paragraph, sentence, /[.;] /)
            for (j = 1; j <= n; j++) check_sentence(sentence[j])
            paragraph = ""
        }
        /^[ \t#]*$/ || (comments_only && !/^#/) { check(); next }
        { if (paragraph == "") start = FNR; paragraph = paragraph " " $0 }
        END { check() }' "$file"
done >"${TMPDIR:-/tmp}/program-lists.$$"
if [ -s "${TMPDIR:-/tmp}/program-lists.$$" ]; then
    cat "${TMPDIR:-/tmp}/program-lists.$$"
    status=1
fi
rm -f "${TMPDIR:-/tmp}/program-lists.$$"
[ $status -ne 0 ] || echo "the layers and the boot files name all of:$names"
exit $status
