# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Installing: each of the box's programs with its manual page, where
# GNUInstallDirs puts them below CMAKE_INSTALL_PREFIX (and DESTDIR, as make
# and cmake --install take it), and what starts one of them at boot, so that
# firmware builders take the project as it is; and the panel library for
# people's own programs (the SDK). Tests and GoogleTest are never installed.
# The folders are GNUInstallDirs', cmake/InstallDirs.cmake.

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
# A firmware builder knows which init system the box runs and takes only
# its boot file; the settings come with either.
set(PANEL_INIT_SYSTEMS "systemd;sysv" CACHE STRING
    "The init systems whose boot files are installed: systemd (the unit), sysv (the init script, for SysV and BusyBox init); empty for none")
foreach(init_system IN LISTS PANEL_INIT_SYSTEMS)
    if(NOT init_system MATCHES "^(systemd|sysv)$")
        message(FATAL_ERROR "PANEL_INIT_SYSTEMS names \"${init_system}\": it takes systemd, sysv, both or none")
    endif()
endforeach()
if(PANEL_INSTALLED_PROGRAMS AND PANEL_INIT_SYSTEMS)
    # The names of the programs, as the boot files give them.
    set(programs_file ${CMAKE_BINARY_DIR}/boot/programs.cmake)
    set(programs_text "")
    foreach(text IN ITEMS NAMES CHOICES CASE MANUALS TABLE)
        string(APPEND programs_text "set(PANEL_PROGRAM_${text} [==[${PANEL_PROGRAM_${text}}]==])\n")
    endforeach()
    file(WRITE ${programs_file} "${programs_text}")
    install(CODE "set(panel_boot_source \"${PROJECT_SOURCE_DIR}/boot\")
set(panel_boot_programs \"${programs_file}\")
set(panel_boot_work \"${CMAKE_BINARY_DIR}/boot\")
set(panel_boot_bindir_setting \"${CMAKE_INSTALL_BINDIR}\")
set(panel_boot_sysconfdir_setting \"${CMAKE_INSTALL_SYSCONFDIR}\")
set(panel_boot_runstatedir_setting \"${CMAKE_INSTALL_RUNSTATEDIR}\")
set(panel_boot_unitdir_setting \"${PANEL_SYSTEMD_UNIT_DIR}\")
set(panel_boot_init_systems \"${PANEL_INIT_SYSTEMS}\")
include(\"${PROJECT_SOURCE_DIR}/boot/install.cmake\")" COMPONENT boot)
endif()

# panel-emu is a developer's tool for the PC: a host build installs it with
# its manual page and that of its trace's format, as a component of its own
# that no package takes. It is never built for a target.
if(TARGET panel-emu AND NOT CMAKE_CROSSCOMPILING)
    install(TARGETS panel-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator)
    install(FILES man/panel-emu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT emulator)
    install(FILES man/panel-emu-trace.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT emulator)
endif()

# The panel library for people's own programs, component "sdk": the header
# as <vesk-panel/panel.h>, libvesk-panel.a, the pkg-config file vesk-panel.pc
# and the CMake package vesk-panel (the target vesk-panel::panel). Every
# install takes it; a firmware builder keeps it in the staging tree, out of
# the box's root filesystem (docs/PACKAGING.md).
set(PANEL_SDK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vesk-panel)
install(TARGETS panel_sdk ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(FILES panel/panel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk-panel COMPONENT sdk)

# The pkg-config file names the folders of the prefix installed to, so it
# is written when installing (cmake/sdk-pkg-config.cmake); relocatable, with
# its prefix taken from where it is, only when asked for: freedesktop.org's
# pkg-config puts a sysroot in front of such a path once more.
option(PANEL_SDK_RELOCATABLE
    "The SDK's pkg-config file takes its prefix from where it is (\${pcfiledir}), for a tree that is moved; not for a sysroot with freedesktop.org's pkg-config"
    OFF)
set(sdk_work ${CMAKE_BINARY_DIR}/sdk)
install(CODE "set(panel_sdk_template \"${PROJECT_SOURCE_DIR}/panel/vesk-panel.pc.in\")
set(panel_sdk_work \"${sdk_work}\")
set(panel_sdk_version \"${PROJECT_VERSION}\")
set(panel_sdk_includedir_setting \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(panel_sdk_libdir_setting \"${CMAKE_INSTALL_LIBDIR}\")
set(panel_sdk_relocatable ${PANEL_SDK_RELOCATABLE})
include(\"${CMAKE_CURRENT_LIST_DIR}/sdk-pkg-config.cmake\")" COMPONENT sdk)

# The CMake package finds the header and the library from its own folder,
# as CMake's own exported packages do: CMake looks for the package inside
# a sysroot and adds nothing to what it names, so the same file works below
# any prefix, moved, and in a sysroot. A folder configured as an absolute
# path is named as it is.
# panel_sdk_path(VAR FILE_DIR DIR): DIR as seen from the installed
# FILE_DIR, written as a path from ${CMAKE_CURRENT_LIST_DIR}.
function(panel_sdk_path var file_dir dir)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    elseif(IS_ABSOLUTE "${file_dir}")
        set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    else()
        file(RELATIVE_PATH path /prefix/${file_dir} /prefix/${dir})
        string(REGEX REPLACE "/$" "" path "${path}")
        set(${var} "\${CMAKE_CURRENT_LIST_DIR}/${path}" PARENT_SCOPE)
    endif()
endfunction()
panel_sdk_path(PANEL_SDK_CMAKE_INCLUDEDIR ${PANEL_SDK_CMAKE_DIR} ${CMAKE_INSTALL_INCLUDEDIR})
panel_sdk_path(PANEL_SDK_CMAKE_LIBDIR ${PANEL_SDK_CMAKE_DIR} ${CMAKE_INSTALL_LIBDIR})
configure_file(panel/vesk-panel-config.cmake.in ${sdk_work}/vesk-panel-config.cmake @ONLY)
include(CMakePackageConfigHelpers)
# Releases before 1.0 may change the library in any minor version.
write_basic_package_version_file(${sdk_work}/vesk-panel-config-version.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${sdk_work}/vesk-panel-config.cmake ${sdk_work}/vesk-panel-config-version.cmake
    DESTINATION ${PANEL_SDK_CMAKE_DIR} COMPONENT sdk)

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
