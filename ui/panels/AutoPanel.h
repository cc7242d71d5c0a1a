#pragma once

#include "app/AppController.h"
#include "ui/panels/Animated.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class MidiLearnHost;

/** The panel of AUTO mode. Message thread only. */
class AutoPanel : public juce::Component, public Animated
{
public:
    AutoPanel (AppController&, MidiLearnHost*);
    ~AutoPanel() override;

    /** Message thread, once per frame while shown. */
    void tick() override;

    AppController& controller;
};
} // namespace qv
