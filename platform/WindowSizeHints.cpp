// Built without the precompiled header: the framework's X11 declarations come with its public
// header only when asked for before it is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/WindowSizeHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>

namespace qv::platform
{
namespace
{
// WM_NORMAL_HINTS as the X library stores it: 18 values of 32 bits (held in longs), the flags
// first, then the old position and size, the minimum, the maximum, and the rest.
constexpr int hintValues = 18;
constexpr int flagsAt = 0, minWidthAt = 5, minHeightAt = 6, maxWidthAt = 7, maxHeightAt = 8;
} // namespace

bool setWindowSizeLimits (void* nativeWindow, WindowSizeLimits limits)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    if (display == nullptr || window == 0)
        return false;

    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    std::array<long, hintValues> hints {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (x11->xGetWindowProperty (display, window, XA_WM_NORMAL_HINTS, 0, hintValues, False, XA_WM_SIZE_HINTS,
                                 &type, &format, &count, &after, &data) == Success
        && data != nullptr && type == XA_WM_SIZE_HINTS && format == 32)
    {
        std::copy_n (reinterpret_cast<const long*> (data), std::min<unsigned long> (count, hintValues), hints.begin());
    }
    if (data != nullptr)
        x11->xFree (data);

    const auto before = hints;
    hints[flagsAt] |= PMinSize | PMaxSize;
    hints[minWidthAt] = std::max (1, limits.minWidth);
    hints[minHeightAt] = std::max (1, limits.minHeight);
    hints[maxWidthAt] = std::max (limits.maxWidth, limits.minWidth);
    hints[maxHeightAt] = std::max (limits.maxHeight, limits.minHeight);
    if (hints == before)
        return true;  // a window manager reads the hints again on every change: none for nothing

    x11->xChangeProperty (display, window, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*> (hints.data()), hintValues);
    x11->xFlush (display);
    return true;
}
} // namespace qv::platform
