/*
 * Checks offline rendering of a scene into an audio buffer from three sources: compiled patterns
 * on one or both decks, an AUTO performance, and a recorded take. Scenes are built from default
 * parameters and test sine sources, and RenderSettings choose the source, rate, loops or bars,
 * tail, channels and normalising. The length, fade, mono and normalise helpers are checked with
 * worked numbers, and full renders with their length, progress reports, cancelling, errors and
 * repeatability. playLive drives an EngineCore in 256-frame blocks and records a PerformanceTake,
 * so a take's render can be compared sample for sample with what was heard. The last test pins
 * fingerprints of five renders.
 */
#include "app/OfflineRenderer.h"
#include "engine/EngineCommand.h"
#include "engine/EngineCore.h"
#include "engine/FlushDenormals.h"
#include "engine/PerformanceTake.h"
#include "patterns/AutoPlanner.h"
#include "patterns/PatternGenerator.h"
#include "patterns/StrokeFamilies.h"
#include "support/EngineTestSources.h"
#include "support/Fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv
{
namespace
{
// Every parameter is set to its table default; sources, patterns and the take stay as RenderScene
// leaves them.
RenderScene defaultScene()
{
    RenderScene scene;

    for (int i = 0; i < paramCount; ++i)
        scene.params[(size_t) i] = paramTable()[i].defaultValue;

    return scene;
}

/** A scene with a 2 s pattern (4 beats at 120 BPM) on deck A. */
RenderScene patternScene (PatternDecks decks = PatternDecks::A)
{
    // Both decks get a 6 s sine, 220 Hz on A and 440 Hz on B, and a pattern; patternDecks chooses
    // which of them the render plays.
    auto scene = defaultScene();
    scene.patternDecks = decks;

    for (int d = 0; d < 2; ++d)
    {
        scene.sources[(size_t) d] = test::makeSineSource (6.0, 220.0 * (d + 1));
        scene.patterns[(size_t) d] = test::makeStrokePattern (120.0, 6.0, 4.0, 1.0, 0.5);
    }

    return scene;
}

// The checks below treat sources[0] as the beat and sources[1] as the scratch sample. Both decks
// run at 90 BPM, and the fixed seed makes renders repeat exactly.
RenderScene autoScene (AutoRouting routing)
{
    auto scene = defaultScene();
    scene.sources[0] = test::makeSineSource (8.0, 110.0);
    scene.sources[1] = test::makeSineSource (8.0, 660.0);
    scene.autoSettings.routing = (std::int32_t) routing;
    scene.autoSettings.bpm = 90.0;
    scene.autoSettings.rate = 1.0;
    scene.autoSettings.sourceSeconds = 8.0;
    scene.autoSettings.seed = 1234;
    scene.deckTempo = { 90.0, 90.0 };
    return scene;
}

RenderSettings settingsFor (RenderSource source)
{
    RenderSettings s;
    s.source = source;
    return s;
}

// Root mean square over [from, to). The max with 1 keeps an empty range from dividing by zero, and
// such a range gives 0.
double rms (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
    return std::sqrt (sum / std::max (1, to - from));
}

// Compares the bits of every sample with memcmp, so -0.0 and 0.0 count as different while NaNs
// with equal bits count as the same.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

//==============================================================================
TEST (RenderNumbers, LengthsFollowPassesBarsAndTails)
{
    // 2 passes of a 2 s pattern and a quarter-second tail at 48 kHz.
    EXPECT_EQ (patternFrames (2, 2.0, 48000.0) + tailFrames (48000.0, 0.25), 204000);
    // 8 bars at 90 BPM are 32 beats, 21 1/3 s; the AUTO tail is at least half a second.
    EXPECT_EQ (autoFrames (8, 90.0, 48000.0) + tailFrames (48000.0, std::max (0.5, 0.0)), 1048000);
    // Halves go to the even neighbour.
    EXPECT_EQ (patternFrames (1, 2.5, 1.0), 2);
    // 3.5 rounds up to 4 while 2.5 rounds down to 2, which rounding half up would not give.
    EXPECT_EQ (patternFrames (1, 3.5, 1.0), 4);
    // The tail keeps its whole frames and stays within 0..4 s.
    EXPECT_EQ (tailFrames (44100.0, 0.1), 4410);
    // A 9 s tail at 48 kHz is capped at 4 s, 192000 frames; a negative or NaN tail gives no
    // frames.
    EXPECT_EQ (tailFrames (48000.0, 9.0), 192000);
    EXPECT_EQ (tailFrames (48000.0, -1.0), 0);
    EXPECT_EQ (tailFrames (48000.0, std::nan ("")), 0);

    // A rate of 0 falls back to the second argument, and a positive rate is kept.
    EXPECT_EQ (renderRateFor (0.0, 44100.0), 44100.0);
    EXPECT_EQ (renderRateFor (96000.0, 44100.0), 96000.0);

    // Accepted rates run from 8000 to 192000 Hz inclusive; one hertz past either edge, negative
    // rates, NaN and infinity are refused.
    for (double ok : { 8000.0, 44100.0, 192000.0 })
        EXPECT_TRUE (isRenderableRate (ok)) << ok;
    for (double bad : { 0.0, 7999.0, 192001.0, -48000.0, std::nan (""), HUGE_VAL })
        EXPECT_FALSE (isRenderableRate (bad)) << bad;
}

TEST (RenderNumbers, EndFadeLeavesTheLastFrameAFractionOfItsLevel)
{
    struct Case { int frames; double rate; int faded; };
    // The fade is 240 frames at 48 kHz and 220 at 44.1 kHz, both about 5 ms. A 100-frame buffer is
    // faded over its whole length.
    const Case cases[] = { { 1000, 48000.0, 240 }, { 1000, 44100.0, 220 }, { 100, 48000.0, 100 } };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (2, c.frames);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 1.0f, c.frames);

        applyEndFade (audio, c.rate);
        // With 1000 frames at 48 kHz, frame 760 keeps 1.0, frame 761 is 1 - 1/240 and frame 999 is
        // 1/240. The gain falls in equal steps and never reaches zero.
        const int first = c.frames - c.faded;

        for (int ch = 0; ch < 2; ++ch)
        {
            if (first > 0)
            {
                EXPECT_EQ (audio.getSample (ch, first - 1), 1.0f);
            }
            EXPECT_EQ (audio.getSample (ch, first), 1.0f);
            EXPECT_FLOAT_EQ (audio.getSample (ch, first + 1), 1.0f - 1.0f / (float) c.faded);
            EXPECT_FLOAT_EQ (audio.getSample (ch, c.frames - 1), 1.0f / (float) c.faded);
        }
    }
}

