# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# 32-bit ARM, hard-float ABI, little-endian; char is unsigned.
# Debian's cross compiler: g++-arm-linux-gnueabihf. Package architecture armhf.
set(PANEL_TARGET_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PANEL_DEBIAN_ARCHITECTURE armhf)
set(PANEL_QEMU_NAMES qemu-arm qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
