#pragma once

namespace qv::platform
{
/** Tells the window manager that a top-level X window belongs to another (its WM_TRANSIENT_FOR):
    a window manager keeps it above its owner, so a dialog or a question never falls behind the
    window it was opened over. Best written before the window is first shown. False without an X
    display or either window. Message thread. */
bool setWindowOwner (void* nativeWindow, void* ownerNativeWindow);
} // namespace qv::platform
