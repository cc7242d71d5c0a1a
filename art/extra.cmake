# The art library carries the nine embedded fonts itself, so every program that draws with the
# typeface set (the installer too) gets them by linking tornadisk_art.
target_link_libraries(${TARGET} PUBLIC tornadisk_fonts)
