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

/** How many threads carry the name once joins have taken some of them: the system wakes a join
    before it takes the thread out of the process's list, so a thread just joined can still be
    listed for a moment. Counts again every millisecond until the count is `expected` or two
    seconds have passed, and returns the last count. */
inline int threadsNamedAfterJoin (const juce::String& name, int expected)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 2000.0;
    auto count = threadsNamed (name);
    while (count != expected && juce::Time::getMillisecondCounterHiRes() < end)
    {
        juce::Thread::sleep (1);
        count = threadsNamed (name);
    }
    return count;
}
} // namespace qv::test
