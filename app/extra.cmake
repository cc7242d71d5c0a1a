# The factory presets are built into the main program through the app library.
if(NOT TARGET tornadisk_presets)
    include(${TORNADISK_ROOT}/resources/resources.cmake)
endif()
target_link_libraries(${TARGET} PUBLIC tornadisk_presets)
