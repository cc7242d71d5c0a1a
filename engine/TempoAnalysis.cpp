/*
 * Estimates tempo and beat phase from an onset-strength envelope in two stages. The
 * autocorrelation of the mean-removed envelope, weighted towards 110 BPM, picks a whole-frame beat
 * lag, which a parabola through its neighbours refines. A comb search then tries periods within 3
 * % of that lag and phases in half-frame steps, keeping the pair whose envelope samples average
 * highest. The overload taking an AnalysisResult feeds it the result's envelope and copies the
 * estimate back.
 */
#include "engine/TempoAnalysis.h"

#include "engine/SourceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv
{

namespace
{
    constexpr double preferredBpm = 110.0;
    constexpr double preferenceWidthOctaves = 0.85;
    constexpr double shortestBeat = 0.3; // seconds: 200 BPM
    constexpr double longestBeat = 1.0;  // seconds: 60 BPM
    constexpr int combSteps = 60;        // either side, in steps of 0.05 %
    constexpr double combStep = 0.0005;
    constexpr double frameCentre = 768.0; // frames from an envelope frame's start to the instant it stands for

    bool hasPeak (const float* env, int m)
    {
        return std::any_of (env, env + m, [] (float v) { return v > 0.0f; });
    }

    std::vector<float> withoutMean (const float* env, int m)
    {
        float sum = 0.0f;
        for (int i = 0; i < m; ++i)
            sum += env[i];

        const float mean = sum / (float) m;
        std::vector<float> x ((size_t) m);
        for (int i = 0; i < m; ++i)
            x[(size_t) i] = env[i] - mean;

        return x;
    }

    double autocorrelation (const std::vector<float>& x, int k)
    {
        const int m = (int) x.size();
        if (k >= m)
            return 0.0;

        double sum = 0.0;
        for (int i = 0; i < m - k; ++i)
            sum += (double) x[(size_t) (i + k)] * (double) x[(size_t) i];

        return sum / (double) (m - k);
    }

    // A Gaussian in octaves of tempo that reaches 1 at 110 BPM; 165 BPM lies log2 1.5 ≈ 0.58
    // octaves away and weighs about 0.79.
    double tempoPreference (int lag, double e)
    {
        const double octaves = std::log2 ((60.0 / (lag * e)) / preferredBpm) / preferenceWidthOctaves;
        return std::exp (-0.5 * octaves * octaves);
    }

    float envelopeAt (const float* env, int m, double u)
    {
        const int i = (int) u;
        if (i + 1 < m)
            return env[i] + (env[i + 1] - env[i]) * (float) (u - i);

        return i < m ? env[i] : 0.0f;
    }

    // Averages the interpolated envelope at phase, phase + period and so on to the end, so a
    // period whose teeth land on onsets scores high.
    double combValue (const float* env, int m, double period, double phase)
    {
        double sum = 0.0;
        int count = 0;
        for (double u = phase; u < m; u += period)
        {
            sum += envelopeAt (env, m, u);
            ++count;
        }

        return count > 0 ? sum / count : 0.0;
    }

    double snapToInteger (double bpm)
    {
        const double nearest = std::round (bpm);
        return std::abs (bpm - nearest) <= 0.12 ? nearest : bpm;
    }
}

TempoEstimate estimateTempo (const float* env, int m, double e, double R)
{
    TempoEstimate out;

    // Fewer than 16 frames, under 2 seconds of envelope or no positive value keep the zero
    // estimate.
    if (m < 16 || m * e < 2.0 || ! hasPeak (env, m))
        return out;

    // With e = 0.0125 s this gives kmin 24 and kmax 80 frames. kmax is capped at half the
    // envelope, and a range narrower than three lags gives up.
    const int kmin = std::max (2, (int) std::floor (shortestBeat / e));
    const int kmax = std::min ((int) std::ceil (longestBeat / e), m / 2);
    if (kmin + 2 >= kmax)
        return out;

    const auto x = withoutMean (env, m);

    // Filled from kmin - 1 to kmax + 1 so the parabola can read both neighbours of any lag chosen.
    std::vector<double> ac ((size_t) (kmax + 2), 0.0);
    for (int k = kmin - 1; k <= kmax + 1; ++k)
        ac[(size_t) k] = autocorrelation (x, k);

    int bestLag = kmin;
    double bestWeighted = -1e30, acPeak = 0.0, acSum = 0.0;
    for (int k = kmin; k <= kmax; ++k)
    {
        const double weighted = ac[(size_t) k] * tempoPreference (k, e);
        if (weighted > bestWeighted)
        {
            bestWeighted = weighted;
            bestLag = k;
        }

        acPeak = std::max (acPeak, ac[(size_t) k]);
        acSum += std::max (ac[(size_t) k], 0.0);
    }

    const double a = ac[(size_t) bestLag - 1], b = ac[(size_t) bestLag], c = ac[(size_t) bestLag + 1];
    const double d = a - 2.0 * b + c;
    // The vertex of the parabola through the three values, clamped to half a frame either side; a
    // flat triple keeps the whole lag.
    const double lag = std::abs (d) > 1e-12 ? bestLag + std::clamp (0.5 * (a - c) / d, -0.5, 0.5) : (double) bestLag;

    double bestPeriod = lag, bestPhase = 0.0, bestComb = -1e30, combSum = 0.0;
    long pairs = 0;
    for (int i = -combSteps; i <= combSteps; ++i)
    {
        const double period = (1.0 + i * combStep) * lag;
        if (period <= 0.0)
            continue;

        for (double phase = 0.0; phase < period; phase += 0.5)
        {
            const double value = combValue (env, m, period, phase);
            combSum += value;
            ++pairs;

            if (value > bestComb)
            {
                bestComb = value;
                bestPeriod = period;
                bestPhase = phase;
            }
        }
    }

    // Snaps only within 0.12 BPM: 119.9 gives 120, and 119.8 stays.
    out.bpm = snapToInteger (60.0 / (bestPeriod * e));

    const double combMean = pairs > 0 ? combSum / (double) pairs : 0.0;
    const double contrast = (pairs >= 1 && combMean > 1e-9) ? (bestComb - combMean) / combMean : 0.0;
    const double peakRatio = acSum > 1e-12 ? acPeak / (acSum / (kmax - kmin + 1)) : 0.0;

    // Half from the strongest lag against the mean positive autocorrelation, half from the best
    // comb against the average comb. A peak ratio of 3 and a contrast of 0.75 each add 0.25,
    // giving 0.5.
    out.confidence = std::clamp (0.5 * std::clamp ((peakRatio - 1.0) * 0.25, 0.0, 1.0)
                                     + 0.5 * std::clamp (contrast / 1.5, 0.0, 1.0),
                                 0.0, 1.0);
    out.reliable = out.confidence > 0.35 && m * e >= 6.0;

    const double beat = 60.0 / out.bpm;
    // The best phase in seconds, wrapped to one beat, plus the 768 frames from a frame's start to
    // its centre (0.016 s at 48 kHz), wrapped again.
    out.firstBeatOffset = std::fmod (frameCentre / R + std::fmod (bestPhase * e, beat), beat);
    return out;
}

void estimateTempo (AnalysisResult& result, double analysedRate)
{
    const auto t = estimateTempo (result.onsetEnvelope.data(), (int) result.onsetEnvelope.size(),
                                  result.envelopePeriod, analysedRate);
    result.bpm = t.bpm;
    result.confidence = t.confidence;
    result.reliable = t.reliable;
    result.firstBeatOffset = t.firstBeatOffset;
}

} // namespace qv
