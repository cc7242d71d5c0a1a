#pragma once

// Reading a window's size hints as a window manager does. Include after defining
// JUCE_GUI_BASICS_INCLUDE_XHEADERS (before the framework's header is first included), which
// brings the X11 declarations this needs.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qv::test
{
/** The WM_NORMAL_HINTS the window carries, as Xlib's 18 longs; empty when it carries none.
    Message thread. */
inline std::vector<long> normalHintsOf (juce::Component& window)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    x11->xGetWindowProperty (display, (::Window) window.getWindowHandle(), XA_WM_NORMAL_HINTS, 0, 18, False,
                             XA_WM_SIZE_HINTS, &type, &format, &count, &after, &data);
    std::vector<long> hints;
    if (data != nullptr && format == 32)
        hints.assign (reinterpret_cast<const long*> (data), reinterpret_cast<const long*> (data) + count);
    if (data != nullptr)
        x11->xFree (data);
    return hints;
}
} // namespace qv::test
