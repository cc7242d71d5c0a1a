#pragma once

// What a window manager reads of a window's owner. A test program with a file that includes this
// header is built with WindowOwners.cpp, which reads it with the framework's X11 declarations
// (and so without the precompiled header); the test files need no X headers of their own.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv::test
{
/** The window a window manager keeps the window above (its WM_TRANSIENT_FOR); 0 for none.
    Message thread. */
juce::pointer_sized_uint ownerOf (juce::Component& window);

/** Whether the window is kept above the window that holds over (its top-level component). */
inline bool isOwnedBy (juce::Component& window, juce::Component& over)
{
    auto* owner = over.getTopLevelComponent()->getWindowHandle();
    return owner != nullptr && ownerOf (window) == (juce::pointer_sized_uint) owner;
}

/** The alert window shown whose title is title; null when none. Message thread. */
inline juce::AlertWindow* alertNamed (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isShowing()
                                                                                         && alert->getName() == title)
            return alert;
    return nullptr;
}
} // namespace qv::test
