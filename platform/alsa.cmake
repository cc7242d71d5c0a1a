# The ALSA configuration is read, and an output's PCM opened to learn why it fails, through the
# system's libasound, the library the framework's ALSA devices use (platform/AudioDevices.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORNADISK_ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(${TARGET} PRIVATE PkgConfig::TORNADISK_ALSA)
