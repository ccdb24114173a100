# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
# CHANGELOG.md is the one changelog: each release is a heading
#   ## VERSION - YYYY-MM-DD [HH:MM UTC]
# followed by its entries, "- " items whose further lines are indented, newest
# release first. The release's moment is midnight UTC unless a time is given
# (two releases on one day need it). Usable in projects and in scripts
# (cmake -P).

# The releases of CHANGELOG, newest first: sets <prefix>_VERSIONS to the
# versions, and for each version V <prefix>_<V>_DATE (YYYY-MM-DD),
# <prefix>_<V>_EPOCH (seconds since 1970 UTC), <prefix>_<V>_TIME (HH:MM) and
# <prefix>_<V>_ENTRIES (the entries, one item a list element, on one line).
function(panel_read_changelog changelog prefix)
    # CMake lists split at semicolons, but not between square brackets: these
    # characters of the text travel as tokens of their own until the text is
    # written (panel_changelog_text).
    file(READ ${changelog} content)
    string(REPLACE ";" "@PANEL_SEMICOLON@" content "${content}")
    string(REPLACE "[" "@PANEL_OPEN_BRACKET@" content "${content}")
    string(REPLACE "]" "@PANEL_CLOSE_BRACKET@" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(versions "")
    set(version "")
    set(entry "")
    set(entries "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## ")
            if(NOT version STREQUAL "")
                _panel_changelog_flush()
            endif()
            if(NOT line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])( ([0-9][0-9]):([0-9][0-9]) UTC)?$")
                message(FATAL_ERROR "${changelog}: a release heading reads \"## VERSION - YYYY-MM-DD\" or \"## VERSION - YYYY-MM-DD HH:MM UTC\", not \"${line}\"")
            endif()
            set(version ${CMAKE_MATCH_1})
            set(year ${CMAKE_MATCH_2})
            set(month ${CMAKE_MATCH_3})
            set(day ${CMAKE_MATCH_4})
            set(hour 00)
            set(minute 00)
            if(CMAKE_MATCH_5)
                set(hour ${CMAKE_MATCH_6})
                set(minute ${CMAKE_MATCH_7})
            endif()
            list(APPEND versions ${version})
            set(entries "")
            set(entry "")
        elseif(NOT version STREQUAL "" AND line MATCHES "^- (.*)$")
            if(NOT entry STREQUAL "")
                list(APPEND entries "${entry}")
            endif()
            set(entry "${CMAKE_MATCH_1}")
        elseif(NOT entry STREQUAL "" AND line MATCHES "^  +(.*)$")
            string(APPEND entry " ${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT version STREQUAL "")
        _panel_changelog_flush()
    endif()
    if(NOT versions)
        message(FATAL_ERROR "${changelog} names no release")
    endif()
    set(${prefix}_VERSIONS ${versions} PARENT_SCOPE)
endfunction()

# Inside panel_read_changelog: hands the release just read to the caller.
macro(_panel_changelog_flush)
    if(NOT entry STREQUAL "")
        list(APPEND entries "${entry}")
    endif()
    _panel_days_from_civil(${year} ${month} ${day} days)
    math(EXPR epoch "${days} * 86400 + ${hour} * 3600 + ${minute} * 60")
    set(${prefix}_${version}_DATE ${year}-${month}-${day} PARENT_SCOPE)
    set(${prefix}_${version}_TIME ${hour}:${minute} PARENT_SCOPE)
    set(${prefix}_${version}_EPOCH ${epoch} PARENT_SCOPE)
    set(${prefix}_${version}_ENTRIES "${entries}" PARENT_SCOPE)
    set(${prefix}_${version}_DAYS ${days} PARENT_SCOPE)
endmacro()

# Days from 1970-01-01 to the given day of the proleptic Gregorian calendar:
# years counted from March, so that the leap day ends a year.
function(_panel_days_from_civil year month day out)
    # Leading zeros would read as octal in some shells, never in math(EXPR),
    # but a month of "08" must still be 8.
    math(EXPR m "${month}")
    math(EXPR d "${day}")
    math(EXPR y "${year}")
    if(m LESS_EQUAL 2)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    if(m GREATER 2)
        math(EXPR mp "${m} - 3")
    else()
        math(EXPR mp "${m} + 9")
    endif()
    math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR days "${era} * 146097 + ${doe} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

# Appends to the variable <out> the words of <wrap_text> as lines of at most <width>
# characters: the first after <first>, the others after <rest>.
function(_panel_wrap wrap_text first rest width out)
    string(REGEX REPLACE "[ \t]+" ";" words "${wrap_text}")
    set(result "")
    set(line "${first}")
    set(line_has_word FALSE)
    foreach(word IN LISTS words)
        string(LENGTH "${line} ${word}" length)
        if(line_has_word AND length GREATER width)
            string(APPEND result "${line}\n")
            set(line "${rest}${word}")
        elseif(line_has_word)
            string(APPEND line " ${word}")
        else()
            string(APPEND line "${word}")
        endif()
        set(line_has_word TRUE)
    endforeach()
    string(APPEND result "${line}\n")
    set(${out} "${${out}}${result}" PARENT_SCOPE)
endfunction()

# Writes CHANGELOG as a Debian changelog to <output>: source package
# <package>, each release's entries as "  * " items wrapped at 78 columns,
# signed by <maintainer> ("Name <address>") at the release's moment.
function(panel_write_debian_changelog changelog output package maintainer)
    panel_read_changelog(${changelog} release)
    set(weekdays Thu Fri Sat Sun Mon Tue Wed)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    set(text "")
    foreach(version IN LISTS release_VERSIONS)
        string(APPEND text "${package} (${version}) unstable; urgency=medium\n\n")
        foreach(entry IN LISTS release_${version}_ENTRIES)
            # Markdown's code quotes mean nothing in a plain text file.
            string(REPLACE "`" "" entry "${entry}")
            _panel_wrap("${entry}" "  * " "    " 78 text)
        endforeach()
        string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" ignored "${release_${version}_DATE}")
        set(year ${CMAKE_MATCH_1})
        math(EXPR month_index "${CMAKE_MATCH_2} - 1")
        set(day ${CMAKE_MATCH_3})
        math(EXPR weekday_index "${release_${version}_DAYS} % 7")
        list(GET weekdays ${weekday_index} weekday)
        list(GET months ${month_index} month)
        string(APPEND text "\n -- ${maintainer}  ${weekday}, ${day} ${month} ${year} ${release_${version}_TIME}:00 +0000\n\n")
    endforeach()
    string(REGEX REPLACE "\n\n$" "\n" text "${text}")
    panel_changelog_text("${text}" text)
    panel_write_if_changed(${output} "${text}")
endfunction()

# The text of an entry as CHANGELOG has it.
function(panel_changelog_text tokens out)
    string(REPLACE "@PANEL_SEMICOLON@" ";" tokens "${tokens}")
    string(REPLACE "@PANEL_OPEN_BRACKET@" "[" tokens "${tokens}")
    string(REPLACE "@PANEL_CLOSE_BRACKET@" "]" tokens "${tokens}")
    set(${out} "${tokens}" PARENT_SCOPE)
endfunction()

# Writes <text> to <file> unless it holds that already, so that what is made
# from the file is not made again for nothing.
function(panel_write_if_changed file text)
    if(EXISTS ${file})
        file(READ ${file} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${file} "${text}")
endfunction()
