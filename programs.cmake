# The main program "orvek Tornadisk", written to the build folder's root under exactly that name
# (tools/start.sh runs it from there), with the licence agreement beside it as it is installed.
# The installer carries it in its payload.

add_executable(tornadisk_main ${TORNADISK_ROOT}/program/Main.cpp)
target_link_libraries(tornadisk_main PRIVATE tornadisk_views)
tornadisk_use_pch(tornadisk_main)
set_target_properties(tornadisk_main PROPERTIES
    OUTPUT_NAME "orvek Tornadisk"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_command(TARGET tornadisk_main POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TORNADISK_ROOT}/installer/program/payload/EULA.txt ${CMAKE_BINARY_DIR}/EULA.txt
    VERBATIM)

# The installer's payload takes this program instead of its stand-in, unless another target was chosen.
if(NOT TORNADISK_MAIN_PROGRAM_TARGET)
    set_property(CACHE TORNADISK_MAIN_PROGRAM_TARGET PROPERTY VALUE tornadisk_main)
endif()

# The suites of tests/program/ run the built program as a black box.
function(tornadisk_program_test_dependencies)
    tornadisk_tests_of(targets program)
    foreach(target ${targets})
        add_dependencies(${target} tornadisk_main)
        target_compile_definitions(${target} PRIVATE TORNADISK_MAIN_PROGRAM="$<TARGET_FILE:tornadisk_main>")
        # The window suites talk to the X server themselves.
        target_link_libraries(${target} PRIVATE X11)
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${TORNADISK_ROOT} CALL tornadisk_program_test_dependencies)
