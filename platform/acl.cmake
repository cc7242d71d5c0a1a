# The access control lists a replaced file keeps, and a folder's default one that a new file takes
# (platform/FileReplacement.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORNADISK_ACL REQUIRED IMPORTED_TARGET libacl)
target_link_libraries(${TARGET} PRIVATE PkgConfig::TORNADISK_ACL)
