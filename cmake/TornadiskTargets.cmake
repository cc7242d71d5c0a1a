# Project-wide compile settings: strict warnings, and no floating-point contraction so the
# same seed renders bit-identically live and offline.
add_library(tornadisk_options INTERFACE)
target_compile_options(tornadisk_options INTERFACE -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(TORNADISK_WERROR)
    target_compile_options(tornadisk_options INTERFACE -Werror)
endif()
target_include_directories(tornadisk_options INTERFACE ${TORNADISK_ROOT})
target_compile_features(tornadisk_options INTERFACE cxx_std_20)
# TORNADISK_ASSERT (platform/Assert.h) aborts on a broken invariant only when this is on.
if(TORNADISK_ASSERTIONS)
    target_compile_definitions(tornadisk_options INTERFACE TORNADISK_ASSERTIONS=1)
endif()

set(TORNADISK_LIBRARIES "")

# JUCE's module headers are most of what every file compiles, so with Clang they are compiled
# once per configuration into a precompiled header that every project target takes from here;
# the tests get a second one that adds GoogleTest and GoogleMock. A file's own macros (a test's
# TORNADISK_SOURCE_DIR, the version) are not used by these headers, so one header serves all.
# (GCC's precompiled headers of these modules are a quarter of a gigabyte, read whole by every
# file: no faster than parsing the headers.)
set(TORNADISK_PRECOMPILED_HEADERS
    <juce_gui_basics/juce_gui_basics.h>
    <juce_audio_formats/juce_audio_formats.h>
    <juce_audio_devices/juce_audio_devices.h>
    <algorithm> <array> <atomic> <cmath> <cstdint> <functional> <memory> <optional> <string>
    <utility> <vector>)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_library(tornadisk_pch OBJECT ${TORNADISK_ROOT}/cmake/PrecompiledHeader.cpp)
    target_link_libraries(tornadisk_pch PRIVATE tornadisk_options tornadisk_juce)
    target_precompile_headers(tornadisk_pch PRIVATE ${TORNADISK_PRECOMPILED_HEADERS})
endif()

# tornadisk_use_pch(<target> [TESTS]): the target's own files start from the shared precompiled
# header (TESTS: the one with GoogleTest), where there is one.
function(tornadisk_use_pch target)
    if(ARGN STREQUAL "TESTS" AND TARGET tornadisk_test_pch)
        target_precompile_headers(${target} REUSE_FROM tornadisk_test_pch)
    elseif(TARGET tornadisk_pch)
        target_precompile_headers(${target} REUSE_FROM tornadisk_pch)
    endif()
endfunction()

# tornadisk_skip_pch_where_asked(<files...>): a file that asks for the framework's X11
# declarations (#define JUCE_GUI_BASICS_INCLUDE_XHEADERS) must include its header itself, first,
# so it cannot start from the precompiled one.
function(tornadisk_skip_pch_where_asked)
    foreach(file ${ARGN})
        file(STRINGS ${file} asks REGEX "^#define JUCE_GUI_BASICS_INCLUDE_XHEADERS")
        if(asks)
            set_source_files_properties(${file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()

# tornadisk_add_library(<name> <folder> [deps...]): every .cpp below <folder> goes into
# tornadisk_<name>; <folder>/extra.cmake may add more, with ${TARGET} set.
function(tornadisk_add_library name folder)
    set(TARGET tornadisk_${name})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${TORNADISK_ROOT}/${folder}/*.cpp)
    if(NOT sources)
        set(stub ${CMAKE_CURRENT_BINARY_DIR}/stubs/${name}.cpp)
        file(WRITE ${stub} "// Nothing in ${folder} yet.\n")
        set(sources ${stub})
    endif()
    add_library(${TARGET} STATIC ${sources})
    tornadisk_skip_pch_where_asked(${sources})
    target_link_libraries(${TARGET} PUBLIC ${ARGN} tornadisk_options tornadisk_juce)
    tornadisk_use_pch(${TARGET})
    if(EXISTS ${TORNADISK_ROOT}/${folder}/extra.cmake)
        include(${TORNADISK_ROOT}/${folder}/extra.cmake)
    endif()
    set(TORNADISK_LIBRARIES ${TORNADISK_LIBRARIES} ${TARGET} PARENT_SCOPE)
endfunction()

# The tests of a folder tests/<folder>/ are one GoogleTest program, tornadisk_test_<folder>, that
# links the library of that folder (and what it links), or all of them when the folder has none;
# ctest still runs and names every test on its own. Two kinds of file go into programs of their
# own, so that what ctest knows of a program holds for all its tests:
#   tornadisk_test_<folder>_threads     suites that start threads, or drive a class that runs its
#                                       own worker thread: labelled "threads" too; the
#                                       ThreadSanitizer configuration builds only these, and the
#                                       target tornadisk_threaded_tests builds them;
#   ..._exclusive (after _threads)      suites that start a JACK server or open real windows: they
#                                       take turns, since servers starting side by side under load
#                                       time each other out, and on the one X display a window of
#                                       one suite taking the focus closes another suite's menu.
# Every tests/**/<Name>Child.cpp is a helper program tornadisk_child_<Name> that tests start as a
# separate process (to kill it, or to run a second program on the same files); it is built before
# the tests, which find it in TORNADISK_CHILD_DIR.
set(TORNADISK_THREADED_PATTERN "std::thread|std::jthread|std::async|startThread|ThreadPool|(SourceLoader|RenderService|UpdateManager|Worker)[ >]")
set(TORNADISK_EXCLUSIVE_PATTERN "DummyJackServer|XvfbGui|addToDesktop|handleMouseEvent|getPeer")

function(tornadisk_add_tests)
    find_package(GTest REQUIRED)
    include(GoogleTest)

    if(TARGET tornadisk_pch)
        add_library(tornadisk_test_pch OBJECT ${TORNADISK_ROOT}/cmake/PrecompiledHeader.cpp)
        target_link_libraries(tornadisk_test_pch PRIVATE tornadisk_options tornadisk_juce GTest::gtest GTest::gmock)
        target_precompile_headers(tornadisk_test_pch PRIVATE ${TORNADISK_PRECOMPILED_HEADERS}
            <gtest/gtest.h> <gmock/gmock.h>)
    endif()

    set(child_dir ${CMAKE_BINARY_DIR}/test-children)
    set(children "")
    file(GLOB_RECURSE child_sources CONFIGURE_DEPENDS ${TORNADISK_ROOT}/tests/*Child.cpp)
    foreach(file ${child_sources})
        get_filename_component(name ${file} NAME_WE)
        string(REGEX REPLACE "Child$" "" name ${name})
        set(target tornadisk_child_${name})
        add_executable(${target} ${file})
        # The application core and what it builds on: children start quicker without the views.
        target_link_libraries(${target} PRIVATE tornadisk_app)
        target_include_directories(${target} PRIVATE ${TORNADISK_ROOT}/tests)
        tornadisk_use_pch(${target})
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${child_dir})
        list(APPEND children ${target})
    endforeach()

    # Sort the files into their programs.
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${TORNADISK_ROOT}/tests/*Test.cpp)
    set(programs "")
    foreach(file ${tests})
        file(RELATIVE_PATH rel ${TORNADISK_ROOT}/tests ${file})
        get_filename_component(folder ${rel} DIRECTORY)
        file(READ ${file} text)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        set(program tornadisk_test_${folder})
        if(text MATCHES "${TORNADISK_THREADED_PATTERN}")
            string(APPEND program _threads)
        elseif(TORNADISK_SANITIZE STREQUAL "thread")
            continue()
        endif()
        if(text MATCHES "${TORNADISK_EXCLUSIVE_PATTERN}")
            string(APPEND program _exclusive)
        endif()
        if(NOT program IN_LIST programs)
            list(APPEND programs ${program})
            set(${program}_folder ${folder})
            set(${program}_files "")
        endif()
        list(APPEND ${program}_files ${file})
        if(text MATCHES "AllocationCounter\\.h" AND NOT ${TORNADISK_ROOT}/tests/support/AllocationCounter.cpp IN_LIST ${program}_files)
            list(APPEND ${program}_files ${TORNADISK_ROOT}/tests/support/AllocationCounter.cpp)
        endif()
        if(text MATCHES "SystemCallFaults\\.h" AND NOT ${TORNADISK_ROOT}/tests/support/SystemCallFaults.cpp IN_LIST ${program}_files)
            list(APPEND ${program}_files ${TORNADISK_ROOT}/tests/support/SystemCallFaults.cpp)
        endif()
        if(text MATCHES "WindowOwners\\.h" AND NOT ${TORNADISK_ROOT}/tests/support/WindowOwners.cpp IN_LIST ${program}_files)
            list(APPEND ${program}_files ${TORNADISK_ROOT}/tests/support/WindowOwners.cpp)
        endif()
    endforeach()

    add_custom_target(tornadisk_threaded_tests)
    foreach(target ${programs})
        set(folder ${${target}_folder})
        add_executable(${target} ${${target}_files})
        tornadisk_skip_pch_where_asked(${${target}_files})
        if(TARGET tornadisk_${folder})
            target_link_libraries(${target} PRIVATE tornadisk_${folder} GTest::gtest_main GTest::gmock)
        else()
            target_link_libraries(${target} PRIVATE ${TORNADISK_LIBRARIES} GTest::gtest_main GTest::gmock)
        endif()
        target_include_directories(${target} PRIVATE ${TORNADISK_ROOT}/tests)
        target_compile_definitions(${target} PRIVATE
            TORNADISK_SOURCE_DIR="${TORNADISK_ROOT}"
            TORNADISK_BINARY_DIR="${CMAKE_BINARY_DIR}"
            TORNADISK_CHILD_DIR="${child_dir}")
        tornadisk_use_pch(${target} TESTS)
        if(children)
            add_dependencies(${target} ${children})
        endif()
        set_property(GLOBAL APPEND PROPERTY TORNADISK_TESTS_OF_${folder} ${target})

        set(labels ${folder})
        set(lock "")
        if(target MATCHES "_threads")
            list(APPEND labels threads)
            add_dependencies(tornadisk_threaded_tests ${target})
        endif()
        if(target MATCHES "_exclusive$")
            set(lock jack-and-display)
        endif()
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 120
            PROPERTIES TIMEOUT 600 RESOURCE_LOCK "${lock}")
        # Discovery takes one value per property; the labels are set on the list of tests it
        # found, in a script that ctest reads after the discovery script.
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
        file(WRITE ${script}
            "if(${target}_TESTS)\n"
            "    set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endforeach()
endfunction()

# tornadisk_tests_of(<var> <folder>): the test programs of tests/<folder>/ (none when tests are
# not built).
function(tornadisk_tests_of var folder)
    get_property(targets GLOBAL PROPERTY TORNADISK_TESTS_OF_${folder})
    set(${var} ${targets} PARENT_SCOPE)
endfunction()

# Every bench/<Name>Bench.cpp is a Google Benchmark executable tornadisk_bench_<Name>.
function(tornadisk_add_benchmarks)
    find_package(benchmark REQUIRED)
    file(GLOB_RECURSE benches CONFIGURE_DEPENDS ${TORNADISK_ROOT}/bench/*Bench.cpp)
    foreach(file ${benches})
        get_filename_component(name ${file} NAME_WE)
        string(REGEX REPLACE "Bench$" "" name ${name})
        set(target tornadisk_bench_${name})
        add_executable(${target} ${file})
        file(READ ${file} text)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        if(text MATCHES "AllocationCounter\\.h")
            target_sources(${target} PRIVATE ${TORNADISK_ROOT}/tests/support/AllocationCounter.cpp)
        endif()
        target_link_libraries(${target} PRIVATE ${TORNADISK_LIBRARIES} benchmark::benchmark_main)
        target_include_directories(${target} PRIVATE ${TORNADISK_ROOT}/bench ${TORNADISK_ROOT}/tests)
        tornadisk_use_pch(${target})
    endforeach()
endfunction()
