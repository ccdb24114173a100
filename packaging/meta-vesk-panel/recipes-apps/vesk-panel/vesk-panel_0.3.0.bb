# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
SUMMARY = "Front-panel display programs for Linux set-top boxes"
DESCRIPTION = "bartime (a 24-hour clock of seven-segment bars), homeward (a \
walker driven by random bytes that finds its bed) and warpfield (a star \
field flying towards the viewer) for a set-top box's 120x64 monochrome \
front-panel LCD at /dev/vesk/lcd0. One of them starts at boot, bartime \
unless /etc/default/vesk-panel names another."
HOMEPAGE = "${VESK_PANEL_RELEASES}"
SECTION = "apps"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=2be8082d5896f7873324eac89c0f31ad"

# Where the project's release tarballs are, a folder URL without the file
# name: the builder sets it once, in local.conf or the distribution's
# configuration. A tarball already in DL_DIR, or on a PREMIRRORS mirror
# of this place, is taken from there. Until the builder names that place,
# the recipe is skipped and says why; a build of a working copy of the
# project (externalsrc, EXTERNALSRC) needs none, and fetches nothing.
VESK_PANEL_RELEASES ??= ""
SRC_URI = "${@'${VESK_PANEL_RELEASES}/${BP}.tar.gz' if d.getVar('VESK_PANEL_RELEASES') else ''}"
SRC_URI[sha256sum] = "a135d2eb98433e20d0ceef7da00b41b36fe3076e66591cf5e26bd2a7659f0053"
SKIP_RECIPE[vesk-panel] ?= "${@'' if d.getVar('VESK_PANEL_RELEASES') or d.getVar('EXTERNALSRC') else 'VESK_PANEL_RELEASES names no place for the release tarballs; set it in local.conf'}"

inherit cmake systemd update-rc.d

# The programs and the panel library alone: no tests, so no GoogleTest or
# pkg-config; and the unit where this distribution keeps units.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DPANEL_SYSTEMD_UNIT_DIR=${systemd_system_unitdir}"

# Link-time optimisation of the programs when the distribution builds with
# it, or when a builder asks for it for this recipe alone.
PACKAGECONFIG ??= "${@bb.utils.filter('DISTRO_FEATURES', 'lto', d)}"
PACKAGECONFIG[lto] = "-DPANEL_IPO=ON,-DPANEL_IPO=OFF"

# Installed by the project: the unit, the init script and the settings
# that both read.
SYSTEMD_SERVICE:${PN} = "vesk-panel.service"
INITSCRIPT_NAME = "vesk-panel"
INITSCRIPT_PARAMS = "defaults 90 10"
CONFFILES:${PN} = "${sysconfdir}/default/vesk-panel"

# The panel library for programs of one's own: the header and the
# pkg-config and CMake files go into ${PN}-dev, the library, a static
# archive and nothing else, into ${PN}-staticdev, which needs ${PN}-dev
# (bitbake.conf says so): an SDK takes ${PN}-staticdev. Neither needs the
# programs, so a program of one's own that has the panel gets none of
# ours, and none of them starts at boot.
DEV_PKG_DEPENDENCY = ""

# The emulated panel, for development images: the PACKAGECONFIG option
# emulated-panel builds the early stage of panel-emu's booted box for the
# image (linked statically: it runs before the root is there) into the
# package vesk-panel-emulated-panel, which panel-emu --boot --rootfs on
# the build machine takes from the image. The image's kernel needs CUSE,
# FUSE, the virtio console and its transport, devtmpfs and an initramfs:
# the layer's recipes-kernel/linux/vesk-emulated-panel.cfg, a fragment for
# the kernel's recipe (docs/PACKAGING.md).
PACKAGECONFIG[emulated-panel] = "-DPANEL_EMULATED_PANEL=ON,"
PACKAGES =+ "${PN}-emulated-panel"
SUMMARY:${PN}-emulated-panel = "The early stage of panel-emu's booted box, for development images"
FILES:${PN}-emulated-panel = "${prefix}/lib/vesk-panel/vesk-box-init"
INSANE_SKIP:${PN}-emulated-panel = "staticdev"
