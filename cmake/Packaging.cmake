# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# The Debian packages of a build, for the architecture built for:
# `cpack --config BUILD/CPackConfig.cmake`, or the package presets.
#
# vesk-panel holds the stripped programs as installed, what starts one of
# them at boot, and what Debian asks of every package: the copyright file,
# the changelog and the manual pages, compressed. panel-emu and the tests
# never go into it. The statically linked build makes vesk-panel-static
# instead, which takes the place of vesk-panel (the same files, so one or
# the other) as Debian's busybox-static does busybox's. lintian knows that a
# package of that name holds static programs on purpose, so it needs no
# override.
#
# vesk-panel-dev holds the panel library for people's own programs (the
# SDK: the header, libvesk-panel.a, the pkg-config file and the CMake
# package), with its own copyright file and changelog. The library is a
# static archive whichever way the programs are linked, so the shared and
# the static build make the same vesk-panel-dev; it needs neither programs'
# package.
include(${CMAKE_CURRENT_LIST_DIR}/Changelog.cmake)

set(PANEL_PACKAGE_CONTACT "vesk-panel developers <panel@vesk.invalid>"
    CACHE STRING "The Maintainer field of the Debian package, and who signs its changelog")

if(PANEL_STATIC)
    set(package vesk-panel-static)
    set(other_package vesk-panel)
    set(linking "linked statically, for a root filesystem without a\nshared C library")
else()
    set(package vesk-panel)
    set(other_package vesk-panel-static)
    set(linking "linked with the shared C library")
endif()

set(CPACK_PACKAGE_NAME ${package})
set(CPACK_PACKAGE_VENDOR vesk)
set(CPACK_PACKAGE_CONTACT ${PANEL_PACKAGE_CONTACT})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

# The components that each package holds: the groups "box" and "dev".
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL programs boot debian sdk sdk-debian)
foreach(component programs boot debian)
    string(TOUPPER ${component} component)
    set(CPACK_COMPONENT_${component}_GROUP box)
endforeach()
set(CPACK_COMPONENT_SDK_GROUP dev)
set(CPACK_COMPONENT_SDK-DEBIAN_GROUP dev)

set(CPACK_DEBIAN_BOX_PACKAGE_NAME ${package})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME vesk-panel-dev)
set(CPACK_DEBIAN_PACKAGE_SOURCE vesk-panel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_BOX_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_BOX_PACKAGE_CONFLICTS ${other_package})
set(CPACK_DEBIAN_BOX_PACKAGE_REPLACES ${other_package})
if(PANEL_STATIC)
    set(CPACK_DEBIAN_BOX_PACKAGE_PROVIDES "vesk-panel (= ${PROJECT_VERSION})")
endif()
# The SDK's archive needs nothing installed to be linked but the C library's
# development files, which every compiler brings.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "")

# Each description is its summary, then the long text: Debian wants its
# lines at most 80 characters long. (CPACK_PACKAGE_DESCRIPTION_SUMMARY is
# left unset, so that CPack puts no summary of its own before them.)
set(program_lines "")
foreach(program IN LISTS PANEL_BOX_PROGRAMS)
    if(NOT program_lines STREQUAL "")
        string(APPEND program_lines ";\n")
    endif()
    string(APPEND program_lines " - ${program}, ${PANEL_PROGRAM_SUMMARY_${program}}")
endforeach()
string(JOIN "\n" CPACK_DEBIAN_BOX_DESCRIPTION
    "front-panel display programs for Linux set-top boxes"
    "Animations for a set-top box's 120 x 64 monochrome front-panel LCD,"
    "driven through /dev/vesk/lcd0:"
    "${program_lines}."
    "One of them starts at boot, bartime unless /etc/default/vesk-panel"
    "names another, under systemd or SysV init."
    "The programs are ${linking}.")
string(JOIN "\n" CPACK_DEBIAN_DEV_DESCRIPTION
    "panel library for front-panel programs of one's own"
    "The library that the vesk-panel programs share, for programs of one's"
    "own on a set-top box's 120 x 64 monochrome front-panel LCD, driven"
    "through /dev/vesk/lcd0: the frame in memory, putpixel, the panel's"
    "start-up and the frame write. It holds the C++ header"
    "<vesk-panel/panel.h>, the static library libvesk-panel.a, built as"
    "plain object code that any compiler links, the pkg-config file"
    "vesk-panel.pc and the CMake package vesk-panel (vesk-panel::panel)."
    "The library needs the C library alone at run time.")
# A toolchain file names the target's Debian architecture; on the PC, CPack
# asks dpkg.
if(PANEL_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PANEL_DEBIAN_ARCHITECTURE})
endif()

