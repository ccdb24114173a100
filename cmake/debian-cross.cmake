# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# What every target built with one of Debian's cross compilers shares. Each
# file in cmake/toolchains/ is one box target, named after its triplet: it
# sets PANEL_TARGET_TRIPLET, CMAKE_SYSTEM_PROCESSOR, PANEL_DEBIAN_ARCHITECTURE
# and PANEL_QEMU_NAMES (and PANEL_QEMU_OPTIONS where qemu-user must emulate
# a particular CPU), then includes this file. scripts/cross and CI take the
# list of targets from those files, and a test (box.presets) checks that
# each has its presets.
#
# Only the compilers and the places to look for the target's files are set
# here; flags are left to CMAKE_BUILD_TYPE and to whoever configures. The
# 64-bit time_t of 32-bit targets (_TIME_BITS=64) is the project's own
# check, cmake/TimeBits.cmake, so that it holds with any toolchain file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${PANEL_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PANEL_TARGET_TRIPLET}-g++)

# Debian's cross packages put the target's C library, libstdc++ and dynamic
# loader under /usr/<triplet>: the only place to find libraries, headers and
# CMake packages for the target. Programs to run at build time are the PC's.
set(CMAKE_FIND_ROOT_PATH /usr/${PANEL_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's binaries run on this PC under qemu-user, which takes the
# dynamic loader and shared libraries from the same tree (-L). Without qemu
# the project still builds; only its tests cannot run.
find_program(PANEL_QEMU_USER NAMES ${PANEL_QEMU_NAMES}
    DOC "qemu-user for ${PANEL_TARGET_TRIPLET}, to run the target's tests on this PC")
if(PANEL_QEMU_USER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PANEL_QEMU_USER} -L /usr/${PANEL_TARGET_TRIPLET} ${PANEL_QEMU_OPTIONS})
endif()
