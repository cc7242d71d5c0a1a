# The art library carries the nine embedded fonts itself, so every program that draws with the
# typeface set (the installer too) gets them by linking tornadisk_art.
target_link_libraries(${TARGET} PUBLIC tornadisk_fonts)

# The product's version, from the project: read in one place (art/Version.cpp), which everything
# that shows, writes or compares it asks, in the program and in its installer.
target_compile_definitions(${TARGET} PRIVATE TORNADISK_VERSION="${PROJECT_VERSION}")

# Glyphs of installed faces, for the characters the embedded fonts lack, are read with the
# system's FreeType (the library the framework draws its own faces with).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORNADISK_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(${TARGET} PRIVATE PkgConfig::TORNADISK_FREETYPE)
