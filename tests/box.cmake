# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# What lands on the box, for each of its programs that this tree defines: it
# needs the C library only and imports no heap functions (with PANEL_STATIC,
# no shared library at all); built for a target, it starts there and reports
# the missing panel; and it installs with its manual page, beside what
# starts one of them at boot, and nothing else comes along, from this build
# or from one without tests, as firmware builders make it.
if(PANEL_SANITIZE)
    # The sanitizers bring run-time libraries and allocators of their own.
    return()
endif()

set(libc_only_mode "")
if(PANEL_STATIC)
    set(libc_only_mode --static)
endif()

# bartime reads the clock through the calls with a 64-bit time_t; the C
# library it links with tells their names.
if(TARGET bartime)
    if(PANEL_STATIC)
        set(time64_args --static)
    else()
        set(sysroot_option "")
        if(CMAKE_SYSROOT)
            set(sysroot_option --sysroot=${CMAKE_SYSROOT})
        endif()
        foreach(name libc.so.6 libc.so)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${sysroot_option} -print-file-name=${name}
                OUTPUT_VARIABLE time64_args OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(IS_ABSOLUTE "${time64_args}" AND EXISTS "${time64_args}")
                break()
            endif()
            set(time64_args "")
        endforeach()
    endif()
    if(time64_args)
        add_test(NAME bartime.time64
            COMMAND ${CMAKE_COMMAND} -E env READELF=${CMAKE_READELF}
                ${CMAKE_CURRENT_SOURCE_DIR}/check-time64.sh ${time64_args} $<TARGET_FILE:bartime>)
    else()
        message(WARNING "The C library was not found: bartime's time calls are not checked")
    endif()
endif()

# What a build for the box installs, below DESTDIR with the prefix /usr:
# every check of an installed tree here and in firmware/ expects this one
# list (and on the PC panel-emu's files besides). @LIBDIR@ stands for the
# build's CMAKE_INSTALL_LIBDIR, which differs between builds (lib, or
# Debian's lib/<triplet>): each check puts in that of the build it checks.
#
# The panel library for people's own programs (the SDK), below the prefix.
set(sdk_files include/vesk-panel/panel.h @LIBDIR@/libvesk-panel.a @LIBDIR@/pkgconfig/vesk-panel.pc
    @LIBDIR@/cmake/vesk-panel/vesk-panel-config.cmake @LIBDIR@/cmake/vesk-panel/vesk-panel-config-version.cmake)
set(program_files "")
set(box_programs "")
# panel-emu's front ends, for this PC and each target whose compiler is here.
get_property(front_ends GLOBAL PROPERTY PANEL_EMU_INSTALLED_FILES)
list(TRANSFORM front_ends PREPEND usr/)
set(emulator_files usr/bin/panel-emu usr/share/man/man1/panel-emu.1 usr/share/man/man5/panel-emu-trace.5
    ${front_ends})
