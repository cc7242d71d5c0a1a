# JUCE's modules, compiled once into one static library that every project target links.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TORNADISK_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(TORNADISK_CURL REQUIRED IMPORTED_TARGET libcurl)
# Debian's JUCE uses the system's PNG and JPEG libraries.
pkg_check_modules(TORNADISK_IMAGE_CODECS REQUIRED IMPORTED_TARGET GLOBAL libpng libjpeg)

add_library(tornadisk_juce STATIC)
target_link_libraries(tornadisk_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::TORNADISK_CODECS
        PkgConfig::TORNADISK_CURL
        PkgConfig::TORNADISK_IMAGE_CODECS)

target_compile_definitions(tornadisk_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_DARK_SPLASH_SCREEN=1
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_WEB_BROWSER=0
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
    INTERFACE
        $<TARGET_PROPERTY:tornadisk_juce,COMPILE_DEFINITIONS>)

target_include_directories(tornadisk_juce
    INTERFACE
        $<TARGET_PROPERTY:tornadisk_juce,INCLUDE_DIRECTORIES>)

set_target_properties(tornadisk_juce PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# JUCE 7's GIF reader reads two bytes before its buffer on the first block of every image (bytes
# it then skips); the X11 dragging-hand cursor is built from a GIF, so any window with that cursor
# goes through it. The sanitizer build leaves out only that array-bounds check, and only in the
# graphics module, instead of stopping there.
if(TORNADISK_SANITIZE STREQUAL "address")
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
endif()