TEST (RenderNumbers, MonoHalvesTheSumAndNormaliseHitsItsTarget)
{
    juce::AudioBuffer<float> stereo (2, 4);
    stereo.clear();
    for (int i = 0; i < 4; ++i)
        stereo.setSample (0, i, 0.8f - 0.2f * (float) i);
    stereo.setSample (1, 3, 0.5f);

    // Mono is (L + R) / 2: frame 0 gives (0.8 + 0) / 2 = 0.4, and frame 3 gives (0.2 + 0.5) / 2 =
    // 0.35.
    const auto mono = mixToMono (stereo);
    ASSERT_EQ (mono.getNumChannels(), 1);
    EXPECT_FLOAT_EQ (mono.getSample (0, 0), 0.4f);
    EXPECT_FLOAT_EQ (mono.getSample (0, 3), 0.35f);

    normaliseTo (stereo, peakOf (stereo), -0.3f);
    // -0.3 dB is 10^(-0.3/20), about 0.96605, as a linear peak.
    EXPECT_NEAR (peakOf (stereo), 0.96605, 1e-5);

    juce::AudioBuffer<float> quiet (1, 3);
    quiet.clear();
    quiet.setSample (0, 1, 1.0e-7f);
    // A peak of 1e-7 is left as it is rather than raised to the target, so near silence isn't
    // amplified.
    normaliseTo (quiet, peakOf (quiet), -0.3f);
    EXPECT_EQ (quiet.getSample (0, 1), 1.0e-7f);
}

