#pragma once

#include <juce_core/juce_core.h>

#include <optional>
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

/** User preset files larger than this are refused unread. */
inline constexpr juce::int64 maximumPresetFileBytes = 1 << 20;

/** The name a user preset keeps inside its file (a save reads it to tell whether the file holds
    the preset of the name saved, and the listing when the head of a file is not plain): its
    "name", or the file's name without its extension when it holds none. Nothing when the file is no preset that loads (not a regular
    file, larger than maximumPresetFileBytes, refused by platform/SafeDocument.h or of another
    kind). Any thread. */
std::optional<juce::String> storedPresetName (const juce::File& file);

/** The nine factory categories in menu order. */
juce::StringArray presetCategories();

/** Whether presets store the parameter of this index (false for an index that is not a parameter). */
bool isPresetParameter (int paramIndex);

/** The factory presets, then every ".qvpreset" file (any case) in userFolder and its sub-folders,
    sorted: factory first, then by category, then by name, as UTF-8 bytes. A user preset is listed
    by the name it was saved with, read from its root's start tag at the head of a regular file
    (the file's name when it keeps none or is no preset): "Cuts: 1" and "Cuts 1", saved apart as
    "Cuts 1.qvpreset" and "Cuts 1 (2).qvpreset", are listed as they were named. Two entries of one
    category that would read alike are told apart by their files' paths from userFolder in
    brackets. Links that lead out of userFolder are not followed; the walk stops 16 folders deep. */
std::vector<PresetEntry> listPresets (const juce::File& userFolder);
} // namespace qv
