# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
SUMMARY = "Front-panel display programs for Linux set-top boxes"
DESCRIPTION = "bartime (a clock of seven-segment bars), homeward (a random \
walker finding its bed) and warpfield (a star field) for a set-top box's \
120x64 monochrome front-panel LCD at /dev/vesk/lcd0. One of them starts at \
boot, bartime unless /etc/default/vesk-panel names another."
HOMEPAGE = "${VESK_PANEL_RELEASES}"
SECTION = "apps"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=2be8082d5896f7873324eac89c0f31ad"

# Where the project's release tarballs are, a folder URL without the file
# name: the builder sets it once, in local.conf or the distribution's
# configuration. A tarball already in DL_DIR, or on a PREMIRRORS mirror
# of this place, is taken from there.
VESK_PANEL_RELEASES ??= ""
SRC_URI = "${VESK_PANEL_RELEASES}/${BP}.tar.gz"
SRC_URI[sha256sum] = "d7ff1ff364ab0bcb31d707239f8801b68a3cfe5bee10160d1d41f00fbe809d03"

python () {
    if not d.getVar("VESK_PANEL_RELEASES"):
        raise bb.parse.SkipRecipe("VESK_PANEL_RELEASES names no place for the release tarballs; set it in local.conf")
}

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
# archive and nothing else, into ${PN}-staticdev. The one is no use
# without the other, and neither needs the programs.
DEV_PKG_DEPENDENCY = ""
RDEPENDS:${PN}-dev += "${PN}-staticdev"
