# Opus reading goes through the system's libopusfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
target_link_libraries(${TARGET} PUBLIC PkgConfig::OPUSFILE)
