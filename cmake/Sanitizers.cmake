# Sanitizer builds apply to everything, JUCE included, so reports cover every frame. Their reports
# need files and lines only, so they carry line tables instead of full debugging information,
# which makes them quicker to compile and link.
if(TORNADISK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TORNADISK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TORNADISK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TORNADISK_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(NOT TORNADISK_SANITIZE STREQUAL "")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-gline-tables-only)
    else()
        add_compile_options(-g1)
    endif()
endif()
