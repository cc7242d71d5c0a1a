#pragma once

#include "app/AppController.h"
#include "engine/SlicerModel.h"
#include "ui/panels/Animated.h"
#include "ui/panels/WaveformRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace qv
{
/** The strip above the decks: deck A's source as overview and zoomable detail with the beat grid,
    slices, pattern span, sounds, onsets and ruler in a cached layer, and the playheads, cue,
    sounding slices, voices and hover read-out over it. Scrubs deck A, sets the cue and the
    pattern's start offset, plays and edits slices. Message thread only. */
class WaveformView : public juce::Component,
                     public Animated,
                     public AppController::Listener,
                     public juce::ChangeListener
{
public:
    WaveformView (AppController& controller, SlicerModel* slicer);
    ~WaveformView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void deckSourceChanged (int deck) override;
    void deckAnalysed (int deck) override;
    void stateChanged() override;

    void tick() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Keeps the view inside deck A's source. */
    void clampView();
    /** The whole source, from its start. */
    void resetView();

    /** The boundary within 5 px of x in SLICER mode (the closest, the later of a tie), else -1. */
    int markerAt (float x) const;

    /** The x of a source time and the time under an x, by the current geometry. */
    float xOf (double seconds) const noexcept;
    double timeAt (float x) const noexcept;

    /** The static layer drawn into g at the component's size (what the cache holds). */
    void drawStaticLayer (juce::Graphics& g);
    /** What moves with playback, drawn over the static layer. */
    void drawOverlay (juce::Graphics& g);

    /** What a slice menu's choice does: the pad as it was when the menu opened, and the time of
        the boundaries that ids 3 and 4 remove then. */
    void applySliceMenuResult (int slice, int result, SlicePad captured, double startBoundary, double endBoundary);

    double viewStart = 0.0;
    double viewLength = 1.0;
    bool follow = true;
    juce::Image cache;
    bool cacheValid = false;
    int dragMode = 0;   // 0 none, 1 overview, 2 scrub, 3 marker, 4 slice pad
    int padSlice = -1;
    int dragMarker = -1;
    int hoverMarker = -1;
    double lastScrubTime = 0.0;
    float hoverX = -1.0f;
    double lastPositionA = -1.0, lastPositionB = -1.0;
    std::uint64_t lastMaskHash = 0;
    int lastVoiceCount = 0;

    /** Shows the menu of one slice at the mouse. */
    void showSliceMenu (int slice);

    /** The menu showSliceMenu would show for a slice, for the tests. */
    juce::PopupMenu buildSliceMenu (int slice) const;

    /** The zoomable detail lane, inside its well: what the slices, the tags and the read-out keep to. */
    juce::Rectangle<float> laneArea() const noexcept;

    /** In SCRATCH mode with a pattern on deck A, where the PATTERN tag at the foot of the lane
        goes: right of the pattern's start line, or left of it when it would reach past the lane;
        empty otherwise. */
    juce::Rectangle<float> patternTagArea() const;

    /** Where the label of the slice from xs to xe goes: at the foot of the lane from 4 px into
        the slice to 2 px before its end, and not over the PATTERN tag. The label is fitted to it
        (fitLines), smaller down to smallestSliceLabelHeight, then cut with "...". */
    juce::Rectangle<float> sliceLabelArea (float xs, float xe, juce::Rectangle<float> patternTag) const;
    static constexpr float smallestSliceLabelHeight = 8.0f;

    /** The hover read-out's box for its text: at least 120 px wide and wide enough for the whole
        text, 6 px right of the hover line, or left of it when it would reach past the lane. */
    juce::Rectangle<float> hoverBox (const juce::String& text) const;

private:
    struct Geometry
    {
        int w = 0, h = 0, W = 0;
        float R = 6.0f;
        int O = 0, T = 0, M = 0, P = 0, rulerTop = 0;
    };
    Geometry geometry() const noexcept;

    double deckADuration() const noexcept;
    bool isMode (AppMode m) const noexcept { return controller.mode == m; }
    void invalidate();
    void drawWaveformColumns (juce::Graphics& g, juce::Rectangle<float> area, double start, double length, bool dimmed) const;
    void drawDetectedSounds (juce::Graphics& g, juce::Rectangle<float> area) const;
    double displayScale() const;

    int repaintKey = -1;
    AppController& controller;
    SlicerModel* slicer = nullptr;
    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveformView)
};
} // namespace qv
