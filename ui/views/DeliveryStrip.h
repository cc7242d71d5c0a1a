#pragma once

#include "app/AppController.h"
#include "ui/views/Animated.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
class MidiLearnHost;

/** The delivery strip at the right end of the status bar. Message thread only. */
class DeliveryStrip : public juce::Component, public Animated
{
public:
    DeliveryStrip (AppController&, MidiLearnHost*);
    ~DeliveryStrip() override;

    /** Message thread, once per frame. */
    void tick() override;

    AppController& controller;
};
} // namespace qv
