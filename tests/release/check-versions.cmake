# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Fails unless the one version and the one date agree everywhere:
#   cmake -DSOURCE_DIR=... -DVERSION=<project version> [-DPANEL_EMU=...] -P check-versions.cmake
# CHANGELOG.md's newest release is VERSION; every manual page's .TH line
# names that version and that release's date; panel-emu --version says it.
# The layers are left out: they pin the release they were pinned at, which
# scripts/release checks when a release is made (check-pin.sh tests that).
include(${SOURCE_DIR}/cmake/Changelog.cmake)
set(faults "")
macro(fault text)
    string(APPEND faults "${text}\n")
endmacro()

panel_read_changelog(${SOURCE_DIR}/CHANGELOG.md release)
list(GET release_VERSIONS 0 newest)
set(date ${release_${newest}_DATE})
if(NOT newest STREQUAL VERSION)
    fault("CHANGELOG.md's newest release is ${newest}, the project's version ${VERSION}")
endif()
message(STATUS "version ${VERSION}, released ${date}")

# The programs' pages are section 1's, the trace format's section 5's.
set(section_1_title "User Commands")
set(section_5_title "File Formats")
file(GLOB pages ${SOURCE_DIR}/man/*.1 ${SOURCE_DIR}/man/*.5)
if(NOT pages)
    fault("no manual pages in ${SOURCE_DIR}/man")
endif()
foreach(page IN LISTS pages)
    get_filename_component(file ${page} NAME)
    get_filename_component(name ${page} NAME_WLE)
    string(REGEX REPLACE ".*\\." "" section ${file})
    string(TOUPPER ${name} title)
    file(STRINGS ${page} th REGEX "^\\.TH ")
    set(wanted ".TH ${title} ${section} ${date} \"vesk-panel ${VERSION}\" \"${section_${section}_title}\"")
    if(NOT th STREQUAL wanted)
        fault("man/${file}: \"${th}\", not \"${wanted}\"")
    endif()
endforeach()

if(DEFINED PANEL_EMU)
    execute_process(COMMAND ${PANEL_EMU} --version RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE err)
    set(wanted "panel-emu (vesk-panel) ${VERSION}\n")
    if(NOT result EQUAL 0 OR NOT said STREQUAL wanted)
        fault("panel-emu --version ended with ${result} and said \"${said}${err}\", not \"${wanted}\"")
    endif()
endif()

if(faults)
    message(FATAL_ERROR "${faults}")
endif()
message(STATUS "CHANGELOG.md, the manual pages and panel-emu agree")
