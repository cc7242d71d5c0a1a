/*
 * Resolves per-user folders: the config and data folders come from XDG variables in the
 * environment, falling back below the home folder, while the home and documents folders come from
 * JUCE's special locations.
 */
#include "platform/KnownFolders.h"

#include <cstdlib>

namespace qv::platform
{
namespace
{
juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace

juce::File xdgBaseFolder (const char* value, const juce::File& home, const char* fallbackBelowHome)
{
    // An unset variable (null) becomes empty text and so takes the fallback.
    const juce::String text (juce::CharPointer_UTF8 (value != nullptr ? value : ""));
    // Only a path from the root counts: JUCE would also take "~/..." as absolute.
    if (text.startsWithChar ('/'))
        return juce::File (text);
    // For example, "relative/dir" or an unset value with home "/home/a" gives "/home/a/.config".
    return home.getChildFile (fallbackBelowHome);
}

juce::File userConfigFolder()
{
    return xdgBaseFolder (std::getenv ("XDG_CONFIG_HOME"), homeFolder(), ".config");
}

juce::File userDataFolder()
{
    return xdgBaseFolder (std::getenv ("XDG_DATA_HOME"), homeFolder(), ".local/share");
}

juce::File userDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}
} // namespace qv::platform
