/*
 * Renders a scene offline into a stereo buffer with a private EngineCore, from one of three
 * sources: the generated pattern, a recorded take replayed command by command, or an AUTO
 * performance planned phrase by phrase. Each path prepares the core at the render rate and sets it
 * up from the scene's parameters or the take's snapshot. It then sizes the buffer with
 * allocateAudio, renders the performance through renderSpan, stops playback and renders a tail.
 * The per-source functions return false only when progress asked to stop; a problem is put in
 * result.error while they still return true. renderOffline then runs finish, which rejects
 * non-finite audio, fades the end, optionally mixes to mono and normalises.
 */
#include "app/OfflineRenderer.h"

#include "engine/EngineCommand.h"
#include "engine/EngineCore.h"
#include "engine/FlushDenormals.h"
#include "engine/PerformanceTake.h"
#include "patterns/AutoPlanner.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qv
{
namespace
{
// The most frames per core.render call, both in renderSpan and in preroll.
constexpr int blockFrames = 512;
// 8 x 512 = 4096 frames of preroll, about 85 ms at 48 kHz.
constexpr int prerollBlocks = 8;
constexpr std::int64_t progressInterval = 32768;

const char* const noPatternText = "Nothing to render: load audio and generate a pattern first.";
const char* const noAutoText = "Nothing to render: load a beat (and a scratch sample) first.";
const char* const noTakeText = "There is no recorded take to render. Press REC, perform, then press REC again.";

void setParam (EngineCore& core, ParamId id, float value) noexcept
{
    core.apply (EngineCommand::setParam (id, value));
}

/** Every engine parameter from the scene; then the crossfader's reverse switch off, because the
    renders place the crossfader themselves and a reversed fader would silence the deck they play. */
void applySceneParameters (EngineCore& core, const RenderScene& scene) noexcept
{
    const auto* table = paramTable();

    // Only table entries marked engine are sent to the core; the others are skipped.
    for (int i = 0; i < paramCount; ++i)
        if (table[i].engine)
            setParam (core, table[i].id, scene.params[(size_t) i]);

    setParam (core, ParamId::MixXfReverse, 0.0f);
}

void setDeckTempi (EngineCore& core, const RenderScene& scene) noexcept
{
    for (int d = 0; d < 2; ++d)
        core.apply (EngineCommand::setTempo (d, scene.deckTempo[(size_t) d], scene.gridOffset[(size_t) d]));
}

/** Renders a few blocks into a scratch buffer so that ramps and declicks settle before frame 0. */
void preroll (EngineCore& core)
{
    // Two channels of 512 frames, overwritten by each block and then discarded; the render buffer
    // is untouched.
    juce::AudioBuffer<float> scratch (2, blockFrames);

    for (int i = 0; i < prerollBlocks; ++i)
        core.render (scratch.getArrayOfWritePointers(), 2, blockFrames);
}

/** Checks the lengths, then sizes the buffer for `frames`, the performance and its tail; false
    with the result's error set. */
bool allocateAudio (RenderResult& result, std::int64_t performance, std::int64_t frames)
{
    // roundedFrames gives -1 for a length that is not a number or is too long, and -1 fails here.
    // A frame count below performance would mean a negative tail.
    if (performance < 0 || frames < performance)
    {
        result.error = "Cannot render: the length of the render is not a number.";
        return false;
    }

    // At 48000 Hz the limit is 3600 x 48000 = 172,800,000 frames, which still fits the int cast
    // below.
    if (frames > (std::int64_t) (maxRenderSeconds * result.sampleRate))
    {
        result.error = "The render would be longer than 60 minutes. Choose fewer loops or bars.";
        return false;
    }

    try
    {
        // Zeroed memory straight from the allocator: no second pass over the buffer.
        result.audio.setSize (2, (int) juce::jmax<std::int64_t> (frames, 0), false, true);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Drops any partial allocation, so the result carries the error with no audio.
        result.audio = {};
        result.error = "Not enough memory to render " + juce::String ((double) frames / result.sampleRate, 1)
                     + " seconds of audio.";
        return false;
    }
}

/** Resolves and checks the render's rate and prepares the core for it. */
juce::String rateErrorText (double rate)
{
    return "Cannot render at " + juce::String::formatted ("%.0f", rate) + " Hz. Choose a sample rate from 8 to 192 kHz.";
}

// Sets result.sampleRate and prepares the core. Later steps read the rate from the result, so this
// must run before them.
bool prepareRate (EngineCore& core, RenderResult& result, double rate)
{
    if (! isRenderableRate (rate))
    {
        result.error = rateErrorText (rate);
        return false;
    }

    result.sampleRate = rate;
    core.prepare (rate);
    return true;
}

bool deckPlaysPattern (const RenderScene& scene, int deck) noexcept
{
    // A deck plays only when patternDecks includes it and it has both a source and a pattern.
    return includesDeck (scene.patternDecks, deck) && scene.sources[(size_t) deck] != nullptr
        && scene.patterns[(size_t) deck] != nullptr;
}

/** The generated pattern on its target decks for the settings' passes, then the tail. */
bool renderPattern (EngineCore& core, const RenderScene& scene, const RenderSettings& settings, RenderResult& result,
                    const RenderProgress& progress)
{
    if (! prepareRate (core, result, renderRateFor (settings.sampleRate, scene.sampleRate)))
        return true;

    double length = 0.0;

    for (int d = 0; d < 2; ++d)
        if (deckPlaysPattern (scene, d))
            length = std::max (length, scene.patterns[(size_t) d]->lengthSeconds);

    // The negated test also rejects a NaN length.
    if (! (length > 0.0))
    {
        result.error = noPatternText;
        return true;
    }

    const double rate = result.sampleRate;
    applySceneParameters (core, scene);
    const auto decks = scene.patternDecks;
    // The fader goes fully to deck A's side for A, fully to deck B's side for B, and to the centre
    // when both decks play.
    setParam (core, ParamId::MixCrossfader, decks == PatternDecks::A ? -1.0f : (decks == PatternDecks::B ? 1.0f : 0.0f));

    if (decks == PatternDecks::Both)
        setParam (core, ParamId::MixXfCurve, 1.0f);

    for (int d = 0; d < 2; ++d)
    {
        if (! deckPlaysPattern (scene, d))
            continue;

        core.apply (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, scene.sources[(size_t) d].get(), 0));
        core.apply (EngineCommand::withResource (EngineCommandType::SetDeckPattern, d, scene.patterns[(size_t) d].get(), 0));
    }

    // The echo follows the tempo heard live.
    setDeckTempi (core, scene);
    // The preroll runs before patternPlay, so the settling blocks do not advance the pattern and
    // it starts on frame 0 of the buffer.
    preroll (core);

    for (int d = 0; d < 2; ++d)
        if (deckPlaysPattern (scene, d))
            core.apply (EngineCommand::patternPlay (d, true, true));

    // Example: 2 passes of a 4 s pattern at 48000 Hz give 384000 frames; a 2 s tail adds 96000,
    // for 480000 in all.
    const auto performance = patternFrames (juce::jlimit (1, 64, settings.loops), length, rate);
    const auto total = performance + tailFrames (rate, settings.tailSeconds);

    if (! allocateAudio (result, performance, total))
        return true;

    if (! renderSpan (core, result, 0, performance, total, progress))
        return false;

    // Both patterns stop at exactly the performance length, so the tail holds only what is still
    // sounding.
    core.apply (EngineCommand::patternPlay (0, false, false));
    core.apply (EngineCommand::patternPlay (1, false, false));
    return renderSpan (core, result, performance, total, total, progress);
}

bool takeIsRenderable (const RenderScene& scene) noexcept
{
    return scene.take != nullptr && scene.take->finished && scene.take->snapshot != nullptr;
}

/** The recorded take replayed from a copy of its snapshot, each command at its offset scaled to
    the render's rate, then the transport stopped and the tail rendered. */
bool renderTake (EngineCore& core, const RenderScene& scene, const RenderSettings& settings, RenderResult& result,
                 const RenderProgress& progress)
{
    if (! takeIsRenderable (scene))
    {
        result.error = noTakeText;
        return true;
    }

    const auto& take = *scene.take;
    const double recorded = take.sampleRate;
    const double rate = renderRateFor (settings.sampleRate, recorded);

    // When the render rate is acceptable, the recorded rate must be the bad one, so the message
    // names whichever rate failed.
    if (! isRenderableRate (recorded) || ! isRenderableRate (rate))
    {
        result.error = rateErrorText (isRenderableRate (rate) ? recorded : rate);
        return true;
    }

    // Replay starts from the core state that the snapshot holds.
    core = *take.snapshot;

    // The core is prepared again only when the render rate differs from the recorded one.
    if (rate != recorded)
        core.prepare (rate);

    result.sampleRate = rate;
    // Example: a take recorded at 44100 and rendered at 48000 has a ratio of about 1.0884, so a
    // command at offset 44100 is applied at frame 48000.
    const double ratio = rate / recorded;
    const auto performance = std::max<std::int64_t> (0, (std::int64_t) std::nearbyint ((double) take.length * ratio));
    const auto total = tailFrames (rate, settings.tailSeconds) + performance;

    if (! allocateAudio (result, performance, total))
        return true;

    std::int64_t p = 0;

    for (const auto& command : take.commands)
    {
        // Offsets are clamped into the performance. renderSpan renders nothing when at is behind
        // p, so a command out of order is applied at the current frame, and p never moves
        // backwards.
        const auto at = std::clamp<std::int64_t> ((std::int64_t) std::nearbyint ((double) command.sampleOffset * ratio),
                                                  0, performance);

        if (! renderSpan (core, result, p, at, total, progress))
            return false;

        core.apply (command);
        p = std::max (p, at);
    }

    if (! renderSpan (core, result, p, performance, total, progress))
        return false;

    for (int d = 0; d < 2; ++d)
    {
        // Both transports and patterns are stopped and the slicer is switched off before the tail,
        // so only ringing sound remains.
        core.apply (EngineCommand::transport (d, TransportOp::Stop));
        core.apply (EngineCommand::patternPlay (d, false, false));
    }

    core.apply (EngineCommand::slicerAllOff());
    return renderSpan (core, result, performance, total, total, progress);
}

bool autoHasItsDecks (const RenderScene& scene) noexcept
{
    const auto routing = autoRoutingOf (scene.autoSettings);
    // Fills needs deck 0's source only, Solo needs deck 1's only, and any other routing needs
    // both.
    return ! ((routing != AutoRouting::Fills && scene.sources[1] == nullptr)
              || (routing != AutoRouting::Solo && scene.sources[0] == nullptr));
}

bool holdsOnlyNumbers (const juce::AudioBuffer<float>& audio) noexcept
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* samples = audio.getReadPointer (ch);
        // std::isfinite rejects both infinities and NaN.
        if (! std::all_of (samples, samples + audio.getNumSamples(), [] (float x) { return std::isfinite (x); }))
            return false;
    }

    return true;
}

