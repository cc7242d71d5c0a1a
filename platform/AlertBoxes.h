#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
} // namespace qv::platform
