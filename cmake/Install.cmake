# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Installing: each of the box's programs with its manual page, where
# GNUInstallDirs puts them below CMAKE_INSTALL_PREFIX (and DESTDIR, as make
# and cmake --install take it), and what starts one of them at boot, so that
# firmware builders take the project as it is. Tests and GoogleTest are
# never installed.
include(GNUInstallDirs)

# The toolchain's readelf where CMake found one; any readelf reads an ELF
# file of any machine.
set(PANEL_READELF ${CMAKE_READELF})
if(NOT PANEL_READELF)
    set(PANEL_READELF readelf)
endif()

set(PANEL_INSTALLED_PROGRAMS "")
foreach(program IN LISTS PANEL_BOX_PROGRAMS)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
        install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manuals)
        list(APPEND PANEL_INSTALLED_PROGRAMS ${program})
    endif()
endforeach()

# Start at boot, the program chosen in SYSCONFDIR/default/vesk-panel: the
# systemd unit, the init script for SysV and BusyBox init, and that file. Their
# places and the paths in them follow the prefix installed to, so that they
# are made when installing (boot/install.cmake).
set(PANEL_SYSTEMD_UNIT_DIR "" CACHE PATH
    "Where the systemd unit goes; empty: /lib/systemd/system for the prefixes / and /usr, PREFIX/lib/systemd/system else")
if(PANEL_INSTALLED_PROGRAMS)
    install(CODE "set(panel_boot_source \"${PROJECT_SOURCE_DIR}/boot\")
set(panel_boot_work \"${CMAKE_BINARY_DIR}/boot\")
set(panel_boot_bindir_setting \"${CMAKE_INSTALL_BINDIR}\")
set(panel_boot_sysconfdir_setting \"${CMAKE_INSTALL_SYSCONFDIR}\")
set(panel_boot_runstatedir_setting \"${CMAKE_INSTALL_RUNSTATEDIR}\")
set(panel_boot_unitdir_setting \"${PANEL_SYSTEMD_UNIT_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/boot/install.cmake\")" COMPONENT boot)
endif()

# panel-emu is a developer's tool for the PC: a host build installs it with
# its manual page, as a component of its own that no package takes. It is
# never built for a target.
if(TARGET panel-emu AND NOT CMAKE_CROSSCOMPILING)
    install(TARGETS panel-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator)
    install(FILES man/panel-emu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT emulator)
endif()

# What the box's programs take of its flash: `cmake --build BUILD --target
# stripped-sizes` strips a copy of each, with the toolchain's strip, and
# reports its size.
set(size_args "")
foreach(program IN LISTS PANEL_INSTALLED_PROGRAMS)
    list(APPEND size_args $<TARGET_FILE:${program}>)
endforeach()
add_custom_target(stripped-sizes
    COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP} -DREADELF=${PANEL_READELF}
        -DOUT=${CMAKE_BINARY_DIR}/stripped
        "-DPROGRAMS=${size_args}" -P ${CMAKE_CURRENT_LIST_DIR}/stripped-sizes.cmake
    DEPENDS ${PANEL_INSTALLED_PROGRAMS}
    VERBATIM)
