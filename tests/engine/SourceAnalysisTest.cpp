/*
 * Tests the source analysis from its helpers up to whole analyses. The helpers covered are
 * percentile, hop choice, the 5 ms level envelope with its rms and brightness, periodicity and a
 * 1024-point magnitude spectrum, followed by onset envelope and detection and the scoring of
 * sounds and cuts. Signals are made here: seeded noise bursts with a low thump for drums, sines
 * and click tracks, wrapped by Level so that frames just outside the samples read as zero.
 * onsetsOf follows the analysis path, building the onset envelope from a half-rate copy and
 * placing onsets against the full-rate one. The last group runs analyseSource on built sources and
 * checks tempo, first beat, onsets, sounds and cuts together.
 */
#include "engine/SourceAnalysis.h"
#include "engine/SourceAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using qv::AnalysisResult;
using qv::LevelEnvelope;
using qv::MonoSignal;

using std::numbers::pi;

/** A mono level with the zero margins a source level has. */
struct Level
{
    // Zero frames kept before and after the samples; signal() starts past the first margin and
    // leaves both out of its length.
    static constexpr int margin = 96;

    Level (std::vector<float> samples, double r) : data (samples.size() + 2 * margin, 0.0f), rate (r)
    {
        std::copy (samples.begin(), samples.end(), data.begin() + margin);
    }

    MonoSignal signal() const
    {
        MonoSignal s;
        // Both channels point at the same samples.
        s.left = s.right = data.data() + margin;
        s.length = (std::int64_t) data.size() - 2 * margin;
        s.rate = rate;
        return s;
    }

    std::vector<float> data;
    double rate;
};

