#pragma once

#include "app/AppController.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class MidiLearnHost;
class UpdateOverlay;

/** The content of the main window and the root of every view. Message thread only. */
class MainComponent : public juce::Component
{
public:
    MainComponent (AppController&, MidiLearnHost*, bool interactive);
    ~MainComponent() override;

    /** Message thread: one animation frame of every shown view. */
    void tickFrame();

    /** Message thread: shows the About page over everything. */
    void showAbout();

    /** Message thread: the update card, null until built. */
    UpdateOverlay* getUpdateCard() const noexcept  { return nullptr; }

    AppController& controller;
};
} // namespace qv
