# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Warnings are errors in the project's own presets and CI, which set
# PANEL_WERROR; anyone else's build (a firmware builder's, a plain
# `cmake -DCMAKE_BUILD_TYPE=Release`) gets the same warnings without
# -Werror, so that a newer compiler that warns where ours does not cannot
# stop it.
option(PANEL_WERROR "Treat warnings on the project's own code as errors (the presets turn it on)" OFF)
set(PANEL_WERROR_OPTION "")
if(PANEL_WERROR)
    set(PANEL_WERROR_OPTION -Werror)
endif()

# GCC 12 at -O3 warns inside libstdc++ about copies and compares that
# cannot happen: -Wrestrict where a literal is put before a std::string
# ("=" + std::to_string(n)), -Wstringop-overread where two vectors of bytes
# are compared. Code that uses the standard library drops these two with
# GCC 12 alone; the box's code uses none of it and keeps them.
set(PANEL_LIBSTDCXX_WARNING_OPTIONS
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict;-Wno-stringop-overread>)

# The strict set, on the box's code: library headers come in as system
# headers and are not judged.
set(PANEL_BOX_WARNING_OPTIONS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wcast-align -Wformat=2 -Wundef ${PANEL_WERROR_OPTION})
function(panel_box_warnings target)
    target_compile_options(${target} PRIVATE ${PANEL_BOX_WARNING_OPTIONS})
endfunction()

# The same on host tools written with the standard library (the emulator).
function(panel_warnings target)
    panel_box_warnings(${target})
    target_compile_options(${target} PRIVATE "${PANEL_LIBSTDCXX_WARNING_OPTIONS}")
endfunction()

# Tests and host tools: the same rule, without the conversion checks that
# matter for the box's code and only add casts to test tables.
function(panel_test_warnings target)
    # Designated initializers leave the other fields to their defaults on
    # purpose; GCC 12 warns about that.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
        "${PANEL_LIBSTDCXX_WARNING_OPTIONS}" ${PANEL_WERROR_OPTION})
endfunction()
