#pragma once

// The threads of the test process, as the system lists them.

#include <juce_core/juce_core.h>

namespace qv::test
{
/** How many threads of this process carry the given name (as the system keeps it: its first 15
    bytes). */
inline int threadsNamed (const juce::String& name)
{
    const auto kept = name.substring (0, 15);
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trimEnd() == kept)
            ++count;

    return count;
}
} // namespace qv::test
