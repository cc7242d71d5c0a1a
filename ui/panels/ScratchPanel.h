#pragma once

#include "app/AppController.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/ParamControls.h"
#include "ui/panels/Animated.h"
#include "ui/panels/PatternLane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace qv
{
class MidiLearnHost;

/** The stroke family ids in the order of the family buttons (Chirp and Word Cut early, Random last). */
inline constexpr std::array<int, 14> scratchFamilyOrder { 0, 1, 2, 3, 5, 13, 7, 4, 6, 10, 8, 9, 11, 12 };

/** A typed seed: its hexadecimal digits in order, every other character skipped ("0x1f" is 0x1F),
    the low 32 bits kept; 0 when it holds no digit other than 0. */
std::uint32_t parseSeedText (const juce::String& text);

/** The SCRATCH panel's sections for a panel of w × h: Pattern, Cut, Feel, Randomize, Lane, left to
    right from x = 12 at y = 8, each cut from what is left and followed by a gap of up to 16 px. */
std::array<juce::Rectangle<int>, 5> scratchSections (int w, int h) noexcept;

/** The editor of the dimensions RANDOMIZE may change: one toggle per bit of the controller's
    randomDimensions mask, with ALL and NONE. Lives in a call-out box that owns it. Message thread. */
class DimensionsEditor : public juce::Component
{
public:
    static constexpr int defaultWidth = 360;
    static constexpr int defaultHeight = 254;

    explicit DimensionsEditor (AppController&);
    ~DimensionsEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The mask from the toggles (bit i for toggle i) becomes the controller's; the pattern is
        regenerated when that changed it and the listeners are told. */
    void apply();

    juce::OwnedArray<juce::ToggleButton> toggles;
    juce::TextButton allButton { "ALL" };
    juce::TextButton noneButton { "NONE" };

private:
    void setAll (bool on);

    AppController& controller;
};

/** The panel of SCRATCH mode: stroke family, length and speed, target deck, strokes, the sound to
    cut, the feel knobs, the seed with its lock and the dimensions of RANDOMIZE, presets, and PLAY
    with the pattern lane. Every control writes a "gen." parameter or calls the controller.
    Message thread only. */
class ScratchPanel : public juce::Component, public Animated, private AppController::Listener
{
public:
    ScratchPanel (AppController&, MidiLearnHost*);
    ~ScratchPanel() override;

    /** A right-click on a family button (the panel listens to their mouse): the control menu of
        "gen.family", so that MIDI can select the family. */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Once per frame while shown: the lane, PLAY's light, the lit family button (the family of
        the generated pattern), the Stroke knob's "AUTO" and the usable sample cells. Touches a
        control only when what it shows changed. */
    void tick() override;

    /** The seed field shows the controller's seed. */
    void refreshSeed();

    /** The sample selector offers MAN and one cell per detected sound of the target deck. */
    void refreshSampleCells();

    /** Opens a new dimensions editor in a call-out box pointing at DIMENSIONS. */
    void showDimensionsEditor();

    /** The cached background (panel and headings) and the pixel scale it was drawn at. */
    const juce::Image& backgroundImage() const noexcept  { return background.image(); }
    float backgroundImageScale() const noexcept  { return background.scale(); }

    AppController& controller;
    MidiLearnHost* const host;
    juce::OwnedArray<RightClickTextButton> familyButtons;  // in the order of scratchFamilyOrder
    std::unique_ptr<ParamSegmented> lengthSelector;
    std::unique_ptr<ParamSegmented> speedSelector;
    std::unique_ptr<ParamSegmented> sampleSelector;
    std::unique_ptr<ParamChoiceButton> targetButton;
    std::unique_ptr<ParamStepper> strokeStepper;
    std::unique_ptr<ParamToggle> autoStrokeToggle;
    std::unique_ptr<ParamToggle> reverseToggle;
    juce::OwnedArray<ParamKnob> knobs;
    ParamKnob* strokeKnob = nullptr;
    ActionButton randomizeButton;
    ActionButton playButton;
    std::unique_ptr<ParamKnob> amountKnob;
    juce::Label seedField;
    juce::TextButton lockButton { "LOCK" };
    juce::TextButton dimensionsButton { "DIMENSIONS" };
    juce::TextButton presetsButton { "PRESETS" };
    PatternLane lane;
    std::array<juce::Rectangle<int>, 5> sections;  // Pattern, Cut, Feel, Randomize, Lane

private:
    void deckSourceChanged (int) override  { refreshSampleCells(); }
    void deckAnalysed (int) override       { refreshSampleCells(); }
    void stateChanged() override;

    void applyTypedSeed();
    void paintBackground (juce::Graphics&) const;

    CachedLayer background;
    int shownFamily = -1;
};
} // namespace qv
