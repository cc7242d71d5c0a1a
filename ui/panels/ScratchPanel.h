#pragma once

#include "app/AppController.h"
#include "ui/panels/Animated.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class MidiLearnHost;

/** The panel of SCRATCH mode. Message thread only. */
class ScratchPanel : public juce::Component, public Animated
{
public:
    ScratchPanel (AppController&, MidiLearnHost*);
    ~ScratchPanel() override;

    /** Message thread, once per frame while shown. */
    void tick() override;

    AppController& controller;
};
} // namespace qv
