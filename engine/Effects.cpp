/*
 * Turns effect knob values into shaping coefficients and runs the per-sample state of vinyl noise,
 * a stereo echo whose repeats are filtered and cross-fed, and a reverb of parallel combs into
 * serial all-passes per channel. The echo's and reverb's prepare zero their lines, and the
 * reverb's also sets its line lengths from the rate. Their isSilent and passSilence let a caller
 * skip the arithmetic while only the indices and the delay glide move; the echo's passSilence
 * writes nothing, so it leaves the line right only while the echo is silent.
 */
#include "engine/Effects.h"

#include <algorithm>
#include <cstring>

namespace qv
{

namespace
{
constexpr double twoPi = 6.28318530717958647692;

// Per-channel line lengths at 44.1 kHz; each right-channel value is its left-channel value plus 23
// samples, so the two channels differ.
constexpr int combTunings[2][ReverbState::numCombs] = {
    { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 },
    { 1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640 },
};

constexpr int allPassTunings[2][ReverbState::numAllPasses] = {
    { 556, 441, 341, 225 },
    { 579, 464, 364, 248 },
};
} // namespace

DriveShape driveShape (float drive) noexcept
{
    DriveShape s;
    // The negated test also sends NaN to the default shape.
    if (! (drive > 0.001f))
        return s;

    s.active = true;
    // Example: drive 0.5 gives k 4.5, bias 0.06 and wet 1; wet already reaches 1 at drive 0.1.
    s.k = 1.0f + 7.0f * drive;
    s.bias = 0.12f * drive;
    s.offset = std::tanh (s.bias);
    s.norm = 0.5f / std::tanh (0.5f * s.k);
    s.wet = std::min (10.0f * drive, 1.0f);
    return s;
}

CrushShape crushShape (float crush) noexcept
{
    CrushShape s;
    if (! (crush > 0.001f))
        return s;

    s.active = true;
    // Example: crush 0.5 gives 512 steps and a hold of 3; crush 1 gives 8 steps and a hold of 15.
    // Wet is full from crush 0.05.
    s.steps = std::exp2 (15.0f - 12.0f * crush);
    s.hold = (std::int32_t) std::floor (15.0f * crush * crush);
    s.wet = std::min (20.0f * crush, 1.0f);
    return s;
}

void VinylNoiseState::process (float v, float& left, float& right) noexcept
{
    float impulse = 0.0f;
    const double u1 = draw();
    // A crackle fires when the draw falls under v·30/sampleRate, e.g. 0.000625 for v 1 at 48 kHz.
    if ((double) v * 30.0 / sampleRate > u1)
    {
        const auto u2 = (float) draw();
        const auto u3 = (float) draw();
        const float sign = 2.0f * u3 - 1.0f < 0.0f ? -1.0f : 1.0f;
        // The cube pulls most impulse sizes toward 0.05·v, with 0.4·v at most.
        impulse = (0.05f + 0.35f * std::pow (u2, 3.0f)) * sign * v;
    }

    // Each impulse decays by 0.35 per sample, so a click lasts a few samples.
    crackle = crackle * 0.35f + impulse;
    hissLeft += ((2.0f * (float) draw() - 1.0f) - hissLeft) * 0.35f;
    hissRight += ((2.0f * (float) draw() - 1.0f) - hissRight) * 0.35f;
    // Hiss smooths white noise with 0.35 per sample; rumble with 0.0008, leaving only slow
    // movement.
    rumble += ((2.0f * (float) draw() - 1.0f) - rumble) * 0.0008f;

    left += (0.006f * hissLeft + 0.25f * rumble) * v + crackle;
    right += (0.006f * hissRight + 0.25f * rumble) * v + 0.85f * crackle;
}

EchoFilterCoefficients echoFilterCoefficients (float tone, double sampleRate) noexcept
{
    EchoFilterCoefficients c;
    // The tone maps the one-pole cutoff from 1500 Hz (tone 0) to 9000 Hz (tone 1).
    c.lowPass = (float) (1.0 - std::exp (-twoPi * (1500.0 + 7500.0 * (double) tone) / sampleRate));
    c.highPass = (float) std::exp (-twoPi * 140.0 / sampleRate);
    return c;
}

void EchoState::prepare (double rate) noexcept
{
    sampleRate = rate;
    std::memset (left, 0, sizeof (left));
    std::memset (right, 0, sizeof (right));
    writeIndex = 0;
    lowPassLeft = lowPassRight = 0.0f;
    highPassOutLeft = highPassOutRight = 0.0f;
    highPassInLeft = highPassInRight = 0.0f;
    // Starting quietWrites at length makes isSilent true right after prepare.
    quietWrites = length;
}

void EchoState::settle (float delay) noexcept
{
    smoothedDelay = std::clamp (delay, minDelay, maxDelay);
}

void EchoState::process (float inLeft, float inRight, float targetDelay, float feedback,
                         const EchoFilterCoefficients& filter, float& outLeft, float& outRight) noexcept
{
    glideTo (targetDelay);

    // The delay is in samples behind the write index, wrapped into the line.
    double readPosition = (double) writeIndex - (double) smoothedDelay;
    if (readPosition < 0.0)
        readPosition += length;

    const auto i0 = (std::int32_t) readPosition;
    const auto fraction = (float) (readPosition - i0);
    // The mask wraps only because length is a power of two.
    const std::int32_t i1 = (i0 + 1) & (length - 1);
    outLeft = left[i0] + (left[i1] - left[i0]) * fraction;
    outRight = right[i0] + (right[i1] - right[i0]) * fraction;

    // Only the repeats fed back are shaped: a tone low-pass, then a 140 Hz high-pass.
    lowPassLeft += (outLeft - lowPassLeft) * filter.lowPass;
    lowPassRight += (outRight - lowPassRight) * filter.lowPass;
    const float highLeft = filter.highPass * (highPassOutLeft + lowPassLeft - highPassInLeft);
    const float highRight = filter.highPass * (highPassOutRight + lowPassRight - highPassInRight);
    highPassOutLeft = highLeft;
    highPassOutRight = highRight;
    highPassInLeft = lowPassLeft;
    highPassInRight = lowPassRight;

    // Each channel feeds back 75% of its own repeat and 25% of the other's.
    left[writeIndex] = (0.75f * highLeft + 0.25f * highRight) * feedback + inLeft;
    right[writeIndex] = (0.75f * highRight + 0.25f * highLeft) * feedback + inRight;
    // Counts consecutive all-zero writes, capped at length.
    quietWrites = left[writeIndex] == 0.0f && right[writeIndex] == 0.0f ? std::min (quietWrites + 1, length) : 0;
    writeIndex = (writeIndex + 1) & (length - 1);
}

void EchoState::glideTo (float targetDelay) noexcept
{
    const float target = std::clamp (targetDelay, minDelay, maxDelay);
    // A per-sample glide of 0.0006 takes about 1700 samples to cover most of a delay change,
    // avoiding pitch jumps.
    smoothedDelay += (target - smoothedDelay) * 0.0006f;
}

bool EchoState::isSilent() const noexcept
{
    // After a line's length of zero writes every cell holds 0.
    return quietWrites >= length && lowPassLeft == 0.0f && lowPassRight == 0.0f && highPassOutLeft == 0.0f
           && highPassOutRight == 0.0f && highPassInLeft == 0.0f && highPassInRight == 0.0f;
}

void EchoState::passSilence (float targetDelay) noexcept
{
    glideTo (targetDelay);
    // Nothing is written, which leaves the line right only because isSilent held and every cell is
    // 0.
    writeIndex = (writeIndex + 1) & (length - 1);
}

std::int32_t reverbLineLength (int tuning, double sampleRate, std::int32_t maxLength) noexcept
{
    const double scale = sampleRate / 44100.0;
    // Example: a tuning of 1116 at 48 kHz gives floor(1214.69) = 1214 samples.
    const double scaled = std::floor (scale * tuning);
    return (std::int32_t) std::clamp (scaled, 16.0, (double) maxLength);
}

void ReverbState::prepare (double rate) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            combLengths[ch][i] = reverbLineLength (combTunings[ch][i], rate, combCapacity);
            combIndices[ch][i] = 0;
            combStores[ch][i] = 0.0f;
        }

        for (int i = 0; i < numAllPasses; ++i)
        {
            allPassLengths[ch][i] = reverbLineLength (allPassTunings[ch][i], rate, allPassCapacity);
            allPassIndices[ch][i] = 0;
        }
    }

    std::memset (combLines, 0, sizeof (combLines));
    std::memset (allPassLines, 0, sizeof (allPassLines));
}

