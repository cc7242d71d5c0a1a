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
    target_link_libraries(${TARGET} PUBLIC ${ARGN} tornadisk_options tornadisk_juce)
    if(EXISTS ${TORNADISK_ROOT}/${folder}/extra.cmake)
        include(${TORNADISK_ROOT}/${folder}/extra.cmake)
    endif()
    set(TORNADISK_LIBRARIES ${TORNADISK_LIBRARIES} ${TARGET} PARENT_SCOPE)
endfunction()

# Every tests/**/<Name>Test.cpp is a GoogleTest executable tornadisk_test_<Name>, labelled with
# its folder. A suite that starts threads, or drives a class that runs its own worker thread, is
# also labelled "threads": the ThreadSanitizer pass runs exactly those, and the target
# tornadisk_threaded_tests builds them. Every tests/**/<Name>Child.cpp is a helper program
# tornadisk_child_<Name> that tests start as a separate process (to kill it, or to run a second
# program on the same files); it is built before the tests, which find it in TORNADISK_CHILD_DIR.
set(TORNADISK_THREADED_PATTERN "std::thread|std::jthread|std::async|startThread|ThreadPool|(SourceLoader|RenderService|UpdateManager)[ >]")

function(tornadisk_add_tests)
    find_package(GTest REQUIRED)
    include(GoogleTest)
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
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${child_dir})
        list(APPEND children ${target})
    endforeach()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${TORNADISK_ROOT}/tests/*Test.cpp)
    add_custom_target(tornadisk_threaded_tests)
    foreach(file ${tests})
        get_filename_component(name ${file} NAME_WE)
        string(REGEX REPLACE "Test$" "" name ${name})
        file(RELATIVE_PATH rel ${TORNADISK_ROOT}/tests ${file})
        get_filename_component(label ${rel} DIRECTORY)
        set(target tornadisk_test_${name})
        file(READ ${file} text)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        set(threaded OFF)
        if(text MATCHES "${TORNADISK_THREADED_PATTERN}")
            set(threaded ON)
            add_dependencies(tornadisk_threaded_tests ${target})
        endif()
        add_executable(${target} ${file})
        # A suite links the library of its folder (and what that library links), or all of them.
        if(TARGET tornadisk_${label})
            target_link_libraries(${target} PRIVATE tornadisk_${label} GTest::gtest_main GTest::gmock)
        else()
            target_link_libraries(${target} PRIVATE ${TORNADISK_LIBRARIES} GTest::gtest_main GTest::gmock)
        endif()
        target_include_directories(${target} PRIVATE ${TORNADISK_ROOT}/tests)
        target_compile_definitions(${target} PRIVATE
            TORNADISK_SOURCE_DIR="${TORNADISK_ROOT}"
            TORNADISK_BINARY_DIR="${CMAKE_BINARY_DIR}"
            TORNADISK_CHILD_DIR="${child_dir}")
        if(children)
            add_dependencies(${target} ${children})
        endif()
        # Suites that start a JACK server take turns: servers starting side by side under load
        # time each other out. So do suites with real windows: they share one X display, where
        # a window of one suite taking the focus closes another suite's open menu.
        set(lock "")
        if(text MATCHES "DummyJackServer|XvfbGui|addToDesktop|handleMouseEvent|getPeer")
            set(lock jack-and-display)
        endif()
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 120
            PROPERTIES LABELS "${label}" TIMEOUT 600 RESOURCE_LOCK "${lock}")
        if(threaded)
            # Discovery takes one value per property; the second label is set on the list of
            # tests it found, in a script that ctest reads after the discovery script.
            set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
            file(WRITE ${script}
                "if(${target}_TESTS)\n"
                "    set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${label};threads\")\n"
                "endif()\n")
            set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
        endif()
    endforeach()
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
        target_link_libraries(${target} PRIVATE ${TORNADISK_LIBRARIES} benchmark::benchmark_main)
        target_include_directories(${target} PRIVATE ${TORNADISK_ROOT}/bench ${TORNADISK_ROOT}/tests)
    endforeach()
endfunction()
