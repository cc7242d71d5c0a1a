#pragma once

// For window tests under Xvfb: runs JUCE as the program itself runs it, a standalone application,
// since only then does it install its X error handlers, which ignore the errors that the window
// manager's missing atoms cause under Xvfb (Xlib's default handler would end the process).
// Include it in the test file; it takes effect before the GUI environment starts. sendMouse drives
// a window's peer with synthetic mouse events, typeKeys the peer that has the keyboard focus.

#include "support/TempHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace qv::test
{
inline const bool runsAsStandaloneApp = []
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    programShowsWindows = true;

    // JUCE opens the X libraries at run time and closes them at shutdown; kept loaded, what they
    // allocate for themselves is reported with their names.
    for (const auto* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                              "libXrender.so.1", "libXrandr.so.2" })
        dlopen (name, RTLD_NOW | RTLD_NODELETE);
    return true;
}();

/** Sends one mouse event to a peer at a position inside it, as the windowing layer would, with the
    display's pointer moved along so that hover checks see it too. */
inline void sendMouse (juce::ComponentPeer& peer, juce::Point<float> position, juce::ModifierKeys mods)
{
    juce::Desktop::setMousePosition (peer.localToGlobal (position).roundToInt());
    juce::ModifierKeys::currentModifiers = mods;
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}
/** The peer that has the window system's keyboard focus, where typed keys arrive; null when no
    window of the program has it. */
inline juce::ComponentPeer* focusedPeer()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer->isFocused())
            return peer;
    return nullptr;
}

/** Types the text ('\n' is Return, '\x1b' Escape) as the window system delivers keys: each to the
    peer that has its keyboard focus. False when none has it. */
inline bool typeKeys (const juce::String& text)
{
    for (const auto c : text)
    {
        auto* peer = focusedPeer();
        if (peer == nullptr)
            return false;
        peer->handleKeyPress (c == '\n'   ? juce::KeyPress (juce::KeyPress::returnKey)
                              : c == 0x1b ? juce::KeyPress (juce::KeyPress::escapeKey)
                                          : juce::KeyPress ((int) c, {}, c));
    }
    return true;
}
} // namespace qv::test
