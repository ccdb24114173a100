# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Run by `cmake --install` and by cpack, component "boot": installs the
# systemd unit, the init script and the settings they share, with the paths
# of the prefix being installed to (CMAKE_INSTALL_PREFIX now, not when the
# build was configured). The install rule sets panel_boot_source (this
# folder), panel_boot_work (a folder of the build), and panel_boot_bindir_setting,
# panel_boot_sysconfdir_setting, panel_boot_runstatedir_setting and
# panel_boot_unitdir_setting as configured; panel_boot_programs is the file
# in which the build wrote the box's programs as these files name them
# (PANEL_PROGRAM_NAMES, _CHOICES, _CASE, _MANUALS and _TABLE), and
# panel_boot_init_systems (PANEL_INIT_SYSTEMS) says which of the unit
# (systemd) and the init script (sysv) to install.
# cmake_install.cmake sets no policies; this file asks for its own.
cmake_policy(VERSION 3.25)
include(${panel_boot_source}/paths.cmake)
include(${panel_boot_programs})
panel_boot_paths("${CMAKE_INSTALL_PREFIX}" "${panel_boot_bindir_setting}"
    "${panel_boot_sysconfdir_setting}" "${panel_boot_runstatedir_setting}"
    "${panel_boot_unitdir_setting}")

set(PANEL_BINDIR "${panel_boot_bindir}")
set(PANEL_DEFAULTS_FILE "${panel_boot_sysconfdir}/default/vesk-panel")
set(PANEL_PIDFILE "${panel_boot_pidfile}")

# Installs to different places may run at once: each gets a folder of its
# own for the files it makes.
string(MD5 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(made "${panel_boot_work}/${install_key}")
file(READ "${panel_boot_source}/vesk-panel.default.in" text)
file(CONFIGURE OUTPUT "${made}/default/vesk-panel" CONTENT "${text}" @ONLY)
file(INSTALL "${made}/default/vesk-panel" DESTINATION "${panel_boot_sysconfdir}/default"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if("sysv" IN_LIST panel_boot_init_systems)
    file(READ "${panel_boot_source}/vesk-panel.init.in" text)
    file(CONFIGURE OUTPUT "${made}/init.d/vesk-panel" CONTENT "${text}" @ONLY)
    file(INSTALL "${made}/init.d/vesk-panel" DESTINATION "${panel_boot_sysconfdir}/init.d"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
if("systemd" IN_LIST panel_boot_init_systems)
    file(READ "${panel_boot_source}/vesk-panel.service.in" text)
    file(CONFIGURE OUTPUT "${made}/vesk-panel.service" CONTENT "${text}" @ONLY)
    file(INSTALL "${made}/vesk-panel.service" DESTINATION "${panel_boot_unitdir}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