/** Short percussive hits: a decaying noise burst with a low thump, starting at each time. */
std::vector<float> drumHits (double rate, double seconds, const std::vector<double>& times, float level = 0.8f)
{
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    // A fixed seed makes every call produce the same noise sequence, at either rate.
    std::mt19937 noise (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (double t : times)
    {
        const auto start = (size_t) std::llround (t * rate);
        // Each hit lasts 120 ms with a 25 ms decay time constant. Overlapping hits add, and any
        // tail past the end is cut off.
        const auto length = (size_t) (0.12 * rate);
        for (size_t i = 0; i < length && start + i < x.size(); ++i)
        {
            const double s = (double) i / rate;
            const double decay = std::exp (-s / 0.025);
            x[start + i] += level * (float) (decay * (0.6 * uniform (noise) + 0.4 * std::sin (2.0 * pi * 90.0 * s)));
        }
    }

    return x;
}

std::vector<float> sine (double rate, double seconds, double frequency, float level)
{
    std::vector<float> x ((size_t) (rate * seconds));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = level * (float) std::sin (2.0 * pi * frequency * (double) i / rate);

    return x;
}

/** The onsets the analysis finds in a signal made at 44.1 kHz and analysed at 22.05 kHz. */
std::vector<AnalysisResult::Onset> onsetsOf (const std::function<std::vector<float> (double)>& make)
{
    const Level analysed (make (22050.0), 22050.0);
    const Level full (make (44100.0), 44100.0);
    // 128 frames at 22.05 kHz, the hop the envelope and detection must share.
    const int hop = qv::onsetHop (22050.0);

    std::vector<float> env;
    EXPECT_TRUE (qv::computeOnsetEnvelope (analysed.signal(), hop, nullptr, env));
    return qv::detectOnsets (env, hop, 22050.0, full.signal());
}

//==============================================================================
TEST (SourceAnalysisHelpers, Percentile)
{
    struct Case
    {
        std::vector<float> values;
        double fraction;
        float expected;
    };

    // After sorting, the rank is the fraction times (count - 1), truncated: {3,1,2} at 0.5 gives
    // rank 1, value 2. Empty input gives 0, and fractions outside 0..1 act like the nearest end.
    const Case cases[] = {
        { {}, 0.5, 0.0f },
        { { 3, 1, 2 }, 0.5, 2.0f },
        { { 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 }, 0.9, 9.0f }, // rank trunc (9 x 0.9) = 8
        { { 4, 1, 3 }, 1.5, 4.0f },
        { { 4, 1, 3 }, -1.0, 1.0f },
        { { 5 }, 0.9, 5.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qv::percentile (c.values, c.fraction), c.expected);
}

TEST (SourceAnalysisHelpers, OnsetHopAndTimesAboveSensitivity)
{
    // The first two hops are both about 5.8 ms. At 8 kHz, 64 frames is more than the proportional
    // 46.
    EXPECT_EQ (qv::onsetHop (22050.0), 128);
    EXPECT_EQ (qv::onsetHop (24000.0), 139);
    EXPECT_EQ (qv::onsetHop (8000.0), 64);

    AnalysisResult r;
    for (float s : { 1.0f, 0.6f, 0.59f, 0.4f, 0.3f, 0.021f, 0.019f })
        r.onsets.push_back ({ (double) s, s });

    struct Case
    {
        float sensitivity;
        std::vector<double> times;
    };

    const auto t = [] (std::initializer_list<float> s) { return std::vector<double> (s.begin(), s.end()); };
    // Strengths double as times, so each result shows which onsets pass. The cases fit a threshold
    // of 0.6 - 0.58 s with s clamped to 0..1: 0.6 at 0, 0.31 at 0.5, and 0.02 at 1, which keeps
    // 0.021 and drops 0.019.
    const Case cases[] = {
        { 0.0f, t ({ 1.0f, 0.6f }) },
        { 0.5f, t ({ 1.0f, 0.6f, 0.59f, 0.4f }) }, // threshold 0.31
        { 1.0f, t ({ 1.0f, 0.6f, 0.59f, 0.4f, 0.3f, 0.021f }) },
        { 2.0f, t ({ 1.0f, 0.6f, 0.59f, 0.4f, 0.3f, 0.021f }) },
        { -1.0f, t ({ 1.0f, 0.6f }) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qv::onsetTimesAbove (r, c.sensitivity), c.times) << c.sensitivity;
}

TEST (SourceAnalysisHelpers, LevelEnvelopeLookupsClampToTheEnds)
{
    LevelEnvelope e;
    // An empty envelope reads 0.
    EXPECT_EQ (e.rmsAt (1.0), 0.0f);

    e.rms = { 1.0f, 2.0f, 3.0f };
    e.brightness = { 0.1f, 0.2f, 0.3f };
    // Entries are 5 ms apart, and the lookup takes the entry at or before the time: 0.0049 still
    // reads entry 0, and 0.0051 reads entry 1. Times outside clamp to the first or last entry.
    struct { double t; float rms; } cases[] = { { -1.0, 1.0f }, { 0.0, 1.0f }, { 0.0049, 1.0f }, { 0.0051, 2.0f },
                                                { 0.0101, 3.0f }, { 50.0, 3.0f } };
    for (auto c : cases)
        EXPECT_EQ (e.rmsAt (c.t), c.rms) << c.t;

    EXPECT_EQ (e.brightnessAt (0.007), 0.2f);
}

TEST (SourceAnalysisHelpers, LevelEnvelopeMeasuresOverlappingWindows)
{
    // At 1 kHz: a hop of 5 frames, windows of 15 frames. A constant 0.5 for 10 frames, then silence.
    std::vector<float> x (40, 0.0f);
    std::fill (x.begin(), x.begin() + 10, 0.5f);
    const Level level (x, 1000.0);
    const auto e = LevelEnvelope::build (level.signal());

    // Windows start every 5 frames up to frame 35, giving 8. Window 0 holds all ten loud frames
    // and window 1 (frames 5 to 19) holds five; from window 2 on there is only silence, where
    // brightness is 0.
    ASSERT_EQ (e.rms.size(), 8u);
    EXPECT_FLOAT_EQ (e.rms[0], std::sqrt (10 * 0.25f / 15));
    EXPECT_FLOAT_EQ (e.rms[1], std::sqrt (5 * 0.25f / 15));
    EXPECT_EQ (e.rms[2], 0.0f);
    EXPECT_EQ (e.rms[7], 0.0f); // last window: frames 35..39 only
    EXPECT_EQ (e.brightness[2], 0.0f);

    // Window 0 steps from 0 to 0.5 once and back to 0 once: d = 0.5, e = 2.5.
    EXPECT_FLOAT_EQ (e.brightness[0], 0.5f * std::sqrt (0.5f / 2.5f));

    // A sine at a quarter of the rate: brightness near sin (pi / 4).
    const Level quarter (sine (8000.0, 1.0, 2000.0, 0.5f), 8000.0);
    // The samples run 0, 0.5, 0, -0.5, so every step squares to 0.25 while the mean square is
    // 0.125. That gives 0.5 * sqrt (2), which is sin (pi / 4).
    const auto q = LevelEnvelope::build (quarter.signal());
    EXPECT_NEAR (q.brightness[50], std::sin (pi / 4), 0.02);
}

TEST (SourceAnalysisHelpers, LevelEnvelopeMatchesItsDefinitionAtEveryRate)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (double rate : { 44100.0, 48000.0, 22050.0, 1000.0, 333.0 })
    {
        SCOPED_TRACE (rate);
        // 0.7 s plus 13 frames, so the length is not a multiple of the hop. Stretches of 500
        // frames alternate between full level and 1 %. At 333 Hz the hop is 1 frame and the window
        // 4.
        std::vector<float> x ((size_t) (rate * 0.7) + 13);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = uniform (random) * (i % 1000 < 500 ? 1.0f : 0.01f);

        const Level level (x, rate);
        const auto e = LevelEnvelope::build (level.signal());

        // Straight from the definition: every window on its own.
        const auto hop = std::max<size_t> (1, (size_t) (rate * 0.005));
        const auto length = std::max<size_t> (1, (size_t) (rate * 0.015));
        size_t k = 0;
        for (size_t start = 0; start < x.size(); start += hop, ++k)
        {
            const size_t end = std::min (start + length, x.size());
            double sum2 = 0.0, dsum = 0.0;
            // Each window's difference sum starts from a zero previous sample, so its first step
            // counts the rise from silence. The last windows are shorter, and rms divides by their
            // actual length.
            float previous = 0.0f;
            for (size_t i = start; i < end; ++i)
            {
                sum2 += (double) x[i] * x[i];
                dsum += (double) (x[i] - previous) * (x[i] - previous);
                previous = x[i];
            }

            ASSERT_LT (k, e.rms.size());
            EXPECT_NEAR (e.rms[k], std::sqrt (sum2 / (double) (end - start)), 1e-6) << k;
            EXPECT_NEAR (e.brightness[k], std::min (1.0, 0.5 * std::sqrt (dsum / sum2)), 1e-6) << k;
        }

        // One entry per hop start, that is the length over the hop, rounded up.
        EXPECT_EQ (e.rms.size(), k);
    }
}

TEST (SourceAnalysisHelpers, PeriodicityScore)
{
    const double rate = 44100.0;
    const Level tone (sine (rate, 1.0, 200.0, 0.5f), rate);

    std::vector<float> noise ((size_t) rate);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (auto& v : noise)
        v = uniform (random);
    const Level hiss (noise, rate);

    const Level silence (std::vector<float> ((size_t) rate, 0.0f), rate);

    // A 200 Hz tone scores near 1, noise scores low and silence scores 0. A negative start, or one
    // at 0.96 s in this 1 s signal, also scores 0.
    EXPECT_GT (qv::periodicityScore (tone.signal(), 0.2, 0.03), 0.95f);
    EXPECT_LE (qv::periodicityScore (tone.signal(), 0.2, 0.03), 1.0f);
    EXPECT_LT (qv::periodicityScore (hiss.signal(), 0.2, 0.03), 0.3f);
    EXPECT_EQ (qv::periodicityScore (silence.signal(), 0.2, 0.03), 0.0f);
    EXPECT_EQ (qv::periodicityScore (tone.signal(), -0.01, 0.03), 0.0f);
    EXPECT_EQ (qv::periodicityScore (tone.signal(), 0.96, 0.03), 0.0f); // window and longest lag run past the end
}

TEST (SourceAnalysisHelpers, MagnitudeSpectrumMatchesTheDirectTransform)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (1024);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = uniform (random) + (float) std::cos (2.0 * pi * 37.0 * (double) i / 1024.0);

    std::vector<float> fast (qv::MagnitudeSpectrum::bins);
    qv::MagnitudeSpectrum spectrum;
    spectrum.compute (x.data(), fast.data());

    // Bins 0 through 512 are compared with the directly summed transform, to within 0.002.
    for (int k = 0; k <= 512; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < 1024; ++n)
        {
            re += x[(size_t) n] * std::cos (2.0 * pi * k * n / 1024.0);
            im -= x[(size_t) n] * std::sin (2.0 * pi * k * n / 1024.0);
        }

        EXPECT_NEAR (fast[(size_t) k], std::hypot (re, im), 2e-3) << k;
    }

    EXPECT_NEAR (fast[37], 512.0, 40.0); // the cosine's half of its energy
}

