# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Included by tests/box.cmake, with its lists of installed files
# (firmware_files, emulator_files): builds from scratch, each installed
# into a DESTDIR and checked by build.sh.
set(firmware_script ${CMAKE_CURRENT_LIST_DIR}/build.sh)
set(firmware_work ${CMAKE_CURRENT_BINARY_DIR}/firmware)
string(JOIN " " box_files ${firmware_files})
string(JOIN " " host_files ${firmware_files} ${emulator_files})

# This build's compiler, toolchain and linking, configured without tests
# and with flags of its own from outside. For a target it needs nothing but
# the compiler; on the PC it makes and installs panel-emu as well.
set(no_tests_args -G ${CMAKE_GENERATOR}
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DPANEL_STATIC=${PANEL_STATIC}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DPANEL_GTEST_SOURCE_DIR=${firmware_work}/no-googletest-here)
set(no_tests_files ${host_files})
if(CMAKE_CROSSCOMPILING)
    list(APPEND no_tests_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
        -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
    set(no_tests_files ${box_files})
endif()
add_test(NAME box.firmware_build
    COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND}
        ${firmware_script} no-tests ${firmware_work}/no-tests "${no_tests_files}" ${no_tests_args})
set_tests_properties(box.firmware_build PROPERTIES TIMEOUT 300)

# The builds that others run, from the PC: a plain Release build with
# clang, tests and all, and Buildroot's and Yocto's ways for armhf. Each is
# a whole build of its own, so they carry the label "firmware" and run in
# their own test preset (scripts/firmware), not in every test run. GCC's
# plain Release build is box.firmware_build above, without the tests: with
# them it is this build's own, at another optimisation level.
if(CMAKE_CROSSCOMPILING)
    return()
endif()
# Buildroot's builds take the boot file of one init system (build.sh): the
# unit in /usr/lib/systemd/system with shared libraries, the init script
# with static ones; the panel library alone (SDK only) stages the SDK and
# nothing else.
set(buildroot-shared_files ${firmware_files})
list(REMOVE_ITEM buildroot-shared_files ${boot_sysv_files} ${boot_systemd_files})
list(APPEND buildroot-shared_files usr/lib/systemd/system/vesk-panel.service)
set(buildroot-static_files ${firmware_files})
list(REMOVE_ITEM buildroot-static_files ${boot_systemd_files})
list(TRANSFORM sdk_files PREPEND usr/ OUTPUT_VARIABLE buildroot-sdk_files)
string(JOIN " " buildroot-shared_files ${buildroot-shared_files})
string(JOIN " " buildroot-static_files ${buildroot-static_files})
string(JOIN " " buildroot-sdk_files ${buildroot-sdk_files})
foreach(kind release-clang buildroot-shared buildroot-static buildroot-sdk yocto)
    set(files ${box_files})
    if(kind MATCHES "^release-")
        set(files ${host_files})
    elseif(kind MATCHES "^buildroot-")
        set(files ${${kind}_files})
    endif()
    add_test(NAME firmware.${kind}
        COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND}
            ${firmware_script} ${kind} ${firmware_work}/${kind} "${files}")
    set_tests_properties(firmware.${kind} PROPERTIES LABELS firmware TIMEOUT 900)
endforeach()
