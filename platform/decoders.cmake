# Reading MP3, FLAC and Ogg Vorbis goes through the system's libmpg123, libFLAC and libvorbisfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DECODERS REQUIRED IMPORTED_TARGET libmpg123 flac vorbisfile)
target_link_libraries(${TARGET} PUBLIC PkgConfig::DECODERS)
