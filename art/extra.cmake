# The art library carries the nine embedded fonts itself, so every program that draws with the
# typeface set (the installer too) gets them by linking tornadisk_art.
target_link_libraries(${TARGET} PUBLIC tornadisk_fonts)

# The product's version, from the project: read in one place (art/Version.cpp), which everything
# that shows, writes or compares it asks, in the program and in its installer.
target_compile_definitions(${TARGET} PRIVATE TORNADISK_VERSION="${PROJECT_VERSION}")
