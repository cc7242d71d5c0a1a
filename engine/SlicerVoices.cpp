/*
 * Plays slices of a shared source through a fixed bank of voices, each a small state machine
 * (Attack, Hold, Release, Off) with a linear envelope. noteOn reads a slice from the map, fades
 * out voices on the same note or in the same choke group, claims a voice through chooseVoice and
 * sets its start position, pitch, gain and attack step. noteOff, allOff and fadeOut move voices
 * into Release with a negative per-sample step. render passes every sounding voice to renderVoice,
 * which splits the request into chunks of at most maxBlock frames. renderVoiceBlock steps the
 * envelope and read position sample by sample, then reads the whole chunk from the source in one
 * readBlock call and mixes it in.
 */
#include "engine/SlicerVoices.h"

#include "engine/SourceAudio.h"

#include <algorithm>
#include <cmath>

namespace qv
{

namespace
{
constexpr double edgeFadeSeconds = 0.002;
constexpr double minLoopSeconds = 0.001;

// min (distance / edgeFadeSeconds, 1), dividing only near the edge: from edgeFadeSeconds on
// the quotient is at least 1 anyway.
double edgeFade (double distance) noexcept
{
    // Example: 1 ms from the edge gives 0.5. A negative distance gives a negative value, which
    // renderVoiceBlock raises to 0.
    return distance >= edgeFadeSeconds ? 1.0 : std::min (distance / edgeFadeSeconds, 1.0);
}
} // namespace

float slicerVelocityGain (std::int32_t velocity, float sensitivity) noexcept
{
    // The velocity is scaled to 0..1, curved by a power of 1.5 and blended with a flat 1 by the
    // sensitivity. At sensitivity 0.8, velocity 127 gives 1.0, 0 gives 0.2 and 64 gives about 0.2
    // + 0.8 * 0.358 = 0.486.
    const float w = std::clamp ((float) velocity / 127.0f, 0.0f, 1.0f);
    return 1.0f - sensitivity + sensitivity * std::pow (w, 1.5f);
}

float slicerGainDb (float db) noexcept
{
    // Only an upper bound: large negative values pass through and become near-silent gains.
    return std::isnan (db) ? 0.0f : std::min (db, maxSlicerGainDb);
}

std::int32_t SlicerVoiceBank::sliceCount() const noexcept
{
    return sliceMap != nullptr ? (std::int32_t) sliceMap->slices.size() : 0;
}

void SlicerVoiceBank::fadeOut (SlicerVoice& voice, float ms) const noexcept
{
    if (voice.envelope <= 0.0f)
    {
        voice.state = SlicerVoiceState::Off;
        return;
    }

    // The step takes the current envelope to 0 over ms at the bank's sample rate, with at least
    // one sample. Example: envelope 1, 3 ms at 48000 Hz gives 144 samples and a step of -1/144.
    const float step = -voice.envelope / std::max (1.0f, ms * 0.001f * (float) sampleRate);
    // A voice already releasing with a more negative step keeps it, so a later, slower fade cannot
    // stretch a faster one.
    const bool keepSteeper = voice.state == SlicerVoiceState::Release && voice.envelopeStep < step;
    if (! keepSteeper)
        voice.envelopeStep = step;
    voice.state = SlicerVoiceState::Release;
}

// Picks the first Off voice, then the releasing voice with the smallest age, then the voice with
// the smallest age; ages come from the rising ageCounter, so smaller means started earlier.
int SlicerVoiceBank::chooseVoice() const noexcept
{
    for (int i = 0; i < numVoices; ++i)
        if (voices[i].isOff())
            return i;

    int oldestReleasing = -1;
    int oldest = 0;
    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[i];
        if (v.state == SlicerVoiceState::Release && (oldestReleasing < 0 || v.age < voices[oldestReleasing].age))
            oldestReleasing = i;
        if (v.age < voices[oldest].age)
            oldest = i;
    }
    return oldestReleasing >= 0 ? oldestReleasing : oldest;
}

