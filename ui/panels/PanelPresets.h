#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class AppController;

/** Opens the presets menu for a panel's PRESETS button. Message thread only. */
void openPanelPresetMenu (juce::Button& button, AppController& controller);
} // namespace qv
