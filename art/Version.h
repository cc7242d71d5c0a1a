#pragma once

#include <juce_core/juce_core.h>

namespace qv
{
/** The product's version as the build declares it (the project's VERSION, "1.0.0"): the one the
    top bar, the About page, the log, the project files, the update check and the installer show,
    write and compare. Any thread. */
juce::String programVersion();

/** The version as the views show it: "v" and the program's version ("v1.0.0"). Any thread. */
juce::String programVersionLabel();
} // namespace qv
