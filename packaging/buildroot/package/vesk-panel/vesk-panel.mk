################################################################################
#
# vesk-panel
#
################################################################################

# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT

VESK_PANEL_VERSION = 0.3.0
# The release tarball that scripts/release makes, from the place the
# configuration names.
VESK_PANEL_SITE = $(call qstrip,$(BR2_PACKAGE_VESK_PANEL_SITE))
VESK_PANEL_LICENSE = MIT
VESK_PANEL_LICENSE_FILES = LICENSE
# The panel library for programs of one's own (header, static library,
# pkg-config and CMake files) is for other packages to build with, in
# staging; Buildroot takes such files off the target's root filesystem.
VESK_PANEL_INSTALL_STAGING = YES

# Buildroot's own configure line gives the rest: it installs below
# CMAKE_INSTALL_PREFIX=/usr, builds no tests with BUILD_TESTING=OFF, and a
# configuration with static libraries only links the programs statically
# through the -static in its linker flags.
ifeq ($(BR2_ENABLE_LTO),y)
VESK_PANEL_CONF_OPTS += -DPANEL_IPO=ON
else
VESK_PANEL_CONF_OPTS += -DPANEL_IPO=OFF
endif

ifeq ($(BR2_PACKAGE_VESK_PANEL_SDK_ONLY),y)
# The panel library alone, for a program of one's own that has the panel:
# only its target built, only the SDK's files installed into staging, and
# nothing on the target, so that no program of ours starts at boot.
VESK_PANEL_CONF_OPTS += -DPANEL_INIT_SYSTEMS=
VESK_PANEL_BUILD_OPTS = --target panel_sdk
VESK_PANEL_INSTALL_STAGING_OPTS = --component sdk
VESK_PANEL_INSTALL_TARGET = NO
else
# The boot file of the init system chosen, beside the settings it reads
# (/etc/default/vesk-panel). systemd's presets enable the unit; OpenRC
# runs the S??* scripts as BusyBox init does.
ifeq ($(BR2_INIT_SYSTEMD),y)
VESK_PANEL_CONF_OPTS += \
	-DPANEL_INIT_SYSTEMS=systemd \
	-DPANEL_SYSTEMD_UNIT_DIR=/usr/lib/systemd/system
else ifneq ($(BR2_INIT_BUSYBOX)$(BR2_INIT_SYSV)$(BR2_INIT_OPENRC),)
VESK_PANEL_CONF_OPTS += -DPANEL_INIT_SYSTEMS=sysv
else
VESK_PANEL_CONF_OPTS += -DPANEL_INIT_SYSTEMS=
endif

# The emulated panel, for development images: the booted box's early
# stage built for the image, and what panel-emu --boot needs of a kernel
# that Buildroot builds (the early stage loads none of these as modules
# before the root is there, and mounts a root image itself).
ifeq ($(BR2_PACKAGE_VESK_PANEL_EMULATED_PANEL),y)
VESK_PANEL_CONF_OPTS += -DPANEL_EMULATED_PANEL=ON
define VESK_PANEL_LINUX_CONFIG_FIXUPS
	$(call KCONFIG_ENABLE_OPT,CONFIG_BLK_DEV_INITRD)
	$(call KCONFIG_ENABLE_OPT,CONFIG_DEVTMPFS)
	$(call KCONFIG_ENABLE_OPT,CONFIG_FUSE_FS)
	$(call KCONFIG_ENABLE_OPT,CONFIG_CUSE)
	$(call KCONFIG_ENABLE_OPT,CONFIG_VIRTIO_MENU)
	$(call KCONFIG_ENABLE_OPT,CONFIG_VIRTIO_MMIO)
	$(call KCONFIG_ENABLE_OPT,CONFIG_PCI)
	$(call KCONFIG_ENABLE_OPT,CONFIG_VIRTIO_PCI)
	$(call KCONFIG_ENABLE_OPT,CONFIG_VIRTIO_CONSOLE)
	$(call KCONFIG_ENABLE_OPT,CONFIG_VIRTIO_BLK)
	$(call KCONFIG_ENABLE_OPT,CONFIG_EXT4_FS)
endef
endif

# The project installs the init script as /etc/init.d/vesk-panel; rcS
# starts the scripts named S??*, in the order of their numbers.
define VESK_PANEL_INSTALL_INIT_SYSV
	mv -f $(TARGET_DIR)/etc/init.d/vesk-panel $(TARGET_DIR)/etc/init.d/S90vesk-panel
endef
endif

$(eval $(cmake-package))