//==============================================================================
TEST (SourceAnalysisOnsets, ClickIsPlacedAtTheStartOfItsRise)
{
    const double rate = 44100.0;
    std::vector<float> x ((size_t) rate, 0.0f);
    const int click = 22050;
    x[(size_t) click] = 0.9f;
    const Level level (x, rate);

    // q = 33 and g = 44 frames at 44.1 kHz: the rise window starts q + g - 1 frames early.
    const double expected = (click - (33 + 44 - 1)) / rate;
    // Estimates from 20 ms early to 24 ms late all settle on the same frame, 76 frames (about 1.7
    // ms) before the click.
    for (double late : { -0.02, 0.0, 0.01, 0.024 })
        EXPECT_DOUBLE_EQ (qv::refineOnsetTime (level.signal(), click / rate + late), expected) << late;
}

TEST (SourceAnalysisOnsets, SingleClickGivesOneFullStrengthOnset)
{
    const auto onsets = onsetsOf ([] (double rate)
    {
        std::vector<float> x ((size_t) (rate * 2.0), 0.0f);
        x[(size_t) (rate * 1.0)] = 0.9f;
        return x;
    });

    // A lone onset is also the strongest, so its strength is 1, and its time carries the same
    // 76-frame lead as refineOnsetTime.
    ASSERT_EQ (onsets.size(), 1u);
    EXPECT_EQ (onsets[0].strength, 1.0f);
    EXPECT_NEAR (onsets[0].time, 1.0 - 76 / 44100.0, 1e-9);
}

