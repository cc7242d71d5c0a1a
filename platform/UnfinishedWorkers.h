#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <thread>

namespace qv::platform
{
/** The threads whose owner was destroyed while they were still at work that cannot be stopped
    (a decoder stuck inside a library, say). A thread is never detached: its owner hands it over
    here, still joinable, and the program's end joins it or, when it has not ended, ends the
    process without running the framework's shutdown, so the thread never runs inside freed
    state. platform::Worker hands its thread over here when its owner's wait runs out.

    The process-wide list is joined once more when static objects are destroyed, for programs
    (tests, benchmarks) that end without asking: that join waits for however long the threads
    take. Any thread. */

/** Keeps a running thread whose owner is gone. ended answers true once the thread's work is
    done (it is asked from any thread, often, and must not block); name is for the log. A thread
    that is not joinable is ignored. */
void keepUnfinishedWorker (std::thread thread, std::function<bool()> ended, const juce::String& name);

/** Joins every kept thread that ends within waitMs from now (0: only those already done) and
    forgets it. True when none is left. */
bool joinUnfinishedWorkers (int waitMs);

/** The names of the kept threads that have not been joined, in the order they were handed over. */
juce::StringArray unfinishedWorkers();
} // namespace qv::platform
