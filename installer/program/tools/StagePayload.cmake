# Stages the installer's payload and zips it; run by program.cmake at build time:
#
#   cmake -DPROGRAM=<main program> -DSTRIP=<strip, may be empty>
#         -DPAYLOAD=<installer/program/payload> -DFONT_LICENCES=<resources/fonts/licences>
#         -DSTAGE=<folder> -DOUT=<payload.zip> -P StagePayload.cmake
#
# App/ holds the program without its debugging information, the files of PAYLOAD ("EULA.txt",
# "licenses/THIRD-PARTY.txt", "Manual/") and in "licenses/" the fonts' licences and the licence
# texts of what the program is built with, taken from this machine's Debian packages:
#   - GPL-3.txt for JUCE, which is built in; LGPL-2.1.txt and LGPL-2.txt for JACK and LAME,
#     which the program opens at run time;
#   - <package>-copyright.txt for each library the loader loads for the program (the ones it links
#     and the ones those link): the copyright file of the Debian package holding it;
#   - <name>.txt for each /usr/share/common-licenses/<name> those copyright files refer to.
#
# Every file keeps its source's modification time, written in UTC, and the zip lists the files
# in sorted order without folder entries or extra attributes, so equal inputs give equal
# archives in any time zone. Programs run with argument lists; anything missing ends the build,
# so the payload never claims texts it lacks.

cmake_minimum_required(VERSION 3.25)

foreach(variable PROGRAM PAYLOAD FONT_LICENCES STAGE OUT)
    if(NOT ${variable})
        message(FATAL_ERROR "StagePayload.cmake: ${variable} is not set")
    endif()
endforeach()

find_program(LDD ldd REQUIRED)
find_program(DPKG_QUERY dpkg-query REQUIRED)
find_program(ZIP zip REQUIRED)

set(common_licenses /usr/share/common-licenses)
set(licenses ${STAGE}/App/licenses)

# Copies a file (a link's target) to destination, keeping its modification time and mode.
function(copy_keeping_time source destination)
    file(REAL_PATH "${source}" real)
    get_filename_component(name "${real}" NAME)
    set(scratch "${STAGE}.copy")
    file(REMOVE_RECURSE "${scratch}")
    file(COPY "${real}" DESTINATION "${scratch}")
    file(RENAME "${scratch}/${name}" "${destination}")
    file(REMOVE_RECURSE "${scratch}")
endfunction()

