# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Writes the link options of a static program relinked with the front end's
# --wrap form, one a line, as a response file for the compiler driver: for
# each __wrap_NAME that the form's objects define, --wrap=NAME, so that the
# program's calls of NAME reach it; and, where the static C library defines
# NAME, -u NAME, so that the C library's NAME, which __real_NAME then
# stands for, is linked in although nothing but that weak reference names
# it any more (a name the library lacks, such as a 32-bit machine's time64
# call on a 64-bit one, stays a weak reference that is never called).
#   cmake -DNM=nm -DOBJECTS=a.o;b.o -DLIBC=libc.a -DOUTPUT=file -P wrap-options.cmake
execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${OBJECTS}")
endif()
string(REGEX MATCHALL "[ \t]T __wrap_[A-Za-z0-9_]+" wrapped "${symbols}")
if(NOT wrapped)
    message(FATAL_ERROR "${OBJECTS} define no __wrap_ function")
endif()
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${LIBC}
    OUTPUT_VARIABLE library RESULT_VARIABLE failed ERROR_QUIET)
if(failed AND library STREQUAL "")
    message(FATAL_ERROR "${NM} could not read the static C library ${LIBC}")
endif()
set(options "")
foreach(entry IN LISTS wrapped)
    string(REGEX REPLACE ".*__wrap_" "" name "${entry}")
    string(APPEND options "-Wl,--wrap=${name}\n")
    string(REGEX MATCH "\n${name} [TtWw] " defined "\n${library}")
    if(defined)
        string(APPEND options "-Wl,-u,${name}\n")
    endif()
endforeach()
file(WRITE ${OUTPUT} "${options}")
