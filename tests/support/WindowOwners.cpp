// Built without the precompiled header: the framework's X11 declarations come with its public
// header only when asked for before it is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/WindowOwners.h"

namespace qv::test
{
juce::pointer_sized_uint ownerOf (juce::Component& window)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    juce::pointer_sized_uint owner = 0;
    if (x11->xGetWindowProperty (display, (::Window) (juce::pointer_sized_uint) window.getWindowHandle(), XA_WM_TRANSIENT_FOR,
                                 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
        && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
        owner = (juce::pointer_sized_uint) *reinterpret_cast<const long*> (data);
    if (data != nullptr)
        x11->xFree (data);
    return owner;
}
} // namespace qv::test
