# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Read by cpack before it builds the packages (CPACK_PROJECT_CONFIG_FILE):
# the programs' package depends on libc6 at the newest GLIBC_ version of any
# symbol that the programs PANEL_PACKAGE_PROGRAMS import.
set(glibc_needed "")
foreach(program IN LISTS PANEL_PACKAGE_PROGRAMS)
    execute_process(COMMAND ${PANEL_PACKAGE_READELF} --version-info --wide ${program}
        OUTPUT_VARIABLE versions RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${PANEL_PACKAGE_READELF} could not read ${program}")
    endif()
    string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" versions "${versions}")
    foreach(version IN LISTS versions)
        string(REPLACE "GLIBC_" "" version ${version})
        if(NOT glibc_needed OR version VERSION_GREATER glibc_needed)
            set(glibc_needed ${version})
        endif()
    endforeach()
endforeach()
if(glibc_needed)
    set(CPACK_DEBIAN_BOX_PACKAGE_DEPENDS "libc6 (>= ${glibc_needed})")
endif()
