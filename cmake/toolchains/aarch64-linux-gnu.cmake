# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# 64-bit ARM (AArch64), little-endian; char is unsigned, time_t is 64 bits
# of itself. Debian's cross compiler: g++-aarch64-linux-gnu. Package
# architecture arm64.
set(PANEL_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PANEL_DEBIAN_ARCHITECTURE arm64)
set(PANEL_QEMU_NAMES qemu-aarch64 qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
