#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the options that the Buildroot package (VESK_PANEL_CONF_OPTS)
# and the Yocto recipe (EXTRA_OECMAKE) give CMake are the ones that the
# builds of Buildroot's and Yocto's shape in tests/firmware/build.sh use
# (buildroot_package_opts, yocto_package_opts):
#   check-layer-options.sh SOURCE_DIR
# Exits with 77 (skipped) when the tree has no layers or no such builds.
set -u
source_dir=$1
builds=$source_dir/tests/firmware/build.sh
mk=$source_dir/packaging/buildroot/package/vesk-panel/vesk-panel.mk
if [ ! -f "$mk" ] || [ ! -f "$builds" ]; then
    echo "no layers or no firmware-builder builds in this tree"
    exit 77
fi
recipe=$(ls "$source_dir"/packaging/yocto/recipes-*/vesk-panel/vesk-panel_*.bb)

# The words of a variable's assignments (=, +=, :=, and in bitbake also
# :append), continuation lines joined, one word a line, sorted.
words() {
    sed -e ':join' -e '/\\$/{N;s/\\\n//;b join' -e '}' "$1" |
        sed -n "s/^$2\(:append\)\{0,1\} *[+:?]\{0,1\}= *//p" |
        sed -e 's/^"//' -e 's/"$//' | tr -s ' \t' '\n\n' | sed '/^$/d' | sort
}
shell_words() {
    sed -n "s/^$1=\"\(.*\)\"$/\1/p" "$builds" | tr -s ' \t' '\n\n' | sed '/^$/d' | sort
}

status=0
compare() {
    if [ "$2" != "$3" ]; then
        echo "$1 gives CMake:"
        echo "$2" | sed 's/^/    /'
        echo "  but the build of its shape in tests/firmware/build.sh uses:"
        echo "$3" | sed 's/^/    /'
        status=1
    else
        echo "$1 gives CMake what the build of its shape uses:" $2
    fi
}
compare "Buildroot's VESK_PANEL_CONF_OPTS" "$(words "$mk" VESK_PANEL_CONF_OPTS)" \
    "$(shell_words buildroot_package_opts)"
# The firmware builds have no bitbake: a variable of the recipe is what
# Yocto makes of it for a distribution without usrmerge.
compare "Yocto's EXTRA_OECMAKE" \
    "$(words "$recipe" EXTRA_OECMAKE | sed 's|\${systemd_system_unitdir}|/lib/systemd/system|g')" \
    "$(shell_words yocto_package_opts)"
exit $status