void finish (RenderResult& result, const RenderSettings& settings, const RenderProgress& progress)
{
    // A render that went wrong somewhere is reported, never written as if it were music.
    if (! holdsOnlyNumbers (result.audio))
    {
        result.audio = {};
        result.error = "The render failed: its audio holds samples that are not numbers.";
        return;
    }

    // The fade is applied to the stereo buffer before the mixdown. The peak is measured after the
    // mixdown, so normalising uses the level that is actually written.
    applyEndFade (result.audio, result.sampleRate);

    if (settings.channels == 1)
        result.audio = mixToMono (result.audio);

    result.peak = peakOf (result.audio);

    // 0.000001 is -120 dBFS. A peak at or below it counts as silence and is left unscaled.
    if (settings.normalise && result.peak > 0.000001)
    {
        normaliseTo (result.audio, result.peak, settings.normaliseDb);
        result.peak = peakOf (result.audio);
    }

    // The answer to this final report is ignored, because the render is already complete.
    if (progress)
        progress (1.0f);
}
} // namespace

//==============================================================================
double renderRateFor (double settingsRate, double sceneRate) noexcept
{
    return settingsRate > 0.0 ? settingsRate : sceneRate;
}

bool isRenderableRate (double rate) noexcept
{
    return rate >= 8000.0 && rate <= 192000.0;
}

