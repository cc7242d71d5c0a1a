# The installer program's own files (its application object, window and wizard) live in
# installer/program/ and are built into the program, not into the engine library.
get_target_property(_installer_sources ${TARGET} SOURCES)
list(FILTER _installer_sources EXCLUDE REGEX "/installer/program/")
set_property(TARGET ${TARGET} PROPERTY SOURCES ${_installer_sources})

include(${TORNADISK_ROOT}/installer/program/program.cmake)
