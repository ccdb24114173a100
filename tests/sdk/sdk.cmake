# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Included by tests/box.cmake, with its list of the SDK's files (sdk_files):
# the SDK installed to a prefix, moved and in a sysroot, the example program
# built against it with pkg-config (also as freedesktop.org's reads a
# sysroot) and with CMake (its package and pkg_check_modules), and what the
# example shows on the emulated panel, or, built for a target, that it
# starts there; and a static program of one's own relinked with the --wrap
# form that panel-emu installs.
string(REPLACE @LIBDIR@ ${CMAKE_INSTALL_LIBDIR} this_sdk_files "${sdk_files}")
string(JOIN " " this_sdk_files ${this_sdk_files})
find_program(PKG_CONFIG_PROGRAM NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG_PROGRAM)
    message(WARNING "pkg-config not found: the SDK's test will fail (Debian package pkg-config)")
    set(PKG_CONFIG_PROGRAM pkg-config)
endif()

set(sdk_environment CMAKE=${CMAKE_COMMAND} CC=${CMAKE_C_COMPILER} CXX=${CMAKE_CXX_COMPILER}
    PKG_CONFIG=${PKG_CONFIG_PROGRAM} SOURCE_DIR=${PROJECT_SOURCE_DIR})
if(CMAKE_READELF)
    list(APPEND sdk_environment READELF=${CMAKE_READELF})
endif()
if(CMAKE_CROSSCOMPILING)
    list(APPEND sdk_environment TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE})
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
        list(APPEND sdk_environment "EMULATOR=${emulator}")
    endif()
    # The example built for the target shows its picture on the host
    # build's panel-emu, under qemu-user, as the host's does, with the front
    # end that this build makes for the target.
    set(PANEL_TEST_HOST_BUILD "${PROJECT_SOURCE_DIR}/build/default" CACHE PATH
        "The host build whose panel-emu runs this target's programs in its tests")
    list(APPEND sdk_environment PANEL_EMU=${PANEL_TEST_HOST_BUILD}/emulator/panel-emu
        PANEL_EMU_PRELOAD_DIR=${CMAKE_BINARY_DIR}/emulator/preload/front-ends)
    # Without it the test checks the rest and says it skipped the pictures.
    if(NOT EXISTS ${PANEL_TEST_HOST_BUILD}/emulator/panel-emu)
        message(WARNING "panel-emu is not built at ${PANEL_TEST_HOST_BUILD}/emulator/panel-emu (yet): "
            "sdk.example is skipped unless it is there when the test runs (scripts/cross builds the host build "
            "first; PANEL_TEST_HOST_BUILD names another)")
    endif()
elseif(TARGET panel-emu)
    list(APPEND sdk_environment PANEL_EMU=$<TARGET_FILE:panel-emu>)
endif()

add_test(NAME sdk.example
    COMMAND ${CMAKE_COMMAND} -E env ${sdk_environment}
        ${CMAKE_CURRENT_LIST_DIR}/check-sdk.sh ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/sdk
        ${PROJECT_SOURCE_DIR}/examples/boxtemp "${this_sdk_files}"
        ${PROJECT_SOURCE_DIR}/tests/data/boxtemp-45-degrees.txt)
set_tests_properties(sdk.example PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The guide's program, the README's, built with the guide's CMakeLists.txt,
# installed by it and tested as the guide tests it.
if(TARGET panel-emu AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME sdk.guide
        COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND} CXX=${CMAKE_CXX_COMPILER}
            ${CMAKE_CURRENT_LIST_DIR}/check-guide.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/guide $<TARGET_FILE:panel-emu> ${PROJECT_SOURCE_DIR}/tests/data/mine-lines.txt)
    set_tests_properties(sdk.guide PROPERTIES TIMEOUT 120)
endif()

# A static program of one's own for a box target, relinked with the --wrap
# form that panel-emu installs, run on the installed panel-emu under
# qemu-user: everything from installs into a temporary prefix, nothing from
# this build's tree. Skipped where the target's cross compiler or qemu-user
# is missing.
if(TARGET panel-emu AND NOT CMAKE_CROSSCOMPILING)
    include(${PROJECT_SOURCE_DIR}/cmake/BoxTargets.cmake)
    set(PANEL_TEST_WRAP_TARGET arm-linux-gnueabihf CACHE STRING
        "The box target whose static program the test of panel-emu's installed --wrap form builds")
    if(NOT PANEL_TEST_WRAP_TARGET IN_LIST PANEL_BOX_TARGETS)
        message(FATAL_ERROR "PANEL_TEST_WRAP_TARGET is ${PANEL_TEST_WRAP_TARGET}, which is no box target "
            "(${PANEL_BOX_TARGETS})")
    endif()
    string(JOIN " " wrap_qemu ${PANEL_BOX_TARGET_${PANEL_TEST_WRAP_TARGET}_QEMU})
    add_test(NAME sdk.wrap
        COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND} PKG_CONFIG=${PKG_CONFIG_PROGRAM} "QEMU=${wrap_qemu}"
            ${CMAKE_CURRENT_LIST_DIR}/check-wrap.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/sdk-wrap ${PANEL_TEST_WRAP_TARGET} ${PROJECT_SOURCE_DIR}/examples/boxtemp
            ${PROJECT_SOURCE_DIR}/tests/data/boxtemp-45-degrees.txt)
    set_tests_properties(sdk.wrap PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
