# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# The box targets, one toolchain file each in cmake/toolchains/, read here
# for what the host build needs to know of them: PANEL_BOX_TARGETS, the
# targets' triplets, and for each triplet T, PANEL_BOX_TARGET_T_QEMU (its
# qemu-user names), PANEL_BOX_TARGET_T_QEMU_OPTIONS (what qemu-user needs
# besides, such as the CPU) and PANEL_BOX_TARGET_T_ARCHITECTURE (Debian's
# name).
set(PANEL_BOX_TARGETS "")
file(GLOB panel_toolchain_files ${CMAKE_CURRENT_LIST_DIR}/toolchains/*.cmake)
list(SORT panel_toolchain_files)
foreach(toolchain IN LISTS panel_toolchain_files)
    file(STRINGS ${toolchain} settings REGEX "^set\\(PANEL_(TARGET_TRIPLET|QEMU_NAMES|QEMU_OPTIONS|DEBIAN_ARCHITECTURE) ")
    set(triplet "")
    foreach(line IN LISTS settings)
        string(REGEX MATCH "^set\\(PANEL_([A-Z_]+) ([^)]*)\\)" matched "${line}")
        string(REPLACE " " ";" values "${CMAKE_MATCH_2}")
        set(setting_${CMAKE_MATCH_1} "${values}")
    endforeach()
    if(NOT setting_TARGET_TRIPLET)
        continue()  # debian-cross.cmake, which the targets' files share
    endif()
    set(triplet ${setting_TARGET_TRIPLET})
    list(APPEND PANEL_BOX_TARGETS ${triplet})
    set(PANEL_BOX_TARGET_${triplet}_QEMU ${setting_QEMU_NAMES})
    set(PANEL_BOX_TARGET_${triplet}_QEMU_OPTIONS ${setting_QEMU_OPTIONS})
    set(PANEL_BOX_TARGET_${triplet}_ARCHITECTURE ${setting_DEBIAN_ARCHITECTURE})
    unset(setting_TARGET_TRIPLET)
    unset(setting_QEMU_NAMES)
    unset(setting_QEMU_OPTIONS)
    unset(setting_DEBIAN_ARCHITECTURE)
endforeach()
