#pragma once

#include "app/AppController.h"
#include "ui/panels/Animated.h"
#include "ui/look/ParamControls.h"
#include "ui/views/LevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qv
{
/** Where one channel strip puts its controls inside its rectangle. */
struct ChannelStripLayout
{
    juce::Rectangle<int> strip;
    juce::Rectangle<int> knobs[5];   // Gain, High, Mid, Low, Filter
    juce::Rectangle<int> cue, fader, meter;
};

/** Where the mixer puts everything, for a mixer of w x h with one or two decks. */
struct MixerLayout
{
    ChannelStripLayout channels[2];  // channel B is empty with one deck
    juce::Rectangle<int> master, masterKnob, cueLevel, limit, masterMeter;
    juce::Rectangle<int> crossfaderArea, curve, hamster, crossfader;
};

/** The least dial (px) the knobs of a channel strip keep one above the other. */
inline constexpr int smallestOneColumnDial = 30;

/** A strip's label row, knobs, CUE, fader and meter. Five knobs one above the other at the left,
    CUE under them and the fader beside them ending level with CUE; when the strip is so low that
    their dials come out below smallestOneColumnDial and larger in two columns (Gain High, Mid Low,
    Filter centred), that way, with a narrower fader down to the strip's bottom. */
ChannelStripLayout channelStripLayout (juce::Rectangle<int> strip);
MixerLayout mixerLayout (int w, int h, bool twoDecks);

//==============================================================================
/** The two-channel battle mixer: per channel Gain, EQ, Filter, CUE, fader and meter; the master
    section with its meter; the crossfader with its curve and the hamster switch. Every control is
    bound to a parameter; only the meters follow the frame tick. Message thread. */
class MixerComponent : public juce::Component, public Animated
{
public:
    MixerComponent (AppController&, MidiLearnHost*);

    void tick() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Set by the main component; channel B's meter is not ticked while it is clear. */
    bool twoDecks = true;

    struct ChannelStrip
    {
        std::unique_ptr<ParamKnob> gain, high, mid, low, filter;
        std::unique_ptr<ParamToggle> cue;
        std::unique_ptr<ParamFader> fader;
        std::unique_ptr<LevelMeter> meter;
        juce::Rectangle<int> bounds;

        /** The strip's eight children, in order. */
        std::array<juce::Component*, 8> children() const;
    };

    ChannelStrip& channel (int i) noexcept  { return channels[i & 1]; }
    LevelMeter& getMasterMeter() noexcept   { return masterMeter; }

private:
    ChannelStrip channels[2];
    ParamKnob master, cueLevel, curve;
    ParamToggle limit, hamster;
    ParamFader crossfader;
    LevelMeter masterMeter;
    juce::Rectangle<int> masterArea, crossfaderArea;
};
} // namespace qv
