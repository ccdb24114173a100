# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
################################################################################
#
# vesk-panel
#
################################################################################

VESK_PANEL_VERSION = 0.2.0
# The release tarball that scripts/release makes; until it is published
# there, put it into DL_DIR (dl/vesk-panel/) or on BR2_PRIMARY_SITE.
VESK_PANEL_SITE = https://vesk.invalid/releases
VESK_PANEL_LICENSE = MIT
VESK_PANEL_LICENSE_FILES = LICENSE

# Buildroot's own configure line is all the project needs: it installs
# below CMAKE_INSTALL_PREFIX=/usr, builds no tests with BUILD_TESTING=OFF,
# and a configuration with static libraries only links the programs
# statically through the -static in its linker flags.
VESK_PANEL_CONF_OPTS =

# The project installs the init script as /etc/init.d/vesk-panel, with the
# settings /etc/default/vesk-panel; Buildroot's rcS starts the scripts named
# S??*, in the order of their numbers.
define VESK_PANEL_INSTALL_INIT_SYSV
	ln -sf vesk-panel $(TARGET_DIR)/etc/init.d/S90vesk-panel
endef

# The project installs the unit in /lib/systemd/system, which is
# /usr/lib/systemd/system on the merged /usr that systemd needs; started
# at boot as its [Install] section says.
define VESK_PANEL_INSTALL_INIT_SYSTEMD
	mkdir -p $(TARGET_DIR)/etc/systemd/system/multi-user.target.wants
	ln -sf /usr/lib/systemd/system/vesk-panel.service \
		$(TARGET_DIR)/etc/systemd/system/multi-user.target.wants/vesk-panel.service
endef

$(eval $(cmake-package))
