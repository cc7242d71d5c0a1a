#pragma once

// For window tests under Xvfb: runs JUCE as the program itself runs it, a standalone application,
// since only then does it install its X error handlers, which ignore the errors that the window
// manager's missing atoms cause under Xvfb (Xlib's default handler would end the process).
// Include it in the test file; it takes effect before the GUI environment starts.

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace qv::test
{
inline const bool runsAsStandaloneApp = []
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    // JUCE opens the X libraries at run time and closes them at shutdown; kept loaded, what they
    // allocate for themselves is reported with their names.
    for (const auto* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                              "libXrender.so.1", "libXrandr.so.2" })
        dlopen (name, RTLD_NOW | RTLD_NODELETE);
    return true;
}();
} // namespace qv::test
