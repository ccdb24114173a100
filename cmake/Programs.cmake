# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# What runs on the box needs the C library and nothing else: no exceptions,
# no RTTI, no libstdc++, libm or libgcc_s at run time.
set(PANEL_PROGRAM_COMPILE_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# A box whose firmware has no shared C library takes the programs linked
# statically; the C library is then the only code linked in besides ours.
option(PANEL_STATIC "Link the programs fully statically" OFF)

function(panel_program_code target)
    panel_box_warnings(${target})
    target_compile_options(${target} PRIVATE ${PANEL_PROGRAM_COMPILE_OPTIONS})
endfunction()

function(panel_program target)
    panel_program_code(${target})
    if(NOT PANEL_SANITIZE)
        # The driver always names libstdc++; --as-needed drops it, and libm
        # with it, because nothing here calls into them.
        target_link_options(${target} PRIVATE -Wl,--as-needed -static-libgcc)
        if(PANEL_STATIC)
            target_link_options(${target} PRIVATE -static)
        endif()
    endif()
endfunction()

# The programs that go onto the box. Installing, packaging and the checks of
# what lands on the box cover each of them that this tree defines.
set(PANEL_BOX_PROGRAMS warpfield bartime homeward)
