#pragma once

// Runs the message loop of the calling thread inside a test, so that asynchronous deliveries
// (callAsync, change messages, timers) arrive without a running application.

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qv::test
{
/** Dispatches messages until the condition holds or the time is up; false on time-out. */
template <typename Condition>
bool pumpUntil (Condition condition, double timeoutMs = 10000.0)
{
    juce::MessageManager::getInstance();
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

/** Dispatches messages for a while, so that anything posted has had its chance. */
inline void pumpFor (double ms)
{
    pumpUntil ([] { return false; }, ms);
}
} // namespace qv::test