# What dpkg needs beside the files: the settings and the init script, as
# far as PANEL_INIT_SYSTEMS installs them, are the administrator's to
# change (conffiles), and the maintainer scripts enable and start the
# program and stop it on removal.
include(${PROJECT_SOURCE_DIR}/boot/paths.cmake)
panel_boot_paths(${CPACK_PACKAGING_INSTALL_PREFIX} "${CMAKE_INSTALL_BINDIR}"
    "${CMAKE_INSTALL_SYSCONFDIR}" "${CMAKE_INSTALL_RUNSTATEDIR}" "${PANEL_SYSTEMD_UNIT_DIR}")
set(debian_dir ${CMAKE_BINARY_DIR}/debian)
set(conffiles "")
if(PANEL_INIT_SYSTEMS)
    string(APPEND conffiles "${panel_boot_sysconfdir}/default/vesk-panel\n")
endif()
if("sysv" IN_LIST PANEL_INIT_SYSTEMS)
    string(APPEND conffiles "${panel_boot_sysconfdir}/init.d/vesk-panel\n")
endif()
set(CPACK_DEBIAN_BOX_PACKAGE_CONTROL_EXTRA "")
if(conffiles)
    panel_write_if_changed(${debian_dir}/conffiles "${conffiles}")
    list(APPEND CPACK_DEBIAN_BOX_PACKAGE_CONTROL_EXTRA ${debian_dir}/conffiles)
endif()
list(APPEND CPACK_DEBIAN_BOX_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The copyright file in Debian's machine-readable form, made from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(licence_text "")
set(copyright_holders "")
foreach(line IN LISTS license_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(copyright_holders "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^MIT License$")
        continue()
    elseif(line STREQUAL "")
        if(NOT licence_text STREQUAL "")
            string(APPEND licence_text " .\n")
        endif()
    else()
        string(APPEND licence_text " ${line}\n")
    endif()
endforeach()
string(REGEX REPLACE " \\.\n$" "" licence_text "${licence_text}")
panel_write_if_changed(${debian_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vesk-panel
Upstream-Contact: ${PANEL_PACKAGE_CONTACT}

Files: *
Copyright: ${copyright_holders}
License: MIT
${licence_text}")

# The changelog: CHANGELOG.md in Debian's format.
panel_write_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${debian_dir}/changelog
    vesk-panel "${PANEL_PACKAGE_CONTACT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)

# Compressed as Debian does it: gzip -9, without a name or time of its own.
find_program(PANEL_GZIP gzip)
set(compressed "")
set(compressed_pages "")
if(PANEL_GZIP)
    set(to_compress ${debian_dir}/changelog)
    foreach(program IN LISTS PANEL_INSTALLED_PROGRAMS)
        list(APPEND to_compress ${PROJECT_SOURCE_DIR}/man/${program}.1)
    endforeach()
    foreach(source IN LISTS to_compress)
        get_filename_component(name ${source} NAME)
        set(output ${debian_dir}/gz/${name}.gz)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E copy ${source} ${debian_dir}/gz/${name}
            COMMAND ${PANEL_GZIP} -9nf ${debian_dir}/gz/${name}
            DEPENDS ${source}
            COMMENT "Compressing ${name} for the Debian package"
            VERBATIM)
        list(APPEND compressed ${output})
        if(name MATCHES "\\.1$")
            list(APPEND compressed_pages ${output})
        endif()
    endforeach()
    add_custom_target(debian-files ALL DEPENDS ${compressed})
else()
    message(STATUS "gzip not found: no Debian package can be made from this build")
endif()

# Only the packages take these, never `cmake --install`.
install(FILES ${debian_dir}/copyright ${debian_dir}/gz/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_dir}/copyright ${debian_dir}/gz/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vesk-panel-dev COMPONENT sdk-debian EXCLUDE_FROM_ALL)
if(compressed_pages)
    install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# dpkg-shlibdeps cannot read a cross build's libraries, so cpack works out
# the dependency itself from the built programs: libc6, at the newest
# GLIBC_ symbol version they use. A static build depends on nothing.
#
# File times in the package are SOURCE_DATE_EPOCH when it is set (the
# project's commands set it to the time of the last commit); otherwise the
# time of the release, so that cpack alone makes the same bytes every time.
panel_read_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md release)
list(GET release_VERSIONS 0 newest_release)
set(package_programs "")
foreach(program IN LISTS PANEL_INSTALLED_PROGRAMS)
    list(APPEND package_programs $<TARGET_FILE:${program}>)
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackPanelDepends.cmake CONTENT
"set(PANEL_PACKAGE_PROGRAMS \"${package_programs}\")
set(PANEL_PACKAGE_READELF \"${PANEL_READELF}\")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${release_${newest_release}_EPOCH})
endif()
include(\"${CMAKE_CURRENT_LIST_DIR}/package-depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackPanelDepends.cmake)

include(CPack)
