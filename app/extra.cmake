# The factory presets are built into the main program through the app library.
target_link_libraries(${TARGET} PUBLIC tornadisk_presets)

# The program's version, from the project: read in one place (app/Version.cpp), which everything
# else that shows, writes or compares it asks.
target_compile_definitions(${TARGET} PRIVATE TORNADISK_VERSION="${PROJECT_VERSION}")
