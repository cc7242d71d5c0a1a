#pragma once

namespace juce
{
class Component;
}

namespace qv::platform
{
/** Tells the window manager that a top-level X window belongs to another (its WM_TRANSIENT_FOR):
    a window manager keeps it above its owner, so a dialog or a question never falls behind the
    window it was opened over. Best written before the window is first shown. False without an X
    display or either window. Message thread. */
bool setWindowOwner (void* nativeWindow, void* ownerNativeWindow);

/** The same for a window of the programs' (a top-level component on the desktop) opened over a
    component: owned by the window that holds openedOver, or, when that is null or not on the
    desktop, by the active top-level window (the one the user works in), as the platform's
    dialogs and message boxes are attached to it. False when there is no such window (nothing
    else open). Message thread. */
bool setWindowOwner (juce::Component& window, juce::Component* openedOver);
} // namespace qv::platform
