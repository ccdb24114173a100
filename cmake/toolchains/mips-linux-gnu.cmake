# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# 32-bit MIPS (o32 ABI), big-endian; char is signed.
# Debian's cross compiler: g++-mips-linux-gnu. Package architecture mips,
# which dpkg knows though Debian no longer releases it.
set(PANEL_TARGET_TRIPLET mips-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(PANEL_DEBIAN_ARCHITECTURE mips)
set(PANEL_QEMU_NAMES qemu-mips qemu-mips-static)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
