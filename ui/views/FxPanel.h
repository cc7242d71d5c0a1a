#pragma once

#include "app/AppController.h"
#include "ui/panels/Animated.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/ParamControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
/** The FX-return meter's next level: max (shown x 0.85, peak). */
float fxReturnLevel (float shown, float peak) noexcept;

/** Lit segments of the twelve for a level: round (sqrt (t) x 12), t clamped to 0..1. */
int fxReturnLitSegments (float level) noexcept;

/** The colour of FX-return segment i (0..11) when lit or not. */
juce::Colour fxReturnSegmentColour (int i, int lit) noexcept;

/** Where the FX panel puts everything, for a panel of w x h. */
struct FxPanelLayout
{
    juce::Rectangle<int> echo, space, dirt, vinyl, meter;
    juce::Rectangle<int> echoTime, feedback, dubTone, echoSendA, echoSendB;
    juce::Rectangle<int> size, fxReturn, verbSendA, verbSendB;
    juce::Rectangle<int> driveA, crushA, driveB, crushB;
    juce::Rectangle<int> crackle, rpm45A, rpm45B, autoGainA, autoGainB;
};

FxPanelLayout fxPanelLayout (int w, int h);

//==============================================================================
/** The panel of the FX mode: echo, reverb with the FX-return meter, drive and crush, vinyl
    crackle and the decks' 45 RPM and AUTO GAIN switches. Every control is bound to a parameter.
    Message thread. */
class FxPanel : public juce::Component, public Animated
{
public:
    FxPanel (AppController&, MidiLearnHost*);

    void tick() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    float shownLevel() const noexcept  { return level; }
    juce::Rectangle<int> meterArea() const noexcept  { return layout.meter; }

    /** How often the background was drawn, for the tests. */
    int backgroundBuilds() const noexcept  { return background.buildCount(); }

private:
    AppController& controller;

    ParamSegmented echoTime;
    ParamKnob feedback, dubTone, echoSendA, echoSendB;
    ParamKnob size, verbSendA, verbSendB, fxReturn;
    ParamKnob driveA, crushA, driveB, crushB;
    ParamKnob crackle;
    ParamToggle rpm45A, rpm45B, autoGainA, autoGainB;

    FxPanelLayout layout;
    CachedLayer background;
    float level = -1.0f;
};
} // namespace qv
