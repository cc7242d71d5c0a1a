#pragma once

#include <cstdint>

namespace qv
{

/** Coefficients of one biquad section, normalised so that a0 = 1. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** Low shelf with a shelf slope of 1 (Audio EQ Cookbook). */
BiquadCoefficients lowShelfCoefficients (double frequency, double gainDb, double sampleRate) noexcept;

/** High shelf with a shelf slope of 1 (Audio EQ Cookbook). */
BiquadCoefficients highShelfCoefficients (double frequency, double gainDb, double sampleRate) noexcept;

/** Peaking EQ (Audio EQ Cookbook). */
BiquadCoefficients peakCoefficients (double frequency, double gainDb, double q, double sampleRate) noexcept;

/** Coefficients of the DJ filter for a knob position of -1 (low-pass) .. 1 (high-pass). */
struct DjFilterDesign
{
    float mix = 0.0f;       ///< how much of the filtered signal replaces the input
    std::int32_t mode = 1;  ///< -1 low-pass, 1 high-pass
    double cutoff = 20.0;   ///< Hz
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 1.0f;
};

DjFilterDesign designDjFilter (float position, double sampleRate) noexcept;

/** One stereo biquad section in transposed direct form II. */
struct BiquadSection
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1Left = 0.0f, s1Right = 0.0f, s2Left = 0.0f, s2Right = 0.0f;

    void setCoefficients (const BiquadCoefficients& c) noexcept;
    void clearState() noexcept;

    static float tick (float x, float b0, float b1, float b2, float a1, float a2, float& s1, float& s2) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void process (float& left, float& right) noexcept
    {
        left = tick (left, b0, b1, b2, a1, a2, s1Left, s2Left);
        right = tick (right, b0, b1, b2, a1, a2, s1Right, s2Right);
    }
};

/** One deck's trim, three-band EQ and DJ filter. A plain value: the engine core holds two and
    copies them byte for byte with the rest of its state. */
struct ChannelStrip
{
    double sampleRate = 48000.0;
    float trimGain = 1.0f;
    float filterMix = 0.0f;
    std::int32_t filterMode = 0;
    bool eqActive = false;
    BiquadSection lowShelf, peak, highShelf;
    float svfA1 = 0.0f, svfA2 = 0.0f, svfA3 = 0.0f, svfK = 1.0f;
    float ic1Left = 0.0f, ic1Right = 0.0f, ic2Left = 0.0f, ic2Right = 0.0f;
    // The values and the rate of the last design, the values bit for bit; a rate of 0: none yet.
    std::uint32_t designedValues[5] {};
    double designedRate = 0.0;

    /** Recomputes every coefficient for the strip's sample rate; the filter states are kept.
        Values and a rate the coefficients were last designed for leave them as they are. */
    void design (float trimDb, float lowDb, float midDb, float highDb, float filterPosition) noexcept;

    /** Clears the filter states (the coefficients stay). */
    void clearState() noexcept;

    /** Trim, EQ (when active) and DJ filter on one stereo sample. */
    void process (float& left, float& right) noexcept
    {
        left *= trimGain;
        right *= trimGain;

        if (eqActive)
        {
            lowShelf.process (left, right);
            peak.process (left, right);
            highShelf.process (left, right);
        }

        left = filterOne (left, ic1Left, ic2Left);
        right = filterOne (right, ic1Right, ic2Right);
    }

private:
    // Trapezoidal state-variable filter; it always runs so that its states stay warm.
    float filterOne (float x, float& ic1, float& ic2) const noexcept
    {
        const float t = x - ic2;
        const float band = svfA1 * ic1 + svfA2 * t;
        const float low = ic2 + svfA2 * ic1 + svfA3 * t;
        ic1 = 2.0f * band - ic1;
        ic2 = 2.0f * low - ic2;
        const float filtered = filterMode == -1 ? low : x - svfK * band - low;
        return x + (filtered - x) * filterMix;
    }
};

/** Gain of one deck for a crossfader position (-1 = all deck A .. 1 = all deck B), a curve
    (0 = smooth sine law .. 1 = sharp cut) and the hamster switch, which swaps the sides. */
float crossfaderGain (float position, float curve, bool reverse, bool deckB) noexcept;

/** The output stage's soft clip: unchanged up to 0.85, then a tanh knee that never passes 1. */
float softClip (float x) noexcept;

} // namespace qv