//==============================================================================
TEST (OfflineRender, PatternPlaysForItsPassesThenTheTailRingsOut)
{
    auto settings = settingsFor (RenderSource::Pattern);
    settings.loops = 2;
    settings.tailSeconds = 0.25;
    std::vector<float> reported;
    const auto result = renderOffline (patternScene(), settings, [&] (float p) { reported.push_back (p); return false; });

    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_FALSE (result.cancelled);
    EXPECT_EQ (result.sampleRate, 48000.0);
    EXPECT_EQ (result.audio.getNumChannels(), 2);
    EXPECT_EQ (result.audio.getNumSamples(), 204000);
    // The first 96000 frames are the first pass: 2 s at 48 kHz.
    EXPECT_GT (rms (result.audio, 0, 0, 96000), 0.001);
    EXPECT_GT (result.peak, 0.0);
    EXPECT_EQ (result.peak, peakOf (result.audio));

    ASSERT_FALSE (reported.empty());
    EXPECT_EQ (reported.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));
    // 204000 / 32768 gives 6 reports, the last at frame 196608, and then one more of 1.0 when the
    // render ends: 7 in all.
    EXPECT_EQ (reported.size(), 204000u / 32768u + 1);  // one per 32768 frames, then the end

    // The same scene renders the same audio.
    EXPECT_TRUE (identical (result.audio, renderOffline (patternScene(), settings, {}).audio));
}

TEST (OfflineRender, AReversedCrossfaderDoesNotSilenceAOneDeckRender)
{
    for (auto decks : { PatternDecks::A, PatternDecks::B })
    {
        auto reversed = patternScene (decks);
        // Turning the crossfader's reverse switch on must leave a one-deck render exactly as it
        // is, and not silent.
        reversed.params[(size_t) paramIndex (ParamId::MixXfReverse)] = 1.0f;
        const auto withReverse = renderOffline (reversed, settingsFor (RenderSource::Pattern), {});
        const auto plain = renderOffline (patternScene (decks), settingsFor (RenderSource::Pattern), {});

        EXPECT_GT (rms (withReverse.audio, 0, 0, 48000), 0.001) << "decks " << (int) decks;
        EXPECT_TRUE (identical (withReverse.audio, plain.audio)) << "decks " << (int) decks;
    }
}

TEST (OfflineRender, TheEchoFollowsEachDecksTempo)
{
    auto echoing = [] (double bpm)
    {
        auto scene = patternScene();
        // Deck A's echo is fully on, and only the decks' tempo changes between calls; the 2 s tail
        // lets the echo ring.
        scene.params[(size_t) paramIndex (ParamId::DeckAEcho)] = 1.0f;
        scene.deckTempo = { bpm, bpm };
        auto settings = settingsFor (RenderSource::Pattern);
        settings.tailSeconds = 2.0;
        return renderOffline (scene, settings, {}).audio;
    };

    // The echo follows the tempo, and equal tempos give identical audio, so the echo adds nothing
    // random.
    EXPECT_FALSE (identical (echoing (90.0), echoing (120.0)));
    EXPECT_TRUE (identical (echoing (90.0), echoing (90.0)));
}

TEST (OfflineRender, MonoAndNormaliseFinishTheRender)
{
    auto settings = settingsFor (RenderSource::Pattern);
    settings.channels = 1;
    settings.normalise = true;
    const auto result = renderOffline (patternScene(), settings, {});

    ASSERT_EQ (result.audio.getNumChannels(), 1);
    EXPECT_NEAR (result.peak, std::pow (10.0, -0.3 / 20.0), 1e-6);
    EXPECT_NEAR (peakOf (result.audio), result.peak, 1e-9);
}