foreach(program IN LISTS PANEL_BOX_PROGRAMS)
    if(NOT TARGET ${program})
        continue()
    endif()
    if(NOT TEST ${program}.libc_only)
        add_test(NAME ${program}.libc_only
            COMMAND ${CMAKE_COMMAND} -E env READELF=${CMAKE_READELF}
                ${CMAKE_CURRENT_SOURCE_DIR}/check-libc-only.sh ${libc_only_mode}
                $<TARGET_FILE:${program}>)
    endif()
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${program}.starts_on_target
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/expect-no-panel.sh
                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
        set_tests_properties(${program}.starts_on_target PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    # What is installed and packaged never answers the panel from panel-emu.
    add_test(NAME ${program}.carries_no_front_end
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-no-front-end.sh ${PROJECT_SOURCE_DIR}/emulator/preload/tunnel.h
            $<TARGET_FILE:${program}>)
    if(TARGET ${program}_wrapped)
        # The check sees it in the test-only relink that does.
        add_test(NAME ${program}.wrapped_carries_the_front_end
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-no-front-end.sh ${PROJECT_SOURCE_DIR}/emulator/preload/tunnel.h
                $<TARGET_FILE:${program}_wrapped>)
        set_tests_properties(${program}.wrapped_carries_the_front_end PROPERTIES
            PASS_REGULAR_EXPRESSION "carries panel-emu's front end")
    endif()
    list(APPEND program_files usr/bin/${program} usr/share/man/man1/${program}.1)
    list(APPEND box_programs ${program})
endforeach()
# What starts one of them at boot, and the settings it reads: the init
# script and the unit, both unless PANEL_INIT_SYSTEMS names one.
set(boot_sysv_files etc/init.d/vesk-panel)
set(boot_systemd_files lib/systemd/system/vesk-panel.service)
if(box_programs)
    list(APPEND program_files etc/default/vesk-panel ${boot_sysv_files} ${boot_systemd_files})
endif()
list(TRANSFORM sdk_files PREPEND usr/ OUTPUT_VARIABLE firmware_files)
list(APPEND firmware_files ${program_files})

# What each Debian package of this build holds (scripts/cross compares):
# the programs' with their manual pages compressed, the SDK's, each with its
# copyright file and changelog. The static build's programs are the
# package vesk-panel-static.
set(programs_package vesk-panel)
if(PANEL_STATIC)
    set(programs_package vesk-panel-static)
endif()
list(TRANSFORM program_files REPLACE "^(usr/share/man/.*)$" "\\1.gz" OUTPUT_VARIABLE files_of_${programs_package})
list(TRANSFORM sdk_files PREPEND usr/ OUTPUT_VARIABLE files_of_vesk-panel-dev)
foreach(package ${programs_package} vesk-panel-dev)
    set(files ${files_of_${package}} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.gz)
    list(JOIN files "\n" files)
    string(REPLACE @LIBDIR@ ${CMAKE_INSTALL_LIBDIR} files "${files}")
    file(WRITE ${CMAKE_BINARY_DIR}/packages/${package}.files "${files}\n")
endforeach()

# The manual pages render as they are written; groff is a tool of the PC.
if(NOT CMAKE_CROSSCOMPILING)
    file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1 ${PROJECT_SOURCE_DIR}/man/*.5)
    add_test(NAME box.man_pages COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-man-pages.sh ${man_pages})
endif()

# Each box target is a toolchain file, and has its presets of every kind,
# shared and static; a preset for a target without one is a left-over. The
# check is tried on a hand-made file of presets too, which lacks a piece
# of every kind and must be told so line for line.
if(NOT CMAKE_CROSSCOMPILING)
    file(GLOB toolchain_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/toolchains/*.cmake)
    set(box_targets "")
    foreach(file IN LISTS toolchain_files)
        get_filename_component(target ${file} NAME_WLE)
        list(APPEND box_targets ${target})
    endforeach()
    set(check_presets ${CMAKE_CURRENT_SOURCE_DIR}/check-presets.cmake)
    add_test(NAME box.presets
        COMMAND ${CMAKE_COMMAND} -DPRESETS=${PROJECT_SOURCE_DIR}/CMakePresets.json
            "-DTARGETS=${box_targets}" -P ${check_presets})
    add_test(NAME box.presets_check_finds_what_is_missing
        COMMAND ${CMAKE_COMMAND} -DPRESETS=${CMAKE_CURRENT_SOURCE_DIR}/data/presets-incomplete.json
            "-DTARGETS=good-linux-gnu;partial-linux-gnu;missing-linux-gnu" -P ${check_presets})
    set(missing "")
    foreach(name missing-linux-gnu missing-linux-gnu-static)
        foreach(kind build test package workflow)
            string(APPEND missing "missing-linux-gnu: no ${kind} preset ${name}\n")
        endforeach()
    endforeach()
    string(CONCAT expected
        "partial-linux-gnu: configure preset partial-linux-gnu-static does not set PANEL_STATIC ON\n"
        "partial-linux-gnu: package preset partial-linux-gnu is not on configure preset partial-linux-gnu\n"
        "partial-linux-gnu: workflow preset partial-linux-gnu runs configure partial-linux-gnu, "
            "build partial-linux-gnu, test partial-linux-gnu\n"
        "partial-linux-gnu: no test preset partial-linux-gnu-static\n"
        "missing-linux-gnu: no configure preset missing-linux-gnu\n"
        "missing-linux-gnu: no configure preset missing-linux-gnu-static\n"
        "${missing}"
        "orphan-linux-gnu: configure preset orphan-linux-gnu builds for no toolchain file of that name\n"
        "stale-linux-gnu: configure preset stale-linux-gnu names a toolchain file that does not exist\n"
        "CMake Error at [^\n]*check-presets.cmake")
    # The complete target is not named at all.
    set_tests_properties(box.presets_check_finds_what_is_missing PROPERTIES
        PASS_REGULAR_EXPRESSION "^${expected}" FAIL_REGULAR_EXPRESSION "good-linux-gnu")
endif()

# This very build, tests and all, installs the box's programs and pages
# too, and on the PC panel-emu with its page; never a test or GoogleTest.
set(installed_files ${firmware_files})
if(TARGET panel-emu AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND installed_files ${emulator_files})
endif()
string(JOIN " " installed_files ${installed_files})
string(REPLACE @LIBDIR@ ${CMAKE_INSTALL_LIBDIR} installed_files "${installed_files}")
add_test(NAME box.install
    COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND}
        ${CMAKE_CURRENT_SOURCE_DIR}/check-installed.sh
        ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-root ${installed_files})

# Builds from scratch as others make them: without tests, and the way
# firmware builders and a plain Release build do.
include(${CMAKE_CURRENT_SOURCE_DIR}/firmware/firmware.cmake)

# The SDK as people use it: moved, in a sysroot, and the example built
# against it.
include(${CMAKE_CURRENT_SOURCE_DIR}/sdk/sdk.cmake)

# The Debian package is the same bytes when the same sources are built alike
# in another folder: configured with this build's settings (a cmake -C
# script of its cache, less what points into this build), without tests.
set(settings_script "")
get_cmake_property(cache_entries CACHE_VARIABLES)
foreach(entry IN LISTS cache_entries)
    get_property(type CACHE ${entry} PROPERTY TYPE)
    get_property(value CACHE ${entry} PROPERTY VALUE)
    string(FIND "${value}" "${CMAKE_BINARY_DIR}" into_this_build)
    if(type MATCHES "^(INTERNAL|STATIC)$" OR entry STREQUAL "BUILD_TESTING" OR NOT into_this_build EQUAL -1)
        continue()
    endif()
    if(type STREQUAL "UNINITIALIZED")
        set(type STRING)
    endif()
    string(APPEND settings_script "set(${entry} [==[${value}]==] CACHE ${type} \"\")\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/this-build-settings.cmake "${settings_script}")
add_test(NAME box.reproducible_package
    COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND} CPACK=${CMAKE_CPACK_COMMAND}
        ${CMAKE_CURRENT_SOURCE_DIR}/check-reproducible-package.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reproducible
        ${CMAKE_CURRENT_BINARY_DIR}/this-build-settings.cmake)
set_tests_properties(box.reproducible_package PROPERTIES TIMEOUT 300)
