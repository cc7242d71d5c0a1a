# The factory presets are built into the main program through the app library.
target_link_libraries(${TARGET} PUBLIC tornadisk_presets)

