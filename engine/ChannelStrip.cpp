/*
 * Turns one deck's strip settings into filter coefficients and supplies the crossfader law and the
 * output soft clip. ChannelStrip::design converts the trim, three band gains and DJ filter knob
 * into gains and coefficients for the strip's sample rate. It skips the work when nothing has
 * changed since the last call. The header's process then runs those coefficients sample by sample.
 */
#include "engine/ChannelStrip.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace qv
{

namespace
{
using std::numbers::pi;

// Fixed band centres in Hz; design changes only the gains at these frequencies.
constexpr double lowShelfFrequency = 220.0;
constexpr double peakFrequency = 1200.0;
constexpr double peakQ = 0.65;
constexpr double highShelfFrequency = 3800.0;

// Divides every term by a0 so the section can assume a0 = 1; a0 must be non-zero.
BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

struct ShelfTerms
{
    double a, cosW, twoSqrtAAlpha;
};

// a = 10^(dB/40) is the square root of the linear gain, as the shelf formulas expect; for example
// +6 dB gives a of about 1.41.
ShelfTerms shelfTerms (double frequency, double gainDb, double sampleRate) noexcept
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * frequency / sampleRate;
    // With a shelf slope of 1: alpha = sin(w0) / 2 * sqrt(2).
    const double alpha = std::sin (w0) / 2.0 * std::sqrt (2.0);
    return { a, std::cos (w0), 2.0 * std::sqrt (a) * alpha };
}
} // namespace

BiquadCoefficients lowShelfCoefficients (double frequency, double gainDb, double sampleRate) noexcept
{
    const auto [a, c, s] = shelfTerms (frequency, gainDb, sampleRate);
    return normalised (a * ((a + 1.0) - (a - 1.0) * c + s),
                       2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                       a * ((a + 1.0) - (a - 1.0) * c - s),
                       (a + 1.0) + (a - 1.0) * c + s,
                       -2.0 * ((a - 1.0) + (a + 1.0) * c),
                       (a + 1.0) + (a - 1.0) * c - s);
}

BiquadCoefficients highShelfCoefficients (double frequency, double gainDb, double sampleRate) noexcept
{
    const auto [a, c, s] = shelfTerms (frequency, gainDb, sampleRate);
    return normalised (a * ((a + 1.0) + (a - 1.0) * c + s),
                       -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                       a * ((a + 1.0) + (a - 1.0) * c - s),
                       (a + 1.0) - (a - 1.0) * c + s,
                       2.0 * ((a - 1.0) - (a + 1.0) * c),
                       (a + 1.0) - (a - 1.0) * c - s);
}

