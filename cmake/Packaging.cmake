# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# A Debian package of the box's programs and their manual pages, for the
# architecture built for: `cpack --config BUILD/CPackConfig.cmake`, or the
# package presets. The package holds the stripped programs as installed,
# component "programs" only: panel-emu and the tests never go into it.
set(PANEL_PACKAGE_CONTACT "vesk-panel developers <panel@vesk.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME vesk-panel)
set(CPACK_PACKAGE_VENDOR vesk)
set(CPACK_PACKAGE_CONTACT ${PANEL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front-panel display programs for Linux set-top boxes")
set(CPACK_PACKAGE_DESCRIPTION
    "Animations for a set-top box's 120 x 64 monochrome front-panel LCD, "
    "driven through /dev/vesk/lcd0: warpfield (a star field), bartime (a "
    "clock of seven-segment bars) and homeward (a random walker finding "
    "its bed).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

# One package that holds the listed components only.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# A toolchain file names the target's Debian architecture; on the PC, CPack
# asks dpkg.
if(PANEL_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PANEL_DEBIAN_ARCHITECTURE})
endif()

# dpkg-shlibdeps cannot read a cross build's libraries, so cpack works out
# the dependency itself from the built programs: libc6, at the newest
# GLIBC_ symbol version they use. A static build depends on nothing.
set(package_programs "")
foreach(program IN LISTS PANEL_INSTALLED_PROGRAMS)
    list(APPEND package_programs $<TARGET_FILE:${program}>)
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackPanelDepends.cmake CONTENT
"set(PANEL_PACKAGE_PROGRAMS \"${package_programs}\")
set(PANEL_PACKAGE_READELF \"${PANEL_READELF}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/package-depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackPanelDepends.cmake)

include(CPack)
