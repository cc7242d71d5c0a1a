#pragma once

#include "app/AppController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qv
{
class CompiledPattern;

/** The header line of a pattern lane, e.g. "CHIRP | 6 strokes | 4 beats @ 92.0". */
juce::String patternLaneHeader (const CompiledPattern& pattern);

/** The record line's points for a track U px wide and a curve area A px high (top at y = 18):
    U + 1 points, up = forward. A track without width gives the single point at time 0. */
std::vector<juce::Point<float>> patternLanePoints (const CompiledPattern& pattern, int trackWidth, float curveHeight);

/** The generated performance of the pattern's target deck: record line, fader bars, beat grid,
    header and, while it plays, a playhead. A click plays or stops the pattern. Message thread only. */
class PatternLane : public juce::Component, public juce::SettableTooltipClient, private AppController::Listener
{
public:
    explicit PatternLane (AppController&);
    ~PatternLane() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Repaints when the playing position moved, or playback started or stopped. */
    void tick();

    /** 1 for deck B when "gen.targetDeck" is B, else 0 (deck A also for "A + B"). */
    int targetDeck() const noexcept;

    /** The cached drawing, rendered when it is not valid. */
    const juce::Image& renderedImage();

private:
    void deckSourceChanged (int) override  { invalidate(); }
    void patternChanged() override         { invalidate(); }
    void invalidate();
    void renderImage();

    AppController& controller;
    juce::Image image;
    bool imageValid = false;
    double lastPosition = -1.0;
};
} // namespace qv
