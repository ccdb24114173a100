# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Writes the link options of a static program relinked with the front end's
# --wrap form, one a line, as a response file for the compiler driver: for
# each __wrap_NAME that the form's objects define, --wrap=NAME, so that the
# program's calls of NAME reach it; and -u NAME, so that the C library's
# NAME, which __real_NAME then stands for, is linked in although nothing
# but that weak reference names it any more.
#   cmake -DNM=nm -DOBJECTS=a.o;b.o -DOUTPUT=file -P wrap-options.cmake
execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${OBJECTS}")
endif()
string(REGEX MATCHALL "[ \t]T __wrap_[A-Za-z0-9_]+" wrapped "${symbols}")
if(NOT wrapped)
    message(FATAL_ERROR "${OBJECTS} define no __wrap_ function")
endif()
set(options "")
foreach(entry IN LISTS wrapped)
    string(REGEX REPLACE ".*__wrap_" "" name "${entry}")
    string(APPEND options "-Wl,--wrap=${name}\n-Wl,-u,${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${options}")
