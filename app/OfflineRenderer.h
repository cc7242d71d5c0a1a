#pragma once

#include "app/RenderSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv
{
struct EngineCore;

/** What an offline render gives: the audio (stereo, or mono after a mixdown), its rate, and
    whether it was cancelled or had nothing to render. */
struct RenderResult
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    bool cancelled = false;
    juce::String error;   // the user message when nothing could be rendered
    double peak = 0.0;    // largest absolute sample after normalising
};

/** Receives the fraction done (0..1) and answers true when the render should stop. */
using RenderProgress = std::function<bool (float)>;

/** Renders a scene with a private engine core, faster than real time: the pattern, the take or
    an AUTO performance, then a tail where the effects ring out, a 5 ms fade at the end, an
    optional mono mixdown and normalising. Render thread only; never touches the live engine. */
RenderResult renderOffline (const RenderScene& scene, const RenderSettings& settings, const RenderProgress& progress);

/** Renders frames [from, to) of the result's buffer in blocks of at most 512 frames, asking the
    progress function about once per 32768 frames. False when it answered stop. */
bool renderSpan (EngineCore& core, RenderResult& result, std::int64_t from, std::int64_t to, std::int64_t total,
                 const RenderProgress& progress);

/** Plans AUTO phrases one after another and queues their patterns in a private core, keeping the
    compiled patterns alive for as long as it lives. */
class RenderPhraseQueue
{
public:
    RenderPhraseQueue (EngineCore& core, const RenderScene& scene);

    /** Plans the next phrase and queues each of its items on a deck that has a source. */
    void queueNext();

    std::int64_t phrasesQueued() const noexcept { return phrase; }

private:
    EngineCore& core;
    const RenderScene& scene;
    std::int64_t phrase = 0;
    std::int64_t lastId = 0;
    std::vector<CompiledPatternPtr> patterns;
};

/** The AUTO part of a render: sets up the core, plays the planned phrases over the beat for the
    settings' bars and lets the effects ring out. False when cancelled. */
bool renderAuto (EngineCore& core, const RenderScene& scene, const RenderSettings& settings, RenderResult& result,
                 const RenderProgress& progress);

//==============================================================================
// The numbers of a render, as pure functions.

/** The rate to render at: the settings' rate when above 0, else the scene's. */
double renderRateFor (double settingsRate, double sceneRate) noexcept;

/** Rates a render accepts: 8 to 192 kHz. */
bool isRenderableRate (double rate) noexcept;

/** The longest render, in seconds of audio. */
inline constexpr double maxRenderSeconds = 3600.0;

/** Frames of the tail: the whole number part of rate x seconds, seconds limited to 0..4. */
std::int64_t tailFrames (double rate, double seconds) noexcept;

/** Frames of the performance of a pattern: passes x length x rate, to the nearest frame (halves to even). */
std::int64_t patternFrames (int passes, double lengthSeconds, double rate) noexcept;

/** Frames of an AUTO performance: bars of 4 beats at the tempo, to the nearest frame (halves to even). */
std::int64_t autoFrames (int bars, double bpm, double rate) noexcept;

/** Fades the last min(frames, 5 ms) frames down so that the last keeps 1/L of its level. */
void applyEndFade (juce::AudioBuffer<float>& audio, double rate) noexcept;

/** Channel 0 plus channel 1, halved, as a one-channel buffer. */
juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& stereo);

/** The largest absolute sample of any channel. */
double peakOf (const juce::AudioBuffer<float>& audio) noexcept;

/** Scales the audio so its peak is `targetDb` dBFS; silence (peak up to 0.000001) stays. */
void normaliseTo (juce::AudioBuffer<float>& audio, double peak, float targetDb) noexcept;
} // namespace qv
