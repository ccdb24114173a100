# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# 32-bit PowerPC, big-endian; char is unsigned.
# Debian's cross compiler: g++-powerpc-linux-gnu. Package architecture powerpc.
set(PANEL_TARGET_TRIPLET powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(PANEL_DEBIAN_ARCHITECTURE powerpc)
set(PANEL_QEMU_NAMES qemu-ppc qemu-ppc-static)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
