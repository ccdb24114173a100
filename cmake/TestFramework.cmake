# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# GoogleTest for the unit tests. On the PC it is the one Debian installs
# (libgtest-dev); for a target it is built here, with the target's compiler,
# from the sources that Debian's googletest package puts in /usr/src.
# Either way the tests link GTest::gtest and GTest::gtest_main.
set(PANEL_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest's sources, built for the target when cross-compiling")

if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    return()
endif()

if(NOT EXISTS ${PANEL_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${PANEL_GTEST_SOURCE_DIR}: "
        "install Debian's googletest package, set PANEL_GTEST_SOURCE_DIR, "
        "or configure with -DBUILD_TESTING=OFF to build the programs alone")
endif()
# Only gtest itself, nothing of it installed; SYSTEM keeps our warnings off
# its headers, as for any library.
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${PANEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Built without optimisation, as the suites' own code is: at the box's -Os
# it took a third of a target's build, and nothing of it goes onto the box.
target_compile_options(gtest PRIVATE -O0)
target_compile_options(gtest_main PRIVATE -O0)
