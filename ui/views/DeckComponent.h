#pragma once

#include "app/AppController.h"
#include "art/Paint.h"
#include "platform/FileDialog.h"
#include "ui/panels/Animated.h"
#include "ui/look/ParamControls.h"
#include "ui/views/BarRules.h"
#include "ui/views/PlatterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

namespace qv
{
//==============================================================================
// The deck's readouts and layout, kept apart so that they can be checked on their own.

/** "mm:ss.t": the seconds, clamped at 0, rounded to tenths first and then split into minutes and
    seconds (59.96 s reads "01:00.0"). */
juce::String formatTime (double seconds);

/** "+0.00%\n90.0 BPM": the pitch factor and the tempo it gives from a base tempo ("--- BPM" when
    that is not positive). rangeIndex chooses 8, 16, 50 or 100 %. */
juce::String tempoReadout (float pitch, float rangeIndex, float fine, double baseBpm);

/** The time readout's text for a deck with or without a source. */
juce::String timeReadout (bool hasSource, double position, double duration);

/** Where the deck view puts its children, for a view of w x h. The title holds the deck letter's
    badge and, right of it, the record's name. */
struct DeckLayout
{
    juce::Rectangle<int> title, name, badge, time, eject, load, vinyl, mirror;
    juce::Rectangle<int> pitchRange, fine, tempo, pitchFader;
    juce::Rectangle<int> platter, scope;
    bool scopeVisible = false;
    juce::Rectangle<int> start, stop, brakeTime;
    juce::Rectangle<int> play, cue, restart, rev, loop, brake;
};

/** The widths the transport buttons PLAY, CUE, RESTART, REV, LOOP and BRAKE need in the row (each
    button is 2 px narrower at either side), those the header's buttons and time readout need,
    measured with the fonts they are drawn in; zeros ask for nothing. */
struct DeckButtonNeeds
{
    int buttons[6] {};
    int vinyl = 0, load = 0, eject = 0, mirror = 0, time = 0;
};

/** The least width of a deck's title in its header: the badge and room for about ten characters
    of the record's name. */
inline constexpr int deckTitleLeast = 130;

/** Where the deck view puts its children, for a view of w x h. Along the top the title and, at
    the right, MIRROR A (deck B), VINYL, LOAD, EJECT and the time readout at 76, 52, 46, 50 and
    136 px; when the title would have less than deckTitleLeast, the gaps and the time readout give
    way (down to what its text needs), then the buttons down to their labels. Along the bottom the transport
    buttons share a row of at most 640 px (PLAY and CUE 2 units, RESTART 1.4, REV and LOOP 1, BRAKE
    the rest) and the START, STOP and BRAKE T knobs take 150 px at the right after an 8 px gap; when
    a button's label needs more than its share, the gap and the knobs give way (the knobs no narrower
    than their dials), then the other buttons, as the bars do (fitBarParts). */
DeckLayout deckLayout (int w, int h, bool deckB, const DeckButtonNeeds& needs = {});

//==============================================================================
/** A scrolling trace of the record's speed over the last 240 frames, with the pattern's fader
    level and the moments the record was touched. Message thread. */
class VelocityScope : public juce::Component, public Animated
{
public:
    static constexpr int ringSize = 240;

    struct Sample
    {
        float speed = 0.0f;
        float fader = 1.0f;
        bool touched = false;

        bool operator== (const Sample&) const = default;
    };

    VelocityScope (AppController&, int deck);

    /** Appends the deck's current sample and repaints when the trace changed. */
    void tick() override;

    /** Appends the deck's current sample without repainting; true when the trace changed: the
        picture only stays the same while the whole ring holds one sample and the new one is it. */
    bool appendSample();

    void paint (juce::Graphics&) override;

    const Sample& newest() const noexcept  { return ring[(size_t) ((writeIndex + ringSize - 1) % ringSize)]; }

private:
    AppController& controller;
    const int deck;
    std::array<Sample, ringSize> ring {};
    int writeIndex = 0;
    int sameSamples = ringSize;  // how many of the newest samples are equal, up to the whole ring
};

//==============================================================================
/** The view of one turntable deck: header, platter, speed scope, pitch and motor controls and the
    transport. Writes the model only through its parameter controls, engine commands and the
    controller. Message thread. */
class DeckComponent : public juce::Component, public Animated, public AppController::Listener
{
public:
    DeckComponent (AppController&, int deck, MidiLearnHost*);
    ~DeckComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void tick() override;

    /** What the transport buttons' labels need in the fonts they are drawn in. */
    DeckButtonNeeds buttonNeeds();

    void deckSourceChanged (int changed) override;
    void stateChanged() override;

    /** The chooser's result: loads the file when it exists and is not a folder. */
    void loadChosenFile (const juce::File& file);

    /** Unloads the deck (the controller's EJECT: AppController::ejectDeck). */
    void eject();

    PlatterComponent& getPlatter() noexcept          { return platter; }
    VelocityScope& getScope() noexcept               { return scope; }
    ActionButton& getPlayButton() noexcept           { return play; }
    ActionButton& getCueButton() noexcept            { return cue; }
    ActionButton& getRestartButton() noexcept        { return restart; }
    ActionButton& getBrakeButton() noexcept          { return brake; }
    juce::TextButton& getLoadButton() noexcept       { return loadButton; }
    juce::TextButton& getEjectButton() noexcept      { return ejectButton; }
    juce::TextButton& getMirrorButton() noexcept     { return mirrorButton; }
    juce::TextButton& getVinylButton() noexcept      { return vinylButton; }
    ParamFader& getPitchFader() noexcept             { return pitchFader; }
    const juce::String& getTimeText() const noexcept   { return timeText; }
    const juce::String& getTempoText() const noexcept  { return tempoText; }

    /** The record name the header shows. */
    juce::String recordName() const;

    /** The record's name as the header shows it: fitted to the name's area (fitLines), smaller
        down to smallestNameHeight, then cut with "...". */
    FittedLines nameLines() const;
    static constexpr float smallestNameHeight = 11.0f;

    /** The open-file dialog LOAD launched last, or null. */
    platform::FileDialog* pendingChooser() const noexcept  { return chooser.get(); }

private:
    void refresh();
    void post (TransportOp op);
    void launchChooser();
    juce::Colour deckColour() const noexcept;
    double baseTempo() const;

    AppController& controller;
    const int deck;

    PlatterComponent platter;
    VelocityScope scope;
    ParamFader pitchFader;
    ParamChoiceButton pitchRange;
    ParamKnob fine, startTime, stopTime, brakeTime;
    ActionButton play, cue, restart, brake;
    ParamToggle reverse, loop;
    juce::TextButton loadButton { "LOAD" }, ejectButton { "EJECT" }, mirrorButton { "MIRROR A" }, vinylButton { "VINYL" };
    std::unique_ptr<platform::FileDialog> chooser;

    juce::Rectangle<int> badgeArea, nameArea, timeArea, tempoArea;
    juce::String timeText, tempoText;

    /** What the time and tempo readouts were last made from (exact: a NaN counts as a change). */
    struct ReadoutInputs
    {
        bool hasSource = false;
        double position = 0.0, duration = 0.0;
        float pitch = 0.0f, range = 0.0f, fine = 0.0f;
        double baseTempo = 0.0;

        bool operator== (const ReadoutInputs&) const = default;
    };
    std::optional<ReadoutInputs> shownInputs;
};
} // namespace qv
