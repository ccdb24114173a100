# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# cmake -DSTRIP=strip -DREADELF=readelf -DOUT=DIR -DPROGRAMS="a;b" -P stripped-sizes.cmake
# Strips a copy of each program into DIR and reports its size in bytes, the
# way it lands on the box, and how much of it the loader maps from the
# file: the rest is alignment between segments (64 KiB on some targets)
# and the headers.
file(MAKE_DIRECTORY ${OUT})
foreach(program IN LISTS PROGRAMS)
    get_filename_component(name ${program} NAME)
    set(stripped_file ${OUT}/${name})
    execute_process(COMMAND ${STRIP} -o ${stripped_file} ${program} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${STRIP} could not strip ${program}")
    endif()
    execute_process(COMMAND ${READELF} --program-headers --wide ${stripped_file}
        OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${READELF} could not read ${stripped_file}")
    endif()
    # LOAD  Offset VirtAddr PhysAddr FileSiz MemSiz ...: add up FileSiz.
    string(REGEX MATCHALL "LOAD +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+" loads "${headers}")
    set(loaded 0)
    foreach(load IN LISTS loads)
        string(REGEX REPLACE ".* (0x[0-9a-f]+)$" "\\1" file_size "${load}")
        math(EXPR loaded "${loaded} + ${file_size}")
    endforeach()
    file(SIZE ${program} built)
    file(SIZE ${stripped_file} stripped)
    message(STATUS "${name}: ${stripped} bytes stripped, ${loaded} of them loaded (${built} as built)")
endforeach()
