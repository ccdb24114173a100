# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# A firmware builder whose newer compiler knows warnings that ours does not
# can still build a release with PANEL_WERROR off.
option(PANEL_WERROR "Treat warnings on the project's own code as errors" ON)
set(PANEL_WERROR_OPTION "")
if(PANEL_WERROR)
    set(PANEL_WERROR_OPTION -Werror)
endif()

# Warnings are errors on our own code only: library headers come in as
# system headers and are not judged.
function(panel_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        -Wcast-align -Wformat=2 -Wundef ${PANEL_WERROR_OPTION})
endfunction()

# Tests and host tools: the same rule, without the conversion checks that
# matter for the box's code and only add casts to test tables.
function(panel_test_warnings target)
    # Designated initializers leave the other fields to their defaults on
    # purpose; GCC 12 warns about that.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
        ${PANEL_WERROR_OPTION})
endfunction()
