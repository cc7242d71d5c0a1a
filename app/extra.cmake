# The factory presets are built into the main program through the app library.
target_link_libraries(${TARGET} PUBLIC tornadisk_presets)

# The program's version, from the project, for the log's welcome line and anything else that shows it.
target_compile_definitions(${TARGET} PUBLIC TORNADISK_VERSION="${PROJECT_VERSION}")
