#pragma once

// Runs a system tool with an argument list (never a shell) and reads what it printed.

#include <juce_core/juce_core.h>

namespace qv::test
{
/** Runs a program with arguments and returns what it printed; empty when it could not start. */
inline juce::String runTool (const juce::StringArray& arguments, int timeoutMs = 20000)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return output;
}
} // namespace qv::test
