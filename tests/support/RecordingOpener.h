#pragma once

// A stand-in xdg-open first on PATH that writes its arguments, one per line, to a file.

#include "support/TempFolder.h"

#include <cstdlib>

namespace qv::test
{
class RecordingOpener
{
public:
    RecordingOpener()
    {
        writeFileWithMode (temp / "bin/xdg-open",
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record().getFullPathName() + ".part'\n"
                           "mv '" + record().getFullPathName() + ".part' '" + record().getFullPathName() + "'\n",
                           0755);
    }

    /** The arguments of the call, once it has been made; empty when none came in time. */
    juce::String arguments() const
    {
        if (! waitForFile (record()))
            return {};
        juce::Thread::sleep (20);
        return record().loadFileAsString();
    }

private:
    juce::File record() const { return temp / "args"; }

    TempFolder temp;
    ScopedEnvironment path { "PATH", (temp / "bin").getFullPathName() + ":" + juce::String (std::getenv ("PATH")) };
};
} // namespace qv::test
