/*
 * Checks for a screen by asking JUCE's Desktop for a primary display; when there is none, it
 * prints missingDisplayMessage on standard error and returns false.
 */
#include "platform/GraphicalDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace qv::platform
{
juce::String missingDisplayMessage (const juce::String& programName)
{
    return programName + " needs a graphical display: none could be opened (is DISPLAY set?).";
}

bool graphicalDisplayOrSay (const juce::String& programName)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return true;

    std::fprintf (stderr, "%s\n", missingDisplayMessage (programName).toRawUTF8());
    return false;
}
} // namespace qv::platform