void SlicerVoiceBank::noteOn (std::int32_t sliceIndex, std::int32_t note, std::int32_t velocity) noexcept
{
    const Slice& s = sliceMap->slices[(size_t) sliceIndex];
    // The comparisons are written so that a NaN start or end fails them, rejecting slices with
    // non-positive or NaN length and those beyond farthestSliceSeconds.
    if (! (s.end - s.start > 0.0) || ! (std::abs (s.start) <= farthestSliceSeconds && std::abs (s.end) <= farthestSliceSeconds))
        return;

    // Without poly, every voice gets group 1, so each new note fades every other sounding voice.
    // With poly, the slice's own group applies, and 0 chokes nothing.
    const std::int32_t group = poly ? s.chokeGroup : 1;

    for (auto& v : voices)
    {
        if (v.isOff())
            continue;

        if (v.note == note)
        {
            // Without retrigger, a voice on the same note that is not yet releasing keeps playing
            // and the new note is dropped; voices already faded earlier in this loop stay in
            // Release.
            if (! retrigger && v.state != SlicerVoiceState::Release)
                return;
            fadeOut (v, chokeFadeMs);
        }
        else if (group != 0 && v.chokeGroup == group)
        {
            fadeOut (v, chokeFadeMs);
        }
    }

    auto& v = voices[chooseVoice()];
    v.state = SlicerVoiceState::Attack;
    v.note = note;
    v.slice = sliceIndex;
    v.chokeGroup = group;
    v.held = true;
    // Bank and slice reverse toggle each other: either one alone plays backwards, both together
    // play forwards.
    v.reversed = reverse != s.reverse;
    v.loop = loop;
    v.sliceStart = s.start;
    v.sliceEnd = s.end;
    v.position = v.reversed ? s.end : s.start;
    v.pitch = std::isnan (s.pitch) ? 0.0f : std::clamp (s.pitch, -maxSlicePitch, maxSlicePitch);
    // The summed dB is capped and then converted to linear as 10^(dB/20), since 0.05 is 1/20; +6
    // dB gives about 2.0. The result is multiplied by the velocity gain.
    v.gain = std::pow (10.0f, slicerGainDb (gain + s.gain) * 0.05f) * slicerVelocityGain (velocity, velocitySensitivity);
    v.envelope = 0.0f;
    // Rises from 0 to 1 over the attack time, with at least one sample: 0.5 ms at 48000 Hz gives
    // 24 samples and a step of 1/24.
    v.envelopeStep = (float) (1.0 / std::max (1.0, (double) attack * 0.001 * sampleRate));
    v.age = ++ageCounter;
}

void SlicerVoiceBank::noteOff (std::int32_t note) noexcept
{
    for (auto& v : voices)
    {
        if (v.isOff() || v.note != note || ! v.held)
            continue;

        v.held = false;
        // In non-gate mode a one-shot voice plays on to its slice end, but a looping voice is
        // released here because it never reaches an end by itself.
        if (gate || v.loop)
            fadeOut (v, release);
    }
}

void SlicerVoiceBank::allOff() noexcept
{
    for (auto& v : voices)
    {
        v.held = false;
        if (! v.isOff())
            fadeOut (v, chokeFadeMs);
    }
}

void SlicerVoiceBank::silence() noexcept
{
    // Stops at once without a fade; envelopes and positions are left as they are.
    for (auto& v : voices)
        v.state = SlicerVoiceState::Off;
}

void SlicerVoiceBank::render (float* left, float* right, int m) noexcept
{
    if (source == nullptr)
        return;

    for (auto& v : voices)
        if (! v.isOff())
            renderVoice (v, left, right, m);
}

