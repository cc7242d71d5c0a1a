/*
 * Drives EngineCore through its commands and renders, checking the state it keeps and the audio it
 * writes. A fixture makes a fresh core and a sine source; tests load sources with load, start a
 * deck with playAtOnce, then call render with channel pointers and a sample count. Commands go
 * through apply, which repairs or drops bad values; deck settings change at once, while mix levels
 * move their ramp targets only at the next control update, which ChunksStayAligned places on
 * multiples of 32 samples. Some tests copy a core byte for byte or place it behind poisoned memory
 * to compare outputs or expose reads outside its state.
 */
#include "engine/EngineCore.h"

#include "engine/EngineCommand.h"
#include "engine/FlushDenormals.h"
#include "engine/ParamTable.h"
#include "support/AllocationCounter.h"
#include "support/EngineTestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace qv
{
namespace
{

// Rate of the fixture sources and the core's own default, used to turn seconds into samples.
constexpr double rate = 48000.0;

/** A raw command, for the malformed ones the builders cannot make. */
EngineCommand rawCommand (EngineCommandType type, int deck = 0)
{
    // Value-initialised, so every field not set here is zero; the deck is cast straight to a byte
    // so a test can pass any value.
    EngineCommand c {};
    c.type = type;
    c.deck = (std::uint8_t) deck;
    return c;
}

/** Output buffers for a render of up to 4096 samples on a number of channels. */
struct Outputs
{
    // Each channel holds 4096 samples prefilled with fill, so a sample the core never writes keeps
    // that value; pointers are taken once data is built and stay valid because data is never
    // resized afterwards.
    explicit Outputs (int channels, float fill = 0.0f)
        : data ((size_t) channels, std::vector<float> (4096, fill))
    {
        for (auto& ch : data)
            pointers.push_back (ch.data());
    }

    // Largest absolute value among the first n samples of channel ch.
    float peak (int ch, int n) const
    {
        float p = 0.0f;
        for (int i = 0; i < n; ++i)
            p = std::max (p, std::abs (data[(size_t) ch][(size_t) i]));
        return p;
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

class EngineCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a new core, which the first test shows comes up prepared at 48 kHz.
        core = std::make_unique<EngineCore>();
        sine = test::makeSineSource (10.0, 1000.0, 0.5f, rate);
    }

    void load (int deck, const SourceAudio* s, std::int64_t id = 1)
    {
        // Sends SetDeckSource, with resource id 1 unless another is given.
        core->apply (EngineCommand::withResource (EngineCommandType::SetDeckSource, deck, s, id));
    }

    void playAtOnce (int deck)
    {
        // deckParam turns the deck A start-time id into the given deck's; it is zeroed before Play
        // is sent.
        core->apply (EngineCommand::setParam (deckParam (ParamId::DeckAStartTime, deck), 0.0f));
        core->apply (EngineCommand::transport (deck, TransportOp::Play));
    }

    void render (Outputs& out, int n)
    {
        // Passes every channel pointer, so the channel count follows the Outputs.
        core->render (out.pointers.data(), (int) out.pointers.size(), n);
    }

    std::unique_ptr<EngineCore> core;
    std::shared_ptr<const SourceAudio> sine;
};

TEST_F (EngineCoreTest, NewCoreHasDefaultsAndAFlatMixAt48k)
{
    EXPECT_EQ (core->sampleRate, 48000.0);
    EXPECT_EQ (core->sampleCounter, 0);
    // Every parameter starts at its table default.
    for (int i = 0; i < paramCount; ++i)
        EXPECT_EQ (core->parameters[i], paramTable()[i].defaultValue) << paramTable()[i].idText;

    for (const auto& d : core->decks)
    {
        EXPECT_EQ (d.source, nullptr);
        EXPECT_FALSE (d.playing);
        EXPECT_EQ (d.settings.nominalSpeed, 1.0);
    }
    EXPECT_EQ (core->decks[1].deckIndex, 1);
    for (const auto& s : core->strips)
    {
        EXPECT_FALSE (s.eqActive);
        EXPECT_EQ (s.filterMix, 0.0f);
        EXPECT_EQ (s.trimGain, 1.0f);
    }
    // The master ramp already sits at its value, so the first render does not fade in.
    EXPECT_EQ (core->ramps[EngineCore::masterRamp].current, 1.0f) << "nothing glides after a prepare";
    EXPECT_TRUE (core->limiter);
    EXPECT_EQ (core->slicer.baseNote, 36);
    EXPECT_EQ (core->earliestQueuedResource(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F (EngineCoreTest, PrepareRepairsTheRateAndScalesTheReverb)
{
    // A zero, negative or NaN rate falls back to 48 kHz.
    for (double r : { 0.0, -5.0, std::nan ("") })
    {
        core->prepare (r);
        EXPECT_EQ (core->sampleRate, 48000.0) << r;
    }

    // At 96 kHz the reverb lines are rescaled and the ramp doubles to 768 samples, 8 ms at that
    // rate.
    core->prepare (96000.0);
    EXPECT_EQ (core->reverb.combLengths[0][0], 2429);
    EXPECT_EQ (core->decks[0].sampleRate, 96000.0);
    EXPECT_EQ (core->rampSamples(), 768);

    // At 8 kHz the all-pass lengths scale down as well; 44 is the value the test expects for this
    // line.
    core->prepare (8000.0);
    EXPECT_EQ (core->reverb.allPassLengths[1][3], 44);
}

TEST_F (EngineCoreTest, PrepareKeepsTransportAndSourcesButClearsTails)
{
    load (0, sine.get());
    playAtOnce (0);
    core->apply (EngineCommand::setParam (ParamId::DeckAVerb, 1.0f));
    Outputs out (2);
    render (out, 4096);
    // The position is taken after 4096 samples with deck A's reverb full, so the reverb lines hold
    // sound before prepare.
    const double position = core->decks[0].position;

    // prepare keeps transport, source and position, but zeroes the reverb lines and sets the
    // echo's smoothed delay straight to its target, so no old tail or glide survives a rate
    // change.
    core->prepare (44100.0);
    EXPECT_TRUE (core->decks[0].playing);
    EXPECT_EQ (core->decks[0].source, sine.get());
    EXPECT_EQ (core->decks[0].position, position);
    EXPECT_EQ (core->reverb.combLines[0][0][0], 0.0f);
    EXPECT_EQ (core->echo.smoothedDelay, core->echoDelay);
}

TEST_F (EngineCoreTest, EchoLongerThanItsLineStaysInsideItAfterARateChange)
{
    // A four-beat echo at these tempos is longer than the echo line at these rates: it must be
    // cut to the line, not read before its start. The sanitiser pass reports such a read by
    // itself; here the core sits behind a megabyte of NaNs, so a read before the line shows.
    constexpr std::size_t poisoned = 1 << 20;
    // Enough doubles for a megabyte of NaN plus one EngineCore, which is placed after the NaNs
    // with placement new.
    std::vector<double> storage ((poisoned + sizeof (EngineCore)) / sizeof (double) + 1,
                                 std::numeric_limits<double>::quiet_NaN());

    struct Case { double rate, bpm; };
    // Four beats at 120 bpm is 2 s, 384000 samples at 192 kHz; at 80 bpm and 96 kHz it is 3 s,
    // 288000 samples; at 40 bpm and 48 kHz it is 6 s, again 288000 samples.
    for (const Case c : { Case { 192000.0, 120.0 }, Case { 96000.0, 80.0 }, Case { 48000.0, 40.0 } })
    {
        SCOPED_TRACE (c.rate);
        // A fresh core per case in the same storage; the NaN region before it is never written.
        auto* placed = new (reinterpret_cast<char*> (storage.data()) + poisoned) EngineCore();
        auto apply = [placed] (const EngineCommand& command) { placed->apply (command); };
        apply (EngineCommand::withResource (EngineCommandType::SetDeckSource, 0, sine.get(), 1));
        apply (EngineCommand::setParam (ParamId::DeckAStartTime, 0.0f));
        apply (EngineCommand::transport (0, TransportOp::Play));
        apply (EngineCommand::setTempo (0, c.bpm, 0.0));
        apply (EngineCommand::setParam (ParamId::FxEchoTime, 6.0f));
        apply (EngineCommand::setParam (ParamId::DeckAEcho, 1.0f));

        // prepare comes after the echo settings, so the smoothed delay it sets must already be
        // clamped to the line.
        placed->prepare (c.rate);
        EXPECT_LE (placed->echo.smoothedDelay, EchoState::maxDelay);

        Outputs out (2);
        // Every sample of 16 blocks must be finite, and the last block must still carry sound so
        // the test cannot pass on silence.
        for (int block = 0; block < 16; ++block)
        {
            placed->render (out.pointers.data(), 2, 4096);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    ASSERT_TRUE (std::isfinite (out.data[(size_t) ch][(size_t) i])) << "block " << block << " sample " << i;
        }
        EXPECT_GT (out.peak (0, 4096), 0.01f);
    }
}

TEST_F (EngineCoreTest, ChunksStayAlignedToMultiplesOf32)
{
    load (0, sine.get());
    playAtOnce (0);
    Outputs warm (2);
    // 30 + 32 * 40 = 1310 samples, leaving the counter 30 past a multiple of 32.
    render (warm, 30 + 32 * 40);
    ASSERT_EQ (core->sampleCounter % 32, 30);

    // A copy of the core is the reference: the master change must wait for the next control
    // update, which comes 2 samples into the block, and then glide over 8 ms.
    auto reference = std::make_unique<EngineCore>();
    // The memcpy copies the whole core, pointers included, so both cores read the same sources;
    // only the original gets the master change.
    std::memcpy ((void*) reference.get(), core.get(), sizeof (EngineCore));

    core->apply (EngineCommand::setParam (ParamId::MixMaster, 0.0f));
    // apply only records the parameter; the ramp target stays 1 until a control update runs.
    EXPECT_EQ (core->ramps[EngineCore::masterRamp].target, 1.0f);

    Outputs a (2), b (2);
    render (a, 100);
    reference->render (b.pointers.data(), 2, 100);

    // Samples 0 and 1 come before the update at counter 1312, so they match the reference exactly.
    EXPECT_EQ (a.data[0][0], b.data[0][0]);
    EXPECT_EQ (a.data[0][1], b.data[0][1]);
    for (int j = 2; j < 100; ++j)
    {
        if (std::abs (b.data[0][(size_t) j]) > 0.05f)
        {
            const float ratio = a.data[0][(size_t) j] / b.data[0][(size_t) j];
            // From sample 2 the master ramp falls from 1 to 0 over 384 samples, so sample j is
            // scaled by 1 - (j - 1) / 384, for example 1 - 1/384 at j = 2. Reference samples below
            // 0.05 are skipped to keep the ratio stable.
            EXPECT_NEAR (ratio, 1.0f - (float) (j - 1) / 384.0f, 1e-4f) << j;
        }
    }
    // 1310 + 100 = 1410 samples, and 1410 mod 32 is 2.
    EXPECT_EQ (core->sampleCounter % 32, 2);
}

TEST_F (EngineCoreTest, CopiedCoreRendersTheSameAudio)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    load (0, sine.get());
    load (1, sine.get());
    // Deck B plays a pattern while deck A plays the sine with echo and vinyl on, so the copy must
    // carry all of that state.
    core->apply (EngineCommand::withResource (EngineCommandType::SetDeckPattern, 1, pattern.get(), 2));
    core->apply (EngineCommand::patternPlay (1, true, true));
    playAtOnce (0);
    core->apply (EngineCommand::setParam (ParamId::DeckAEcho, 0.5f));
    core->apply (EngineCommand::setParam (ParamId::FxVinyl, 1.0f));
    Outputs warm (4);
    render (warm, 1000);

    auto copy = std::make_unique<EngineCore>();
    std::memcpy ((void*) copy.get(), core.get(), sizeof (EngineCore));

    Outputs a (4), b (4);
    render (a, 4096);
    copy->render (b.pointers.data(), 4, 4096);
    // Exact equality over four channels, vinyl noise included, so the noise state travels with the
    // copied bytes.
    EXPECT_EQ (a.data, b.data);
}

TEST_F (EngineCoreTest, OutputChannelsCarryMainAndCueAndTheRestReadZero)
{
    load (0, sine.get());
    playAtOnce (0);
    // PFL on deck A sends it to the cue pair.
    core->apply (EngineCommand::setParam (ParamId::DeckAPfl, 1.0f));

    struct Case { int channels; bool cue; };
    // Channels 0 and 1 always carry the main mix; 2 and 3 carry cue only when at least 4 channels
    // are given; any other channel, channel 2 of a 3-channel render among them, is written as
    // exact zero over the fill of 9.
    for (const Case c : { Case { 1, false }, Case { 2, false }, Case { 3, false }, Case { 4, true }, Case { 6, true } })
    {
        Outputs out (c.channels, 9.0f);
        render (out, 2048);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const bool carries = ch < 2 || (c.cue && ch < 4);
            EXPECT_EQ (out.peak (ch, 2048) > 0.1f, carries) << c.channels << " ch " << ch;
            EXPECT_TRUE (carries || out.peak (ch, 2048) == 0.0f) << c.channels << " ch " << ch;
        }
        // Render writes only n samples, so index 2048 keeps its fill.
        EXPECT_EQ (out.data[0][2048], 9.0f) << "nothing past the block";
    }

    // A null channel is skipped.
    Outputs out (4);
    // With channels 1 and 3 null, the cue still reaches channel 2.
    out.pointers[1] = nullptr;
    out.pointers[3] = nullptr;
    render (out, 256);
    EXPECT_GT (out.peak (2, 256), 0.01f);
}

TEST_F (EngineCoreTest, LimiterKeepsTheOutputAtOrBelowOne)
{
    const auto loud = test::makeSineSource (10.0, 200.0, 1.0f, rate);
    load (0, loud.get());
    playAtOnce (0);
    // Trim 12, full level and master, auto gain off and the crossfader fully on deck A drive the
    // sum far above 1.
    core->apply (EngineCommand::setParam (ParamId::DeckATrim, 12.0f));
    core->apply (EngineCommand::setParam (ParamId::DeckALevel, 1.0f));
    core->apply (EngineCommand::setParam (ParamId::MixMaster, 1.0f));
    core->apply (EngineCommand::setParam (ParamId::DeckAAutoGain, 0.0f));
    core->apply (EngineCommand::setParam (ParamId::MixCrossfader, -1.0f));

    Outputs out (2);
    float peak = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        render (out, 4096);
        peak = std::max ({ peak, out.peak (0, 4096), out.peak (1, 4096) });
    }
    // Twelve blocks let the limiter settle; its peak must come just under 1 and never pass it.
    EXPECT_LE (peak, 1.0f);
    EXPECT_GT (peak, 0.99f);

    // With the limiter off, two more blocks show the same signal peaking above 2.
    core->apply (EngineCommand::setParam (ParamId::MixLimiter, 0.0f));
    render (out, 4096);
    render (out, 4096);
    EXPECT_GT (out.peak (0, 4096), 2.0f);
}

TEST_F (EngineCoreTest, ControlUpdateSetsFaderAndCrossfaderTargets)
{
    core->apply (EngineCommand::setParam (ParamId::MixXfCurve, 0.0f));
    // updateControls sets the ramp targets directly; with curve 0 and the crossfader at its
    // default both sides get 0.70710678, the square root of one half.
    core->updateControls();
    EXPECT_NEAR (core->ramps[EngineCore::levelA].target, 0.70710678f, 1e-6f);
    EXPECT_NEAR (core->ramps[EngineCore::levelB].target, 0.70710678f, 1e-6f);

    core->apply (EngineCommand::setParam (ParamId::DeckBLevel, 0.4f));
    core->apply (EngineCommand::setParam (ParamId::MixCueLevel, 1.0f));
    core->updateControls();
    // A deck B level of 0.4 is expected to give 0.25 times the crossfader gain, cue level 1 a
    // target of 1.5625, and each glide lasts 384 samples.
    EXPECT_NEAR (core->ramps[EngineCore::levelB].target, 0.25f * 0.70710678f, 1e-6f);
    EXPECT_NEAR (core->ramps[EngineCore::cueLevelRamp].target, 1.5625f, 1e-6f);
    EXPECT_EQ (core->ramps[EngineCore::levelB].count, 384);
}

TEST_F (EngineCoreTest, DeckParametersActAtOnceAndMixParametersAtTheNextUpdate)
{
    core->apply (EngineCommand::setParam (ParamId::DeckARpm45, 1.0f));
    // Deck settings take effect inside apply, before any render: 45 rpm sets nominal speed 1.35,
    // and reverse and poly switch at once.
    EXPECT_DOUBLE_EQ (core->decks[0].settings.nominalSpeed, 1.35);
    core->apply (EngineCommand::setParam (ParamId::DeckBReverse, 1.0f));
    EXPECT_TRUE (core->decks[1].settings.reverse);
    core->apply (EngineCommand::setParam (ParamId::SlicerPoly, 1.0f));
    EXPECT_TRUE (core->slicer.poly);

    core->apply (EngineCommand::setParam (ParamId::MixMaster, 0.4f));
    // The master target moves only at the first control update, here at the first rendered sample;
    // 0.4 gives 0.25, and after 1 + 383 = 384 samples the ramp has arrived.
    EXPECT_EQ (core->ramps[EngineCore::masterRamp].target, 1.0f);
    Outputs out (2);
    render (out, 1);
    EXPECT_EQ (core->ramps[EngineCore::masterRamp].target, 0.25f);
    render (out, 383);
    EXPECT_EQ (core->ramps[EngineCore::masterRamp].current, 0.25f);
}

TEST_F (EngineCoreTest, EchoTimeFollowsTheDeckThatCarriesTheBeat)
{
    core->apply (EngineCommand::setTempo (0, 90.0, 0.0));
    core->apply (EngineCommand::setTempo (1, 100.0, 0.0));
    core->apply (EngineCommand::setParam (ParamId::DeckBPitch, 1.0f)); // +8 %
    core->updateControls();
    // Both empty: deck A's clock; 1/8 dotted is 0.75 beats.
    EXPECT_NEAR (core->echoDelay, 0.75 * 60.0 / 90.0 * rate, 0.01);

    // Once only deck B has a source its pitched tempo rules: 100 bpm plus 8 % is 108 bpm, so 0.75
    // beats is 0.41667 s, 20000 samples.
    load (1, sine.get());
    core->updateControls();
    EXPECT_NEAR (core->echoDelay, 0.75 * 60.0 / (1.08 * 100.0) * rate, 0.01);

    // With both decks loaded the echo follows deck A's 90 bpm again; echo time 6 selects 4 beats,
    // 2.667 s, 128000 samples.
    load (0, sine.get());
    core->apply (EngineCommand::setParam (ParamId::FxEchoTime, 6.0f));
    core->updateControls();
    EXPECT_NEAR (core->echoDelay, 4.0 * 60.0 / 90.0 * rate, 0.01);
}

TEST_F (EngineCoreTest, HighestResourceIdOnlyGrows)
{
    SliceMap map;
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    core->apply (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &map, 9));
    core->apply (EngineCommand::withResource (EngineCommandType::SetDeckPattern, 0, pattern.get(), 7));
    core->apply (EngineCommand::withResource (EngineCommandType::SetDeckSource, 1, sine.get(), 8));
    // Ids 9, 7 and 8 leave the highest at 9, so a lower id applied later never lowers it.
    EXPECT_EQ (core->highestAppliedResourceId, 9u);

    core->apply (EngineCommand::queuePatternEvent (0, nullptr, 12, 4.0, 0.0, 1.0f, false)); // dropped, but the id still counts
    EXPECT_EQ (core->highestAppliedResourceId, 12u);
    // Seek carries no resource, so its id 40 is not counted.
    auto other = rawCommand (EngineCommandType::Seek);
    other.resourceId = 40;
    core->apply (other);
    EXPECT_EQ (core->highestAppliedResourceId, 12u);
}

TEST_F (EngineCoreTest, CommandsRepairOrIgnoreBadValues)
{
    // NaN tempo and offset repair to 120 and 0; 10 bpm clamps to 20 and the deck's echo tempo
    // follows; deck 5 folds onto deck B, where 1000 clamps to 400.
    core->apply (EngineCommand::setTempo (0, std::nan (""), std::nan ("")));
    EXPECT_EQ (core->decks[0].tempo, 120.0);
    EXPECT_EQ (core->decks[0].gridOffset, 0.0);
    core->apply (EngineCommand::setTempo (1, 10.0, 0.5));
    EXPECT_EQ (core->decks[1].tempo, 20.0);
    EXPECT_EQ (core->echoTempo[1], 20.0);
    core->apply (EngineCommand::setTempo (5, 1000.0, 0.0)); // deck 5 is deck B
    EXPECT_EQ (core->decks[1].tempo, 400.0);

    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    // NaN length and speed -2 are repaired before queuing, so the event still queues with speed 1
    // and 8 beats.
    core->apply (EngineCommand::queuePatternEvent (0, pattern.get(), 3, std::nan (""), 0.0, -2.0f, false));
    ASSERT_EQ (core->decks[0].queueCount, 1);
    EXPECT_EQ (core->decks[0].queue[0].referenceSpeed, 1.0);
    EXPECT_EQ (core->decks[0].queue[0].lengthBeats, 8.0);

    // Out-of-range indices and a NaN master must leave the whole parameter array as it was.
    const std::vector<float> before (core->parameters, core->parameters + paramCount);
    for (int index : { -1, 99, 1000 })
    {
        auto c = rawCommand (EngineCommandType::SetParam);
        c.index = index;
        c.value = 0.3f;
        core->apply (c);
    }
    core->apply (EngineCommand::setParam (ParamId::MixMaster, std::nanf ("")));
    EXPECT_EQ (std::vector<float> (core->parameters, core->parameters + paramCount), before);

    load (1, sine.get());
    // Op 7 is ignored, while Play sent to deck 5 reaches deck B.
    core->apply (EngineCommand::transport (1, (TransportOp) 7));
    EXPECT_FALSE (core->decks[1].playing);
    core->apply (EngineCommand::transport (5, TransportOp::Play));
    EXPECT_TRUE (core->decks[1].playing);

    // An unknown code with a pointer set must not be taken as a source load.
    auto unknown = rawCommand ((EngineCommandType) 21);
    unknown.pointer = sine.get();
    core->apply (unknown);
    EXPECT_EQ (core->decks[0].source, nullptr);
}

TEST_F (EngineCoreTest, NoCommandPoisonsTheOutputForGood)
{
    // Slices with extreme or NaN values, one spanning nearly the whole double range; the pad cases
    // below press pads 0 to 3, matching these four slices in order.
    SliceMap loud;
    loud.slices = { { 0.0, 1.0, 1.0e30f, 0.0f, false, 0 }, { 1.0, 2.0, std::nanf (""), 0.0f, false, 0 },
                    { 2.0, 3.0, 0.0f, std::nanf (""), false, 0 }, { -1.0e308, 1.0e308, 0.0f, 0.0f, false, 0 } };

    struct Case
    {
        const char* what;
        std::vector<EngineCommand> commands;
    };
    // Each case sends commands that push the deck or slicer toward extreme values; the check then
    // requires finite output and finite deck motion.
    const Case cases[] = {
        { "a huge platter move on a playing deck", { EngineCommand::platterMove (0, 1.0e305) } },
        { "a huge negative platter move", { EngineCommand::platterMove (0, -1.7e308) } },
        { "a huge nudge, then an ordinary move", { EngineCommand::nudge (0, 1.0e308), EngineCommand::platterMove (0, 0.01) } },
        { "many large nudges", std::vector<EngineCommand> (64, EngineCommand::nudge (0, 1.0e307)) },
        { "a slice of 1e30 dB", { EngineCommand::slicerPad (0, true, 127) } },
        { "a slice of NaN dB", { EngineCommand::slicerPad (1, true, 127) } },
        { "a slice of NaN semitones", { EngineCommand::slicerPad (2, true, 127) } },
        { "a slice longer than any double", { EngineCommand::slicerPad (3, true, 127) } },
    };

    // Each case in its own function, so that a failed assertion ends only its case.
    const auto check = [&] (const Case& c)
    {
        // Rebuilds the core and its setup for each case, so no case's state carries into the next.
        core = std::make_unique<EngineCore>();
        load (0, sine.get());
        core->apply (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &loud, 2));
        playAtOnce (0);
        Outputs out (2);
        render (out, 4096);

        // A 256-sample render after each command lets it act before the next one arrives.
        for (const auto& command : c.commands)
        {
            core->apply (command);
            render (out, 256);
        }

        // Eight blocks of 4096 samples, about 0.68 s; ASSERT ends the case at the first non-finite
        // sample or deck state.
        for (int block = 0; block < 8; ++block)
        {
            render (out, 4096);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4096; ++i)
                    ASSERT_TRUE (std::isfinite (out.data[(size_t) ch][(size_t) i])) << "block " << block << " sample " << i;
            ASSERT_TRUE (std::isfinite (core->decks[0].position));
            ASSERT_TRUE (std::isfinite (core->decks[0].velocity));
        }

        // Letting go and playing again brings the record back.
        core->apply (EngineCommand::platterTouch (0, false));
        core->apply (EngineCommand::slicerAllOff());
        core->apply (EngineCommand::transport (0, TransportOp::Stop));
        core->apply (EngineCommand::seek (0, 1.0));
        core->apply (EngineCommand::transport (0, TransportOp::Play));
        // Two blocks are 8192 samples, about 0.17 s, so at speed 1 the position must end between
        // 1.0 and 1.2 s, and the sine must be audible but below 1.
        render (out, 4096);
        render (out, 4096);
        EXPECT_NEAR (core->decks[0].velocity, 1.0, 1.0e-3);
        EXPECT_GT (core->decks[0].position, 1.0);
        EXPECT_LT (core->decks[0].position, 1.2);
        EXPECT_GT (out.peak (0, 4096), 0.05f);
        EXPECT_LT (out.peak (0, 4096), 1.0f);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        check (c);
    }
}

