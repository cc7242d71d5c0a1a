// Built without the precompiled header: the framework's X11 declarations come with its public
// header only when asked for before it is first included.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/DisplayEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace qv::platform
{
void dispatchQueuedDisplayEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x11->xEventsQueued (display, QueuedAlready);  // the library's queue only: no I/O
    }

    // The loop's own handler for the connection, as when its socket is readable: it reads and
    // delivers every pending event.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x11->xConnectionNumber (display));
}
} // namespace qv::platform