TEST (OfflineRender, ACancelStopsAfterTheBlockThatCrosses32768Frames)
{
    auto settings = settingsFor (RenderSource::Pattern);
    settings.loops = 4;
    std::vector<float> reported;
    const auto result = renderOffline (patternScene(), settings, [&] (float p) { reported.push_back (p); return true; });

    EXPECT_TRUE (result.cancelled);
    EXPECT_TRUE (result.error.isEmpty());
    EXPECT_EQ (result.peak, 0.0);
    ASSERT_EQ (reported.size(), 1u);
    // Four passes of 96000 frames plus the 12000-frame tail that the default settings give at 48
    // kHz make 396000 frames. The only report comes at 32768 / 396000, about 0.083, and its true
    // return cancels, so the peak stays 0.
    const double total = 4 * 96000 + 12000;
    EXPECT_FLOAT_EQ (reported[0], (float) (32768.0 / total));
}

TEST (OfflineRender, NothingToRenderIsAnErrorWithoutProgress)
{
    // A pattern render settles its rate before it looks for a pattern; the others stop first.
    struct Case { RenderSource source; RenderScene scene; const char* error; double rate; };
    // Deck B has a pattern but no audio, so a render of B alone has nothing to play.
    auto noPatternSource = patternScene (PatternDecks::B);
    noPatternSource.sources[1] = nullptr;
    auto soloWithoutScratch = autoScene (AutoRouting::Solo);
    soloWithoutScratch.sources[1] = nullptr;
    auto beatWithoutBeat = autoScene (AutoRouting::OverTheBeat);
    beatWithoutBeat.sources[0] = nullptr;

    // Both pattern cases report 48000 because the rate is settled before the pattern is looked
    // for; the AUTO and take cases stop earlier and report 0.
    const Case cases[] = {
        { RenderSource::Pattern, defaultScene(), "Nothing to render: load audio and generate a pattern first.", 48000.0 },
        { RenderSource::Pattern, noPatternSource, "Nothing to render: load audio and generate a pattern first.", 48000.0 },
        { RenderSource::Auto, soloWithoutScratch, "Nothing to render: load a beat (and a scratch sample) first.", 0.0 },
        { RenderSource::Auto, beatWithoutBeat, "Nothing to render: load a beat (and a scratch sample) first.", 0.0 },
        { RenderSource::Take, patternScene(), "There is no recorded take to render. Press REC, perform, then press REC again.", 0.0 },
    };

    for (const auto& c : cases)
    {
        bool called = false;
        // Progress must not be reported for a render that never starts.
        const auto result = renderOffline (c.scene, settingsFor (c.source), [&] (float) { called = true; return false; });
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.sampleRate, c.rate) << c.error;
        EXPECT_FALSE (result.cancelled);
        EXPECT_EQ (result.audio.getNumSamples(), 0);
        EXPECT_FALSE (called);
    }
}

TEST (OfflineRender, UnusableRatesAndLengthsAreRefusedBeforeAllocating)
{
    auto settings = settingsFor (RenderSource::Pattern);
    settings.sampleRate = 1.0e9;
    auto result = renderOffline (patternScene(), settings, {});
    // 1e9 Hz is refused before any buffer is made, and the message prints the rate as a whole
    // number.
    EXPECT_EQ (result.error, "Cannot render at 1000000000 Hz. Choose a sample rate from 8 to 192 kHz.");
    EXPECT_EQ (result.audio.getNumSamples(), 0);

    auto scene = patternScene();
    scene.sampleRate = -1.0;  // a device rate that makes no sense, with the settings following the device
    settings.sampleRate = 0.0;
    EXPECT_TRUE (renderOffline (scene, settings, {}).error.startsWith ("Cannot render at "));

    // A pattern of 2048 s played 64 times would be 36 hours.
    auto longScene = patternScene();
    // 4096 beats at 120 BPM last 2048 s; 64 of them come to 131072 s, far above the 60-minute cap.
    longScene.patterns[0] = test::makeStrokePattern (120.0, 6.0, 4096.0);
    settings.loops = 64;
    result = renderOffline (longScene, settings, {});
    EXPECT_EQ (result.error, "The render would be longer than 60 minutes. Choose fewer loops or bars.");
    EXPECT_EQ (result.audio.getNumSamples(), 0);
}