std::int64_t tailFrames (double rate, double seconds) noexcept
{
    // NaN seconds give no tail. For example, 44100 Hz with 1.5 s gives 66150 frames, and 10 s is
    // cut to 4 s.
    const double s = std::isnan (seconds) ? 0.0 : juce::jlimit (0.0, 4.0, seconds);
    return (std::int64_t) (rate * s);
}

namespace
{
/** A length in frames rounded to the nearest frame; -1 when it is not a number or too long for any render. */
std::int64_t roundedFrames (double frames) noexcept
{
    // The 2^62 bound keeps the cast within int64. NaN and infinity fail the comparisons and give
    // -1.
    return frames >= 0.0 && frames < 0x1.0p62 ? (std::int64_t) std::nearbyint (frames) : -1;
}
} // namespace

std::int64_t patternFrames (int passes, double lengthSeconds, double rate) noexcept
{
    return roundedFrames ((double) passes * lengthSeconds * rate);
}

std::int64_t autoFrames (int bars, double bpm, double rate) noexcept
{
    // Example: 8 bars at 120 bpm are 32 beats of 0.5 s, which is 16 s or 768000 frames at 48000
    // Hz. A bpm of 0 gives infinity and so -1.
    return roundedFrames ((double) bars * 4.0 * 60.0 / bpm * rate);
}

