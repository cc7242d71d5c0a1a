#pragma once

namespace qv::platform
{
/** Hands the framework the display's events that already wait in the X library's own queue.

    JUCE 7's Linux event loop reads the X connection when its socket becomes readable. Any other
    call that waits for a reply from the X server (a pointer query, a sync after painting) reads
    whatever events came with the reply into the library's queue, and the socket then has nothing
    more to say: those events wait until the server next sends something. In a window that paints
    nothing while idle, a window manager's close request, a key or an expose can wait for good.
    Called on every display frame, this delivers them within a frame. Without an X display it does
    nothing. Message thread. */
void dispatchQueuedDisplayEvents();
} // namespace qv::platform
