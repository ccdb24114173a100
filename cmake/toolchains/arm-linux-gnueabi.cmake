# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# 32-bit ARM, soft-float ABI, little-endian: the older ARM boxes without a
# floating-point unit (ARMv5TE and later); char is unsigned.
# Debian's cross compiler: g++-arm-linux-gnueabi. Package architecture armel.
set(PANEL_TARGET_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PANEL_DEBIAN_ARCHITECTURE armel)
set(PANEL_QEMU_NAMES qemu-arm qemu-arm-static)
# The tests run on an ARM926EJ-S, an ARMv5TE core without VFP: an
# instruction that such a box lacks stops them, where qemu's default CPU
# has every extension.
set(PANEL_QEMU_OPTIONS -cpu arm926)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