TEST_F (EngineCoreTest, SlicerCommandsNeedAMapASourceAndAValidSlice)
{
    SliceMap map;
    // Two slices, so with base note 36 only notes 36 and 37 map to a slice.
    map.slices = { { 0.0, 1.0, 0.0f, 0.0f, false, 0 }, { 1.0, 2.0, 0.0f, 0.0f, false, 0 } };

    auto noteOn = [] (int note, int velocity) {
        return EngineCommand::slicerNoteOn ((std::uint8_t) note, (std::uint8_t) velocity);
    };
    auto sounding = [this] {
        int n = 0;
        for (const auto& v : core->slicer.voices)
            n += v.isOff() ? 0 : 1;
        return n;
    };

    // With no map and no source loaded nothing sounds.
    core->apply (noteOn (36, 100));
    EXPECT_EQ (sounding(), 0) << "no map, no source";

    load (0, sine.get());
    core->apply (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &map, 2));
    core->apply (EngineCommand::setParam (ParamId::SlicerPoly, 1.0f));
    // Poly is on so two notes can sound together; velocity 0 and notes 35 and 38, outside the two
    // slices, start nothing.
    core->apply (noteOn (36, 0));
    core->apply (noteOn (35, 100));
    core->apply (noteOn (38, 100));
    EXPECT_EQ (sounding(), 0) << "velocity 0 and notes outside the slices";

    core->apply (noteOn (37, 100));
    // A pad press of velocity 0 is repaired to 1 and plays note 36 in a second voice, with the
    // gain slicerVelocityGain gives velocity 1.
    core->apply (EngineCommand::slicerPad (0, true, 0));
    EXPECT_EQ (sounding(), 2);
    EXPECT_EQ (core->slicer.voices[1].note, 36);
    EXPECT_NEAR (core->slicer.voices[1].gain, slicerVelocityGain (1, 0.8f), 1e-6f) << "velocity 0 becomes 1";

    // A bend of 3 clamps to 1.
    core->apply (EngineCommand::slicerPitchBend (3.0f));
    EXPECT_EQ (core->slicer.bend, 1.0f);

    load (0, sine.get());
    EXPECT_EQ (sounding(), 0) << "a new deck A source silences every voice at once";
}

