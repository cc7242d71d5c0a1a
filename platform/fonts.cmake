# Installed fonts are found through the system's fontconfig (platform/SystemFonts.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORNADISK_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(${TARGET} PRIVATE PkgConfig::TORNADISK_FONTCONFIG)
