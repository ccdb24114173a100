# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Included by the host build's preload/CMakeLists.txt: the front end's
# --wrap form for a box target's statically linked programs, which no
# preload reaches. Built with the target's C compiler beside the target's
# preload, into TRIPLET/ here, and installed with panel-emu into
# lib/vesk-panel/TRIPLET/:
#   panel-emu-wrap.o        the preload's code, to be linked into the program
#   panel-emu-wrap.options  the link options that make the program's calls
#                           reach it, a response file for the compiler
#                           driver (@FILE), one option a line
# A test's relink of one's own program takes both:
#   TRIPLET-g++ -static -o mine-wrapped OBJECTS... DIR/panel-emu-wrap.o @DIR/panel-emu-wrap.options
# Such a program answers the panel from panel-emu, never from a box's
# driver: it is for tests, and the shipped program stays unwrapped.
#
# panel_emu_wrap_form(TRIPLET C_COMPILER OUTPUTS): appends the two files'
# paths to the list OUTPUTS; adds nothing where the target's nm or static
# C library is missing, which the options are read from.
function(panel_emu_wrap_form triplet compiler outputs)
    find_program(PANEL_EMU_NM_${triplet} ${triplet}-nm
        DOC "The nm for ${triplet}, which lists the calls that panel-emu's --wrap form for it carries")
    execute_process(COMMAND ${compiler} -print-file-name=libc.a
        OUTPUT_VARIABLE static_libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT PANEL_EMU_NM_${triplet} OR NOT IS_ABSOLUTE "${static_libc}" OR NOT EXISTS "${static_libc}")
        message(STATUS "panel-emu's --wrap form for ${triplet} is not built: "
            "${triplet}-nm or the target's static C library is missing "
            "(Debian packages binutils-${triplet}, libc6-dev-${PANEL_BOX_TARGET_${triplet}_ARCHITECTURE}-cross)")
        return()
    endif()
    file(REAL_PATH ${static_libc} static_libc)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${triplet})
    set(object ${folder}/panel-emu-wrap.o)
    set(options ${folder}/panel-emu-wrap.options)
    add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${compiler} -O2 -g -c ${panel_preload_options} -DPANEL_EMU_WRAP -DPANEL_EMU_GUEST
            ${PANEL_BOX_WARNING_OPTIONS} -o ${object} ${CMAKE_CURRENT_SOURCE_DIR}/preload.c
        DEPENDS preload.c tunnel.h
        COMMENT "Building panel-emu's --wrap form for ${triplet}"
        VERBATIM)
    add_custom_command(OUTPUT ${options}
        COMMAND ${CMAKE_COMMAND} -DNM=${PANEL_EMU_NM_${triplet}} -DOBJECTS=${object} -DLIBC=${static_libc}
            -DOUTPUT=${options} -P ${CMAKE_CURRENT_SOURCE_DIR}/wrap-options.cmake
        DEPENDS ${object} ${static_libc} wrap-options.cmake
        COMMENT "Listing the calls that panel-emu's --wrap form for ${triplet} carries"
        VERBATIM)
    install(FILES ${object} ${options} DESTINATION lib/vesk-panel/${triplet} COMPONENT emulator)
    set_property(GLOBAL APPEND PROPERTY PANEL_EMU_INSTALLED_FILES
        lib/vesk-panel/${triplet}/panel-emu-wrap.o lib/vesk-panel/${triplet}/panel-emu-wrap.options)
    set(${outputs} ${${outputs}} ${object} ${options} PARENT_SCOPE)
endfunction()