TEST_F (EngineCoreTest, EarliestQueuedResourceComparesUnsigned)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    // Ids 5, 3 and 7 across two decks give 3; id -1 is the largest unsigned value, so it never
    // becomes the earliest.
    core->apply (EngineCommand::queuePatternEvent (0, pattern.get(), 5, 4.0, 0.0, 1.0f, false));
    core->apply (EngineCommand::queuePatternEvent (0, pattern.get(), 3, 4.0, 0.0, 1.0f, false));
    core->apply (EngineCommand::queuePatternEvent (1, pattern.get(), 7, 4.0, 0.0, 1.0f, false));
    EXPECT_EQ (core->earliestQueuedResource(), 3u);
    core->apply (EngineCommand::queuePatternEvent (1, pattern.get(), -1, 4.0, 0.0, 1.0f, false));
    EXPECT_EQ (core->earliestQueuedResource(), 3u);

    // Clearing deck A's queue leaves only deck B's ids, of which 7 is now the lowest.
    core->apply (EngineCommand::clearPatternQueue (0, false));
    EXPECT_EQ (core->earliestQueuedResource(), 7u);
}

TEST_F (EngineCoreTest, QueuedEventStartsOnTheLeadingDecksBeat)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0, 4.0);
    load (0, sine.get());
    load (1, sine.get());
    // Deck B's queued event waits for a beat of deck A, the only deck playing.
    core->apply (EngineCommand::setTempo (0, 120.0, 0.25));
    core->apply (EngineCommand::queuePatternEvent (1, pattern.get(), 11, 4.0, 0.0, 1.0f, false));
    core->apply (EngineCommand::seek (0, 0.5));
    playAtOnce (0);
    EXPECT_EQ (core->leadingDeck(), 0);

    // Deck A's beat 4 lies at 0.25 + 2 s.
    Outputs out (2);
    int samples = 0;
    // One sample per render so the start can be timed to the sample; the loop gives up after 4 s.
    while (core->decks[1].status().runningEventId == 0 && samples < 4 * 48000)
    {
        render (out, 1);
        ++samples;
    }
    const double position = core->decks[0].position;
    EXPECT_GE (position, 2.25);
    // The event must start within 1.5 samples after deck A's beat.
    EXPECT_LT (position, 2.25 + 1.5 / rate);
    EXPECT_TRUE (core->decks[1].eventSynced);

    // Deck B now runs events and deck A does not: deck A still leads.
    EXPECT_EQ (core->leadingDeck(), 0);
    core->apply (EngineCommand::queuePatternEvent (0, pattern.get(), 12, 4.0, 0.0, 1.0f, false));
    EXPECT_EQ (core->leadingDeck(), 0);
    // Clearing deck B's queue with the flag set hands the lead to deck B, which queuing on deck A
    // did not do.
    core->apply (EngineCommand::clearPatternQueue (1, true));
    EXPECT_EQ (core->leadingDeck(), 1);
}

