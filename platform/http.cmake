# HTTP and HTTPS come from the system's libcurl, the same library JUCE's URL streams use.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORNADISK_PLATFORM_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(${TARGET} PUBLIC PkgConfig::TORNADISK_PLATFORM_CURL)
