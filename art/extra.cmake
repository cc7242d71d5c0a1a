# The art library carries the nine embedded fonts itself, so every program that draws with the
# typeface set (the installer too) gets them by linking tornadisk_art.
if(NOT TARGET tornadisk_fonts)
    include(${TORNADISK_ROOT}/resources/resources.cmake)
endif()
target_link_libraries(${TARGET} PUBLIC tornadisk_fonts)

# JUCE's image code calls the system's PNG and JPEG libraries. They must follow tornadisk_juce on
# the link line, so they are attached to it (until the JUCE target links them itself).
if(NOT TARGET PkgConfig::TORNADISK_IMAGE_CODECS)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TORNADISK_IMAGE_CODECS REQUIRED IMPORTED_TARGET GLOBAL libpng libjpeg)
    target_link_libraries(tornadisk_juce PUBLIC PkgConfig::TORNADISK_IMAGE_CODECS)
endif()