TEST (OfflineRender, AutoPlaysItsBarsWithAtLeastHalfASecondOfTail)
{
    auto settings = settingsFor (RenderSource::Auto);
    settings.autoBars = 8;
    // A tail of 0 is raised to 0.5 s. 8 bars at 90 BPM are 1024000 frames, and 24000 of tail make
    // 1048000; the RMS is taken over the bars alone.
    settings.tailSeconds = 0.0;
    const auto result = renderOffline (autoScene (AutoRouting::OverTheBeat), settings, {});

    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_EQ (result.audio.getNumSamples(), 1048000);
    EXPECT_GT (rms (result.audio, 0, 0, 1024000), 0.001);
    EXPECT_TRUE (identical (result.audio, renderOffline (autoScene (AutoRouting::OverTheBeat), settings, {}).audio));
}

TEST (OfflineRender, AutoOnOneSideOfTheCrossfaderIsHeardWhateverTheReverseSwitch)
{
    // Fills and Solo route AUTO to one side of the crossfader, and the reverse switch must not
    // silence that side.
    for (auto routing : { AutoRouting::Fills, AutoRouting::Solo })
    {
        auto scene = autoScene (routing);
        scene.params[(size_t) paramIndex (ParamId::MixXfReverse)] = 1.0f;
        auto settings = settingsFor (RenderSource::Auto);
        settings.autoBars = 2;
        const auto result = renderOffline (scene, settings, {});
        ASSERT_TRUE (result.error.isEmpty()) << result.error;
        EXPECT_GT (rms (result.audio, 0, 0, result.audio.getNumSamples()), 0.001) << "routing " << (int) routing;
    }
}

TEST (OfflineRender, AutoStemLeavesTheBeatOut)
{
    auto settings = settingsFor (RenderSource::Auto);
    settings.autoBars = 2;
    const auto full = renderOffline (autoScene (AutoRouting::OverTheBeat), settings, {});
    settings.autoStem = true;
    const auto stem = renderOffline (autoScene (AutoRouting::OverTheBeat), settings, {});

    ASSERT_EQ (full.audio.getNumSamples(), stem.audio.getNumSamples());
    // Same length, but the stem leaves the beat out, so its RMS is lower than the full mix's.
    EXPECT_LT (rms (stem.audio, 0, 0, stem.audio.getNumSamples()), rms (full.audio, 0, 0, full.audio.getNumSamples()));
}
//==============================================================================
struct TimedCommand
{
    // Frame of the take at or after which the command is applied.
    std::int64_t offset;
    EngineCommand command;
};

/** Plays a take the way the audio thread does: the core in device blocks of 256 frames, each
    command applied at the start of its block and recorded with its offset. Returns the take and
    the audio that was heard. */
std::pair<std::shared_ptr<PerformanceTake>, juce::AudioBuffer<float>>
playLive (const std::shared_ptr<const SourceAudio>& source, const std::vector<TimedCommand>& script, std::int64_t length,
          bool playing)
{
    // Denormals are flushed for the whole run, and with that the live samples can match the
    // offline render bit for bit.
    const FlushDenormalsScope flushDenormals;
    auto core = std::make_unique<EngineCore>();
    core->prepare (48000.0);
    core->apply (EngineCommand::withResource (EngineCommandType::SetDeckSource, 0, source.get(), 1));

    if (playing)
        core->apply (EngineCommand::transport (0, TransportOp::Play));

    juce::AudioBuffer<float> heard (2, (int) length);
    heard.clear();

    // Ten blocks of 2560 frames move the core's state on before the snapshot. They write to the
    // start of heard, which the loop below then overwrites from frame 0.
    for (int i = 0; i < 10; ++i)  // the session before REC
        core->render (heard.getArrayOfWritePointers(), 2, 256);

    auto take = std::make_shared<PerformanceTake> (48000.0, std::vector<std::shared_ptr<const void>> { source });
    *take->snapshot = *core;
    take->started = true;
    size_t next = 0;

    for (std::int64_t s = 0; s < length; s += 256)
    {
        // Commands due at or before a block's start are applied before that block, with their
        // offset moved to the block's start. A command at 2600 would be applied at 2816. The
        // script must be sorted by offset.
        for (; next < script.size() && script[next].offset <= s; ++next)
        {
            auto c = script[next].command;
            c.sampleOffset = s;
            core->apply (c);
            take->commands.push_back (c);
        }

        // The last block may be short: 24000 is 93 × 256 + 192, so it renders 192 frames.
        const int n = (int) std::min<std::int64_t> (256, length - s);
        float* outs[2] = { heard.getWritePointer (0, (int) s), heard.getWritePointer (1, (int) s) };
        core->render (outs, 2, n);
    }

    take->length = length;
    take->finished = true;
    return { take, std::move (heard) };
}

