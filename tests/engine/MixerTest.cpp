/*
 * Tests the mixer's per-sample DSP pieces at 48 kHz: the crossfader gain law, the soft clipper,
 * the channel strip's trim, three-band EQ and DJ filter, and the reverb, echo, drive and crush,
 * and vinyl-noise effects. Strip gains are measured by running a sine through the strip for one
 * second and taking the peak after the filters have settled. The reverb and echo tests also check
 * that each one detects its own silence exactly. They check that passSilence leaves the state byte
 * for byte as processing the same zeros would.
 */
#include "engine/ChannelStrip.h"
#include "engine/Effects.h"
#include "engine/FlushDenormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace qv
{
namespace
{

using std::numbers::pi;
// The sample rate every strip and effect here is prepared for unless a test sets another.
constexpr double rate = 48000.0;

/** Steady-state gain of a strip for a sine: peak of the output over the last 4800 samples. */
float sineGain (ChannelStrip& strip, double frequency)
{
    // The strip keeps its filter state between samples, so measuring only the last 0.1 s of one
    // second skips the settling transient; the strip is left changed.
    float peak = 0.0f;
    const int total = 48000;
    for (int i = 0; i < total; ++i)
    {
        float l = (float) std::sin (2.0 * pi * frequency * i / rate);
        float r = l;
        strip.process (l, r);
        if (i >= total - 4800)
            peak = std::max (peak, std::abs (l));
    }
    return peak;
}

ChannelStrip designedStrip (float trim, float low, float mid, float high, float filter)
{
    ChannelStrip strip;
    // The rate must be set before design(), which derives its coefficients from it.
    strip.sampleRate = rate;
    strip.design (trim, low, mid, high, filter);
    return strip;
}

float decibels (float gain)
{
    // A gain of 2 gives about 6.02 dB; a gain of 0 gives minus infinity.
    return 20.0f * std::log10 (gain);
}

TEST (Crossfader, GainsFollowPositionCurveAndHamster)
{
    // sin(pi / 4), about 0.7071, which is -3 dB.
    const float centreSine = std::sin ((float) pi / 4.0f);
    struct Case { float position, curve; bool hamster, deckB; float expected; };
    // For deck B the cases fit a share of (1 + position) / 2: position -0.632 gives 0.184, which
    // reaches full gain at curve 0.85, and -0.816 gives 0.092, half of that, which gives sin(pi /
    // 4). At curve 1 the full-gain share is 0.04, and half of it is 0.02.
    const Case cases[] = {
        { 0.0f, 0.0f, false, false, centreSine },  // smooth law: -3 dB each at the centre
        { 0.0f, 0.0f, false, true, centreSine },
        { -1.0f, 0.85f, false, false, 1.0f },
        { -1.0f, 0.85f, false, true, 0.0f },
        { 1.0f, 0.85f, false, false, 0.0f },
        { -1.0f, 0.85f, true, true, 1.0f },        // hamster swaps the sides
        { -1.0f, 0.85f, true, false, 0.0f },
        { -0.632f, 0.85f, false, true, 1.0f },     // share 0.184 reaches full level at curve 0.85
        { -0.816f, 0.85f, false, true, centreSine }, // half of that share
        { -0.92f, 1.0f, false, true, 1.0f },       // curve 1: full from a share of 0.04
        { -0.96f, 1.0f, false, true, centreSine },
        { -5.0f, 0.0f, false, false, 1.0f },       // positions clamp
    };
    // A tolerance of 0.002 allows for the three-digit positions, which land only near the exact
    // shares.
    for (const auto& c : cases)
        EXPECT_NEAR (crossfaderGain (c.position, c.curve, c.hamster, c.deckB), c.expected, 2e-3f)
            << c.position << " " << c.curve << " " << c.hamster << " " << c.deckB;
}

TEST (SoftClip, TransparentBelowTheKneeAndNeverAboveOne)
{
    EXPECT_EQ (softClip (0.5f), 0.5f);
    EXPECT_EQ (softClip (-0.85f), -0.85f);
    // Above the 0.85 knee the excess is squashed by tanh over a width of 0.15: 2.0 is 1.15 past
    // the knee, giving nearly 1.
    EXPECT_NEAR (softClip (2.0f), 0.85f + 0.15f * std::tanh (1.15f / 0.15f), 1e-6f);
    EXPECT_GT (softClip (2.0f), 0.9999f);
    EXPECT_NEAR (softClip (-2.0f), -softClip (2.0f), 0.0f);
    // Even huge inputs stay within the 0.85 to 1.0 band above the knee, and the curve is odd, so
    // negative inputs mirror it.
    for (float x : { 0.86f, 1.0f, 1.5f, 10.0f, 1.0e6f, 1.0e30f })
    {
        EXPECT_LE (softClip (x), 1.0f) << x;
        EXPECT_GE (softClip (-x), -1.0f) << x;
        EXPECT_GT (softClip (x), 0.85f) << x;
    }
}

TEST (ChannelStrip, FlatSettingsAndTinyFilterLeaveTheSignalUnchanged)
{
    // All EQ gains at zero switch the EQ off, and a filter setting of 0.01 is still below the
    // filter's fade-in, so its mix is 0.
    auto strip = designedStrip (0.0f, 0.0f, 0.0f, 0.0f, 0.01f);
    EXPECT_FALSE (strip.eqActive);
    EXPECT_EQ (strip.filterMix, 0.0f);
    for (int i = 0; i < 1000; ++i)
    {
        const float x = (float) std::sin (i * 0.37);
        float l = x, r = -x;
        strip.process (l, r);
        // The bypass must be bit-exact, not just close.
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, -x);
    }
}

TEST (ChannelStrip, TrimAndEqBandsGiveTheirGain)
{
    auto trim = designedStrip (6.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // At 1 kHz, away from every EQ band, only the trim acts.
    EXPECT_NEAR (decibels (sineGain (trim, 1000.0)), 6.0f, 0.01f);

    auto lowCut = designedStrip (0.0f, -26.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE (lowCut.eqActive);
    // The low-shelf cut reaches its depth at 30 Hz and leaves 12 kHz flat.
    EXPECT_NEAR (decibels (sineGain (lowCut, 30.0)), -26.0f, 1.0f);
    EXPECT_NEAR (decibels (sineGain (lowCut, 12000.0)), 0.0f, 0.2f);

    auto midBoost = designedStrip (0.0f, 0.0f, 6.0f, 0.0f, 0.0f);
    // 1.2 kHz is where the mid band reaches its full 6 dB.
    EXPECT_NEAR (decibels (sineGain (midBoost, 1200.0)), 6.0f, 0.05f);

    auto highCut = designedStrip (0.0f, 0.0f, 0.0f, -26.0f, 0.0f);
    EXPECT_NEAR (decibels (sineGain (highCut, 20000.0)), -26.0f, 1.0f);
    EXPECT_NEAR (decibels (sineGain (highCut, 40.0)), 0.0f, 0.2f);
}

TEST (ChannelStrip, ADesignForTheValuesAndRateOfTheLastOneKeepsItAndAnyOtherDesignsAfresh)
{
    // What the coefficients of a strip designed once for the values and the rate are.
    const auto coefficients = [] (const ChannelStrip& s)
    {
        // A sample of the strip's derived fields across trim, filter and every EQ section, enough
        // to tell whether design() recomputed them.
        return std::vector<float> { s.trimGain, s.filterMix, (float) s.filterMode, s.eqActive ? 1.0f : 0.0f,
                                    s.lowShelf.b0, s.lowShelf.a1, s.peak.b1, s.peak.a2, s.highShelf.b2,
                                    s.highShelf.a1, s.svfA1, s.svfA2, s.svfA3, s.svfK };
    };
    // The coefficients of a strip designed once, from scratch, for the given rate and values.
    const auto fresh = [&] (double r, float trim, float low, float mid, float high, float filter)
    {
        ChannelStrip s;
        s.sampleRate = r;
        s.design (trim, low, mid, high, filter);
        return coefficients (s);
    };

    ChannelStrip strip;
    strip.sampleRate = rate;
    strip.design (3.0f, -6.0f, 2.0f, 4.0f, -0.5f);
    // Designing again with identical values and rate must leave exactly the coefficients a fresh
    // strip gets.
    strip.design (3.0f, -6.0f, 2.0f, 4.0f, -0.5f);
    EXPECT_EQ (coefficients (strip), fresh (rate, 3.0f, -6.0f, 2.0f, 4.0f, -0.5f));

    // A change to any one value, here the filter and then the trim, is designed afresh.
    strip.design (3.0f, -6.0f, 2.0f, 4.0f, 0.5f);
    EXPECT_EQ (coefficients (strip), fresh (rate, 3.0f, -6.0f, 2.0f, 4.0f, 0.5f));
    strip.design (0.0f, -6.0f, 2.0f, 4.0f, 0.5f);
    EXPECT_EQ (coefficients (strip), fresh (rate, 0.0f, -6.0f, 2.0f, 4.0f, 0.5f));

    // The values are unchanged and only the rate differs, so a cached design would wrongly keep
    // the 48 kHz coefficients.
    strip.sampleRate = 44100.0;  // the same values at another rate
    strip.design (0.0f, -6.0f, 2.0f, 4.0f, 0.5f);
    EXPECT_EQ (coefficients (strip), fresh (44100.0, 0.0f, -6.0f, 2.0f, 4.0f, 0.5f));
    EXPECT_NE (coefficients (strip), fresh (rate, 0.0f, -6.0f, 2.0f, 4.0f, 0.5f));
}

TEST (ChannelStrip, FilterEndsAreFullLowAndHighPasses)
{
    // The end of the knob gives a full-mix low pass at 90 Hz; the other end gives a high pass at 9
    // kHz.
    const auto low = designDjFilter (-1.0f, rate);
    EXPECT_EQ (low.mode, -1);
    EXPECT_EQ (low.mix, 1.0f);
    EXPECT_NEAR (low.cutoff, 90.0, 1e-9);

    const auto high = designDjFilter (1.0f, rate);
    EXPECT_EQ (high.mode, 1);
    EXPECT_NEAR (high.cutoff, 9000.0, 1e-9);

    // A setting of 0.06 gives a mix of 0.5, while 0.01 gives 0, as the bypass test showed.
    EXPECT_NEAR (designDjFilter (0.06f, rate).mix, 0.5f, 1e-6f) << "halfway through the fade-in";
    EXPECT_NEAR (designDjFilter (-1.0f, 8000.0).cutoff, 90.0, 1e-9);
    // At 8 kHz the 9 kHz cutoff is clamped to 0.49 x 8000 = 3920 Hz; the 90 Hz end needs no clamp.
    EXPECT_NEAR (designDjFilter (1.0f, 8000.0).cutoff, 0.49 * 8000.0, 1e-9) << "clamped below Nyquist";

    auto lowPass = designedStrip (0.0f, 0.0f, 0.0f, 0.0f, -1.0f);
    EXPECT_NEAR (sineGain (lowPass, 30.0), 1.0f, 0.1f);
    EXPECT_LT (sineGain (lowPass, 5000.0), 0.001f);

    auto highPass = designedStrip (0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_LT (sineGain (highPass, 100.0), 0.001f);
    EXPECT_NEAR (sineGain (highPass, 20000.0), 1.0f, 0.15f);
}

TEST (Reverb, LineLengthsScaleWithTheRate)
{
    struct Case { int tuning; double rate; std::int32_t max; std::int32_t expected; };
    // Tunings are in samples at 44.1 kHz, scaled by rate / 44100 and truncated: 1116 x 96000 /
    // 44100 = 2429.4 gives 2429, and 248 x 8000 / 44100 = 44.99 gives 44. The last two cases hit
    // the clamps of 16 and of the line's maximum.
    const Case cases[] = {
        { 1116, 96000.0, 8192, 2429 },
        { 248, 8000.0, 4096, 44 },
        { 1617, 44100.0, 8192, 1617 },
        { 1116, 48000.0, 8192, 1214 },
        { 225, 1000.0, 4096, 16 },        // never below 16
        { 1640, 400000.0, 8192, 8192 },   // never beyond the line
    };
    for (const auto& c : cases)
        EXPECT_EQ (reverbLineLength (c.tuning, c.rate, c.max), c.expected) << c.tuning << " @ " << c.rate;
}

TEST (Reverb, ImpulseRingsAndDecays)
{
    auto reverb = std::make_unique<ReverbState>();
    reverb->prepare (rate);
    float l = 0.0f, r = 0.0f;
    // One unit impulse into the reverb, then only silence.
    reverb->process (1.0f, 0.55f, l, r);
    float early = 0.0f, late = 0.0f;
    for (int i = 1; i < 5 * 48000; ++i)
    {
        reverb->process (0.0f, 0.55f, l, r);
        if (i < 48000)
            early = std::max (early, std::abs (l));
        if (i > 4 * 48000)
            late = std::max (late, std::abs (l));
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
    // The first second must ring audibly, and after four seconds the tail must have fallen below 1
    // percent of that, staying finite throughout.
    EXPECT_GT (early, 0.01f);
    EXPECT_LT (late, early * 0.01f);
}

TEST (Reverb, FallsSilentAfterItsTailAndPassingSilenceIsWhatProcessingIt)
{
    const FlushDenormalsScope flush;  // as the engine renders
    auto reverb = std::make_unique<ReverbState>();
    reverb->prepare (rate);
    EXPECT_TRUE (reverb->isSilent());
    float l = 0.0f, r = 0.0f;
    reverb->process (1.0f, 0.55f, l, r);
    EXPECT_FALSE (reverb->isSilent());

    int samples = 1;
    // Capped at 60 s so that a tail which never ends fails the test instead of hanging it.
    while (! reverb->isSilent() && samples < 60 * 48000)
    {
        reverb->process (0.0f, 0.55f, l, r);
        ++samples;
    }
    ASSERT_TRUE (reverb->isSilent()) << "the tail ends";
    EXPECT_GT (samples, 48000) << "but only after it rang";

    // A copy of the silent reverb that processes real zeros, to compare against passSilence on the
    // original.
    auto processed = std::make_unique<ReverbState> (*reverb);
    for (const std::int32_t n : { 1, 31, 32, 1000, 20000 })
    {
        for (int i = 0; i < n; ++i)
        {
            processed->process (0.0f, 0.55f, l, r);
            ASSERT_EQ (l, 0.0f);
            ASSERT_EQ (r, 0.0f);
        }
        reverb->passSilence (n);
        // memcmp over the whole struct requires every field, delay positions included, to match
        // what processing would have left.
        EXPECT_EQ (std::memcmp (processed.get(), reverb.get(), sizeof (ReverbState)), 0) << n;
    }

    // One sample off zero anywhere in a line, or in a store, is heard.
    reverb->allPassLines[1][3][reverb->allPassLengths[1][3] - 1] = 1.0e-30f;
    // isSilent compares against exactly zero, so even 1e-30 in the last sample of an all-pass line
    // counts as sound.
    EXPECT_FALSE (reverb->isSilent());
    reverb->allPassLines[1][3][reverb->allPassLengths[1][3] - 1] = 0.0f;
    // The line is cleared first, so this check covers a comb store alone.
    reverb->combStores[0][5] = -1.0e-30f;
    EXPECT_FALSE (reverb->isSilent());
}

class EchoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        echo = std::make_unique<EchoState>();
        echo->prepare (rate);
        // Starting the smoothed delay at the 1000-sample target means no glide happens in these
        // tests unless a test asks for one.
        echo->smoothedDelay = 1000.0f;
    }

    std::unique_ptr<EchoState> echo;
};

TEST_F (EchoTest, DelaysByTheSmoothedDelay)
{
    const auto filter = echoFilterCoefficients (0.45f, rate);
    float l = 0.0f, r = 0.0f;
    int arrival = -1;
    for (int i = 0; i < 2000; ++i)
    {
        // The arguments after the inputs are the target delay in samples, the feedback and the
        // filter; the impulse is fed on the left only.
        echo->process (i == 0 ? 1.0f : 0.0f, 0.0f, 1000.0f, 0.0f, filter, l, r);
        if (arrival < 0 && l > 0.5f)
            arrival = i;
    }
    // The impulse reaches the left output exactly 1000 samples later.
    EXPECT_EQ (arrival, 1000);
}

TEST_F (EchoTest, HighFeedbackRepeatsDecayAndNeverGrow)
{
    const auto filter = echoFilterCoefficients (1.0f, rate);
    float l = 0.0f, r = 0.0f;
    float previous = 1.0f;
    // Each 1000-sample window holds one repeat, since the delay is 1000 samples.
    for (int repeat = 0; repeat < 40; ++repeat)
    {
        float peak = 0.0f;
        for (int i = 0; i < 1000; ++i)
        {
            const float in = repeat == 0 && i < 100 ? (float) std::sin (i * 0.3) : 0.0f;
            echo->process (in, in, 1000.0f, 0.95f, filter, l, r);
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
        }
        // Windows 0 and 1 hold the input and the first echo; from window 2 on each repeat may not
        // exceed the one before by more than 0.01 percent.
        if (repeat > 1)
        {
            EXPECT_LE (peak, previous * 1.0001f) << "repeat " << repeat;
        }
        if (repeat > 0)
            previous = peak;
    }
    EXPECT_LT (previous, 0.5f);
}

TEST_F (EchoTest, DelayGlidesTowardsANewTarget)
{
    const auto filter = echoFilterCoefficients (0.45f, rate);
    float l = 0.0f, r = 0.0f;
    echo->process (0.0f, 0.0f, 3000.0f, 0.0f, filter, l, r);
    // One sample moves the smoothed delay 0.0006 of the way to its target: 1000 + 2000 x 0.0006 =
    // 1001.2.
    EXPECT_NEAR (echo->smoothedDelay, 1000.0f + 2000.0f * 0.0006f, 1e-3f);
    for (int i = 0; i < 48000; ++i)
        echo->process (0.0f, 0.0f, 1.0e9f, 0.0f, filter, l, r);
    // A target of 1e9 samples is clamped, and after a second of gliding the delay sits within 32
    // samples of the limit.
    EXPECT_LE (echo->smoothedDelay, EchoState::maxDelay) << "the target is clamped to the line";
    EXPECT_GT (echo->smoothedDelay, EchoState::maxDelay - 32.0f);
}

TEST_F (EchoTest, FallsSilentAfterItsRepeatsAndPassingSilenceIsWhatProcessingIt)
{
    const FlushDenormalsScope flush;  // as the engine renders
    const auto filter = echoFilterCoefficients (0.45f, rate);
    float l = 0.0f, r = 0.0f;
    EXPECT_TRUE (echo->isSilent());
    for (int i = 0; i < 100; ++i)
        echo->process (0.5f, -0.5f, 1000.0f, 0.45f, filter, l, r);
    EXPECT_FALSE (echo->isSilent());

    int samples = 0;
    while (! echo->isSilent() && samples < 60 * 48000)
    {
        echo->process (0.0f, 0.0f, 1000.0f, 0.45f, filter, l, r);
        ++samples;
    }
    ASSERT_TRUE (echo->isSilent()) << "the repeats end";
    // Silence is only reported once the whole line has been overwritten with zeros.
    EXPECT_GT (samples, EchoState::length) << "the whole line has been written with silence";

    // While the delay glides to a new time, too.
    auto processed = std::make_unique<EchoState> (*echo);
    // The target moves to 7000, so both copies glide sample by sample while passing silence.
    for (int i = 0; i < 20000; ++i)
    {
        processed->process (0.0f, 0.0f, 7000.0f, 0.45f, filter, l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
        echo->passSilence (7000.0f);
    }
    // Bitwise equality shows passSilence also advances the glide and the write position exactly as
    // processing would.
    EXPECT_EQ (std::memcmp (processed.get(), echo.get(), sizeof (EchoState)), 0);
    EXPECT_TRUE (echo->isSilent());

    // A 1e-30 input, far below hearing, still makes the echo non-silent.
    echo->process (1.0e-30f, 0.0f, 7000.0f, 0.45f, filter, l, r);
    EXPECT_FALSE (echo->isSilent()) << "the smallest input is heard";
}

TEST (DriveCrush, ShapesOnlyAboveTheirThresholds)
{
    DriveCrushState state;
    float l = 0.3f, r = -0.3f;
    // At 0.0005 neither drive nor crush shapes the signal, and the output is bit-identical to the
    // input.
    state.process (l, r, driveShape (0.0005f), crushShape (0.0005f));
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.3f);

    // Full drive at a small level: the normalised tanh gives about twice the input slope at 0.
    const auto drive = driveShape (1.0f);
    float small = 0.001f, other = 0.0f;
    state.process (small, other, drive, CrushShape {});
    // The expected small-signal gain of full drive, from the existing formula, is compared to the
    // measured output over input.
    const float slope = 8.0f * (1.0f - std::tanh (0.12f) * std::tanh (0.12f)) * 0.5f / std::tanh (4.0f);
    EXPECT_NEAR (small / 0.001f, slope, 0.01f);
    float big = 10.0f;
    state.process (big, other, drive, CrushShape {});
    // A 10.0 input comes out below 0.6, so full drive limits large inputs rather than amplifying
    // them.
    EXPECT_LT (big, 0.6f);
}

TEST (DriveCrush, CrushQuantisesAndHolds)
{
    const auto crush = crushShape (1.0f);
    // Full crush gives 8 quantisation steps, and each new value is held for 15 further samples.
    EXPECT_EQ (crush.steps, 8.0f);
    EXPECT_EQ (crush.hold, 15);

    DriveCrushState state;
    float l = 0.3f, r = 0.0f;
    state.process (l, r, DriveShape {}, crush);
    EXPECT_EQ (l, 0.25f) << "round (2.4) / 8";
    // For the next 15 samples the 0.9 input is ignored and the held 0.25 is output.
    for (int i = 0; i < 15; ++i)
    {
        float held = 0.9f, unused = 0.0f;
        state.process (held, unused, DriveShape {}, crush);
        EXPECT_EQ (held, 0.25f) << i;
    }
    float next = 0.9f, unused = 0.0f;
    state.process (next, unused, DriveShape {}, crush);
    // The 16th sample after the first takes a fresh value: round(0.9 x 8) = 7 gives 7 / 8 = 0.875.
    EXPECT_EQ (next, 0.875f);
}

TEST (VinylNoise, CracklesAtTheExpectedRate)
{
    VinylNoiseState noise;
    int crackles = 0;
    float previous = 0.0f;
    for (int i = 0; i < 48000 * 10; ++i)
    {
        float l = 0.0f, r = 0.0f;
        noise.process (1.0f, l, r);
        // A crackle onset is counted when the crackle magnitude jumps above 0.35 of the last
        // sample's plus 0.04.
        if (std::abs (noise.crackle) > std::abs (previous) * 0.35f + 0.04f)
            ++crackles;
        previous = noise.crackle;
        ASSERT_LT (std::abs (l), 1.0f);
    }
    // Ten seconds at full amount should give 200 to 400 onsets, 20 to 40 a second.
    EXPECT_GT (crackles, 200);
    EXPECT_LT (crackles, 400);
}

} // namespace
} // namespace qv
