# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
SUMMARY = "Front-panel display programs for Linux set-top boxes"
DESCRIPTION = "bartime (a clock of seven-segment bars), homeward (a random \
walker finding its bed) and warpfield (a star field) for a set-top box's \
120x64 monochrome front-panel LCD at /dev/vesk/lcd0. One of them starts at \
boot, bartime unless /etc/default/vesk-panel names another."
SECTION = "apps"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=2be8082d5896f7873324eac89c0f31ad"

# The release tarball that scripts/release makes; until it is published
# there, put it into DL_DIR or set VESK_PANEL_RELEASES in local.conf.
VESK_PANEL_RELEASES ??= "https://vesk.invalid/releases"
SRC_URI = "${VESK_PANEL_RELEASES}/vesk-panel-${PV}.tar.gz"
SRC_URI[sha256sum] = "ba6feb327783ac9217ca0b02ef888e02c4c4db279426f5a5a243ee7c1abd8657"

inherit cmake systemd update-rc.d

# The programs alone: no tests, so no GoogleTest, umockdev or pkg-config;
# and the unit where this distribution keeps units.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DPANEL_SYSTEMD_UNIT_DIR=${systemd_system_unitdir}"

# Installed by the project: the unit, the init script and the settings
# that both read.
SYSTEMD_SERVICE:${PN} = "vesk-panel.service"
INITSCRIPT_NAME = "vesk-panel"
INITSCRIPT_PARAMS = "defaults 90 10"
CONFFILES:${PN} = "${sysconfdir}/default/vesk-panel"