void SlicerVoiceBank::renderVoice (SlicerVoice& v, float* left, float* right, int m) noexcept
{
    // Stops as soon as the voice turns Off, and keeps each chunk within the maxBlock stack arrays
    // of renderVoiceBlock.
    for (int done = 0; done < m && ! v.isOff(); done += maxBlock)
        renderVoiceBlock (v, left + done, right + done, std::min (m - done, maxBlock));
}

void SlicerVoiceBank::renderVoiceBlock (SlicerVoice& v, float* left, float* right, int m) noexcept
{
    const double rate = source->sampleRate;
    const double period = 1.0 / sampleRate;
    // Pitch bend, transpose and slice pitch are summed in semitones and turned into a ratio, where
    // +12 doubles the speed.
    const double semitones = (double) (bend * bendRange) + (double) transpose + v.pitch;
    const double ratio = std::exp2 (semitones / 12.0);
    const double secondsPerSample = ratio * (v.reversed ? -1.0 : 1.0) * period;
    // Source frames read per output sample: a 44100 Hz source at a 48000 Hz output with ratio 1
    // reads 0.91875 frames per sample.
    const double readSpeed = ratio * rate * period;
    const double length = v.sliceEnd - v.sliceStart;

    // First the voice's path through the block: where it reads and at what gain; then the
    // source for all of it at once. The voice's changing state is kept in locals meanwhile.
    const bool reversed = v.reversed;
    const bool loop = v.loop;
    const double sliceStart = v.sliceStart;
    const double sliceEnd = v.sliceEnd;
    const float voiceGain = v.gain;
    const float envelopeStep = v.envelopeStep;
    SlicerVoiceState state = v.state;
    float envelope = v.envelope;
    double position = v.position;
    double positions[maxBlock];
    double speeds[maxBlock];
    float gains[maxBlock];
    int frames = 0;

    for (int j = 0; j < m; ++j)
    {
        if (state == SlicerVoiceState::Attack)
        {
            envelope += envelopeStep;
            if (envelope >= 1.0f)
            {
                envelope = 1.0f;
                state = SlicerVoiceState::Hold;
            }
        }
        else if (state == SlicerVoiceState::Release)
        {
            envelope += envelopeStep;
            if (envelope <= 0.0f)
            {
                envelope = 0.0f;
                state = SlicerVoiceState::Off;
                break;
            }
        }

        // Distances from the voice's position to the slice edges, measured in the direction of
        // play.
        const double ahead = reversed ? position - sliceStart : sliceEnd - position;
        const double behind = reversed ? sliceEnd - position : position - sliceStart;
        double fade = edgeFade (ahead);
        if (loop)
            fade = std::min (edgeFade (behind), fade);
        fade = std::max (fade, 0.0);

        // The position is in seconds; the source is read in frames.
        positions[frames] = rate * position;
        speeds[frames] = readSpeed;
        gains[frames] = envelope * voiceGain * (float) fade;
        ++frames;

        position += secondsPerSample;
        // A voice that runs past its slice end either wraps by one slice length, which keeps the
        // overshoot, or turns Off. Loops no longer than minLoopSeconds end instead of wrapping.
        const bool reachedEnd = reversed ? position <= sliceStart : position >= sliceEnd;
        if (reachedEnd)
        {
            if (loop && length > minLoopSeconds)
                position += reversed ? length : -length;
            else
            {
                state = SlicerVoiceState::Off;
                break;
            }
        }
    }

    v.state = state;
    v.envelope = envelope;
    v.position = position;

    // No frames are collected when a release ends on the first sample.
    if (frames == 0)
        return;

    float l[maxBlock], r[maxBlock];
    // One source read for the whole chunk, then each frame is scaled by its own gain and added to
    // the output, so the voices mix.
    source->readBlock (positions, speeds, frames, l, r);

    for (int j = 0; j < frames; ++j)
    {
        left[j] += gains[j] * l[j];
        right[j] += gains[j] * r[j];
    }
}

} // namespace qv
