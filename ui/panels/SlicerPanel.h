#pragma once

#include "app/AppController.h"
#include "ui/look/ParamControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv
{
class MidiLearnHost;

/** Slices shown on one page of pads. */
inline constexpr int padsPerPage = 16;

/** Pages of pads for a slice count: at least one. */
int slicePageCount (int slices) noexcept;

/** The page text: "--" without slices, else the first and last slice number of the page ("17-20"). */
juce::String slicePageText (int page, int slices);

/** A slice's length in beats as its pad shows it: two decimals below a beat ("0.50 b"), one from
    a beat on ("1.0 b", "2.5 b"), decided on the value as shown, so equal lengths read the same. */
juce::String sliceBeatsText (double beats);

/** The status line: slice count and note range from the base note, or "No slices - load audio". */
juce::String sliceStatusText (int slices, float baseNote);

/** Pad i's rectangle (pad 0 at the bottom left, rows of four, bottom row first) in a w × h grid. */
juce::Rectangle<float> slicePadBounds (int pad, float w, float h) noexcept;

/** The velocity of a click at y on a pad spanning top..bottom: 40 on the bottom edge, 127 on the top. */
int slicePadVelocity (float y, float top, float bottom) noexcept;

/** The 4 × 4 pads of the slicer, one page of 16 slices at a time. Message thread only. */
class SlicePads : public juce::Component, private juce::ChangeListener
{
public:
    explicit SlicePads (AppController&);
    ~SlicePads() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Shows page p, clamped to the pages there are. */
    void setPage (int p);
    int getPage() const noexcept  { return page; }

    /** Slices of the model and pages of pads. */
    int sliceCount() const noexcept;
    int pageCount() const noexcept  { return slicePageCount (sliceCount()); }

    /** Repaints when the engine's sounding-slice mask changed since the last repaint. */
    void tick();

    /** Called after a model change. */
    std::function<void()> onChange;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    int padAt (juce::Point<int> position) const noexcept;

    AppController& controller;
    int page = 0;
    int heldSlice = -1;
    std::array<std::uint64_t, 2> lastMask { 0, 0 };
};

/** The panel of SLICER mode: slicing settings, the pads and the slice playback settings.
    Message thread only. */
class SlicerPanel : public juce::Component, private juce::ChangeListener
{
public:
    SlicerPanel (AppController&, MidiLearnHost*);
    ~SlicerPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Page label, page buttons and status text from the model, the page and the base note. */
    void refreshStatus();

    /** Once per frame while shown: the pads' mask, then the resolution and mode buttons. */
    void tick();

    const juce::String& getStatusText() const noexcept  { return statusText; }

    AppController& controller;
    juce::OwnedArray<juce::TextButton> resolutionButtons;
    juce::OwnedArray<juce::TextButton> modeButtons;
    std::unique_ptr<ParamKnob> sensitivityKnob;
    std::unique_ptr<ParamKnob> baseNoteKnob;
    juce::TextButton resliceButton { "RE-SLICE" };
    juce::TextButton clearButton { "CLEAR" };
    juce::TextButton presetsButton { "PRESETS" };
    SlicePads pads;
    juce::TextButton previousButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::Label pageLabel;
    std::unique_ptr<ParamChoiceButton> playModeButton;
    std::unique_ptr<ParamChoiceButton> voicesButton;
    std::unique_ptr<ParamToggle> loopToggle;
    std::unique_ptr<ParamToggle> reverseToggle;
    std::unique_ptr<ParamToggle> retriggerToggle;
    juce::OwnedArray<ParamKnob> playbackKnobs;
    std::array<juce::Rectangle<int>, 3> sections;  // Slicing, Pads, Slice playback

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int shownResolution = -1;
    int shownMode = -1;
    juce::String statusText;
};
} // namespace qv
