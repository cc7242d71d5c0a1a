# Data built into the programs, as two static libraries made by JUCE's binary-data generator:
#   tornadisk_fonts    the nine interface fonts (namespace FontFiles, header "FontFiles.h");
#                      linked by art/, so any program that draws with the typeface set has them.
#   tornadisk_presets  the 21 factory presets (namespace PresetFiles, header "PresetFiles.h");
#                      linked by app/ only.
# Both keep the generator's naming and lookup; app/EmbeddedResources joins them into one table.

if(NOT TARGET tornadisk_fonts)
    if(NOT COMMAND juce_add_binary_data)
        find_package(JUCE 7.0.5 CONFIG REQUIRED)
    endif()

    set(_qv_resources_dir "${CMAKE_CURRENT_LIST_DIR}")

    set(_qv_font_files
        "BarlowCondensed-Bold.ttf"
        "BarlowCondensed-SemiBold.ttf"
        "Bungee-Regular.ttf"
        "GreatVibes-Regular.ttf"
        "Lobster-Regular.ttf"
        "PermanentMarker-Regular.ttf"
        "SedgwickAveDisplay-Regular.ttf"
        "SpaceMono-Bold.ttf"
        "SpaceMono-Regular.ttf")
    list(TRANSFORM _qv_font_files PREPEND "${_qv_resources_dir}/fonts/")

    set(_qv_preset_files
        "Auto - Battle Fills.qvpreset"
        "Auto - Groove Cut-Up.qvpreset"
        "Auto - Lo-Fi Dub Cuts.qvpreset"
        "Auto - Rap Chorus Cut-Up.qvpreset"
        "Classic Vinyl - Baby Steps.qvpreset"
        "Classic Vinyl - Old School Transform.qvpreset"
        "Experimental - Pitch Smear.qvpreset"
        "Experimental - Reverse Orbit.qvpreset"
        "Fast Cuts - Scribble Rush.qvpreset"
        "Fast Cuts - Two-Click Flares.qvpreset"
        "Hook Cuts - Chirp Answers.qvpreset"
        "Hook Cuts - Stab The Word.qvpreset"
        "Hook Cuts - Word Cut-Up.qvpreset"
        "Random Performance - Battle Routine.qvpreset"
        "Random Performance - Controlled Chaos.qvpreset"
        "Slicer Starter - Gated Vocal Chops.qvpreset"
        "Slicer Starter - One-Shot Drums.qvpreset"
        "Slow Cuts - Lazy Tears.qvpreset"
        "Slow Cuts - Long Drags.qvpreset"
        "Vocal Cuts - Chirp Phrases.qvpreset"
        "Vocal Cuts - Forward Words.qvpreset")
    list(TRANSFORM _qv_preset_files PREPEND "${_qv_resources_dir}/presets/")

    juce_add_binary_data(tornadisk_fonts
        NAMESPACE FontFiles
        HEADER_NAME FontFiles.h
        SOURCES ${_qv_font_files})

    juce_add_binary_data(tornadisk_presets
        NAMESPACE PresetFiles
        HEADER_NAME PresetFiles.h
        SOURCES ${_qv_preset_files})

    # The generator's rule only watches its list of inputs: re-configure (and so regenerate) when
    # one of the files changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qv_font_files} ${_qv_preset_files})

    unset(_qv_font_files)
    unset(_qv_preset_files)
    unset(_qv_resources_dir)
endif()