void applyEndFade (juce::AudioBuffer<float>& audio, double rate) noexcept
{
    const int frames = audio.getNumSamples();
    // 5 ms, floored, is 240 frames at 48000 Hz and 220 frames at 44100 Hz. A buffer shorter than
    // that is faded entirely.
    const int length = (int) juce::jmin<double> (frames, std::floor (rate * 0.005));

    if (length <= 0)
        return;

    const int first = frames - length;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* samples = audio.getWritePointer (ch, first);

        for (int k = 0; k < length; ++k)
            samples[k] *= (float) (1.0 - (double) k / (double) length);
    }
}

juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& stereo)
{
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());

    if (stereo.getNumChannels() > 1)
        mono.addFrom (0, 0, stereo, 1, 0, stereo.getNumSamples(), 1.0f);

    // Halving keeps two equal full-scale channels at full scale in the mix.
    mono.applyGain (0.5f);
    return mono;
}

double peakOf (const juce::AudioBuffer<float>& audio) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = juce::jmax (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));

    return peak;
}

void normaliseTo (juce::AudioBuffer<float>& audio, double peak, float targetDb) noexcept
{
    if (! (peak > 0.000001))
        return;

    // Example: a -1 dB target with a peak of 0.5 gives a gain of 0.891 / 0.5, about 1.78.
    audio.applyGain ((float) (std::pow (10.0, targetDb / 20.0) / peak));
}

//==============================================================================
bool renderSpan (EngineCore& core, RenderResult& result, std::int64_t from, std::int64_t to, std::int64_t total,
                 const RenderProgress& progress)
{
    // This needs a two-channel buffer at least `to` frames long, such as the one allocateAudio
    // makes.
    auto* const* channels = result.audio.getArrayOfWritePointers();

    while (from < to)
    {
        const int n = (int) std::min<std::int64_t> (blockFrames, to - from);
        float* outputs[2] = { channels[0] + from, channels[1] + from };
        core.render (outputs, 2, n);
        from += n;

        // Each block moves at most 512 frames, so crossing a multiple of 32768 leaves `from` less
        // than 512 past it, which triggers a report. A true answer stops at once, and the frames
        // rendered so far are kept.
        if (progress && from % progressInterval < blockFrames
            && progress ((float) ((double) from / (double) std::max<std::int64_t> (total, 1))))
            return false;
    }

    return true;
}

RenderPhraseQueue::RenderPhraseQueue (EngineCore& c, const RenderScene& s) : core (c), scene (s) {}

void RenderPhraseQueue::queueNext()
{
    const auto& settings = scene.autoSettings;
    const double bpm = settings.effectiveBpm();
    // phraseBars is limited to 1..4, so each queued event lasts 4 to 16 beats.
    const double lengthBeats = juce::jlimit (1, 4, settings.phraseBars) * 4.0;

    for (const auto& item : planAutoBar (settings, phrase, 0))
    {
        // Any deck value other than 0 goes to deck 1.
        const int d = item.deck == 0 ? 0 : 1;
        const auto& source = scene.sources[(size_t) d];

        if (source == nullptr)
            continue;

        // Each compiled pattern is kept in `patterns`, so the object behind the raw pointer handed
        // to the core lives as long as this queue.
        auto compiled = compilePattern (item.pattern, bpm, source->duration);
        // Ids count up from 1 across all decks and phrases.
        core.apply (EngineCommand::queuePatternEvent (d, compiled.get(), ++lastId, lengthBeats, 0.0,
                                                      (float) settings.rate, item.resume));
        patterns.push_back (std::move (compiled));
    }

    // The phrase count advances even when no item was queued, so the planner moves on to the next
    // phrase.
    ++phrase;
}

