#pragma once

// Runs this thread's JUCE message loop from a test, without a modal loop.

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qv::test
{
/** Delivers messages until the condition holds or the time is up; returns whether it held. */
template <typename Condition>
bool pumpUntil (Condition condition, double timeoutMs = 10000.0)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/** Delivers messages for a while, so that anything posted has had its chance. */
inline void pumpFor (double ms)
{
    pumpUntil ([] { return false; }, ms);
}
} // namespace qv::test
