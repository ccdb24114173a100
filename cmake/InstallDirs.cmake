# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Where an install puts things below its prefix: GNUInstallDirs' folders,
# known before the tests' lists of installed files are made.
#
# A build with one of Debian's cross compilers (our toolchain files) makes
# Debian packages, so its libraries go where Debian keeps a target's own,
# lib/<triplet> (multiarch), as GNUInstallDirs does for native builds only:
# there the files of one target's -dev package meet none of another's, and
# the target's compiler, pkg-config and CMake find them.
if(CMAKE_CROSSCOMPILING AND PANEL_DEBIAN_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
