#pragma once

#include "ui/panels/Animated.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv
{
/** One channel of a level meter: the shown level and the peak hold, both in [0, 1]. */
struct MeterChannel
{
    static constexpr float fallPerFrame = 0.025f;
    static constexpr int holdFrames = 60;
    static constexpr float holdFallPerFrame = 0.02f;
    static constexpr int segments = 24;

    float shown = 0.0f;
    float held = 0.0f;
    int holdCountdown = 0;
};

/** A peak as a meter level: -48 dB is 0, +3 dB is 1. */
float meterLevel (float peak) noexcept;

/** One frame of a channel with the peak taken since the last; true when the picture changed. */
bool stepMeter (MeterChannel&, float peak) noexcept;

/** Whether segment j (1..24) is drawn in full colour: under the shown level, or the peak mark. */
bool meterSegmentLit (const MeterChannel&, int j) noexcept;

/** The colour of segment j: red above 0.94, amber above 0.82, else green. */
juce::Colour meterSegmentColour (int j) noexcept;

//==============================================================================
/** A segmented level meter with peak hold, one or two bars. Each frame it takes the peaks the
    engine published since the last (an atomic exchange against 0, so no peak is lost or counted
    twice). Message thread. */
class LevelMeter : public juce::Component, public Animated
{
public:
    using PeakTaker = std::function<float()>;

    /** An empty right taker makes a one-bar meter. */
    LevelMeter (PeakTaker left, PeakTaker right);

    void tick() override;
    void paint (juce::Graphics&) override;

    const MeterChannel& channel (int i) const noexcept  { return channels[i & 1]; }

private:
    PeakTaker takers[2];
    MeterChannel channels[2];
};
} // namespace qv
