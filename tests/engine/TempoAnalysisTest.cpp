#include "engine/SourceAnalysis.h"
#include "engine/TempoAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The envelope an analysis of a 44.1 kHz source makes: frames every 128 frames at 22,050 Hz,
// each standing for the instant 768 frames into its window.
constexpr double analysedRate = 22050.0;
constexpr int hop = 128;
constexpr double period = hop / analysedRate;
constexpr double frameCentre = 768.0 / analysedRate;

/** Pulses of height 1 at the given times, split linearly between the two nearest frames. */
std::vector<float> pulseEnvelope (double seconds, const std::vector<double>& times)
{
    std::vector<float> env ((size_t) (seconds / period), 0.0f);
    for (double t : times)
    {
        const double u = (t - frameCentre) / period;
        if (u < 0.0)
            continue;

        const auto i = (size_t) u;
        const float frac = (float) (u - (double) i);
        if (i + 1 < env.size())
        {
            env[i] += 1.0f - frac;
            env[i + 1] += frac;
        }
    }

    float largest = 0.0f;
    for (float v : env)
        largest = std::max (largest, v);
    for (auto& v : env)
        v /= largest;

    return env;
}

std::vector<double> clickTimes (double bpm, double offset, double seconds)
{
    std::vector<double> times;
    for (double t = offset; t < seconds; t += 60.0 / bpm)
        times.push_back (t);

    return times;
}

/** Distance of a from b on a circle of the given circumference. */
double circularDistance (double a, double b, double circumference)
{
    const double d = std::fmod (std::abs (a - b), circumference);
    return std::min (d, circumference - d);
}

TEST (TempoAnalysis, ClickTracksGiveTheirTempoAndFirstBeat)
{
    struct Case
    {
        double clickBpm, offset, expectedBpm;
    };

    // A 240 BPM track has no beat period inside 0.3 .. 1.0 s; of its multiples, 120 BPM lies
    // nearest the preferred 110 BPM.
    const Case cases[] = { { 90.0, 0.31, 90.0 }, { 120.0, 0.12, 120.0 }, { 120.0, 0.47, 120.0 },
                           { 240.0, 0.05, 120.0 }, { 100.0, 0.0405, 100.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.clickBpm);
        const auto env = pulseEnvelope (30.0, clickTimes (c.clickBpm, c.offset, 30.0));
        const auto t = qv::estimateTempo (env.data(), (int) env.size(), period, analysedRate);

        EXPECT_EQ (t.bpm, c.expectedBpm);
        EXPECT_GE (t.firstBeatOffset, 0.0);
        EXPECT_LT (t.firstBeatOffset, 60.0 / t.bpm);
        // The click spacing, not the beat, is the grid the first beat must sit on; the comb
        // resolves phase to half a frame, and its period step moves it by up to another half.
        EXPECT_LT (circularDistance (t.firstBeatOffset, c.offset, 60.0 / c.clickBpm), period);
        EXPECT_TRUE (t.reliable);
        EXPECT_GT (t.confidence, 0.35);
    }
}

TEST (TempoAnalysis, TooLittleMaterialOrSilenceHasNoTempo)
{
    struct Case
    {
        const char* name;
        std::vector<float> env;
    };

    const Case cases[] = {
        { "fewer than 16 frames", std::vector<float> (15, 0.5f) },
        { "1.9 s of clicks", pulseEnvelope (1.9, clickTimes (120.0, 0.1, 1.9)) },
        { "30 s of silence", std::vector<float> ((size_t) (30.0 / period), 0.0f) },
        { "empty", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto t = qv::estimateTempo (c.env.data(), (int) c.env.size(), period, analysedRate);
        EXPECT_EQ (t.bpm, 0.0);
        EXPECT_EQ (t.confidence, 0.0);
        EXPECT_FALSE (t.reliable);
        EXPECT_EQ (t.firstBeatOffset, 0.0);
    }
}

TEST (TempoAnalysis, ShortMaterialIsNeverReliable)
{
    const auto env = pulseEnvelope (5.0, clickTimes (120.0, 0.2, 5.0));
    const auto t = qv::estimateTempo (env.data(), (int) env.size(), period, analysedRate);
    EXPECT_NEAR (t.bpm, 120.0, 0.5);
    EXPECT_FALSE (t.reliable);
}

TEST (TempoAnalysis, TempoOffTheIntegerIsKeptUnsnapped)
{
    // 60 / (lag * period) lands 0.3 BPM away from 123; the snap only takes 0.12.
    const auto env = pulseEnvelope (40.0, clickTimes (123.3, 0.1, 40.0));
    const auto t = qv::estimateTempo (env.data(), (int) env.size(), period, analysedRate);
    EXPECT_NEAR (t.bpm, 123.3, 0.1);
    EXPECT_NE (t.bpm, std::round (t.bpm));
}

TEST (TempoAnalysis, FillsTheResultFields)
{
    qv::AnalysisResult r;
    r.onsetEnvelope = pulseEnvelope (20.0, clickTimes (90.0, 0.2, 20.0));
    r.envelopePeriod = period;
    r.bpm = 55.0;
    qv::estimateTempo (r, analysedRate);
    EXPECT_EQ (r.bpm, 90.0);
    EXPECT_NEAR (r.firstBeatOffset, 0.2, period);

    r.onsetEnvelope.assign (r.onsetEnvelope.size(), 0.0f);
    qv::estimateTempo (r, analysedRate);
    EXPECT_EQ (r.bpm, 0.0);
}

} // namespace
