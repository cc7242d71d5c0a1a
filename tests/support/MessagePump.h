#pragma once

// Runs this thread's message loop from a test: until a condition holds, or for a while.

#include <juce_events/juce_events.h>

#include <memory>

namespace juce
{
// The message loop's single step, from JUCE's Linux messaging (not in its public headers).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qv::test
{
/** Runs the message loop until the condition holds or the time is up; false on time-out. */
template <typename Condition>
bool pumpUntil (Condition&& condition, double timeoutMs = 20000.0)
{
    juce::MessageManager::getInstance(); // asynchronous calls need one to be posted at all
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/** Runs the message loop until everything queued before the call has been delivered (a message
    posted now comes after it); false on time-out. */
inline bool pumpQueued (double timeoutMs = 20000.0)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpUntil ([&delivered] { return *delivered; }, timeoutMs);
}

/** Runs the message loop for a while, delivering whatever is queued or comes due. */
inline void pumpFor (double ms)
{
    pumpUntil ([] { return false; }, ms);
}
} // namespace qv::test
