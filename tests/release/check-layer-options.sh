#!/bin/sh
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the Buildroot package and the Yocto recipe give CMake, for
# each configuration, what they should, and the package puts the boot
# file of the init system chosen where that init system looks and the
# panel library into staging:
#   check-layer-options.sh SOURCE_DIR
# The configurations that tests/firmware/build.sh builds must get the
# options those builds use (buildroot_*_opts and buildroot_*_steps,
# yocto_package_opts); the others are in the tables below. Buildroot's
# package is read with make (tests/firmware/buildroot-package.mk), the
# recipe as bitbake would take its variables.
# Exits with 77 (skipped) when the tree has no layers or no such builds.
set -u
source_dir=$1
builds=$source_dir/tests/firmware/build.sh
reader=$source_dir/tests/firmware/buildroot-package.mk
mk=$source_dir/packaging/buildroot/package/vesk-panel/vesk-panel.mk
if [ ! -f "$mk" ] || [ ! -f "$builds" ]; then
    echo "no layers or no firmware-builder builds in this tree"
    exit 77
fi
recipe=$(ls "$source_dir"/packaging/meta-vesk-panel/recipes-*/vesk-panel/vesk-panel_*.bb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
fail() {
    echo "$*"
    status=1
}

# A shell variable of build.sh ("name=\"...\"" on a line of its own).
build_variable() {
    sed -n "s/^$1=\"\(.*\)\"$/\1/p" "$builds"
}
sorted_words() {
    tr -s ' \t' '\n\n' | sed '/^$/d' | sort
}
# compare WHAT GOT WANTED: the same words, in any order.
compare() {
    got=$(echo "$2" | sorted_words)
    wanted=$(echo "$3" | sorted_words)
    if [ "$got" != "$wanted" ]; then
        fail "$1 gives CMake:
$(echo "$got" | sed 's/^/    /')
  but should give:
$(echo "$wanted" | sed 's/^/    /')"
    else
        echo "$1 gives CMake what it should:" $got
    fi
}

# --- Buildroot
package() {
    # shellcheck disable=SC2086 # the configuration's words
    make -s -f "$reader" PACKAGE="$mk" "$@"
}

# configuration (the BR2_ symbols set) | what the package gives CMake
buildroot_table="$(build_variable buildroot_shared_config)|$(build_variable buildroot_shared_opts)
$(build_variable buildroot_static_config)|$(build_variable buildroot_static_opts)
$(build_variable buildroot_sdk_config)|$(build_variable buildroot_sdk_opts)
BR2_PACKAGE_VESK_PANEL_SDK_ONLY=y BR2_INIT_SYSTEMD=y BR2_ENABLE_LTO=y|-DPANEL_IPO=ON -DPANEL_INIT_SYSTEMS=
BR2_INIT_SYSV=y|-DPANEL_IPO=OFF -DPANEL_INIT_SYSTEMS=sysv
BR2_INIT_OPENRC=y BR2_ENABLE_LTO=y|-DPANEL_IPO=ON -DPANEL_INIT_SYSTEMS=sysv
BR2_INIT_NONE=y|-DPANEL_IPO=OFF -DPANEL_INIT_SYSTEMS=
BR2_INIT_BUSYBOX=y BR2_PACKAGE_VESK_PANEL_EMULATED_PANEL=y|-DPANEL_IPO=OFF -DPANEL_INIT_SYSTEMS=sysv -DPANEL_EMULATED_PANEL=ON"
while IFS='|' read -r config wanted; do
    # shellcheck disable=SC2086 # the configuration's words
    compare "Buildroot's package with $config" "$(package $config conf-opts)" "$wanted"
done <<EOF
$buildroot_table
EOF

# What the package adds to cmake --build and --install, and whether it
# installs into the target, as the firmware builds take them.
for build in shared static sdk; do
    config=$(build_variable "buildroot_${build}_config")
    wanted=$(build_variable "buildroot_${build}_steps")
    # shellcheck disable=SC2086 # the configuration's words
    got=$(package $config steps)
    if [ "$got" != "$wanted" ]; then
        fail "Buildroot's package with $config builds and installs with \"$got\", not \"$wanted\" (--build|--install|target)"
    else
        echo "Buildroot's package with $config builds and installs with \"$got\""
    fi
done

# The boot file as the project installs it for each init system (with the
# options above), and what must be in the root filesystem once Buildroot
# has run the package's step for that init system: rcS and OpenRC start
# /etc/init.d/S??*, systemd's presets enable the unit (no link of our own).
# configuration | installed | after the step (an x: executable)
boot_table="BR2_INIT_BUSYBOX=y|etc/init.d/vesk-panel|etc/init.d/S90vesk-panel x
BR2_INIT_SYSV=y|etc/init.d/vesk-panel|etc/init.d/S90vesk-panel x
BR2_INIT_OPENRC=y|etc/init.d/vesk-panel|etc/init.d/S90vesk-panel x
BR2_INIT_SYSTEMD=y|usr/lib/systemd/system/vesk-panel.service|usr/lib/systemd/system/vesk-panel.service -
BR2_INIT_NONE=y||"
# What is below a folder: "PATH x" for an executable file, "PATH -" for
# another, "PATH -> TARGET" for a link.
tree() {
    (cd "$1" && find . ! -type d | sed 's|^\./||' | sort | while read -r path; do
        if [ -L "$path" ]; then
            echo "$path -> $(readlink "$path")"
        elif [ -x "$path" ]; then
            echo "$path x"
        else
            echo "$path -"
        fi
    done)
}
while IFS='|' read -r config installed wanted; do
    root=$work/root
    rm -rf "$root"
    mkdir -p "$root/etc/default"
    echo "settings" >"$root/etc/default/vesk-panel"
    if [ -n "$installed" ]; then
        mkdir -p "$root/$(dirname "$installed")"
        echo "boot file" >"$root/$installed"
        case $installed in
        etc/init.d/*) chmod 755 "$root/$installed" ;;
        esac
    fi
    # shellcheck disable=SC2086 # the configuration's words
    if ! package TARGET_DIR="$root" $config install-init >"$work/step.log" 2>&1; then
        fail "Buildroot's boot-file step with $config failed:
$(cat "$work/step.log")"
        continue
    fi
    got=$(tree "$root" | grep -v '^etc/default/vesk-panel -$')
    if [ "$got" != "$wanted" ]; then
        fail "Buildroot's package with $config leaves \"$got\", not \"$wanted\""
    elif [ -n "$wanted" ] && [ "$(cat "$root/${wanted% *}")" != "boot file" ]; then
        fail "Buildroot's package with $config does not keep the boot file's text in ${wanted% *}"
    else
        echo "Buildroot's package with $config boots from: ${wanted:-nothing}"
    fi
done <<EOF
$boot_table
EOF

# The download site is the one the configuration names, and none of the
# package's own.
site=$(package 'BR2_PACKAGE_VESK_PANEL_SITE="file:///srv/vesk-panel releases"' site)
[ "$site" = "file:///srv/vesk-panel releases" ] ||
    fail "Buildroot's package downloads from \"$site\", not from BR2_PACKAGE_VESK_PANEL_SITE"
site=$(package site)
[ -z "$site" ] || fail "Buildroot's package has a site of its own: \"$site\""

# The panel library goes into staging too, where other packages build
# with it.
staging=$(package staging)
[ "$staging" = YES ] || fail "Buildroot's package does not install into staging (VESK_PANEL_INSTALL_STAGING is \"$staging\")"

# What panel-emu --boot needs of a development image's kernel, built in
# (docs/BOOT.md): an initramfs and devtmpfs, CUSE on FUSE, the virtio
# console and its transports (virtio-mmio, virtio-pci on PCI, below the
# virtio menu), and virtio-blk and ext4 for a root image on the disk.
emulated_panel_kernel="CONFIG_BLK_DEV_INITRD=y CONFIG_DEVTMPFS=y CONFIG_FUSE_FS=y CONFIG_CUSE=y
CONFIG_VIRTIO_MENU=y CONFIG_VIRTIO_MMIO=y CONFIG_PCI=y CONFIG_VIRTIO_PCI=y CONFIG_VIRTIO_CONSOLE=y
CONFIG_VIRTIO_BLK=y CONFIG_EXT4_FS=y"
# compare_kernel WHAT GOT WANTED: the same options, in any order.
compare_kernel() {
    got=$(echo "$2" | sorted_words)
    wanted=$(echo "$3" | sorted_words)
    if [ "$got" != "$wanted" ]; then
        fail "$1 turns on:
$(echo "$got" | sed 's/^/    /')
  but should turn on:
$(echo "$wanted" | sed 's/^/    /')"
    else
        echo "$1 turns on what it should:" ${got:-nothing}
    fi
}
compare_kernel "Buildroot's package with BR2_PACKAGE_VESK_PANEL_EMULATED_PANEL=y in its kernel" \
    "$(package BR2_INIT_BUSYBOX=y BR2_PACKAGE_VESK_PANEL_EMULATED_PANEL=y kernel-options)" "$emulated_panel_kernel"
# A box's firmware keeps its kernel as its builder configured it.
compare_kernel "Buildroot's package without the emulated panel in its kernel" \
    "$(package BR2_INIT_BUSYBOX=y kernel-options)" ""

# --- Yocto
# The words of a variable's assignments (=, +=, ?=, ??=, and :append),
# continuation lines joined.
recipe_words() {
    sed -e ':join' -e '/\\$/{N;s/\\\n//;b join' -e '}' "$recipe" |
        sed -n "s/^$1\(:append\)\{0,1\} *[+:?]\{0,2\}= *//p" |
        sed -e 's/^"//' -e 's/"$//' | sorted_words
}
# PACKAGECONFIG's default is the distribution features that it filters
# (bb.utils.filter('DISTRO_FEATURES', '...', d)), and each of its options
# gives CMake its first field when on, its second when off.
packageconfig_args() {
    distro_features=" $1 "
    default=$(sed -n "s/^PACKAGECONFIG ??= \"\${@bb.utils.filter('DISTRO_FEATURES', '\([^']*\)', d)}\"$/\1/p" "$recipe")
    sed -n 's/^PACKAGECONFIG\[\([^]]*\)\] = "\([^,"]*\),\([^,"]*\).*"$/\1 \2 \3/p' "$recipe" |
        while read -r option on off; do
            case " $default " in
            *" $option "*) ;;
            *) echo "$off"; continue ;;
            esac
            case "$distro_features" in
            *" $option "*) echo "$on" ;;
            *) echo "$off" ;;
            esac
        done
}
# bitbake's value of a variable where the firmware builds have none: the
# unit directory of a distribution without usrmerge.
yocto_args() {
    {
        recipe_words EXTRA_OECMAKE | sed 's|\${systemd_system_unitdir}|/lib/systemd/system|g'
        packageconfig_args "$1"
    } | sorted_words
}
compare "Yocto's recipe for the DISTRO_FEATURES \"$(build_variable yocto_distro_features)\"" \
    "$(yocto_args "$(build_variable yocto_distro_features)")" "$(build_variable yocto_package_opts)"
compare "Yocto's PACKAGECONFIG for the DISTRO_FEATURES \"lto\"" "$(packageconfig_args lto)" -DPANEL_IPO=ON
compare_kernel "Yocto's fragment recipes-kernel/linux/vesk-emulated-panel.cfg" \
    "$(grep -v '^#' "$source_dir"/packaging/meta-vesk-panel/recipes-kernel/linux/vesk-emulated-panel.cfg)" \
    "$emulated_panel_kernel"
exit $status