TEST (OfflineRender, ATakeReplaysExactlyWhatWasPlayed)
{
    const auto source = test::makeSineSource (4.0, 330.0);
    const std::vector<TimedCommand> script = {
        { 2560, EngineCommand::platterTouch (0, true) },
        { 2816, EngineCommand::platterMove (0, -0.02) },
        { 3072, EngineCommand::platterMove (0, 0.05) },
        { 5120, EngineCommand::platterTouch (0, false) },
        { 9984, EngineCommand::setParam (ParamId::DeckAEcho, 0.8f) },
        { 12800, EngineCommand::transport (0, TransportOp::Stop) },
        { 16384, EngineCommand::transport (0, TransportOp::Play) },
    };
    auto [take, heard] = playLive (source, script, 24000, true);

    auto scene = defaultScene();
    scene.take = take;
    const auto result = renderOffline (scene, settingsFor (RenderSource::Take), {});

    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    // The take's 24000 frames plus a 12000-frame tail; only the first 24000 frames are compared
    // with what was heard.
    ASSERT_EQ (result.audio.getNumSamples(), 24000 + 12000);
    EXPECT_GT (rms (heard, 0, 0, 24000), 0.01);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (result.audio.getReadPointer (c), heard.getReadPointer (c), sizeof (float) * 24000), 0)
            << "channel " << c;
}

TEST (OfflineRender, ATakeAtTwiceItsRateLastsTwiceAsLongWithCommandsAtTwiceTheirOffsets)
{
    const auto source = test::makeSineSource (4.0, 330.0);
    // The deck starts stopped and Play comes at 4864. At 96 kHz the render is 2 × 9600 frames plus
    // a 24000-frame tail, with the sound starting no earlier than 9728.
    auto [take, heard] = playLive (source, { { 4864, EngineCommand::transport (0, TransportOp::Play) } }, 9600, false);
    auto scene = defaultScene();
    scene.take = take;

    auto settings = settingsFor (RenderSource::Take);
    settings.sampleRate = 96000.0;
    const auto doubled = renderOffline (scene, settings, {});
    ASSERT_TRUE (doubled.error.isEmpty()) << doubled.error;
    EXPECT_EQ (doubled.sampleRate, 96000.0);
    EXPECT_EQ (doubled.audio.getNumSamples(), 2 * 9600 + 24000);

    const auto quietUntil = [] (const juce::AudioBuffer<float>& a)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (0, i) != 0.0f || a.getSample (1, i) != 0.0f)
                return i;
        return a.getNumSamples();
    };
    EXPECT_EQ (quietUntil (heard), quietUntil (renderOffline (scene, settingsFor (RenderSource::Take), {}).audio));
    EXPECT_GE (quietUntil (heard), 4864);
    EXPECT_GE (quietUntil (doubled.audio), 2 * 4864);
    EXPECT_LT (quietUntil (doubled.audio), 2 * 9600);

    // A command recorded after the end lands at the end.
    take->commands.back().sampleOffset = 50000;
    const auto late = renderOffline (scene, settingsFor (RenderSource::Take), {});
    EXPECT_EQ (late.audio.getNumSamples(), 9600 + 12000);
    EXPECT_GE (quietUntil (late.audio), 9600);
}

