/*
 * Analyses a mono signal to find onsets, scored sound regions and cut points. computeOnsetEnvelope
 * takes FFT magnitudes from MagnitudeSpectrum over hann-windowed frames and turns them into a
 * spectral-flux curve. detectOnsets picks peaks of that curve against a local median and refines
 * each peak to a sample-level time with refineOnsetTime. LevelEnvelope holds RMS and brightness
 * every 5 ms, read by time in scoreSound, detectSounds and detectCuts, whose thresholds scale with
 * loudnessReference's 90th-percentile RMS. detectSounds keeps the strongest well-separated scored
 * regions, detectCuts builds gap-filled slice points, and onsetTimesAbove filters onsets by
 * sensitivity. Only the FFT loop checks the optional cancel flag.
 */
#include "engine/SourceAnalysis.h"

#include "engine/TempoAnalysis.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace qv
{

namespace
{
    constexpr int fftSize = MagnitudeSpectrum::size;
    constexpr int fftBins = fftSize / 2;
    constexpr double frameCentre = 768.0; // three quarters into a frame's window
    // The atomic flag is read once every 256 frames, not on every frame.
    constexpr int cancelCheckInterval = 256;
    constexpr double step = LevelEnvelope::hop;

    bool isCancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load (std::memory_order_relaxed);
    }

    template <typename T>
    T clamp01 (T v) noexcept { return std::clamp (v, T (0), T (1)); }

    float attackSharpness (double attackSeconds) noexcept
    {
        // Attacks of 5 ms or faster give 1, those of 65 ms or slower give 0, and the value is
        // linear between them: 35 ms gives 0.5.
        return (float) clamp01 (1.0 - (attackSeconds - 0.005) / 0.06);
    }

    /** The time from t to the first point (5 ms steps, before end) at least at threshold. */
    double timeToReach (const LevelEnvelope& env, double t, double end, float threshold) noexcept
    {
        for (double u = t; u < end; u += step)
            if (env.rmsAt (u) >= threshold)
                return u - t;

        // A level that never reaches the threshold counts as 80 ms, which attackSharpness maps to
        // 0.
        return 0.08;
    }

    float peakRms (const LevelEnvelope& env, double from, double to) noexcept
    {
        // Returns 0 for an empty range.
        float peak = 0.0f;
        for (double t = from; t < to; t += step)
            peak = std::max (peak, env.rmsAt (t));

        return peak;
    }

    std::vector<float> hannWindow()
    {
        std::vector<float> w (fftSize);
        // Periodic Hann window: it divides by fftSize rather than fftSize - 1.
        for (int i = 0; i < fftSize; ++i)
            w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / fftSize));

        return w;
    }

    float medianOf (const std::vector<float>& env, int from, int to, std::vector<float>& scratch)
    {
        // Copies the values so that nth_element does not reorder the envelope; the scratch buffer
        // is reused between calls. An even count returns the upper of the two middle values.
        scratch.assign (env.begin() + from, env.begin() + to);
        const auto mid = scratch.begin() + (std::ptrdiff_t) (scratch.size() / 2);
        std::nth_element (scratch.begin(), mid, scratch.end());
        return *mid;
    }

    bool isLocalPeak (const std::vector<float>& env, int j, int halfWidth)
    {
        const int n = (int) env.size();
        const float f = env[(size_t) j];

        // The comparison window is cut off at both ends of the envelope.
        for (int k = std::max (0, j - halfWidth); k <= std::min (j + halfWidth, n - 1); ++k)
        {
            const float v = env[(size_t) k];
            if (v > f || (v == f && k < j)) // the first frame of a plateau wins
                return false;
        }

        return true;
    }

    void normaliseStrengths (std::vector<AnalysisResult::Onset>& onsets)
    {
        float largest = 0.0f;
        for (const auto& o : onsets)
            largest = std::max (largest, o.strength);

        // The strongest onset becomes 1; all-zero strengths are left as they are.
        if (largest > 0.0f)
            for (auto& o : onsets)
                o.strength /= largest;
    }

    struct CutPoint
    {
        double time;
        float strength;
    };

    // Drops onsets weaker than 0.2 or within 90 ms of the end. An onset within 90 ms of the last
    // kept point replaces it only if stronger, taking over its time. Example: 1.00 s (0.5), 1.05 s
    // (0.8), 1.20 s (0.3) gives 1.05 s and 1.20 s.
    std::vector<CutPoint> cutPointsFromOnsets (const std::vector<AnalysisResult::Onset>& onsets, double duration)
    {
        std::vector<CutPoint> points;
        for (const auto& o : onsets)
        {
            if (o.strength < 0.2f || o.time >= duration - 0.09)
                continue;

            if (points.empty() || o.time - points.back().time >= 0.09)
                points.push_back ({ o.time, o.strength });
            else if (o.strength > points.back().strength)
                points.back() = { o.time, o.strength };
        }

        return points;
    }

    void addLeadIn (std::vector<CutPoint>& points, const LevelEnvelope& env, float reference, double duration)
    {
        // Loud material (25 % of the reference) that comes more than 90 ms before the first cut
        // gets a cut of strength 0.3 at its first loud frame; with no cuts at all, that frame
        // becomes the only one.
        for (double t = 0.0; t < duration; t += step)
        {
            if (! points.empty() && t >= points.front().time - 0.09)
                return;

            if (env.rmsAt (t) >= 0.25f * reference)
            {
                points.insert (points.begin(), { t, 0.3f });
                return;
            }
        }
    }

    std::vector<CutPoint> fillGaps (const std::vector<CutPoint>& points, const LevelEnvelope& env,
                                    float reference, double duration)
    {
        std::vector<CutPoint> filled;
        for (size_t i = 0; i < points.size(); ++i)
        {
            filled.push_back (points[i]);

            const double next = i + 1 < points.size() ? points[i + 1].time : duration;
            const double gap = next - points[i].time;
            if (gap <= 1.6)
                continue;

            // A gap longer than 1.6 s is divided into floor(2 * gap / 1.6) equal parts, and a weak
            // cut is added at each inner point that is loud. Example: a 4.0 s gap gives 5 parts,
            // with candidates 0.8, 1.6, 2.4 and 3.2 s in.
            const int n = (int) std::floor (2.0 * gap / 1.6);
            for (int k = 1; k < n; ++k)
            {
                const double t = points[i].time + gap * k / n;
                if (env.rmsAt (t) >= 0.25f * reference)
                    filled.push_back ({ t, 0.15f });
            }
        }

        return filled;
    }

    void keepStrongestCuts (std::vector<CutPoint>& points)
    {
        if ((int) points.size() <= AnalysisResult::maxCuts)
            return;

        // The stable sort keeps the earlier of two equal strengths; the second sort restores time
        // order.
        std::stable_sort (points.begin(), points.end(), [] (const CutPoint& a, const CutPoint& b) { return a.strength > b.strength; });
        points.resize ((size_t) AnalysisResult::maxCuts);
        std::sort (points.begin(), points.end(), [] (const CutPoint& a, const CutPoint& b) { return a.time < b.time; });
    }

    void sortByStrength (std::vector<AnalysisResult::Region>& regions)
    {
        std::stable_sort (regions.begin(), regions.end(),
                          [] (const AnalysisResult::Region& a, const AnalysisResult::Region& b) { return a.strength > b.strength; });
    }
}