TEST (SourceAnalysisOnsets, DrumPatternOnsetsLandWithinAFewMilliseconds)
{
    const std::vector<double> hits { 0.25, 0.5, 0.875, 1.0, 1.5, 1.625, 2.0, 2.37, 2.75, 3.1 };
    const auto onsets = onsetsOf ([&] (double rate) { return drumHits (rate, 3.5, hits); });

    // Noise in the decays leaves a few faint onsets too; the hits are the strong ones.
    AnalysisResult r;
    r.onsets = onsets;
    // 0.45 lies between the faint onsets and the hits. Each hit is found within 3 ms, even where
    // hits are only 125 ms apart.
    const auto strong = qv::onsetTimesAbove (r, 0.45f);

    ASSERT_EQ (strong.size(), hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_NEAR (strong[i], hits[i], 0.003) << i;
}

TEST (SourceAnalysisOnsets, AttacksCloserThanTheSpacingGiveOne)
{
    // Two hits 30 ms apart yield a single onset.
    const auto onsets = onsetsOf ([] (double rate) { return drumHits (rate, 2.0, { 1.0, 1.03 }); });
    EXPECT_EQ (onsets.size(), 1u);
}

TEST (SourceAnalysisOnsets, SilenceAndTinyLevels)
{
    const auto silent = onsetsOf ([] (double rate) { return std::vector<float> ((size_t) (rate * 2.0), 0.0f); });
    EXPECT_TRUE (silent.empty());

    std::vector<float> env;
    // 1023 frames is one short of the 1024-frame window, so the envelope is empty, yet the call
    // still reports success.
    const Level tiny (std::vector<float> (1023, 0.5f), 22050.0);
    EXPECT_TRUE (qv::computeOnsetEnvelope (tiny.signal(), 128, nullptr, env));
    EXPECT_TRUE (env.empty());
}

TEST (SourceAnalysisOnsets, EnvelopeIsNormalisedAndStopsWhenCancelled)
{
    const Level level (drumHits (22050.0, 3.0, { 0.5, 1.5 }), 22050.0);
    std::vector<float> env;
    ASSERT_TRUE (qv::computeOnsetEnvelope (level.signal(), 128, nullptr, env));
    // 3 s at 22.05 kHz is 66150 frames, with one value per 128-frame hop once the first 1024-frame
    // window fits. The first value is 0, and the largest is scaled to 1.
    EXPECT_EQ (env.size(), (size_t) ((66150 - 1024) / 128 + 1));
    EXPECT_EQ (env[0], 0.0f);
    EXPECT_EQ (*std::max_element (env.begin(), env.end()), 1.0f);

    // A flag already set makes the call return false.
    std::atomic<bool> cancel { true };
    EXPECT_FALSE (qv::computeOnsetEnvelope (level.signal(), 128, &cancel, env));
}

//==============================================================================
TEST (SourceAnalysisSounds, ScoreSoundFollowsTheEnvelope)
{
    // 2 s of 5 ms entries: quiet, then a plateau from 0.1025 s to 0.4025 s, then silence.
    const auto envelope = [] (float before, float plateau, float bright)
    {
        LevelEnvelope e;
        e.rms.assign (400, 0.0f);
        e.brightness.assign (400, bright);
        // Entries 0 to 19 (before 0.1 s) hold the level ahead of the onset, entries 20 to 79 the
        // plateau, and the rest silence.
        for (size_t i = 0; i < 20; ++i)
            e.rms[i] = before;
        for (size_t i = 20; i < 80; ++i)
            e.rms[i] = plateau;
        return e;
    };

    struct Case
    {
        const char* name;
        LevelEnvelope env;
        float strength;
        double end;
        double length;
        float score;
        float loudness;
    };

    // Full marks: strong, loud, clean start, 0.3 s long, brightness 0.25, instant attack.
    // length 0.295: the last loud entry is at 0.395 s.
    const Case cases[] = {
        { "ideal", envelope (0.0f, 1.0f, 0.25f), 1.0f, 2.0, 0.295, 1.0f, 1.0f },
        // strength 0 -> 0.4; half the peak before -> 0.775; brightness 0.65 -> 0.7
        { "weak, masked, bright", envelope (0.5f, 1.0f, 0.65f), 0.0f, 2.0, 0.295, 0.4f * 0.775f * 0.7f, 1.0f },
        { "quiet", envelope (0.0f, 0.5f, 0.25f), 1.0f, 2.0, 0.295, 0.5f, 0.5f },
        // ends at the next onset: length 0.095, fit = d^2 (3 - 2d) with d = 0.045 / 0.13
        { "cut short", envelope (0.0f, 1.0f, 0.25f), 1.0f, 0.2, 0.095,
          (float) (0.045 / 0.13 * 0.045 / 0.13 * (3.0 - 2.0 * 0.045 / 0.13)), 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The arguments are a 2 s length, a reference level of 1, a start at 0.1 s, the onset
        // strength and the time the sound must end by. No signal is passed, and tone comes out 0.
        const auto r = qv::scoreSound (c.env, 2.0, 1.0f, 0.1, c.strength, c.end);
        EXPECT_EQ (r.start, 0.1);
        EXPECT_NEAR (r.length, c.length, 1e-9);
        EXPECT_NEAR (r.strength, c.score, 1e-5);
        // Loudness is the plateau over the reference, so a plateau of 0.5 reads 0.5 and also
        // halves the score.
        EXPECT_EQ (r.loudness, c.loudness);
        EXPECT_EQ (r.attack, 1.0f);
        EXPECT_EQ (r.tone, 0.0f);
    }
}

TEST (SourceAnalysisSounds, AtMostEightSpacedSoundsBestFirst)
{
    const double rate = 44100.0;
    std::vector<double> hits;
    for (int i = 0; i < 14; ++i)
        hits.push_back (0.2 + 0.35 * i);

    const Level level (drumHits (rate, 5.5, hits), rate);
    const auto onsets = onsetsOf ([&] (double r) { return drumHits (r, 5.5, hits); });
    const auto env = LevelEnvelope::build (level.signal());
    // Fourteen hits 0.35 s apart give more candidates than the eight kept. Results are sorted by
    // strength with the best at 1, every pair is at least 0.2 s apart, and each length lies within
    // 0.06 to 1.2 s.
    const auto sounds = qv::detectSounds (onsets, env, qv::loudnessReference (env), 5.5, level.signal());

    ASSERT_EQ (sounds.size(), 8u);
    EXPECT_EQ (sounds[0].strength, 1.0f);
    for (size_t i = 0; i < sounds.size(); ++i)
    {
        if (i > 0)
        {
            EXPECT_LE (sounds[i].strength, sounds[i - 1].strength);
        }
        for (size_t j = 0; j < i; ++j)
            EXPECT_GE (std::abs (sounds[i].start - sounds[j].start), 0.2);
        EXPECT_GE (sounds[i].length, 0.06);
        EXPECT_LE (sounds[i].length, 1.2);
    }
}

TEST (SourceAnalysisSounds, SilenceFallsBackToOneEmptySound)
{
    const Level level (std::vector<float> (44100, 0.0f), 44100.0);
    const auto env = LevelEnvelope::build (level.signal());
    // With no onsets, sounds fall back to one entry at 0 with strength 0, while cuts stay empty.
    const auto sounds = qv::detectSounds ({}, env, qv::loudnessReference (env), 1.0, level.signal());
    ASSERT_EQ (sounds.size(), 1u);
    EXPECT_EQ (sounds[0].start, 0.0);
    EXPECT_EQ (sounds[0].strength, 0.0f);

    const auto cuts = qv::detectCuts ({}, env, qv::loudnessReference (env), 1.0, level.signal());
    EXPECT_TRUE (cuts.empty());
}

//==============================================================================
TEST (SourceAnalysisCuts, GapsAreFilledWhereTheSourceSounds)
{
    // Steady tone for 10 s with one marked onset at 1 s.
    const double rate = 44100.0;
    const Level level (sine (rate, 10.0, 220.0, 0.4f), rate);
    const auto env = LevelEnvelope::build (level.signal());
    const auto cuts = qv::detectCuts ({ { 1.0, 1.0f } }, env, qv::loudnessReference (env), 10.0, level.signal());

    // A lead-in at 0 (loud from the start), the onset, then 9 s / 11 gaps of about 0.82 s.
    ASSERT_EQ (cuts.size(), 2u + 10u);
    // A source loud from time 0 gets a lead-in cut there at 0.3, and the marked onset keeps its
    // 1.0. The ten fillers at 0.15 split 1 to 10 s evenly, so k = 2 lands at 1 + 9/11, about 1.818
    // s.
    EXPECT_EQ (cuts[0].start, 0.0);
    EXPECT_EQ (cuts[0].strength, 0.3f);
    EXPECT_EQ (cuts[1].start, 1.0);
    EXPECT_EQ (cuts[1].strength, 1.0f);
    for (size_t k = 2; k < cuts.size(); ++k)
    {
        EXPECT_NEAR (cuts[k].start, 1.0 + 9.0 * (double) (k - 1) / 11.0, 1e-9) << k;
        EXPECT_EQ (cuts[k].strength, 0.15f);
    }

    for (const auto& c : cuts)
    {
        EXPECT_GE (c.length, 0.063);
        EXPECT_LE (c.length, 1.2);
        EXPECT_GT (c.tone, 0.9f); // a steady tone is periodic
    }
}

TEST (SourceAnalysisCuts, AtMostSixtyFourStrongestInTimeOrder)
{
    const double rate = 44100.0;
    std::vector<double> hits;
    std::vector<AnalysisResult::Onset> onsets;
    for (int i = 0; i < 100; ++i)
    {
        hits.push_back (0.1 + 0.15 * i);
        // Every third onset is strong: indexes 0, 3, ..., 99 make 34.
        onsets.push_back ({ hits.back(), i % 3 == 0 ? 1.0f : 0.5f });
    }

    const Level level (drumHits (rate, 15.5, hits), rate);
    const auto env = LevelEnvelope::build (level.signal());
    const auto cuts = qv::detectCuts (onsets, env, qv::loudnessReference (env), 15.5, level.signal());

    ASSERT_EQ (cuts.size(), 64u);
    int strong = 0;
    for (size_t i = 0; i < cuts.size(); ++i)
    {
        strong += cuts[i].strength == 1.0f;
        if (i > 0)
        {
            EXPECT_GT (cuts[i].start, cuts[i - 1].start);
        }
    }

    EXPECT_EQ (strong, 34); // every strong one stays, the earliest weak ones fill up
    // Index 1 is weak but among the earliest weak ones, so it stays. The strong onset at 14.95 s
    // comes last.
    EXPECT_EQ (cuts[1].start, hits[1]);
    EXPECT_GT (cuts.back().start, 14.0);
}

TEST (SourceAnalysisCuts, CutEndsAfterTheSoundFades)
{
    // One hit at 0.5 s, silence after: the cut is trimmed to the audible part.
    const double rate = 44100.0;
    const Level level (drumHits (rate, 3.0, { 0.5 }), rate);
    const auto env = LevelEnvelope::build (level.signal());
    const float reference = qv::loudnessReference (env);
    const auto cuts = qv::detectCuts ({ { 0.5, 1.0f } }, env, reference, 3.0, level.signal());

    // The cut ends 5 ms after the last envelope entry at 6 % of the reference or more.
    size_t lastAudible = 100;
    // Entry 100 is the 5 ms entry at the 0.5 s onset; the scan moves forward while the next entry
    // still reaches 6 % of the reference.
    while (lastAudible + 1 < env.rms.size() && env.rms[lastAudible + 1] >= 0.06f * reference)
        ++lastAudible;

    ASSERT_EQ (cuts.size(), 1u);
    // The end falls at (lastAudible + 1) * 5 ms, at least 90 ms after 0.5 s, and the sharp hit
    // rates an attack above 0.8.
    EXPECT_NEAR (cuts[0].start + cuts[0].length, (double) (lastAudible + 1) * 0.005, 1e-9);
    EXPECT_GE (cuts[0].length, 0.09);
    EXPECT_GT (cuts[0].attack, 0.8f);
}

} // namespace

//==============================================================================
// Whole analyses of built sources.

namespace
{
std::shared_ptr<const qv::SourceAudio> buildSource (const std::vector<float>& mono, double rate)
{
    // One channel holding the mono samples.
    juce::AudioBuffer<float> b (1, (int) mono.size());
    std::copy (mono.begin(), mono.end(), b.getWritePointer (0));
    // SourceAudio::build takes a name and a path alongside the buffer and rate. A null source
    // fails the test but is still returned.
    auto built = qv::SourceAudio::build (b, rate, "test", "/tmp/test.wav");
    EXPECT_NE (built.source, nullptr);
    return built.source;
}

/** Short clicks (a 2 ms decaying burst) every beat from the offset on. */
std::vector<float> clickTrack (double rate, double seconds, double bpm, double offset)
{
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    for (double t = offset; t < seconds; t += 60.0 / bpm)
    {
        const auto start = (size_t) std::llround (t * rate);
        // Each click lasts 2 ms, decays with a 0.5 ms time constant and flips sign every frame.
        for (size_t i = 0; i < (size_t) (0.002 * rate) && start + i < x.size(); ++i)
            x[start + i] = 0.9f * (float) std::exp (-(double) i / (0.0005 * rate)) * (i % 2 == 0 ? 1.0f : -1.0f);
    }

    return x;
}

TEST (SourceAnalysisWhole, AnalysedLevelAndHopFollowTheRate)
{
    struct Case
    {
        double rate;
        int level;
        double period;
    };

    // Each level halves the analysed rate. 44.1 kHz at level 1 is analysed at 22.05 kHz with a
    // 128-frame hop, and 96 and 192 kHz reach 24 kHz like 48 kHz, so all three share the 139-frame
    // period. 32 kHz stays at level 0 with 186 frames.
    const Case cases[] = { { 32000.0, 0, 186.0 / 32000.0 }, { 44100.0, 1, 128.0 / 22050.0 },
                           { 48000.0, 1, 139.0 / 24000.0 }, { 96000.0, 2, 139.0 / 24000.0 },
                           { 192000.0, 3, 139.0 / 24000.0 } };

    for (const auto& c : cases)
    {
        const auto source = buildSource (std::vector<float> ((size_t) (c.rate * 0.5), 0.0f), c.rate);
        EXPECT_EQ (qv::analysisLevel (*source), c.level) << c.rate;
        EXPECT_DOUBLE_EQ (qv::analyseSource (*source, nullptr)->envelopePeriod, c.period) << c.rate;
    }
}

TEST (SourceAnalysisWhole, ClickTracksGiveTheirTempoAndFirstBeat)
{
    struct Case
    {
        double clickBpm, offset, bpm;
    };

    // The 240 bpm track is reported at 120, half its click rate.
    const Case cases[] = { { 90.0, 0.37, 90.0 }, { 120.0, 0.08, 120.0 }, { 240.0, 0.11, 120.0 } };
    const double rate = 44100.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.clickBpm);
        const auto source = buildSource (clickTrack (rate, 20.0, c.clickBpm, c.offset), rate);
        const auto r = qv::analyseSource (*source, nullptr);

        EXPECT_EQ (r->bpm, c.bpm);
        EXPECT_TRUE (r->reliable);
        EXPECT_FALSE (r->cancelled);
        EXPECT_GE (r->firstBeatOffset, 0.0);
        EXPECT_LT (r->firstBeatOffset, 60.0 / r->bpm);

        const double clickPeriod = 60.0 / c.clickBpm;
        // The beat phase is compared modulo the click period, either way round, and must fall
        // within one envelope period.
        const double d = std::fmod (std::abs (r->firstBeatOffset - c.offset), clickPeriod);
        EXPECT_LT (std::min (d, clickPeriod - d), r->envelopePeriod);

        // Every click is an onset, about 1.7 ms before it.
        EXPECT_EQ (r->onsets.size(), (size_t) std::ceil ((20.0 - c.offset) / clickPeriod));
        for (const auto& o : r->onsets)
        {
            const double k = std::round ((o.time - c.offset) / clickPeriod);
            EXPECT_NEAR (o.time, c.offset + k * clickPeriod - 0.0017, 0.001);
        }

        EXPECT_LE (r->sounds.size(), 8u);
        EXPECT_LE (r->cuts.size(), 64u);
        EXPECT_FALSE (r->cuts.empty());
    }
}

