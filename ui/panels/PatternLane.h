#pragma once

#include "app/AppController.h"
#include "art/Paint.h"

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

/** What a lane w x h px shows when there is no performance to draw ("LOAD AUDIO TO GENERATE A
    PERFORMANCE"), fitted inside its well 6 px in from the sides, smaller down to 10 px, then cut
    with "...". Pure. */
FittedLines emptyLaneLines (int w, int h);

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

    /** What the cached drawing holds, drawn for a lane of w x h: the well and, with a pattern,
        the beat grid, fader bars, record line and header, else emptyLaneLines. */
    void drawLane (juce::Graphics&, int w, int h) const;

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