bool renderAuto (EngineCore& core, const RenderScene& scene, const RenderSettings& settings, RenderResult& result,
                 const RenderProgress& progress)
{
    const auto routing = autoRoutingOf (scene.autoSettings);
    const bool beatOnly = routing == AutoRouting::Fills;
    const bool solo = routing == AutoRouting::Solo;
    // This reads the rate that prepareRate stored, so the caller must prepare the core first, as
    // renderOffline does.
    const double rate = result.sampleRate;
    applySceneParameters (core, scene);
    // Solo puts the fader on deck 1's side and Fills on deck 0's; any other routing puts it in the
    // middle.
    setParam (core, ParamId::MixCrossfader, solo ? 1.0f : (beatOnly ? -1.0f : 0.0f));
    setParam (core, ParamId::MixXfCurve, 1.0f);

    // With stems requested in the combined routing, deck A is muted and only the fills are heard.
    if (settings.autoStem && ! solo && ! beatOnly)
        setParam (core, ParamId::DeckALevel, 0.0f);

    for (int d = 0; d < 2; ++d)
    {
        if (scene.sources[(size_t) d] == nullptr)
            continue;

        core.apply (EngineCommand::withResource (EngineCommandType::SetDeckSource, d, scene.sources[(size_t) d].get(), 0));
        core.apply (EngineCommand::setTempo (d, scene.deckTempo[(size_t) d], scene.gridOffset[(size_t) d]));
    }

    // The preroll runs before the seek and play, so the beat starts at its grid offset on frame 0
    // of the buffer.
    preroll (core);

    if (! solo && scene.sources[0] != nullptr)
    {
        setParam (core, ParamId::DeckAStartTime, 0.0f);
        core.apply (EngineCommand::seek (0, scene.gridOffset[0]));
        core.apply (EngineCommand::transport (0, TransportOp::Play));
    }

    RenderPhraseQueue phrases (core, scene);
    phrases.queueNext();
    // Two phrases are queued ahead before the first block is rendered.
    phrases.queueNext();

    const int bars = juce::jlimit (1, 256, settings.autoBars);
    const auto performance = autoFrames (bars, scene.autoSettings.effectiveBpm(), rate);
    // The AUTO tail is at least 0.5 s, even when the settings ask for less.
    const auto total = performance + tailFrames (rate, std::max (0.5, settings.tailSeconds));

    if (! allocateAudio (result, performance, total))
        return true;

    auto waiting = [&core, routing]
    {
        const auto a = core.decks[0].queueCount, b = core.decks[1].queueCount;
        // The queue that matters: Fills counts deck 0, BeatAndFills the shorter of the two, and
        // any other routing deck 1.
        return routing == AutoRouting::Fills ? a : (routing == AutoRouting::BeatAndFills ? std::min (a, b) : b);
    };

    // The performance is rendered in 512-frame steps so that the queue can be topped up between
    // them.
    for (std::int64_t p = 0; p < performance;)
    {
        // As live play does, at most 4 phrases per look: a deck that the plans leave out
        // must not hold the render in this loop.
        for (int planned = 0; waiting() < 2 && planned < 4; ++planned)
            phrases.queueNext();

        const auto e = std::min<std::int64_t> (p + blockFrames, performance);

        if (! renderSpan (core, result, p, e, total, progress))
            return false;

        p = e;
    }

    for (int d = 0; d < 2; ++d)
    {
        core.apply (EngineCommand::clearPatternQueue (d, true));
        core.apply (EngineCommand::transport (d, TransportOp::Stop));
    }

    // Both deck levels go to 0 after the queues are cleared and the transports stopped, so only
    // what the effects still hold reaches the tail.
    setParam (core, ParamId::DeckALevel, 0.0f);
    setParam (core, ParamId::DeckBLevel, 0.0f);
    return renderSpan (core, result, performance, total, total, progress);
}

RenderResult renderOffline (const RenderScene& scene, const RenderSettings& settings, const RenderProgress& progress)
{
    RenderResult result;
    // Denormals are flushed on this thread for the whole render.
    const FlushDenormalsScope flushDenormals;
    std::unique_ptr<EngineCore> core;

    try
    {
        // The core is allocated on the heap. A failed allocation is reported as an error and
        // nothing is rendered.
        core = std::make_unique<EngineCore>();
    }
    catch (const std::bad_alloc&)
    {
        result.error = "Not enough memory to render.";
        return result;
    }

    bool completed = true;

    switch (settings.source)
    {
        case RenderSource::Auto:
            if (! autoHasItsDecks (scene))
                result.error = noAutoText;
            else if (prepareRate (*core, result, renderRateFor (settings.sampleRate, scene.sampleRate)))
                completed = renderAuto (*core, scene, settings, result, progress);
            break;

        case RenderSource::Take:
            completed = renderTake (*core, scene, settings, result, progress);
            break;

        // Pattern, and any source value not listed, renders the pattern.
        case RenderSource::Pattern:
        default:
            completed = renderPattern (*core, scene, settings, result, progress);
            break;
    }

    // The result counts as cancelled only when a render function returned false. A result with an
    // error is not cancelled.
    result.cancelled = ! completed;

    if (completed && result.error.isEmpty())
    {
        try
        {
            // finish allocates for the mixdown, so it can throw bad_alloc; the catch drops the
            // audio and the peak together.
            finish (result, settings, progress);
        }
        catch (const std::bad_alloc&)
        {
            result.audio = {};
            result.peak = 0.0;
            result.error = "Not enough memory to render.";
        }
    }

    return result;
}
} // namespace qv