TEST (OfflineRender, ATakeWithALongEchoRenderedAtFourTimesItsRateStaysFinite)
{
    // Four beats of echo at 120 BPM are 384000 frames at 192 kHz: longer than the echo line.
    const auto source = test::makeSineSource (4.0, 330.0);
    auto [take, heard] = playLive (source, {}, 48000, true);
    // Applied to the snapshot, so the take starts with a 120 BPM tempo and full echo already set.
    for (const auto& c : { EngineCommand::setTempo (0, 120.0, 0.0), EngineCommand::setParam (ParamId::FxEchoTime, 6.0f),
                           EngineCommand::setParam (ParamId::DeckAEcho, 1.0f) })
        take->snapshot->apply (c);
    auto scene = defaultScene();
    scene.take = take;

    auto settings = settingsFor (RenderSource::Take);
    settings.sampleRate = 192000.0;
    const auto result = renderOffline (scene, settings, {});
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    // Every length scales by four at 192 kHz: 4 × 48000 for the take and 4 × 12000 for the tail.
    EXPECT_EQ (result.audio.getNumSamples(), 4 * 48000 + 4 * 12000);
    EXPECT_TRUE (std::isfinite (result.peak));
    EXPECT_GT (result.peak, 0.01);
}

TEST (OfflineRender, SamplesThatAreNotNumbersFailTheRender)
{
    const auto source = test::makeSineSource (4.0, 330.0);
    auto [take, heard] = playLive (source, { { 0, EngineCommand::setParam (ParamId::DeckAEcho, 1.0f) } }, 4800, true);
    // With the snapshot's left echo line filled with NaN, the echo carries NaN into the output,
    // and the render returns an error instead of that audio.
    std::fill (std::begin (take->snapshot->echo.left), std::end (take->snapshot->echo.left),
                std::numeric_limits<float>::quiet_NaN());
    auto scene = defaultScene();
    scene.take = take;

    const auto result = renderOffline (scene, settingsFor (RenderSource::Take), {});
    EXPECT_EQ (result.error, "The render failed: its audio holds samples that are not numbers.");
    EXPECT_EQ (result.audio.getNumSamples(), 0);
}

TEST (OfflineRender, AnAutoTempoThatIsNotANumberRendersAtTheDefaultTempo)
{
    // A tempo of NaN or infinity falls back to 120 BPM, so the length is one bar at 120 BPM plus
    // the half-second minimum tail.
    for (const double bpm : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        auto scene = autoScene (AutoRouting::OverTheBeat);
        scene.autoSettings.bpm = bpm;
        auto settings = settingsFor (RenderSource::Auto);
        settings.autoBars = 1;
        const auto result = renderOffline (scene, settings, {});
        ASSERT_TRUE (result.error.isEmpty()) << result.error;
        EXPECT_EQ (result.audio.getNumSamples(), autoFrames (1, 120.0, 48000.0) + tailFrames (48000.0, std::max (0.5, settings.tailSeconds)));
    }
}

TEST (RenderNumbers, LengthsThatAreNotNumbersAreRefused)
{
    // A tempo or length that isn't a finite positive number gives -1, and so does one as large as
    // 1e300 s, whose frame count would overflow.
    EXPECT_EQ (autoFrames (4, std::numeric_limits<double>::quiet_NaN(), 48000.0), -1);
    EXPECT_EQ (autoFrames (4, 0.0, 48000.0), -1);
    EXPECT_EQ (patternFrames (2, std::numeric_limits<double>::infinity(), 48000.0), -1);
    EXPECT_EQ (patternFrames (2, -1.0, 48000.0), -1);
    EXPECT_EQ (patternFrames (2, 1.0e300, 48000.0), -1);
}

TEST (OfflineRender, AnUnfinishedTakeIsNotRendered)
{
    auto [take, heard] = playLive (test::makeSineSource (1.0), {}, 4800, true);
    // A take that is still recording counts as no take at all.
    take->finished = false;
    auto scene = defaultScene();
    scene.take = take;
    EXPECT_EQ (renderOffline (scene, settingsFor (RenderSource::Take), {}).error,
               "There is no recorded take to render. Press REC, perform, then press REC again.");
}

