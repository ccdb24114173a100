# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# Where the boot files go and what they name, for the prefix installed to,
# by the rules of GNUInstallDirs: below the prefix, except that the prefixes
# / and /usr keep their settings in /etc, and /opt/NAME in /etc/opt/NAME. A
# directory given as an absolute path stays as given. Used at install time
# (the prefix may differ from the configured one: --prefix, or cpack's /usr)
# and by the package's list of configuration files.
#
# panel_boot_paths(PREFIX BINDIR SYSCONFDIR RUNSTATEDIR UNITDIR) sets
#   panel_boot_bindir      where the programs are
#   panel_boot_sysconfdir  the directory of default/ and init.d/
#   panel_boot_unitdir     the systemd unit directory: /lib/systemd/system
#                          for / and /usr, PREFIX/lib/systemd/system else,
#                          unless UNITDIR names one
#   panel_boot_pidfile     the init script's pid file: /run for / and /usr
# BINDIR, SYSCONFDIR and RUNSTATEDIR are CMAKE_INSTALL_<dir> as configured.
function(panel_boot_paths prefix bindir sysconfdir runstatedir unitdir)
    string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
    # cmake --install gives the prefix / without its slash.
    if(prefix STREQUAL "")
        set(prefix "/")
    endif()
    set(system_prefix FALSE)
    if(prefix STREQUAL "/" OR prefix STREQUAL "/usr")
        set(system_prefix TRUE)
    endif()
    if(prefix STREQUAL "/")
        set(below_prefix "")
    else()
        set(below_prefix "${prefix}")
    endif()

    # The programs: where the install puts them, below the prefix (for the
    # prefix / GNUInstallDirs has made BINDIR usr/bin when it was configured
    # so, and left it bin when the prefix is given only at install time).
    if(IS_ABSOLUTE "${bindir}")
        set(full_bindir "${bindir}")
    else()
        set(full_bindir "${below_prefix}/${bindir}")
    endif()

    if(IS_ABSOLUTE "${sysconfdir}")
        set(full_sysconfdir "${sysconfdir}")
    elseif(system_prefix)
        set(full_sysconfdir "/${sysconfdir}")
    elseif(prefix MATCHES "^/opt/(.+)$")
        set(full_sysconfdir "/${sysconfdir}/opt/${CMAKE_MATCH_1}")
    else()
        set(full_sysconfdir "${prefix}/${sysconfdir}")
    endif()

    # /var/run is an old name of /run on every system with either.
    if(IS_ABSOLUTE "${runstatedir}")
        set(full_runstatedir "${runstatedir}")
    elseif(system_prefix)
        set(full_runstatedir "/run")
    else()
        set(full_runstatedir "${prefix}/${runstatedir}")
    endif()

    if(IS_ABSOLUTE "${unitdir}")
        set(full_unitdir "${unitdir}")
    elseif(NOT unitdir STREQUAL "")
        set(full_unitdir "${below_prefix}/${unitdir}")
    elseif(system_prefix)
        set(full_unitdir "/lib/systemd/system")
    else()
        set(full_unitdir "${prefix}/lib/systemd/system")
    endif()

    set(panel_boot_bindir "${full_bindir}" PARENT_SCOPE)
    set(panel_boot_sysconfdir "${full_sysconfdir}" PARENT_SCOPE)
    set(panel_boot_unitdir "${full_unitdir}" PARENT_SCOPE)
    set(panel_boot_pidfile "${full_runstatedir}/vesk-panel.pid" PARENT_SCOPE)
endfunction()