TEST_F (EngineCoreTest, VinylNoiseNeedsAMovingPlatter)
{
    load (0, sine.get());
    // Vinyl noise on a loaded but stopped deck gives exact silence.
    core->apply (EngineCommand::setParam (ParamId::FxVinyl, 1.0f));
    Outputs out (2);
    render (out, 4096);
    EXPECT_EQ (out.peak (0, 4096), 0.0f);

    // A silent source played at once shows the noise comes from the moving platter, not from the
    // audio.
    const auto silent = test::makeConstantSource (10.0, 0.0f, rate);
    load (0, silent.get());
    playAtOnce (0);
    render (out, 4096);
    render (out, 4096);
    EXPECT_GT (out.peak (0, 4096), 0.0005f);
}

TEST_F (EngineCoreTest, RenderAllocatesNothingUnderFullLoad)
{
    // Patterns, sixteen half-second slices each given a note, drive, crush, echo and verb on both
    // decks, EQ, filter and a pitched slicer push render to full load.
    const auto pattern = test::makeStrokePattern (120.0, 10.0, 4.0, 1.0, 1.5);
    SliceMap map;
    for (int i = 0; i < 16; ++i)
        map.slices.push_back ({ i * 0.5, i * 0.5 + 0.5, 0.0f, 0.0f, false, 0 });

    load (0, sine.get());
    load (1, sine.get());
    core->apply (EngineCommand::withResource (EngineCommandType::SetDeckPattern, 0, pattern.get(), 2));
    core->apply (EngineCommand::withResource (EngineCommandType::SetSliceMap, 0, &map, 3));
    core->apply (EngineCommand::patternPlay (0, true, true));
    for (ParamId p : { ParamId::DeckADrive, ParamId::DeckACrush, ParamId::DeckAEcho, ParamId::DeckAVerb,
                       ParamId::DeckBDrive, ParamId::DeckBCrush, ParamId::DeckBEcho, ParamId::DeckBVerb,
                       ParamId::FxVinyl, ParamId::SlicerPoly, ParamId::SlicerLoop })
        core->apply (EngineCommand::setParam (p, 0.7f));
    core->apply (EngineCommand::setParam (ParamId::DeckAEqLow, -10.0f));
    core->apply (EngineCommand::setParam (ParamId::DeckBFilter, -0.5f));
    core->apply (EngineCommand::setParam (ParamId::SlicerPitch, 24.0f));
    for (int i = 0; i < 16; ++i)
    {
        core->apply (EngineCommand::slicerNoteOn ((std::uint8_t) (36 + i), 100));
    }

    Outputs out (4);
    {
        // One 16-byte allocation must be seen first, or a counter that sees nothing would make the
        // check below pass falsely; the volatile static keeps the new and delete from being
        // optimised away.
        test::AllocationCounter armed;
        static void* volatile probe = nullptr;
        probe = ::operator new (16);
        ::operator delete (probe);
        ASSERT_GT (armed.count(), 0) << "the counter must see allocations for the check below to mean anything";
    }

    test::AllocationCounter counter;
    // 200 blocks of 256 samples, about 1.07 s, each after an alternating platter move on deck B,
    // must allocate nothing.
    for (int block = 0; block < 200; ++block)
    {
        core->apply (EngineCommand::platterMove (1, block % 2 == 0 ? 0.05 : -0.05));
        render (out, 256);
    }
    EXPECT_EQ (counter.count(), 0);

    int sounding = 0;
    for (const auto& v : core->slicer.voices)
        sounding += v.isOff() ? 0 : 1;
    // The load held throughout: all sixteen voices still sound, the pattern plays and deck B's
    // platter is held.
    EXPECT_EQ (sounding, 16);
    EXPECT_TRUE (core->decks[0].patternPlaying);
    EXPECT_TRUE (core->decks[1].touching);
}