BiquadCoefficients peakCoefficients (double frequency, double gainDb, double q, double sampleRate) noexcept
{
    // At 0 dB a is 1, so the b and a terms are equal and the section passes the signal unchanged.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * frequency / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double c = std::cos (w0);
    return normalised (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

DjFilterDesign designDjFilter (float position, double sampleRate) noexcept
{
    DjFilterDesign d;
    const double a = std::abs ((double) position);
    // The knob has a dead zone: mix is 0 up to |position| 0.02 and 1 from 0.1, with a smoothstep
    // between; at 0.06, t = 0.5 gives a mix of 0.5.
    const double t = std::clamp ((a - 0.02) / 0.08, 0.0, 1.0);
    d.mix = (float) (3.0 * t * t - 2.0 * t * t * t);
    d.mode = position < 0.0f ? -1 : 1;

    // Low-pass sweeps down from 20 kHz (at -1: 20000 × 0.0045 = 90 Hz); high-pass sweeps up from
    // 20 Hz (at 1: 20 × 450 = 9 kHz). The centre gives 20 Hz high-pass with a mix of 0.
    const double fc = position < 0.0f ? 20000.0 * std::pow (0.0045, a) : 20.0 * std::pow (450.0, a);
    // The upper clamp keeps tan() below its pole at half the sample rate.
    d.cutoff = std::clamp (fc, 10.0, 0.49 * sampleRate);

    const double g = std::tan (pi * d.cutoff / sampleRate);
    // k is the damping of the state-variable filter, 1/Q for a Q of 0.85; a1 to a3 are its
    // trapezoidal update terms for g.
    const double k = 1.0 / 0.85;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    d.a1 = (float) a1;
    d.a2 = (float) a2;
    d.a3 = (float) a3;
    d.k = (float) k;
    return d;
}

void BiquadSection::setCoefficients (const BiquadCoefficients& c) noexcept
{
    b0 = (float) c.b0;
    b1 = (float) c.b1;
    b2 = (float) c.b2;
    a1 = (float) c.a1;
    a2 = (float) c.a2;
}

void BiquadSection::clearState() noexcept
{
    s1Left = s1Right = s2Left = s2Right = 0.0f;
}

void ChannelStrip::design (float trimDb, float lowDb, float midDb, float highDb, float filterPosition) noexcept
{
    // The engine designs both strips every 32 samples; the values seldom change.
    const std::uint32_t values[5] = { std::bit_cast<std::uint32_t> (trimDb), std::bit_cast<std::uint32_t> (lowDb),
                                      std::bit_cast<std::uint32_t> (midDb), std::bit_cast<std::uint32_t> (highDb),
                                      std::bit_cast<std::uint32_t> (filterPosition) };
    // The values are compared as bits, so -0 and +0 count as different. A NaN equals its own
    // earlier bits. A change of sample rate alone also forces a redesign.
    if (designedRate == sampleRate && std::equal (values, values + 5, designedValues))
        return;
    std::copy (values, values + 5, designedValues);
    designedRate = sampleRate;

    // Decibels to linear amplitude: 10^(dB/20), so -6 dB gives about 0.5.
    trimGain = (float) std::pow (10.0, (double) trimDb * 0.05);
    // Below 0.01 dB on all three bands the EQ is skipped in process. Its coefficients are still
    // designed, so it resumes with current values.
    eqActive = std::abs (lowDb) > 0.01f || std::abs (midDb) > 0.01f || std::abs (highDb) > 0.01f;

    lowShelf.setCoefficients (lowShelfCoefficients (lowShelfFrequency, lowDb, sampleRate));
    peak.setCoefficients (peakCoefficients (peakFrequency, midDb, peakQ, sampleRate));
    highShelf.setCoefficients (highShelfCoefficients (highShelfFrequency, highDb, sampleRate));

    const auto filter = designDjFilter (filterPosition, sampleRate);
    filterMix = filter.mix;
    filterMode = filter.mode;
    svfA1 = filter.a1;
    svfA2 = filter.a2;
    svfA3 = filter.a3;
    svfK = filter.k;
}

void ChannelStrip::clearState() noexcept
{
    lowShelf.clearState();
    peak.clearState();
    highShelf.clearState();
    ic1Left = ic1Right = ic2Left = ic2Right = 0.0f;
}

float crossfaderGain (float position, float curve, bool reverse, bool deckB) noexcept
{
    // Maps position -1..1 to 0..1 toward deck B; reverse mirrors it.
    float d = (std::clamp (position, -1.0f, 1.0f) + 1.0f) * 0.5f;
    if (reverse)
        d = 1.0f - d;

    const float share = deckB ? d : 1.0f - d;
    // The curve narrows the crossing: at position 0 with curve 0 the gain is sin(π/4) ≈ 0.707.
    // With curve 1 the share is divided by 0.04, so 0.5 becomes 12.5, clamps to 1 and gives a full
    // gain. A share of 0 always gives 0.
    const float g = share / (1.0f - std::clamp (curve, 0.0f, 1.0f) * 0.96f);
    return std::sin (std::clamp (g, 0.0f, 1.0f) * (float) pi / 2.0f);
}

float softClip (float x) noexcept
{
    constexpr float knee = 0.85f;
    constexpr float headroom = 1.0f - knee;
    const float magnitude = std::abs (x);
    // The negated comparison also passes NaN through unchanged. Example: x = 1.0 becomes 0.85 +
    // 0.15 × tanh(1) ≈ 0.964.
    if (! (magnitude > knee))
        return x;

    const float shaped = knee + headroom * std::tanh ((magnitude - knee) / headroom);
    return x < 0.0f ? -shaped : shaped;
}

} // namespace qv
