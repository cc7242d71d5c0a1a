#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv::platform
{
/** Puts an alert box's text boxes before its buttons in the keyboard focus order, so that the
    first text box has the keyboard focus when the box opens, as a dialog's first field does.

    The framework gives an alert box's buttons an explicit focus order of 1, which comes before
    every control without one: a box that asks for a name would give the focus to its first
    button, where typed text goes nowhere and Return presses that button. Here the text boxes
    take the same place in the order, and come first there by their position above the buttons.
    Call once the box's text boxes are added. Message thread. */
void focusTextBoxesFirst (juce::AlertWindow& box);

/** Shows a message box as juce::AlertWindow::showAsync does (the look and feel's box for the
    options, modal, deleted once answered; onAnswer, when given, is told the result of the button
    pressed), owned by its window as a message box is given its hwndOwner: the window of the
    options' associated component, else the active top-level window (platform/WindowOwner.h).
    The framework's own boxes are owned by nothing, so that one click on another window of the
    program puts them under it, where they still take every key and click. Every message box of
    the programs is shown here. Message thread. */
void showAlertBox (const juce::MessageBoxOptions& options, std::function<void (int result)> onAnswer = {});

/** The same for a box the caller made (with text boxes or lists of its own): owned by the window
    of openedOver (else the active one), modal, deleted once dismissed, onAnswer (when given)
    told the result. Message thread. */
void showAlertBox (juce::AlertWindow* box, juce::Component* openedOver, std::function<void (int result)> onAnswer);
} // namespace qv::platform
