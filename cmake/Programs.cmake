# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# What runs on the box needs the C library and nothing else: no exceptions,
# no RTTI, no libstdc++, libm or libgcc_s at run time.
set(PANEL_PROGRAM_COMPILE_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# A box whose firmware has no shared C library takes the programs linked
# statically; the C library is then the only code linked in besides ours.
option(PANEL_STATIC "Link the programs fully statically" OFF)

# Link-time optimisation lets the compiler see across the box's files:
# putpixel, in a file of its own, is called once a pixel from the painters'
# loops, and only at link time can it be inlined there. Used where the
# compiler and linker can do it (CheckIPOSupported asks them), except in
# Debug builds and under the sanitizers or the fuzzer.
option(PANEL_IPO "Build the box's code with link-time optimisation where the toolchain supports it" ON)
set(PANEL_IPO_USED OFF)
if(PANEL_IPO AND NOT PANEL_SANITIZE AND NOT PANEL_FUZZ)
    include(CheckIPOSupported)
    check_ipo_supported(RESULT ipo_supported OUTPUT ipo_output LANGUAGES C CXX)
    if(ipo_supported)
        set(PANEL_IPO_USED ON)
    else()
        string(STRIP "${ipo_output}" ipo_output)
        message(STATUS "Link-time optimisation is not available here, the box's code is built without it: ${ipo_output}")
    endif()
endif()

function(panel_program_code target)
    panel_box_warnings(${target})
    target_compile_options(${target} PRIVATE ${PANEL_PROGRAM_COMPILE_OPTIONS})
    if(PANEL_IPO_USED)
        set_target_properties(${target} PROPERTIES
            INTERPROCEDURAL_OPTIMIZATION ON INTERPROCEDURAL_OPTIMIZATION_DEBUG OFF)
        # The objects then hold the compiler's intermediate code, which only
        # a link-time optimising link reads: whatever links them, the tests
        # and the emulator included, links that way (clang needs it told).
        target_link_options(${target} INTERFACE
            $<$<NOT:$<CONFIG:Debug>>:${CMAKE_CXX_COMPILE_OPTIONS_IPO}>)
    endif()
endfunction()

function(panel_program target)
    panel_program_code(${target})
    if(NOT PANEL_SANITIZE)
        # The driver always names libstdc++; --as-needed drops it, and libm
        # with it, because nothing here calls into them.
        target_link_options(${target} PRIVATE -Wl,--as-needed -static-libgcc)
        # What the loader has relocated it makes read-only, as Debian links
        # everything; on MIPS the linker does not by itself.
        target_link_options(${target} PRIVATE -Wl,-z,relro)
        if(PANEL_STATIC)
            target_link_options(${target} PRIVATE -static)
        endif()
    endif()
endfunction()

# The programs that go onto the box, each with what it shows: the one list
# of them. A program NAME is the folder NAME/, whose CMakeLists.txt defines
# the target NAME, and its manual page man/NAME.1. The build, installing,
# the packages and their descriptions, start at boot (the names that the
# unit and the init script take), scripts/demo and the checks of what lands
# on the box all follow from this list.
set(PANEL_BOX_PROGRAMS "")
macro(panel_box_program name summary)
    list(APPEND PANEL_BOX_PROGRAMS ${name})
    set(PANEL_PROGRAM_SUMMARY_${name} "${summary}")
endmacro()
panel_box_program(bartime "a 24-hour clock of seven-segment bars")
panel_box_program(homeward "a walker driven by random bytes that finds its bed")
panel_box_program(warpfield "a star field flying towards the viewer")

# The list as the boot files, the messages and the manual pages name it:
#   PANEL_PROGRAM_CHOICES  "bartime, homeward or warpfield"
#   PANEL_PROGRAM_CASE     "bartime | homeward | warpfield", a shell pattern
#   PANEL_PROGRAM_MANUALS  "man:bartime(1) man:homeward(1) man:warpfield(1)"
#   PANEL_PROGRAM_NAMES    "bartime homeward warpfield", a shell list
#   PANEL_PROGRAM_TABLE    lines of a comment, "#   bartime    a 24-hour ..."
function(panel_program_texts)
    set(width 0)
    foreach(program IN LISTS PANEL_BOX_PROGRAMS)
        string(LENGTH ${program} length)
        if(length GREATER width)
            set(width ${length})
        endif()
    endforeach()
    set(table "")
    foreach(program IN LISTS PANEL_BOX_PROGRAMS)
        string(LENGTH ${program} length)
        math(EXPR padding "${width} - ${length} + 2")
        string(REPEAT " " ${padding} padding)
        list(APPEND table "#   ${program}${padding}${PANEL_PROGRAM_SUMMARY_${program}}")
    endforeach()
    list(JOIN table "\n" table)
    set(names ${PANEL_BOX_PROGRAMS})
    list(POP_BACK names last)
    list(JOIN names ", " choices)
    if(choices STREQUAL "")
        set(choices ${last})
    else()
        string(APPEND choices " or ${last}")
    endif()
    list(JOIN PANEL_BOX_PROGRAMS " | " case_pattern)
    list(JOIN PANEL_BOX_PROGRAMS " " names)
    list(TRANSFORM PANEL_BOX_PROGRAMS PREPEND "man:" OUTPUT_VARIABLE manuals)
    list(TRANSFORM manuals APPEND "(1)")
    list(JOIN manuals " " manuals)
    set(PANEL_PROGRAM_CHOICES "${choices}" PARENT_SCOPE)
    set(PANEL_PROGRAM_CASE "${case_pattern}" PARENT_SCOPE)
    set(PANEL_PROGRAM_MANUALS "${manuals}" PARENT_SCOPE)
    set(PANEL_PROGRAM_NAMES "${names}" PARENT_SCOPE)
    set(PANEL_PROGRAM_TABLE "${table}" PARENT_SCOPE)
endfunction()
panel_program_texts()
