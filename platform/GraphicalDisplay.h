#pragma once

#include <juce_core/juce_core.h>

namespace qv::platform
{
/** The line a program prints when it would show a window but no display can be opened:
    "<program> needs a graphical display: none could be opened (is DISPLAY set?)." Any thread. */
juce::String missingDisplayMessage (const juce::String& programName);

/** True when a graphical display is there to show windows on. Otherwise prints
    missingDisplayMessage on standard error and returns false, so the caller can end with exit
    code 1 instead of running unseen (or failing on the first window). Message thread. */
bool graphicalDisplayOrSay (const juce::String& programName);
} // namespace qv::platform
