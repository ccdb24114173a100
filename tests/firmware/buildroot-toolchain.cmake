# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# A toolchain file of the shape Buildroot writes for its cmake packages, for
# armhf with Debian's cross compiler: the compilers by name, the target's
# flags as cache strings (CMake's own flags for the build type come after
# them), and the target's tree as the only place to find its files.
#
# TARGET_LDFLAGS in the environment is added to the link of every program,
# as Buildroot adds its linker flags: "-static" for a configuration that
# has static libraries only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -O2 ${CMAKE_C_FLAGS}"
    CACHE STRING "Buildroot CFLAGS")
set(CMAKE_CXX_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -O2 ${CMAKE_CXX_FLAGS}"
    CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "$ENV{TARGET_LDFLAGS} ${CMAKE_EXE_LINKER_FLAGS}"
    CACHE STRING "Buildroot LDFLAGS for executables")
set(CMAKE_SHARED_LINKER_FLAGS "$ENV{TARGET_LDFLAGS} ${CMAKE_SHARED_LINKER_FLAGS}"
    CACHE STRING "Buildroot LDFLAGS for shared libraries")
set(CMAKE_MODULE_LINKER_FLAGS "$ENV{TARGET_LDFLAGS} ${CMAKE_MODULE_LINKER_FLAGS}"
    CACHE STRING "Buildroot LDFLAGS for modules")
set(CMAKE_INSTALL_SO_NO_EXE 0)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
