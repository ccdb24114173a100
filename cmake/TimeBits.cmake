# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# time_t is 64 bits on every target, or bartime shows a wrong clock from
# 2038-01-19 03:14:08 UTC on. 64-bit targets have it already; glibc's 32-bit
# targets get it with _TIME_BITS=64, which needs _FILE_OFFSET_BITS=64 too.
# A firmware builder that defines them itself (Yocto does for 32-bit glibc)
# passes the first check, and nothing is added to its flags. The check runs
# with the flags and toolchain of this build, whoever wrote the toolchain
# file.
include(CheckCXXSourceCompiles)

set(panel_time_t_source [[
#include <time.h>
static_assert(sizeof(time_t) >= 8, "time_t is 32 bits");
int main() { return 0; }
]])
check_cxx_source_compiles("${panel_time_t_source}" PANEL_TIME_T_64)
if(NOT PANEL_TIME_T_64)
    set(CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
    check_cxx_source_compiles("${panel_time_t_source}" PANEL_TIME_T_64_WITH_TIME_BITS)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    if(PANEL_TIME_T_64_WITH_TIME_BITS)
        add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
    else()
        # An old C library without the 64-bit calls still gets a working
        # program, correct until 2038.
        message(WARNING "time_t is 32 bits on this target, and _TIME_BITS=64 does not "
            "widen it: bartime will show a wrong clock after 2038-01-19 03:14:07 UTC")
    endif()
endif()