TEST_F (EngineCoreTest, EffectTailsRingOutAfterAStopAndThenTheCoreRestsUntilSoundComesBack)
{
    const FlushDenormalsScope flush;  // as the host renders
    load (0, sine.get());
    core->apply (EngineCommand::setParam (ParamId::DeckAEcho, 0.8f));
    core->apply (EngineCommand::setParam (ParamId::DeckAVerb, 0.8f));
    // With echo and verb sends up, the effects are not both resting before any sound.
    EXPECT_FALSE (core->echoResting && core->reverbResting);
    playAtOnce (0);
    Outputs out (2);
    render (out, 4096);
    core->apply (EngineCommand::transport (0, TransportOp::Stop));
    ASSERT_GT (out.peak (0, 4096), 0.1f);

    // Past the stop the echo's repeats and the reverb's tail still sound, and the meters see them.
    for (int block = 0; block < 48; ++block)  // the motor runs down (0.35 s)
    {
        // Meters are reset each block so they show only that block's peaks; at most 48 blocks,
        // about 4.1 s.
        core->meters = {};
        render (out, 4096);
        if (core->meters.deckALeft == 0.0f && core->meters.deckARight == 0.0f)
            break;
    }
    ASSERT_EQ (core->meters.deckALeft, 0.0f) << "the record went silent";
    EXPECT_GT (out.peak (0, 4096), 1.0e-4f) << "the tails go on after the record stopped";
    EXPECT_GT (core->meters.fx, 1.0e-4f);
    EXPECT_FALSE (core->echoResting || core->reverbResting);

    // Then they end: the output is exactly silent and the effects rest.
    int blocks = 0;
    // Up to 60 s of blocks, 703 of 4096 samples, for both effects to reach rest.
    while (! (core->echoResting && core->reverbResting) && blocks < 60 * 48000 / 4096)
    {
        render (out, 4096);
        ++blocks;
    }
    ASSERT_TRUE (core->echoResting && core->reverbResting) << "after " << blocks << " blocks";
    core->meters = {};
    render (out, 4096);
    // Once resting, the output and the effect and master meters are exactly zero, not just small.
    EXPECT_EQ (out.peak (0, 4096), 0.0f);
    EXPECT_EQ (out.peak (1, 4096), 0.0f);
    EXPECT_EQ (core->meters.fx, 0.0f);
    EXPECT_EQ (core->meters.masterLeft, 0.0f);

    // Sound wakes them again (that a resting effect is passed over exactly as processing would
    // leave it is checked with the effects themselves).
    playAtOnce (0);
    render (out, 4096);
    EXPECT_GT (out.peak (0, 4096), 0.1f);
    EXPECT_FALSE (core->echoResting || core->reverbResting);
}

TEST_F (EngineCoreTest, MetersHoldPeaksUntilReset)
{
    load (0, sine.get());
    playAtOnce (0);
    Outputs out (2);
    render (out, 4096);
    // Deck A's meter holds its peak over the block, deck B's stays zero with no source, and the
    // master meter follows the output peak within 0.05.
    EXPECT_GT (core->meters.deckALeft, 0.1f);
    EXPECT_EQ (core->meters.deckBLeft, 0.0f);
    EXPECT_NEAR (core->meters.masterLeft, out.peak (0, 4096), 0.05f);
}

} // namespace
} // namespace qv
