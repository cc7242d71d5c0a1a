// Built without the precompiled header: the framework's X11 declarations come with its public
// header only when asked for before it is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/WindowOwner.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv::platform
{
bool setWindowOwner (void* nativeWindow, void* ownerNativeWindow)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (nativeWindow);
    const auto owner = (::Window) reinterpret_cast<juce::pointer_sized_uint> (ownerNativeWindow);
    if (display == nullptr || window == 0 || owner == 0 || window == owner)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    // What XSetTransientForHint writes: one window id, 32 bits held in a long.
    const long value = (long) owner;
    x11->xChangeProperty (display, window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*> (&value), 1);
    x11->xFlush (display);
    return true;
}

bool setWindowOwner (juce::Component& window, juce::Component* openedOver)
{
    auto* owner = openedOver != nullptr ? openedOver->getTopLevelComponent() : nullptr;
    if (owner == nullptr || owner == &window || ! owner->isOnDesktop())
        owner = juce::TopLevelWindow::getActiveTopLevelWindow();
    if (owner == nullptr || owner == &window)
        return false;
    return setWindowOwner (window.getWindowHandle(), owner->getWindowHandle());
}

void closeModalWindows()
{
    // The framework's modal manager owns them: its end deletes them, the newest first, as the
    // framework's own end does. Another manager is made when something next goes modal.
    juce::ModalComponentManager::deleteInstance();
}
} // namespace qv::platform