//==============================================================================
MagnitudeSpectrum::MagnitudeSpectrum()
    : re (half), im (half), twiddleRe (half / 2), twiddleIm (half / 2), splitRe (half), splitIm (half), bitReversed (half)
{
    // Builds twiddles for a half-size complex FFT, split factors for the full size, and the
    // bit-reversal permutation for log2(half) bits.
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int k = 0; k < half / 2; ++k)
    {
        twiddleRe[(size_t) k] = (float) std::cos (twoPi * k / half);
        twiddleIm[(size_t) k] = (float) -std::sin (twoPi * k / half);
    }

    for (int k = 0; k < half; ++k)
    {
        splitRe[(size_t) k] = (float) std::cos (twoPi * k / size);
        splitIm[(size_t) k] = (float) -std::sin (twoPi * k / size);
    }

    int bits = 0;
    while ((1 << bits) < half)
        ++bits;

    for (int n = 0; n < half; ++n)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((n >> b) & 1) << (bits - 1 - b);

        bitReversed[(size_t) n] = r;
    }
}

void MagnitudeSpectrum::compute (const float* input, float* magnitudes) noexcept
{
    // Even samples as real parts, odd ones as imaginary parts, in bit-reversed order.
    for (int n = 0; n < half; ++n)
    {
        const auto r = (size_t) bitReversed[(size_t) n];
        re[r] = input[2 * n];
        im[r] = input[2 * n + 1];
    }

    // Radix-2 decimation in time.
    for (int span = 1; span < half; span *= 2)
    {
        // Picks twiddle w^(j*stride) of the half-size transform for this span: at span 1 only j =
        // 0 and w^0 = 1 are used.
        const int stride = half / (2 * span);
        for (int start = 0; start < half; start += 2 * span)
            for (int j = 0; j < span; ++j)
            {
                const auto a = (size_t) (start + j), b = a + (size_t) span;
                const float wr = twiddleRe[(size_t) (j * stride)], wi = twiddleIm[(size_t) (j * stride)];
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }

    // Split the packed spectrum Z into the real input's X:
    // X[k] = (Z[k] + conj Z[M-k]) / 2 - i w^k (Z[k] - conj Z[M-k]) / 2, w = exp (-2 pi i / N).
    magnitudes[0] = std::abs (re[0] + im[0]);
    // The Nyquist bin is the difference of Z[0]'s real and imaginary parts, just as DC is their
    // sum; magnitudes must hold half + 1 values.
    magnitudes[half] = std::abs (re[0] - im[0]);

    for (int k = 1; k < half; ++k)
    {
        const auto a = (size_t) k, b = (size_t) (half - k);
        const float evenRe = 0.5f * (re[a] + re[b]);
        const float evenIm = 0.5f * (im[a] - im[b]);
        const float oddRe = 0.5f * (im[a] + im[b]);
        const float oddIm = -0.5f * (re[a] - re[b]);
        const float wr = splitRe[a], wi = splitIm[a];
        const float xr = evenRe + (oddRe * wr - oddIm * wi);
        const float xi = evenIm + (oddRe * wi + oddIm * wr);
        magnitudes[k] = std::sqrt (xr * xr + xi * xi);
    }
}

//==============================================================================
LevelEnvelope LevelEnvelope::build (const MonoSignal& level0)
{
    LevelEnvelope env;
    const auto V = level0.rate;
    const auto W = level0.length;
    // A 5 ms hop with a 15 ms window, so each window overlaps the next two hops. At 48000 Hz that
    // is 240 and 720 frames, with at least 1 frame each.
    const std::int64_t hopFrames = std::max<std::int64_t> (1, (std::int64_t) (V * 0.005));
    const std::int64_t window = std::max<std::int64_t> (1, (std::int64_t) (V * 0.015));

    const auto count = (size_t) ((W + hopFrames - 1) / hopFrames);
    env.rms.reserve (count);
    env.brightness.reserve (count);

    for (std::int64_t start = 0; start < W; start += hopFrames)
    {
        const auto end = std::min (start + window, W);
        double sum2 = 0.0, dsum = 0.0;
        float previous = 0.0f;

        for (auto i = start; i < end; ++i)
        {
            const float x = level0[i];
            const float d = x - previous;
            sum2 += (double) x * x;
            dsum += (double) d * d;
            previous = x;
        }

        // Windows near the end are shorter and are divided by their real length.
        env.rms.push_back ((float) std::sqrt (sum2 / (double) std::max<std::int64_t> (1, end - start)));
        // Brightness is half the ratio of the RMS of the first difference to the RMS of the
        // signal, clamped to 0..1, and 0 for silent frames. previous restarts at 0, so each
        // window's first sample counts fully in the difference.
        env.brightness.push_back (sum2 > 1e-12 ? (float) clamp01 (0.5 * std::sqrt (dsum / sum2)) : 0.0f);
    }

    return env;
}

namespace
{
    // Negative times map to 0 and times past the end map to the last entry; the time is truncated
    // to a hop index. Callers check for emptiness, so count - 1 never wraps.
    size_t envelopeIndex (size_t count, double seconds) noexcept
    {
        if (seconds < 0.0)
            return 0;

        return (size_t) std::min ((double) (count - 1), seconds / LevelEnvelope::hop);
    }
}

float LevelEnvelope::rmsAt (double seconds) const noexcept
{
    return rms.empty() ? 0.0f : rms[envelopeIndex (rms.size(), seconds)];
}

float LevelEnvelope::brightnessAt (double seconds) const noexcept
{
    return brightness.empty() ? 0.0f : brightness[envelopeIndex (brightness.size(), seconds)];
}

//==============================================================================
int onsetHop (double analysedRate) noexcept
{
    // About 5.8 ms of input, and at least 64 frames: 44100 Hz gives 256.
    return std::max (64, (int) std::round (analysedRate * 0.0058));
}

// Returns false only when cancelled, leaving a partial envelope; input shorter than one frame
// gives an empty envelope and true. Magnitudes are log-compressed and flux sums their rises over
// bins 1..half, skipping DC. The first frame is set to 0 because it has no previous spectrum, and
// the curve is scaled so its peak is 1.
bool computeOnsetEnvelope (const MonoSignal& level, int hop, const std::atomic<bool>* cancel,
                           std::vector<float>& envelope)
{
    envelope.clear();
    if (level.length < fftSize)
        return true;

    const auto frames = (int) ((level.length - fftSize) / hop + 1);
    envelope.reserve ((size_t) frames);

    // Built once, on the first call.
    static const auto window = hannWindow();
    MagnitudeSpectrum spectrum;
    std::vector<float> frame (fftSize), magnitude (fftBins + 1);
    std::vector<float> previous (fftBins + 1, 0.0f);

    float largest = 0.0f;
    for (int j = 0; j < frames; ++j)
    {
        if (j % cancelCheckInterval == 0 && isCancelled (cancel))
            return false;

        const auto start = (std::int64_t) j * hop;
        for (int i = 0; i < fftSize; ++i)
            frame[(size_t) i] = level[start + i] * window[(size_t) i];

        spectrum.compute (frame.data(), magnitude.data());

        double flux = 0.0;
        for (int k = 1; k <= fftBins; ++k)
        {
            const float m = std::log1p (100.0f * magnitude[(size_t) k]);
            flux += std::max (m - previous[(size_t) k], 0.0f);
            previous[(size_t) k] = m;
        }

        const float value = j == 0 ? 0.0f : (float) flux;
        largest = std::max (largest, value);
        envelope.push_back (value);
    }

    if (largest > 0.0f)
        for (auto& v : envelope)
            v /= largest;

    return true;
}

double refineOnsetTime (const MonoSignal& level0, double frameSeconds)
{
    const double V = level0.rate;
    const auto W = level0.length;

    // The difference x[k] - 0.97 x[k-1], with k clamped into 1..W-1, so the search window may run
    // past either end.
    const auto emphasised = [&] (std::int64_t i) -> double
    {
        const auto k = i > 0 ? std::min (i, W - 1) : (std::int64_t) 1;
        return (double) level0[k] - 0.97 * (double) level0[k - 1];
    };

    // Searches from 30 ms before to 25 ms after the frame centre. q is half the 1.5 ms RMS width
    // and g is the 1 ms lag over which rises are measured.
    const double c = frameSeconds * V;
    const auto a = (std::int64_t) std::max (0.0, c - 0.03 * V);
    const auto b = (std::int64_t) std::min (c + 0.025 * V, (double) (W - 1));
    const auto n = std::max<std::int64_t> (1, b - a + 1);
    const auto q = std::max<std::int64_t> (1, (std::int64_t) (0.00075 * V));
    const auto g = std::max<std::int64_t> (1, (std::int64_t) (0.001 * V));

    // Short RMS over 2q frames centred on each search position, from a running sum.
    std::vector<float> r ((size_t) n);
    double sum = 0.0;
    for (auto i = a - q; i < a + q; ++i)
        sum += emphasised (i) * emphasised (i);

    for (std::int64_t k = 0; k < n; ++k)
    {
        if (k > 0)
        {
            // Slides the 2q window forward by one sample: the new sample enters and the oldest
            // leaves.
            const double in = emphasised (a + q + k - 1), out = emphasised (a - q + k - 1);
            sum += in * in - out * out;
        }

        // Rounding in the running sum can make it slightly negative, so it is clamped before the
        // square root.
        r[(size_t) k] = (float) std::sqrt (std::max (0.0, sum) / (double) (2 * q));
    }

    float best = 0.0f;
    std::int64_t at = 0;
    for (auto k = g; k < n; ++k)
    {
        const float d = r[(size_t) k] - r[(size_t) (k - g)];
        if (d > best)
        {
            best = d;
            at = k;
        }
    }

    // After the steepest rise is found, the search walks back while the rise stays at 40 % of it
    // or more, so the time marks where the rise begins. With no rise at all, at stays 0.
    if (at > g)
    {
        const float threshold = 0.4f * best;
        while (at > g && r[(size_t) (at - 1)] - r[(size_t) (at - 1 - g)] >= threshold)
            --at;
    }

    return (double) (at - g + a) / V;
}

std::vector<AnalysisResult::Onset> detectOnsets (const std::vector<float>& env, int hop,
                                                 double analysedRate, const MonoSignal& level0)
{
    std::vector<AnalysisResult::Onset> onsets;
    const int n = (int) env.size();
    if (n <= 2)
        return onsets;

    // Example at hop 256 and 44100 Hz: e is about 5.8 ms, giving a 43-frame median half-width, a
    // 5-frame peak half-width and at least 8 frames between onsets.
    const double e = hop / analysedRate;
    const int medianHalf = std::max (4, (int) (0.25 / e));
    const int peakHalf = std::max (2, (int) (0.03 / e));
    const int spacing = std::max (1, (int) (0.05 / e));

    std::vector<float> scratch;
    // Starts far enough back that the first peak always passes the spacing test.
    int lastFrame = -2 * spacing;

    for (int j = 1; j <= n - 2; ++j)
    {
        const float f = env[(size_t) j];
        if (f < 0.02f || ! isLocalPeak (env, j, peakHalf))
            continue;

        const float s = f - medianOf (env, std::max (0, j - medianHalf), std::min (j + medianHalf + 1, n), scratch);
        if (s < 0.03f || j - lastFrame < spacing)
            continue;

        // Converts the frame index to the time of its start plus frameCentre, in seconds.
        const double frameSeconds = ((double) j * hop + frameCentre) / analysedRate;
        onsets.push_back ({ refineOnsetTime (level0, frameSeconds), s });
        lastFrame = j;
    }

    normaliseStrengths (onsets);
    return onsets;
}

// Normalised autocorrelation over lags from V/700 to V/60 samples, using every second sample and
// every second lag above 64. It returns 0 for a negative start, for windows that would read past
// the end and for silent windows.
float periodicityScore (const MonoSignal& level0, double start, double window)
{
    const double V = level0.rate;
    const auto W = level0.length;
    const auto d = (std::int64_t) (V * start);
    if (d < 0)
        return 0.0f;

    const auto longest = (std::int64_t) (V / 60.0);
    const auto n = (std::int64_t) (V * window);
    if (d + longest + n >= W)
        return 0.0f;

    std::vector<float> x ((size_t) (n + longest + 1));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = level0[d + (std::int64_t) i];

    double e0 = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        e0 += (double) x[(size_t) i] * x[(size_t) i];

    if (e0 < 1e-9)
        return 0.0f;

    const auto shortest = std::max<std::int64_t> (2, (std::int64_t) (V / 700.0));
    if (shortest > longest)
        return 0.0f;

    // Halved because cross and e1 sum only every second sample, while e0 summed all n.
    e0 *= 0.5;

    double best = 0.0;
    for (auto lag = shortest; lag <= longest; lag += (lag < 64 ? 1 : 2))
    {
        double e1 = 0.0, cross = 0.0;
        for (std::int64_t i = 0; i < n; i += 2)
        {
            const double later = x[(size_t) (lag + i)];
            e1 += later * later;
            cross += (double) x[(size_t) i] * later;
        }

        best = std::max (best, cross / std::sqrt (std::max (e0 * e1, 1e-12)));
    }

    return (float) std::min (best, 1.0);
}

float percentile (std::vector<float> values, double fraction)
{
    if (values.empty())
        return 0.0f;

    const auto last = (double) (values.size() - 1);
    // The index is truncated: with 11 values and fraction 0.9 it is 9. The vector is taken by
    // value, so nth_element does not disturb the caller's data.
    const auto index = (std::ptrdiff_t) std::clamp (last * fraction, 0.0, last);
    std::nth_element (values.begin(), values.begin() + index, values.end());
    return values[(size_t) index];
}

float loudnessReference (const LevelEnvelope& envelope)
{
    // The floor keeps the later divisions by the reference finite when the input is silent.
    return std::max (1e-4f, percentile (envelope.rms, 0.9));
}

AnalysisResult::Region scoreSound (const LevelEnvelope& env, double duration, float reference,
                                   double start, float strength, double end)
{
    const double a = start;
    const double attackEnd = std::min (a + 0.08, duration);
    const float peak = peakRms (env, a, attackEnd);

    // Decay: the sound lasts while it stays above 30 % of its peak, allowing 30 ms dips.
    const double decayEnd = std::min (a + 1.2, duration);
    double last = a, quiet = 0.0;
    for (double t = a; t < decayEnd; t += step)
    {
        if (env.rmsAt (t) >= 0.3f * peak)
        {
            quiet = 0.0;
            last = t;
        }
        else
        {
            quiet += step;
            if (quiet > 0.03)
                break;
        }
    }

    // Length runs up to the last loud point, is stopped 5 ms before the next onset and is kept
    // within 60 ms to 1.2 s.
    const double length = std::clamp (std::min (end - 0.005, last) - a, 0.06, 1.2);

    double before = 0.0;
    int beforeCount = 0;
    // Separation compares the mean level 10 to 80 ms before the start with the peak; silence
    // before a loud hit gives 1.
    for (double t = std::max (0.0, a - 0.08); t < a - 0.01; t += step)
    {
        before += env.rmsAt (t);
        ++beforeCount;
    }

    const double meanBefore = beforeCount > 0 ? before / beforeCount : 0.0;
    const double separation = 1.0 - clamp01 (meanBefore / std::max ((double) peak, 1e-6));

    const float loudness = std::clamp (peak / reference, 0.0f, 2.0f);
    const float attack = attackSharpness (timeToReach (env, a, attackEnd, 0.8f * peak));

    const double d = clamp01 ((length - 0.05) / 0.13);
    const double u = clamp01 ((length - 0.7) * 2.0);
    // Smoothsteps: fit rises from 0 at 50 ms to 1 at 180 ms, then falls for lengths past 0.7 s to
    // 0.5 at 1.2 s.
    const double fit = d * d * (3.0 - 2.0 * d) * (1.0 - 0.5 * u * u * (3.0 - 2.0 * u));

    double brightSum = 0.0;
    int brightCount = 0;
    for (double t = a; t < a + length; t += step)
    {
        brightSum += env.brightnessAt (t);
        ++brightCount;
    }

    const double meanBright = brightCount > 0 ? brightSum / brightCount : 0.0;
    // Favours a mean brightness near 0.25, with the factor kept within 0.4..1.
    const double bright = std::clamp ((1.0 - std::abs (meanBright - 0.25) * 2.5) * 0.3 + 0.7, 0.4, 1.0);

    const float score = (std::clamp (strength, 0.0f, 1.0f) * 0.6f + 0.4f)
                        * std::min (loudness, 1.0f)
                        * ((float) separation * 0.45f + 0.55f)
                        * (float) fit
                        * (float) bright
                        * (attack * 0.2f + 0.8f);

    return { a, length, score, loudness, 0.0f, attack };
}

std::vector<AnalysisResult::Region> detectSounds (const std::vector<AnalysisResult::Onset>& onsets,
                                                  const LevelEnvelope& env, float reference,
                                                  double duration, const MonoSignal& level0)
{
    std::vector<AnalysisResult::Region> candidates;

    for (size_t i = 0; i < onsets.size(); ++i)
    {
        // A region ends at the next onset stronger than 0.35 that lies more than 60 ms later, or
        // at the end of the signal.
        double end = duration;
        for (size_t j = i + 1; j < onsets.size(); ++j)
            if (onsets[j].strength > 0.35f && onsets[j].time > onsets[i].time + 0.06)
            {
                end = onsets[j].time;
                break;
            }

        const auto r = scoreSound (env, duration, reference, onsets[i].time, onsets[i].strength, end);
        if (r.loudness >= 0.22f && r.strength > 0.0f)
            candidates.push_back (r);
    }

    // Fallbacks when no onset scores: frames above 60 % of the reference that jump 40 % over the
    // frame before, and failing that one region from 0.
    if (candidates.empty() && env.rms.size() > 2)
        for (size_t k = 1; k + 1 < env.rms.size(); ++k)
            if (env.rms[k] > 0.6f * reference && env.rms[k] > 1.4f * env.rms[k - 1])
                candidates.push_back (scoreSound (env, duration, reference, (double) k * step, 0.5f, duration));

    if (candidates.empty())
        candidates.push_back (scoreSound (env, duration, reference, 0.0, 0.5f, duration));

    sortByStrength (candidates);

    // Only the 32 strongest candidates are checked for pitch, sampled at 25, 50 and 75 % of their
    // length; a fully tonal one gains up to 30 / 70 in relative strength.
    for (size_t i = 0; i < std::min<size_t> (32, candidates.size()); ++i)
    {
        auto& c = candidates[i];
        const double window = std::min (c.length * 0.3, 0.03);
        float sum = 0.0f;
        for (double k : { 0.25, 0.5, 0.75 })
            sum += periodicityScore (level0, c.start + c.length * k, window);

        c.tone = sum / 3.0f;
        c.strength *= c.tone * 0.3f + 0.7f;
    }

    sortByStrength (candidates);

    std::vector<AnalysisResult::Region> chosen;
    for (const auto& c : candidates)
    {
        if ((int) chosen.size() >= AnalysisResult::maxSounds)
            break;

        // Walks the candidates strongest first and skips any that start within 200 ms of one
        // already chosen, so the result stays spread out.
        const bool crowded = std::any_of (chosen.begin(), chosen.end(),
                                          [&] (const AnalysisResult::Region& s) { return std::abs (c.start - s.start) < 0.2; });
        if (! crowded)
            chosen.push_back (c);
    }

    // The best region becomes 1 and the others are scaled relative to it.
    if (! chosen.empty() && chosen.front().strength > 0.0f)
    {
        const float best = chosen.front().strength;
        for (auto& c : chosen)
            c.strength /= best;
    }

    return chosen;
}

std::vector<AnalysisResult::Region> detectCuts (const std::vector<AnalysisResult::Onset>& onsets,
                                                const LevelEnvelope& env, float reference,
                                                double duration, const MonoSignal& level0)
{
    // The order matters: merge onsets into points, add the lead-in, split long gaps, then cap the
    // count.
    auto points = cutPointsFromOnsets (onsets, duration);
    addLeadIn (points, env, reference, duration);
    points = fillGaps (points, env, reference, duration);
    keepStrongestCuts (points);

    std::vector<AnalysisResult::Region> cuts;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const double t = points[i].time;
        const double next = i + 1 < points.size() ? points[i + 1].time : duration;

        double end = std::min (t + 1.2, next);
        const float peak = peakRms (env, t, std::min (t + 0.12, end));
        if (peak < 0.12f * reference)
            continue;

        // Trailing quiet is trimmed in 5 ms steps, but the cut never drops below 90 ms this way.
        while (end - t > 0.09 && env.rmsAt (end - step) < 0.06f * reference)
            end -= step;

        AnalysisResult::Region cut;
        cut.start = t;
        cut.length = std::clamp (end - t, 0.063, 1.2);
        cut.strength = std::clamp (points[i].strength, 0.0f, 1.0f);
        cut.loudness = std::clamp (peak / reference, 0.0f, 2.0f);
        cut.attack = attackSharpness (timeToReach (env, t, std::min (t + 0.08, duration), 0.8f * peak));
        cut.tone = periodicityScore (level0, t + cut.length * 0.4, std::min (cut.length * 0.3, 0.03));
        cuts.push_back (cut);
    }

    return cuts;
}

std::vector<double> onsetTimesAbove (const AnalysisResult& result, float sensitivity)
{
    // Sensitivity 0 requires strength 0.6, 1 requires 0.02, and 0.5 requires 0.31.
    const float threshold = 0.6f - std::clamp (sensitivity, 0.0f, 1.0f) * 0.58f;

    std::vector<double> times;
    for (const auto& o : result.onsets)
        if (o.strength >= threshold)
            times.push_back (o.time);

    return times;
}

} // namespace qv
