#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qv
{
/** One preset as the preset menu lists it. */
struct PresetEntry
{
    juce::String name;
    juce::String category;
    bool factory = false;
    juce::File file;             // the user preset's file; empty for a factory preset
    juce::String resourceName;   // the factory preset's embedded resource; empty for a user preset
};

/** The nine factory categories in menu order. */
juce::StringArray presetCategories();

/** Whether presets store the parameter of this index (false for an index that is not a parameter). */
bool isPresetParameter (int paramIndex);

/** The factory presets, then every ".qvpreset" file (any case) in userFolder and its sub-folders,
    sorted: factory first, then by category, then by name, as UTF-8 bytes. Reads names only.
    Links that lead out of userFolder are not followed; the walk stops 16 folders deep. */
std::vector<PresetEntry> listPresets (const juce::File& userFolder);
} // namespace qv
