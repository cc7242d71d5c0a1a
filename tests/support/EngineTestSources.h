#pragma once

// Sources and patterns for driving the engine in tests and benchmarks.

#include "engine/SourceAudio.h"
#include "patterns/ScratchPattern.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace qv::test
{

/** A source whose samples are given by f (frame, channel). */
template <typename Fn>
std::shared_ptr<const SourceAudio> makeSource (double seconds, double rate, int channels, Fn&& f)
{
    const auto frames = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, f (i, ch));
    return SourceAudio::build (buffer, rate, "test", "/nowhere/test.wav").source;
}

inline std::shared_ptr<const SourceAudio> makeSineSource (double seconds, double frequency = 440.0,
                                                          float amplitude = 0.5f, double rate = 48000.0)
{
    return makeSource (seconds, rate, 2, [=] (int i, int) {
        return amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency * i / rate);
    });
}

inline std::shared_ptr<const SourceAudio> makeConstantSource (double seconds, float value, double rate = 48000.0)
{
    return makeSource (seconds, rate, 1, [=] (int, int) { return value; });
}

/** A one-stroke pattern: the record travels `distance` seconds over `beats` beats of a
    pattern `lengthBeats` long, with the fader open on both decks. */
inline CompiledPatternPtr makeStrokePattern (double bpm, double sourceSeconds, double lengthBeats = 4.0,
                                             double beats = 1.0, double distance = 0.5, bool drop = false)
{
    ScratchPattern p;
    p.lengthBeats = lengthBeats;
    p.closedLevel = 0.0f;
    PatternEvent e;
    e.start = 0.0;
    e.duration = beats;
    e.from = 0.0;
    e.to = distance;
    e.accel = 0.5f;
    e.decel = 0.5f;
    e.accent = 1.0f;
    e.deckMask = 3;
    e.drop = drop;
    p.events.push_back (e);
    return compilePattern (p, bpm, sourceSeconds);
}

} // namespace qv::test