# Every library the loader loads for the program, the ones its libraries link too, as ldd
# reports them ("soname => file"), in its order.
function(loaded_libraries program out)
    execute_process(COMMAND ${LDD} "${program}" OUTPUT_VARIABLE loaded COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" lines "${loaded}")
    set(files)
    foreach(line IN LISTS lines)
        if(line MATCHES "=> not found")
            message(FATAL_ERROR "StagePayload.cmake: the loader does not find ${line} for ${program}")
        elseif(line MATCHES "^[ \t]*[^ \t]+ => (/[^ \t]+)")
            list(APPEND files "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# The Debian packages that installed the files, in their order. dpkg knows each file under one
# name: the path as given or its link's target, either with or without the /usr that merges /lib
# into /usr/lib; one query asks for all of them.
function(debian_packages files out)
    set(all_candidates)
    foreach(path IN LISTS files)
        file(REAL_PATH "${path}" real)
        set(candidates_${path})
        foreach(candidate "${path}" "${real}")
            if(candidate MATCHES "^/usr(/.*)$")
                list(APPEND candidates_${path} "${candidate}" "${CMAKE_MATCH_1}")
            else()
                list(APPEND candidates_${path} "${candidate}" "/usr${candidate}")
            endif()
        endforeach()
        list(APPEND all_candidates ${candidates_${path}})
    endforeach()
    list(REMOVE_DUPLICATES all_candidates)

    # Exit code 1 only says that some of the names are unknown to dpkg.
    execute_process(COMMAND ${DPKG_QUERY} --search ${all_candidates}
        OUTPUT_VARIABLE found RESULT_VARIABLE code ERROR_QUIET)
    if(NOT code EQUAL 0 AND NOT code EQUAL 1)
        message(FATAL_ERROR "StagePayload.cmake: dpkg-query --search failed (${code})")
    endif()

    # Lines "package[:arch][, other[:arch]]: path", and "diversion by ...: path" to pass over.
    string(REPLACE "\n" ";" lines "${found}")
    foreach(line IN LISTS lines)
        string(FIND "${line}" ": /" at)
        if(line MATCHES "^diversion " OR at LESS 0)
            continue()
        endif()
        string(SUBSTRING "${line}" 0 ${at} owners)
        math(EXPR at "${at} + 2")
        string(SUBSTRING "${line}" ${at} -1 owned)
        string(REGEX REPLACE "[:,].*$" "" package "${owners}")
        set("owner_${owned}" "${package}")
    endforeach()

    set(packages)
    foreach(path IN LISTS files)
        set(package)
        foreach(candidate IN LISTS candidates_${path})
            if(NOT package AND DEFINED "owner_${candidate}")
                set(package "${owner_${candidate}}")
            endif()
        endforeach()
        if(NOT package)
            message(FATAL_ERROR "StagePayload.cmake: no Debian package holds ${path}")
        endif()
        list(APPEND packages "${package}")
    endforeach()
    set(${out} ${packages} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${STAGE}" "${OUT}")
file(MAKE_DIRECTORY "${licenses}")

# The program without its debugging information, with the built file's time.
if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-debug --preserve-dates -o "${STAGE}/App/orvek Tornadisk" "${PROGRAM}"
        COMMAND_ERROR_IS_FATAL ANY)
else()
    copy_keeping_time("${PROGRAM}" "${STAGE}/App/orvek Tornadisk")
endif()

file(COPY "${PAYLOAD}/" DESTINATION "${STAGE}/App")
file(COPY "${FONT_LICENCES}/" DESTINATION "${licenses}")

# The linked libraries' copyright files, one per package.
loaded_libraries("${PROGRAM}" libraries)
set(packages)
if(libraries)
    debian_packages("${libraries}" packages)
    list(REMOVE_DUPLICATES packages)
endif()
list(SORT packages)

set(texts GPL-3 LGPL-2.1 LGPL-2)
foreach(package IN LISTS packages)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS "${copyright}")
        message(FATAL_ERROR "StagePayload.cmake: ${package} has no ${copyright}")
    endif()
    copy_keeping_time("${copyright}" "${licenses}/${package}-copyright.txt")

    file(READ "${copyright}" terms)
    string(REGEX MATCHALL "${common_licenses}/[A-Za-z0-9.+-]+" references "${terms}")
    foreach(reference IN LISTS references)
        string(REGEX REPLACE "\\.+$" "" reference "${reference}")
        if(EXISTS "${reference}" AND NOT IS_DIRECTORY "${reference}")
            # "GPL" and "LGPL" are links to the latest version's text.
            file(REAL_PATH "${reference}" real)
            get_filename_component(name "${real}" NAME)
            list(APPEND texts "${name}")
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES texts)
list(SORT texts)

foreach(text IN LISTS texts)
    if(NOT EXISTS "${common_licenses}/${text}")
        message(FATAL_ERROR "StagePayload.cmake: ${common_licenses}/${text} is missing")
    endif()
    copy_keeping_time("${common_licenses}/${text}" "${licenses}/${text}.txt")
endforeach()

# zip takes the names as given (-nw: no wildcards), in sorted order, without folders (-D) or
# extra attributes (-X), and keeps each file's Unix mode. An entry's time is a date and a time
# of day without a zone, which zip writes in the zone of its environment: written in UTC, the
# same files give the same archive wherever it is built (platform/Payload reads them as UTC).
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT entries)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP} -q -X -D -nw "${OUT}" ${entries}
    WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
