#pragma once

namespace qv::platform
{
/** The smallest and largest size of a top-level window, in the display's pixels. */
struct WindowSizeLimits
{
    int minWidth = 1, minHeight = 1, maxWidth = 1, maxHeight = 1;

    bool operator== (const WindowSizeLimits&) const = default;
};

/** Tells the window manager how small and how large the user may make a top-level X window
    (the minimum and maximum of its WM_NORMAL_HINTS), keeping the other hints the window carries
    (its position and size as the program set them); hints that already say so are not written
    again. False without an X display or window. Message thread. */
bool setWindowSizeLimits (void* nativeWindow, WindowSizeLimits limits);
} // namespace qv::platform
