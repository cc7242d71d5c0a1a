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

/** Closes and deletes at once every window the framework holds modal and deletes once it is
    dismissed (the AUDIO and MIDI windows, message boxes, call-out boxes, menus), the newest
    first, together with what their callbacks own, without calling those: as Windows destroys the
    windows a window owns before the window itself. The framework would delete them only at its
    own end, after the program's objects that they show and use are gone. A modal window that an
    object of the programs owns (the own file dialog) goes with that object. Message thread, at
    the program's end, before its main window and what the windows use go. */
void closeModalWindows();
} // namespace qv::platform
