#pragma once

#include <juce_core/juce_core.h>

namespace qv::platform
{
/** An XDG base folder: the variable's value when it is an absolute path, otherwise the fallback
    below the home folder (an unset, empty or relative value counts as unset, as the XDG base
    directory rules say). Pure: tests pass the value in. */
juce::File xdgBaseFolder (const char* value, const juce::File& home, const char* fallbackBelowHome);

/** The per-user settings folder: ${XDG_CONFIG_HOME:-~/.config}. Not created. Any thread. */
juce::File userConfigFolder();

/** The per-user data folder: ${XDG_DATA_HOME:-~/.local/share}. Not created. Any thread. */
juce::File userDataFolder();

/** The user's documents folder, as JUCE finds it. Not created. Any thread. */
juce::File userDocumentsFolder();
} // namespace qv::platform