float ReverbState::processChannel (int ch, float input, float room, float damp) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < numCombs; ++i)
    {
        auto& index = combIndices[ch][i];
        float& cell = combLines[ch][i][index];
        const float out = cell;
        float& store = combStores[ch][i];
        // The store is a one-pole low-pass inside the comb loop; damp sets how much high end each
        // pass loses.
        store = out * (1.0f - damp) + store * damp;
        cell = input + store * room;
        if (++index >= combLengths[ch][i])
            index = 0;
        sum += out;
    }

    float s = sum;
    for (int i = 0; i < numAllPasses; ++i)
    {
        auto& index = allPassIndices[ch][i];
        float& cell = allPassLines[ch][i][index];
        const float b = cell;
        // All-pass with gain 0.5: the cell keeps input plus half its old value, the output is old
        // value minus input.
        cell = s + b * 0.5f;
        s = b - s;
        if (++index >= allPassLengths[ch][i])
            index = 0;
    }

    return s;
}

bool ReverbState::isSilent() const noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            if (combStores[ch][i] != 0.0f)
                return false;
            const auto* line = combLines[ch][i];
            if (std::any_of (line, line + combLengths[ch][i], [] (float v) { return v != 0.0f; }))
                return false;
        }
        for (int i = 0; i < numAllPasses; ++i)
        {
            const auto* line = allPassLines[ch][i];
            if (std::any_of (line, line + allPassLengths[ch][i], [] (float v) { return v != 0.0f; }))
                return false;
        }
    }
    return true;
}

void ReverbState::passSilence (std::int32_t n) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < numCombs; ++i)
            combIndices[ch][i] = (std::int32_t) (((std::int64_t) combIndices[ch][i] + n) % combLengths[ch][i]);
        for (int i = 0; i < numAllPasses; ++i)
            allPassIndices[ch][i] = (std::int32_t) (((std::int64_t) allPassIndices[ch][i] + n) % allPassLengths[ch][i]);
    }
}

void ReverbState::process (float input, float size, float& outLeft, float& outRight) noexcept
{
    // Size 0 gives feedback 0.7 and damp 0.45; size 1 gives 0.97 and 0.2.
    const float room = 0.7f + 0.27f * std::clamp (size, 0.0f, 1.0f);
    const float damp = 0.45f - 0.25f * size;
    outLeft = processChannel (0, input, room, damp);
    outRight = processChannel (1, input, room, damp);
}

} // namespace qv
