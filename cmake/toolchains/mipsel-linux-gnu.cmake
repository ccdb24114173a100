# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# 32-bit MIPS (o32 ABI), little-endian; char is signed.
# Debian's cross compiler: g++-mipsel-linux-gnu. Package architecture mipsel.
set(PANEL_TARGET_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(PANEL_DEBIAN_ARCHITECTURE mipsel)
set(PANEL_QEMU_NAMES qemu-mipsel qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