TEST (SourceAnalysisWhole, ShortSilentAndCancelledSources)
{
    const double rate = 44100.0;

    // 1.9 s of clicks yields onsets but no tempo.
    const auto short19 = qv::analyseSource (*buildSource (clickTrack (rate, 1.9, 120.0, 0.1), rate), nullptr);
    EXPECT_EQ (short19->bpm, 0.0);
    EXPECT_FALSE (short19->onsets.empty());

    const auto silent = qv::analyseSource (*buildSource (std::vector<float> ((size_t) (rate * 5.0), 0.0f), rate), nullptr);
    EXPECT_EQ (silent->bpm, 0.0);
    EXPECT_TRUE (silent->onsets.empty());
    EXPECT_TRUE (silent->cuts.empty());
    ASSERT_EQ (silent->sounds.size(), 1u);
    EXPECT_EQ (silent->sounds[0].start, 0.0);
    EXPECT_EQ (silent->sounds[0].strength, 0.0f);

    const auto tiny = qv::analyseSource (*buildSource (std::vector<float> (2000, 0.1f), rate), nullptr);
    EXPECT_TRUE (tiny->onsetEnvelope.empty()); // 1000 frames at the analysed rate
    // The period is set even when the envelope is empty.
    EXPECT_GT (tiny->envelopePeriod, 0.0);

    std::atomic<bool> cancel { true };
    // A flag set before the call yields a result marked cancelled, with no tempo.
    const auto cancelled = qv::analyseSource (*buildSource (clickTrack (rate, 10.0, 120.0, 0.1), rate), &cancel);
    EXPECT_TRUE (cancelled->cancelled);
    EXPECT_EQ (cancelled->bpm, 0.0);
}

} // namespace
