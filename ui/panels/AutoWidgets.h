#pragma once

#include "app/AppController.h"
#include "art/Paint.h"
#include "ui/look/ParamControls.h"
#include "ui/panels/Animated.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace qv
{
// The widgets of the AUTO panel. Message thread only.

/** A vertical list of named choices, each with a one-line description; item i stands for the
    parameter's value i. A click picks the row under the pointer. */
class ChoiceList : public ParamControlBase, public juce::SettableTooltipClient
{
public:
    using Item = std::pair<juce::String, juce::String>;  // name, description

    ChoiceList (ParameterStore&, ParamId, MidiLearnHost*, std::vector<Item> items, juce::Colour colour);

    void valueChanged (float value) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    const std::vector<Item>& getItems() const noexcept  { return items; }

private:
    std::vector<Item> items;
    juce::Colour colour;
};

/** Where a stepped knob draws its face and numbers, for a w × h widget and a parameter. */
struct ModeKnobGeometry
{
    ModeKnobGeometry (int width, int height, ParamId id, float value) noexcept;

    /** The centre of step i's number: clockwise over 270 degrees, 13 px outside the face. */
    juce::Point<float> numberPosition (int step) const noexcept;
    /** The angle of step i, radians clockwise from twelve o'clock. */
    float angle (int step) const noexcept;

    juce::Point<float> centre;
    float radius = 0.0f;
    float diameter = 0.0f;
    int steps = 0;     // the range in whole steps: step numbers run 0..steps
    int current = 0;   // the step of the value
};

/** A stepped knob with numbered positions round its arc, the level name under it and a level
    text. Click a number, drag (26 px per step), wheel (one step per event), double-click resets. */
class ModeKnob : public ParamControlBase, public juce::SettableTooltipClient
{
public:
    ModeKnob (ParameterStore&, ParamId, MidiLearnHost*, std::function<juce::String (int)> levelText);

    void valueChanged (float value) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    ModeKnobGeometry geometry() const noexcept;

private:
    void setStep (int step);

    std::function<juce::String (int)> levelText;
    float dragStartY = 0.0f;
    int dragStartStep = 0;
};

/** A row of cells with a caption above; a press on a cell selects it and calls onChange, also when
    it was selected already. Bound to nothing: the owner keeps selected in line. */
class SegmentedButtons : public juce::Component
{
public:
    SegmentedButtons (juce::StringArray labels, juce::String caption);
    ~SegmentedButtons() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    const juce::StringArray& getLabels() const noexcept  { return labels; }

    /** Called with the chosen cell's index. */
    std::function<void (int)> onChange;
    /** The highlighted cell; an owner that sets it repaints the widget. */
    int selected = 0;

private:
    int captionHeight() const noexcept;

    /** Where cell i's label is fitted: the cell less 3 px at either side, so that neighbouring
        labels never meet. */
    juce::Rectangle<float> labelArea (int index) const noexcept;

    juce::StringArray labels;
    juce::String caption;
};

/** The big AUTO start / stop button: an action button with a face of its own, stopped or running
    (a black screen in a pulsing yellow frame). */
class AutoButton : public ActionButton
{
public:
    AutoButton (juce::String text, MidiTarget target, MidiLearnHost* host, AppController& controller);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The inset of the running face's screen at a time in ms: 7 to 9 px, about once every 1.26 s. */
    static float pulseInset (double milliseconds) noexcept;

private:
    AppController& controller;
};

/** Whether a ticker label is a beat trick: "FILL..." or exactly "BACKSPIN", "DROP", "BRAKE" or "STUTTER". */
bool isTickerTrick (const juce::String& label) noexcept;

/** What the ticker draws for a schedule: a badge per lane and a cell per step. */
struct TickerLayout
{
    struct Badge
    {
        int deck = 0;
        juce::Rectangle<float> box;        // the coloured badge
        juce::Rectangle<float> letterArea; // where its letter is centred
    };

    struct Cell
    {
        int deck = 0;
        juce::Rectangle<float> box;
        juce::Rectangle<int> textArea;
        float barHeight = 0.0f;
        juce::String label;
        bool playing = false;   // the item the engine runs now
        bool current = false;   // the step it plays now
        bool trick = false;
    };

    std::vector<Badge> badges;  // upper lane first
    std::vector<Cell> cells;    // lane by lane, upper lane first
};

/** The ticker's lanes in a w × h ticker: deck B's lane above deck A's, an empty lane takes no room;
    progress is the playing item's current step. */
TickerLayout layoutTicker (const std::vector<AutoScheduleEntry>& items, int progress, int width, int height);

/** A cell's label as the ticker draws it ("rest" for a rest, "-"): fitted to the cell's text
    area (fitLines), smaller down to smallestTickerCellHeight, then cut with "...". Pure. */
FittedLines tickerCellLines (const TickerLayout::Cell& cell);
inline constexpr float smallestTickerCellHeight = 8.0f;

/** The strip under "Now cutting": what AUTO plays now and next on each deck, one cell per bar. It
    changes only in tick, which repaints when the schedule's events, the playing one or its step changed. */
class AutoTicker : public juce::Component, public Animated
{
public:
    explicit AutoTicker (AppController&);

    void paint (juce::Graphics&) override;
    void tick() override;

    /** Takes a schedule to show; repaints and returns true when it differs from the shown one. */
    bool show (std::vector<AutoScheduleEntry> list, int progress, bool running);

    /** The step the first playing item is at in the engine's deck status; -1 when none plays. */
    int playingStep (const std::vector<AutoScheduleEntry>& list) const noexcept;

    const std::vector<AutoScheduleEntry>& getItems() const noexcept  { return items; }
    int getProgress() const noexcept  { return lastProgress; }
    bool isRunning() const noexcept  { return lastRunning; }

    /** The text shown instead of lanes: the instructions while stopped, the waiting note while
        running with nothing queued; empty while lanes are shown. */
    juce::String idleText() const;

    /** The idle text's lines in the ticker as it is now: fitted inside its well, smaller down to
        10.5 px when the well is low, cut with "..." when even that is too tall. */
    FittedLines idleLines() const;

    /** The idle texts: stopped, and running with nothing queued. */
    static const char* const instructionsText;
    static const char* const waitingText;

private:
    AppController& controller;
    std::vector<AutoScheduleEntry> items;
    int lastProgress = -1;
    bool lastRunning = false;
};
} // namespace qv
