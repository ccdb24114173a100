# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
#
# Reads the project's Buildroot package without Buildroot, for a
# configuration given as BR2_* variables on the command line (y for a
# symbol that is set, a quoted string for a string option, as in .config):
#   make -s -f buildroot-package.mk PACKAGE=.../vesk-panel.mk [BR2_...] conf-opts
#       prints what the package gives CMake (VESK_PANEL_CONF_OPTS)
#   make -s -f buildroot-package.mk PACKAGE=... [BR2_...] site
#       prints where it downloads the release from (VESK_PANEL_SITE)
#   make -s -f buildroot-package.mk PACKAGE=... [BR2_...] staging
#       prints whether it installs into staging (VESK_PANEL_INSTALL_STAGING)
#   make -s -f buildroot-package.mk PACKAGE=... [BR2_...] steps
#       prints "BUILD_OPTS|INSTALL_STAGING_OPTS|INSTALL_TARGET": what it adds
#       to cmake --build and to cmake --install into staging, and whether it
#       installs into the target (YES unless it says otherwise, as for
#       Buildroot)
#   make -s -f buildroot-package.mk PACKAGE=... TARGET_DIR=ROOT [BR2_...] install-init
#       runs, in ROOT, the package's boot-file step for the init system
#       chosen, as Buildroot runs it after the package's install
#   make -s -f buildroot-package.mk PACKAGE=... [BR2_...] kernel-options
#       prints what the package turns on in a kernel that Buildroot builds
#       (VESK_PANEL_LINUX_CONFIG_FIXUPS), a CONFIG_...=y line each
#
# Of Buildroot's own make functions the package uses qstrip (a string
# option's value without its quotes), KCONFIG_ENABLE_OPT (which sets an
# option to y in the kernel's .config; here it prints the line) and
# cmake-package (the package infrastructure, which has nothing to say
# here).
qstrip = $(strip $(subst ",,$(1)))
KCONFIG_ENABLE_OPT = echo '$(1)=y'
cmake-package =

include $(PACKAGE)

.PHONY: conf-opts site staging steps install-init kernel-options
conf-opts:
	@echo $(VESK_PANEL_CONF_OPTS)

site:
	@echo $(VESK_PANEL_SITE)

staging:
	@echo $(VESK_PANEL_INSTALL_STAGING)

steps:
	@echo "$(strip $(VESK_PANEL_BUILD_OPTS))|$(strip $(VESK_PANEL_INSTALL_STAGING_OPTS))|$(or $(VESK_PANEL_INSTALL_TARGET),YES)"

# systemd takes the package's systemd step; BusyBox and SysV init its SysV
# step; OpenRC its own, or the SysV step where it has none (OpenRC starts
# the S??* scripts too).
install-init:
	$(if $(BR2_INIT_SYSTEMD),$(VESK_PANEL_INSTALL_INIT_SYSTEMD))
	$(if $(BR2_INIT_SYSV)$(BR2_INIT_BUSYBOX),$(VESK_PANEL_INSTALL_INIT_SYSV))
	$(if $(BR2_INIT_OPENRC),$(or $(VESK_PANEL_INSTALL_INIT_OPENRC),$(VESK_PANEL_INSTALL_INIT_SYSV)))

kernel-options:
	$(VESK_PANEL_LINUX_CONFIG_FIXUPS)
