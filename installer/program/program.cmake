# The installer program "orvek Tornadisk Setup".
#
#   tornadisk_setup          the application object, the command line and the wizard (everything
#                            of installer/program/ but the entry point), so tests (tests/setup/)
#                            can drive them;
#   tornadisk_setup_program  the program: the bare executable with the payload appended, written
#                            to <build>/setup/orvek Tornadisk Setup.
#
# The payload zips "App/": the main program, "EULA.txt", "licenses/" (the licence texts of the
# fonts and of what the program links, see tools/StagePayload.cmake) and "Manual/". The main
# program is the target named by TORNADISK_MAIN_PROGRAM_TARGET when that target exists, else a
# small stand-in program built here.

set(TORNADISK_MAIN_PROGRAM_TARGET "" CACHE STRING "The target whose file the installer carries as the main program")

set(_setup_dir ${TORNADISK_ROOT}/installer/program)
file(GLOB _setup_sources CONFIGURE_DEPENDS ${_setup_dir}/*.cpp)
list(FILTER _setup_sources EXCLUDE REGEX "/Main\\.cpp$")

# The licence agreement built into the wizard, the same file as the payload's "EULA.txt".
set_property(DIRECTORY ${TORNADISK_ROOT} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_setup_dir}/payload/EULA.txt)
file(READ ${_setup_dir}/payload/EULA.txt _setup_eula)
set(_setup_eula_source ${CMAKE_BINARY_DIR}/generated/SetupLicenceAgreement.cpp)
file(CONFIGURE OUTPUT ${_setup_eula_source} CONTENT
"// Generated from installer/program/payload/EULA.txt.
namespace qv::setup { extern const char* const licenceAgreement; const char* const licenceAgreement = R\"eula(@_setup_eula@)eula\"; }
" @ONLY)

add_library(tornadisk_setup STATIC ${_setup_sources} ${_setup_eula_source})
target_link_libraries(tornadisk_setup PUBLIC ${TARGET} tornadisk_art tornadisk_platform tornadisk_options tornadisk_juce)
tornadisk_use_pch(tornadisk_setup)
list(APPEND TORNADISK_LIBRARIES tornadisk_setup)

function(tornadisk_add_setup_program)
    set(dir ${TORNADISK_ROOT}/installer/program)
    set(out ${CMAKE_BINARY_DIR}/setup)
    set(stage ${out}/stage)
    set(setup "${out}/orvek Tornadisk Setup")
    file(MAKE_DIRECTORY ${out})

    if(TORNADISK_MAIN_PROGRAM_TARGET AND TARGET ${TORNADISK_MAIN_PROGRAM_TARGET})
        set(main_target ${TORNADISK_MAIN_PROGRAM_TARGET})
    else()
        add_executable(tornadisk_main_standin ${dir}/standin/StandInMain.cpp)
        set(main_target tornadisk_main_standin)
    endif()

    add_executable(tornadisk_setup_bare ${dir}/Main.cpp)
    target_link_libraries(tornadisk_setup_bare PRIVATE tornadisk_setup)
    tornadisk_use_pch(tornadisk_setup_bare)

    add_executable(tornadisk_append_payload ${dir}/tools/AppendPayloadMain.cpp)
    target_link_libraries(tornadisk_append_payload PRIVATE tornadisk_platform)
    tornadisk_use_pch(tornadisk_append_payload)

    # The payload's own files; tools/StagePayload.cmake adds the licence texts of what the program
    # links from this machine's Debian packages, and zips App/ reproducibly.
    file(GLOB_RECURSE payload_files CONFIGURE_DEPENDS ${dir}/payload/* ${TORNADISK_ROOT}/resources/fonts/licences/*)
    add_custom_command(OUTPUT ${out}/payload.zip
        COMMAND ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:${main_target}>
            -DSTRIP=${CMAKE_STRIP}
            -DPAYLOAD=${dir}/payload
            -DFONT_LICENCES=${TORNADISK_ROOT}/resources/fonts/licences
            -DSTAGE=${stage}
            -DOUT=${out}/payload.zip
            -P ${dir}/tools/StagePayload.cmake
        WORKING_DIRECTORY ${out}
        DEPENDS ${main_target} ${dir}/tools/StagePayload.cmake ${payload_files}
        COMMENT "Zipping the installer's payload"
        VERBATIM)

    add_custom_command(OUTPUT ${setup}
        COMMAND tornadisk_append_payload $<TARGET_FILE:tornadisk_setup_bare> ${out}/payload.zip ${setup}
        DEPENDS tornadisk_setup_bare tornadisk_append_payload ${out}/payload.zip
        COMMENT "Appending the payload to orvek Tornadisk Setup"
        VERBATIM)

    add_custom_target(tornadisk_setup_program ALL DEPENDS ${setup})

    # The tests and the benchmark that read the program need it built.
    tornadisk_tests_of(tests setup)
    foreach(test ${tests} tornadisk_bench_SetupPaint)
        if(TARGET ${test})
            add_dependencies(${test} tornadisk_setup_program)
        endif()
    endforeach()
    if(TARGET tornadisk_bench_SetupPaint)
        target_compile_definitions(tornadisk_bench_SetupPaint PRIVATE TORNADISK_BINARY_DIR="${CMAKE_BINARY_DIR}")
    endif()
endfunction()

cmake_language(DEFER DIRECTORY ${TORNADISK_ROOT} CALL tornadisk_add_setup_program)
