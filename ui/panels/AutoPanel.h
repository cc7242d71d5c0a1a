#pragma once

#include "app/AppController.h"
#include "ui/look/CachedLayer.h"
#include "patterns/SourceMarker.h"
#include "ui/look/ParamControls.h"
#include "ui/panels/Animated.h"
#include "ui/panels/AutoWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qv
{
class MidiLearnHost;

/** The six AUTO styles as the style list shows them: upper-case name and description. */
std::vector<ChoiceList::Item> autoStyleChoices();

/** The explanation under the "How much" knob for a level 0..5 (clamped). */
juce::String autoAmountLevelText (int level);

/** The line under the routing selector for a routing 0..3 (clamped). */
juce::String autoRoutingLine (int routing);

/** The bar counter of a deck at position (seconds) on the grid of offset and bpm, "BAR 3.2"; the
    beats before the offset count back from "BAR 0.4". */
juce::String autoBarCounterText (double position, double offset, double bpm);

/** The AUTO render length cell for a bar count: 4, 8, 16, 32 give 0..3; anything else the 8 cell. */
int autoBarsCell (int bars) noexcept;

/** The bar count of an AUTO render length cell (clamped to 0..3). */
int autoBarsOfCell (int cell) noexcept;

/** What the "cuts from" row offers: deck B's material for a routing and chops order. */
struct AutoCutsRow
{
    enum class Kind
    {
        musicInPlace,  // FILLS: deck A cuts its own music
        chopsLine,     // the whole sample as chops: a count and a length
        chips          // the detected sounds, one chip each
    };

    Kind kind = Kind::chips;
    juce::String text;                // the line, or the waiting note when there are no sounds
    std::vector<SourceMarker> chips;  // the sounds that get a chip: at most 8, as many as fit
};

/** The row's content for the routing and chops values and a row of width px. */
AutoCutsRow autoCutsRow (int routing, int chops, const std::vector<SourceMarker>& cuts,
                         const std::vector<SourceMarker>& sounds, int width);

/** Width the "cuts from:" label keeps, and the step of one sound chip. */
inline constexpr int cutsLabelWidth = 84;
inline constexpr int cutsChipStep = 44;

/** The smallest font height the row's texts give way to before they are cut with "...". */
inline constexpr float smallestCutsRowHeight = 11.0f;

/** The panel of AUTO mode: the AUTO button and new take, how much, style, vibe, who plays, what
    is cut now and next, and the AUTO render. It owns no model data: controls write parameters or
    call the controller, and everything shown is read back. Message thread only. */
class AutoPanel : public juce::Component, public Animated, public AppController::Listener
{
public:
    AutoPanel (AppController&, MidiLearnHost*);
    ~AutoPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Message thread, once per frame while shown: the ticker, the running AUTO face, the bar
        counter, the routing line, the cuts row and the render button, each repainted on a change. */
    void tick() override;

    void deckSourceChanged (int) override {}
    void deckAnalysed (int) override;
    void stateChanged() override;
    void statusChanged() override {}
    void patternChanged() override {}
    void autoChanged() override;

    const juce::String& getBarText() const noexcept  { return barText; }

    /** The signature of what the cuts row shows, as tick compares it. */
    int cutsSignature() const;

    AppController& controller;
    AutoButton autoButton;
    ActionButton newTakeButton;
    ModeKnob amountKnob;
    ChoiceList styleList;
    ParamSegmented routingSelector;
    ParamKnob energyKnob;
    ParamKnob varietyKnob;
    ParamKnob spaceKnob;
    ParamKnob fxKnob;
    ParamSegmented phraseSelector;
    ParamSegmented fillSelector;
    ParamSegmented chopsSelector;
    AutoTicker ticker;
    SegmentedButtons barsSelector;
    juce::TextButton cutsOnlyButton { "CUTS ONLY" };
    juce::TextButton renderThisButton { "RENDER THIS" };
    juce::TextButton presetsButton { "PRESETS" };

    juce::Rectangle<int> autoColumn, amountColumn, styleColumn, vibeColumn, cuttingColumn, homeSection, cutsRow, chopsRow,
        takeStrip, routingLine, homeHint;

private:
    void refreshRenderButton();
    void renderSettingChanged();
    int routingValue() const;
    void paintBackground (juce::Graphics&) const;

    /** What the bar counter's text is made from; shown false: no counter. */
    struct BarCounterInputs
    {
        bool shown = false;
        double position = 0.0, offset = 0.0, bpm = 0.0;
        bool operator== (const BarCounterInputs&) const = default;
    };

    int lastRouting = -1;
    CachedLayer background;
    juce::String barText;
    BarCounterInputs barInputs;
    int lastCutsSignature = -1;
};
} // namespace qv
