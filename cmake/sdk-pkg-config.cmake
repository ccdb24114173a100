# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Run by `cmake --install` and by cpack, component "sdk": writes and
# installs the SDK's vesk-panel.pc for the prefix being installed to
# (CMAKE_INSTALL_PREFIX now, not when the build was configured). The
# install rule sets panel_sdk_template (panel/vesk-panel.pc.in),
# panel_sdk_work (a folder of the build), panel_sdk_version,
# panel_sdk_includedir_setting and panel_sdk_libdir_setting (GNUInstallDirs'
# folders as configured) and panel_sdk_relocatable (PANEL_SDK_RELOCATABLE).
#
# The file names its folders from that prefix (prefix=/usr,
# includedir=${prefix}/include), the form that every pkg-config reads alike
# in a sysroot: PKG_CONFIG_SYSROOT_DIR goes in front of each path. Relocatable,
# the prefix is taken from where the file is (${pcfiledir}/../..), so that the
# tree may be moved; but freedesktop.org's pkg-config puts the sysroot in
# front of such a path too, which holds it already, so that form is only
# made when it is asked for. A folder configured as an absolute path is
# named as it is, in both.
cmake_policy(VERSION 3.25)

string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")
set(pc_dir "${panel_sdk_libdir_setting}/pkgconfig")
if(IS_ABSOLUTE "${pc_dir}")
    set(pc_destination "${pc_dir}")
else()
    set(pc_destination "${prefix}/${pc_dir}")
endif()

if(panel_sdk_relocatable AND NOT IS_ABSOLUTE "${pc_dir}")
    # From LIBDIR/pkgconfig back up to the prefix: "../.." for
    # lib/pkgconfig, "../../.." for lib/<triplet>/pkgconfig.
    file(RELATIVE_PATH up "/prefix/${pc_dir}" /prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(PANEL_SDK_PC_PREFIX "\${pcfiledir}/${up}")
else()
    set(PANEL_SDK_PC_PREFIX "${prefix}")
endif()
foreach(folder includedir libdir)
    if(IS_ABSOLUTE "${panel_sdk_${folder}_setting}")
        set(path "${panel_sdk_${folder}_setting}")
    else()
        set(path "\${prefix}/${panel_sdk_${folder}_setting}")
    endif()
    string(TOUPPER ${folder} name)
    set(PANEL_SDK_PC_${name} "${path}")
endforeach()
set(PROJECT_VERSION "${panel_sdk_version}")

# Installs to different places may run at once: each gets a folder of its
# own for the file it makes.
string(MD5 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
file(READ "${panel_sdk_template}" text)
file(CONFIGURE OUTPUT "${panel_sdk_work}/${install_key}/vesk-panel.pc" CONTENT "${text}" @ONLY)
file(INSTALL "${panel_sdk_work}/${install_key}/vesk-panel.pc" DESTINATION "${pc_destination}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