//==============================================================================
std::string sampleHash (const RenderResult& result)
{
    // The fingerprint covers the channel count, the length, the peak and the raw bytes of every
    // sample.
    test::Fingerprint f;
    f.add (result.audio.getNumChannels()).add (result.audio.getNumSamples()).add (result.peak);
    for (int c = 0; c < result.audio.getNumChannels(); ++c)
        f.addBytes (result.audio.getReadPointer (c), sizeof (float) * (size_t) result.audio.getNumSamples());

    char text[24];
    // Printed as 0x and 16 upper-case hex digits, the form of the expected strings.
    std::snprintf (text, sizeof (text), "0x%016llX", (unsigned long long) f.value());
    return text;
}

// Pins the samples of a generated pattern, a take and AUTO performances. A change meant to keep
// every output must leave these hashes as they are.
TEST (OfflineRender, RenderedSamplesStayBitForBit)
{
    auto patternOnBothDecks = patternScene (PatternDecks::Both);
    GeneratorSettings generator;
    generator.family = (int) StrokeFamilyId::Combo;
    // The same seed and settings feed both decks; only the stroke family differs between the two
    // patterns.
    generator.seed = 0x5EED;
    generator.randomAmount = 0.8f;
    generator.sourceSeconds = 6.0;
    generator.targetDeck = 2;
    patternOnBothDecks.patterns[0] = compilePattern (generatePattern (generator), 120.0, 6.0);
    generator.family = (int) StrokeFamilyId::Transformer;
    patternOnBothDecks.patterns[1] = compilePattern (generatePattern (generator), 120.0, 6.0);
    patternOnBothDecks.params[(size_t) paramIndex (ParamId::DeckAEcho)] = 0.7f;
    auto patternSettings = settingsFor (RenderSource::Pattern);
    patternSettings.loops = 2;
    patternSettings.tailSeconds = 1.0;

    const auto source = test::makeSineSource (4.0, 330.0);
    auto take = playLive (source, {
        { 2560, EngineCommand::platterTouch (0, true) },
        { 2816, EngineCommand::platterMove (0, -0.02) },
        { 3072, EngineCommand::platterMove (0, 0.05) },
        { 5120, EngineCommand::platterTouch (0, false) },
        { 9984, EngineCommand::setParam (ParamId::DeckAEcho, 0.8f) },
        { 12800, EngineCommand::transport (0, TransportOp::Stop) },
        { 16384, EngineCommand::transport (0, TransportOp::Play) },
    }, 24000, true).first;
    auto takeScene = defaultScene();
    takeScene.take = take;

    auto autoSettings = settingsFor (RenderSource::Auto);
    autoSettings.autoBars = 4;
    auto autoWithSounds = autoScene (AutoRouting::BeatAndFills);
    autoWithSounds.autoSettings.sounds = { { 0.1, 0.3, 0.5f, 0.6f }, { 1.3, 0.4, 0.8f, 0.4f }, { 2.9, 0.25, 0.3f, 0.9f } };
    autoWithSounds.autoSettings.style = 2;
    auto twoBars = settingsFor (RenderSource::Auto);
    twoBars.autoBars = 2;
    auto monoNormalised = settingsFor (RenderSource::Auto);
    monoNormalised.autoBars = 2;
    monoNormalised.channels = 1;
    monoNormalised.normalise = true;

    struct Case { const char* name; RenderScene scene; RenderSettings settings; const char* expected; };
    const Case cases[] = {
        { "pattern", patternOnBothDecks, patternSettings, "0xB2E71B7B5FE9BA52" },
        { "take", takeScene, settingsFor (RenderSource::Take), "0x7EADFBD233E19F98" },
        { "auto over the beat", autoScene (AutoRouting::OverTheBeat), twoBars, "0x079CE84D052909B4" },
        { "auto beat and fills with sounds", autoWithSounds, autoSettings, "0x5104B45A32B69F61" },
        { "auto solo, mono, normalised", autoScene (AutoRouting::Solo), monoNormalised, "0xB0E181FB899D5216" },
    };

    for (const auto& c : cases)
    {
        // Each case renders once without a progress callback, so none of them can be cancelled.
        const auto result = renderOffline (c.scene, c.settings, {});
        ASSERT_TRUE (result.error.isEmpty()) << c.name << ": " << result.error;
        EXPECT_EQ (sampleHash (result), c.expected) << c.name;
    }
}

} // namespace
} // namespace qv
