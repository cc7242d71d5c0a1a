/*
 * Tests SourceAudio and the helpers it is built on: the Bessel and Kaiser window functions, the
 * decimation and sinc kernels, how build mixes audio down to at most two channels, splits it into
 * up to four half-rate levels padded with zeros, hashes the content and picks an automatic gain,
 * and how read and readBlock choose a level and kernel width from the speed. Plain reference
 * versions (halveDirectly, readDirectly, expectedHash) are written out here and compared with the
 * library, mostly for exact equality, so their float operation order is part of what they check.
 * Every source comes from makeSource, which fills a buffer from a sample function. The memory
 * tests use the support counters to count calls to operator new, or to make one chosen call fail.
 */
#include "engine/SourceAudio.h"
#include "engine/WaveformData.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <numbers>
#include <random>

namespace qv
{
namespace
{
using std::numbers::pi;

using SampleFunction = std::function<float (int channel, int frame)>;

// Fills channel by channel, passing each sample function the absolute frame index, so tests can
// recompute any expected sample by calling the same function again.
juce::AudioBuffer<float> makeBuffer (int channels, int frames, const SampleFunction& sample)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, sample (c, i));

    return buffer;
}

// Records a failed build as a test failure instead of aborting, and returns the shared source. The
// fixed name and path are what StoresNamePathRateAndDuration expects.
std::shared_ptr<const SourceAudio> makeSource (int channels, int frames, double rate, const SampleFunction& sample)
{
    auto result = SourceAudio::build (makeBuffer (channels, frames, sample), rate, "name", "/audio/name.wav");
    EXPECT_EQ (result.status, SourceAudio::BuildStatus::ok);
    return result.source;
}

// Integer mixing of frame and channel makes the signal the same on every run, so expected mixes
// can be recomputed. x % 20000 lies in 0..19999, which maps to -1.0 .. 0.9999; for example a
// remainder of 0 gives -1.0 and 15000 gives 0.5.
float noise (int channel, int frame)
{
    // A fixed pseudo-random signal in [-1, 1), different per channel.
    std::uint32_t x = (std::uint32_t) frame * 2654435761u + (std::uint32_t) channel * 40503u + 12345u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (float) (x % 20000u) / 10000.0f - 1.0f;
}

// Copies exactly level.length samples starting at audio(channel), leaving out the zero margins, so
// the vectors line up with halveDirectly's output.
std::vector<float> audioOf (const SourceLevel& level, int channel)
{
    const float* x = level.audio (channel);
    return { x, x + level.length };
}

//==============================================================================
TEST (SourceWindows, BesselSeriesMatchesKnownValues)
{
    // The series gives exactly 1 at zero. The value at 8 is large, so it is checked as a ratio,
    // and -8 checks that the function is even.
    EXPECT_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (1.0), 1.2660658777520082, 1.0e-15);
    EXPECT_NEAR (besselI0 (8.0) / 427.56411572180474, 1.0, 1.0e-14);
    EXPECT_NEAR (besselI0 (-8.0) / 427.56411572180474, 1.0, 1.0e-14);
}

TEST (SourceWindows, KaiserIsOneInTheMiddleAndZeroAtAndBeyondTheEnds)
{
    // The first argument is the position scaled to [-1, 1]. The ends and anything beyond must be
    // exactly zero, not merely small. The 0.5 case checks the formula I0(beta * sqrt(1 - x^2)) /
    // I0(beta), where sqrt(1 - 0.25) = sqrt(0.75).
    EXPECT_DOUBLE_EQ (kaiserWindow (0.0, 8.6), 1.0);
    EXPECT_EQ (kaiserWindow (1.0, 8.6), 0.0);
    EXPECT_EQ (kaiserWindow (-1.0, 8.6), 0.0);
    EXPECT_EQ (kaiserWindow (1.5, 8.6), 0.0);
    EXPECT_DOUBLE_EQ (kaiserWindow (0.5, 8.0), besselI0 (8.0 * std::sqrt (0.75)) / besselI0 (8.0));
    EXPECT_DOUBLE_EQ (kaiserWindow (-0.3, 8.0), kaiserWindow (0.3, 8.0));
}

TEST (SourceKernels, DecimatorIsASymmetricLowPassWithUnitGain)
{
    // The kernel has 97 taps, indexed n + 48. Each tap must be within 2e-4 of a cutoff-0.46 sinc
    // under a beta-8 Kaiser window spanning ±49, so the taps at ±48 are still nonzero. The taps
    // must also sum to 1 within 1e-6.
    const auto h = decimationKernel();
    double sum = 0.0;

    for (int n = -48; n <= 48; ++n)
    {
        const double sincValue = n == 0 ? 1.0 : std::sin (pi * 0.46 * n) / (pi * 0.46 * n);
        const double kaiser = besselI0 (8.0 * std::sqrt (1.0 - (n / 49.0) * (n / 49.0))) / besselI0 (8.0);
        EXPECT_NEAR (h[(size_t) (n + 48)], 0.46 * sincValue * kaiser, 2.0e-4) << "tap " << n;
        // Exact mirror symmetry, bit for bit.
        EXPECT_EQ (h[(size_t) (n + 48)], h[(size_t) (48 - n)]) << "tap " << n;
        sum += h[(size_t) (n + 48)];
    }

    EXPECT_NEAR (sum, 1.0, 1.0e-6);

    // Gain at a frequency f (fraction of the input rate) of the symmetric filter.
    const auto gainAt = [&h] (double f)
    {
        double g = h[48];
        for (int m = 1; m <= 48; ++m)
            g += 2.0 * h[(size_t) (48 + m)] * std::cos (2.0 * pi * f * m);
        return std::abs (g);
    };

    EXPECT_NEAR (gainAt (0.1), 1.0, 1.0e-3);
    EXPECT_LT (gainAt (0.3), 1.0e-3);
    EXPECT_LT (gainAt (0.45), 1.0e-3);
}

TEST (SourceKernels, ReadTableIsAWindowedSincEndingAtTheEighthZero)
{
    // The table holds 1024 entries per unit of sinc argument over 8 zero crossings: entry i is
    // sinc(i / 1024) times the Kaiser window at i / 8192. For example, entry 3000 is u ≈ 2.93.
    // Entries 8192 and 8193 are zero, so interpolating from the last real entry reads a zero
    // neighbour.
    const auto& table = sincKernelTable();
    EXPECT_FLOAT_EQ (table[0], 1.0f);

    for (int i : { 1, 512, 1024, 1536, 3000, 8191 })
    {
        const double u = i / 1024.0;
        const double expected = std::sin (pi * u) / (pi * u) * kaiserWindow (i / 8192.0, 8.6);
        EXPECT_NEAR (table[(size_t) i], expected, 1.0e-7) << "entry " << i;
    }

    // Every multiple of 1024 is an integer sinc argument, so it is a zero crossing.
    for (int zero : { 1024, 2048, 4096, 7168 })
        EXPECT_NEAR (table[(size_t) zero], 0.0f, 1.0e-7) << "entry " << zero;

    EXPECT_EQ (table[8192], 0.0f);
    EXPECT_EQ (table[8193], 0.0f);
}

//==============================================================================
TEST (SourceBuild, StoresNamePathRateAndDuration)
{
    // 4410 frames at 44100 Hz gives 0.1 s.
    const auto source = makeSource (1, 4410, 44100.0, noise);
    EXPECT_EQ (source->name, "name");
    EXPECT_EQ (source->path, "/audio/name.wav");
    EXPECT_EQ (source->sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (source->duration, 0.1);
    EXPECT_EQ (source->levels[0].length, 4410);
    EXPECT_EQ (source->levels[0].rate, 44100.0);
}

// One mix-down scenario: how many inputs, how many outputs, and which inputs feed each output.
struct MixCase
{
    int inputs;
    int expectedChannels;
    std::vector<std::vector<int>> sources; // input channels averaged into each output
};

TEST (SourceBuild, MixesEvenInputsLeftAndOddInputsRight)
{
    // Even-indexed inputs are averaged into left and odd-indexed inputs into right. For example,
    // with 3 inputs left is the mean of inputs 0 and 2 and right is input 1 alone. A single input
    // stays mono.
    const MixCase cases[] = {
        { 1, 1, { { 0 } } },
        { 2, 2, { { 0 }, { 1 } } },
        { 3, 2, { { 0, 2 }, { 1 } } },
        { 6, 2, { { 0, 2, 4 }, { 1, 3, 5 } } },
        { 8, 2, { { 0, 2, 4, 6 }, { 1, 3, 5, 7 } } },
    };

    constexpr int frames = 300;

    for (const auto& mix : cases)
    {
        SCOPED_TRACE (mix.inputs);
        const auto source = makeSource (mix.inputs, frames, 48000.0, noise);
        ASSERT_EQ (source->numChannels, mix.expectedChannels);

        for (int out = 0; out < mix.expectedChannels; ++out)
        {
            const float* x = source->levels[0].audio (out);
            const auto& ins = mix.sources[(size_t) out];

            for (int i = 0; i < frames; ++i)
            {
                // The expected mean is taken in double and compared with the float output within
                // 1e-6.
                double mean = 0.0;
                for (int in : ins)
                    mean += noise (in, i);
                mean /= (double) ins.size();
                ASSERT_NEAR (x[i], mean, 1.0e-6) << "output " << out << " frame " << i;
            }
        }

        if (mix.expectedChannels == 1)
        {
            // A mono source leaves the second channel vector empty.
            EXPECT_TRUE (source->levels[0].channels[1].empty());
        }
    }
}

// Frame count and the expected length of each level, starting with level 0.
struct LevelCase
{
    int frames;
    std::vector<std::int64_t> lengths;
};

TEST (SourceBuild, HalvesUntilALevelHasAtMost64FramesOrFourExist)
{
    // Each level is the previous length halved and rounded up, so 65 becomes 33 and 129 becomes 65
    // then 33. Halving stops once a level has at most 64 frames, or when four levels exist; 1000
    // frames stops at 125 only because of the four-level cap.
    const LevelCase cases[] = {
        { 1, { 1 } },
        { 64, { 64 } },
        { 65, { 65, 33 } },
        { 129, { 129, 65, 33 } },
        { 1000, { 1000, 500, 250, 125 } },
        { 100000, { 100000, 50000, 25000, 12500 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        const auto source = makeSource (2, c.frames, 44100.0, noise);
        ASSERT_EQ (source->numLevels, (int) c.lengths.size());

        for (int n = 0; n < SourceAudio::maxLevels; ++n)
        {
            const auto& level = source->levels[(size_t) n];

            // Levels past numLevels keep zero length, zero rate and empty channels.
            if (n >= source->numLevels)
            {
                EXPECT_EQ (level.length, 0);
                EXPECT_EQ (level.rate, 0.0);
                EXPECT_TRUE (level.channels[0].empty() && level.channels[1].empty());
                continue;
            }

            EXPECT_EQ (level.length, c.lengths[(size_t) n]);
            // Level n runs at the source rate divided by 2^n, for example 44100 / 8 = 5512.5 at
            // level 3.
            EXPECT_EQ (level.rate, 44100.0 / (1 << n));

            for (const auto& channel : level.channels)
            {
                // Every channel stores 96 zero frames before and 96 after the audio (192 extra in
                // total).
                ASSERT_EQ ((std::int64_t) channel.size(), level.length + 192);
                EXPECT_TRUE (std::all_of (channel.begin(), channel.begin() + 96, [] (float v) { return v == 0.0f; }));
                EXPECT_TRUE (std::all_of (channel.end() - 96, channel.end(), [] (float v) { return v == 0.0f; }));
            }
        }
    }
}

// The half-rate filter written plainly: centre tap, then the pairs by rising distance, with
// zeros outside the audio.
std::vector<float> halveDirectly (const std::vector<float>& p, const DecimationKernel& h)
{
    // Output k is centred on input 2k, and the output length is ceil(size / 2); 65 inputs give 33
    // outputs, the last centred on input 64. Each pair of inputs is added before its tap
    // multiplies it, in rising distance. Because the test compares exactly, this order must match
    // the library's arithmetic.
    const auto size = (std::int64_t) p.size();
    const auto at = [&] (std::int64_t j) { return j >= 0 && j < size ? p[(size_t) j] : 0.0f; };
    std::vector<float> out ((size_t) ((size + 1) / 2));

    for (std::int64_t k = 0; k < (std::int64_t) out.size(); ++k)
    {
        float acc = h[48] * at (2 * k);
        for (int m = 1; m <= 48; ++m)
            acc = acc + h[(size_t) (48 + m)] * (at (2 * k - m) + at (2 * k + m));
        out[(size_t) k] = acc;
    }

    return out;
}

TEST (SourceBuild, EachLevelIsTheFilteredHalfOfTheOneBefore)
{
    const auto h = decimationKernel();

    // Lengths around the filter's internal block of outputs, odd and even.
    for (int frames : { 65, 511, 512, 513, 1025, 3001 })
    {
        SCOPED_TRACE (frames);
        const auto source = makeSource (2, frames, 44100.0, noise);

        // Each level must equal, bit for bit, the halving of the level before it, for both
        // channels.
        for (int n = 1; n < source->numLevels; ++n)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (audioOf (source->levels[(size_t) n], c),
                           halveDirectly (audioOf (source->levels[(size_t) n - 1], c), h))
                    << "level " << n << " channel " << c;
    }
}

//==============================================================================
// FNV-1a over bytes, written out for the test.
struct ByteHash
{
    // The starting state of the hash. expectedHash only matches if the library starts from the
    // same value.
    std::uint64_t value = 0x14650FB0739D0383ull;

    // For each byte: xor it in, then multiply, wrapping modulo 2^64 because the arithmetic is
    // unsigned.
    void bytes (const void* data, size_t count)
    {
        const auto* b = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < count; ++i)
            value = (value ^ b[i]) * 0x100000001B3ull;
    }

    // Feeds the value least significant byte first whatever the host's byte order, so the hash is
    // defined over explicit bytes.
    void u64 (std::uint64_t v)
    {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = (unsigned char) (v >> (8 * i));
        bytes (b, 8);
    }
};

// The header is the frame count of the first channel, then the channel count, then the rounded
// rate, each as 8 bytes. Then come all of left's samples and then all of right's. Each float's bit
// pattern is widened to 64 bits, so four zero bytes follow every sample.
std::uint64_t expectedHash (const std::vector<std::vector<float>>& channels, std::int64_t rate)
{
    ByteHash hash;
    hash.u64 ((std::uint64_t) channels[0].size());
    hash.u64 ((std::uint64_t) channels.size());
    hash.u64 ((std::uint64_t) rate);

    for (const auto& channel : channels)
        for (float x : channel)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, 4);
            // Hashing bits rather than values means -0.0f and 0.0f hash differently.
            hash.u64 (bits);
        }

    return hash.value;
}

TEST (SourceHash, IsFnv1aOfLengthChannelsRoundedRateAndSampleBits)
{
    // The -0.0f and the tiny 1.0e-30f check that raw bits, not rounded values, go into the hash.
    const std::vector<float> left { 0.5f, -0.0f, 1.0e-30f, -0.75f, 0.25f };
    const std::vector<float> right { 0.0f, 0.125f, -1.0f, 3.0f, 0.0f };
    const auto stereo = [&] (int c, int i) { return (c == 0 ? left : right)[(size_t) i]; };

    EXPECT_EQ (makeSource (2, 5, 44100.0, stereo)->contentHash, expectedHash ({ left, right }, 44100));
    EXPECT_EQ (makeSource (1, 5, 48000.0, stereo)->contentHash, expectedHash ({ left }, 48000));

    // A rate is rounded to the nearest integer, ties to the even one.
    const struct { double rate; std::int64_t rounded; } rates[] = {
        { 44100.4, 44100 }, { 44099.6, 44100 }, { 44100.5, 44100 }, { 44101.5, 44102 }, { 22050.49, 22050 },
    };

    for (const auto& r : rates)
        EXPECT_EQ (makeSource (1, 5, r.rate, stereo)->contentHash, expectedHash ({ left }, r.rounded)) << r.rate;

    // Three channels: the hash is over the mixed-down content.
    const auto three = [] (int c, int i) { return (float) (c + 1) * 0.25f + (float) i; };
    const std::vector<float> mixedLeft { (0.25f + 0.75f) * 0.5f, (1.25f + 1.75f) * 0.5f };
    const std::vector<float> mixedRight { 0.5f, 1.5f };
    EXPECT_EQ (makeSource (3, 2, 32000.0, three)->contentHash, expectedHash ({ mixedLeft, mixedRight }, 32000));
}

TEST (SourceHash, EqualContentGivesEqualHashAndAnyChangeDiffers)
{
    // A changedFrame of -1 matches no frame, so nothing is altered. 44100.3 rounds to 44100 and
    // keeps the hash; 44101, a changed last frame, or mono all change it.
    const auto hashOf = [] (int channels, double rate, int changedFrame)
    {
        return makeSource (channels, 2000, rate, [changedFrame] (int c, int i)
                           { return i == changedFrame ? noise (c, i) + 0.001f : noise (c, i); })
            ->contentHash;
    };

    const auto reference = hashOf (2, 44100.0, -1);
    EXPECT_EQ (hashOf (2, 44100.0, -1), reference);
    EXPECT_EQ (hashOf (2, 44100.3, -1), reference);
    EXPECT_NE (hashOf (2, 44100.0, 1999), reference);
    EXPECT_NE (hashOf (2, 44101.0, -1), reference);
    EXPECT_NE (hashOf (1, 44100.0, -1), reference);
}

//==============================================================================
TEST (SourceAutoGain, RaisesQuietSourcesAndLowersLoudOnesWithinLimits)
{
    // The gain is 0.18 / level, clamped to [0.5, 8]. A raise is further capped at 1.6 / peak, but
    // never pushed below 1, while a lowering ignores the peak. For example, level 0.05 gives 3.6;
    // peak 0.8 caps it at 2; peak 2.0 leaves it at 1. A level of 1e-5 or less counts as silence
    // and gets 1.
    const struct { double level, peak; float gain; } cases[] = {
        { 0.18, 0.5, 1.0f },
        { 0.707, 1.0, 0.5f },      // 0.255 is below the floor
        { 0.36, 0.9, 0.5f },
        { 0.09, 0.5, 2.0f },
        { 0.01, 0.1, 8.0f },       // 18 is above the ceiling
        { 0.05, 1.0, 1.6f },       // 3.6, but the peak may only reach 1.6
        { 0.05, 0.8, 2.0f },
        { 0.05, 2.0, 1.0f },       // a peak over 1.6 is never raised
        { 0.5, 2.0, 0.5f },        // lowering is not limited by the peak
        { 0.05, 0.0, 3.6f },
        { 1.0e-5, 0.5, 1.0f },     // digital silence
        { 0.0, 0.0, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (autoGainFor (c.level, c.peak), c.gain, 1.0e-6f) << c.level << " peak " << c.peak;
}

// One end-to-end auto-gain scenario, built through makeSource, with its expected gain.
struct GainCase
{
    const char* what;
    int channels;
    int frames;
    double rate;
    SampleFunction sample;
    float expected;
};

TEST (SourceAutoGain, AimsAtTheNinetiethPercentileWithinItsLimits)
{
    // 441 Hz at 44100 Hz is a period of 100 frames. A full-scale sine has RMS 0.707, which asks
    // for 0.255 and is clamped to 0.5.
    const auto sine = [] (float amplitude) -> SampleFunction
    {
        return [amplitude] (int, int i) { return amplitude * (float) std::sin (2.0 * pi * 441.0 * i / 44100.0); };
    };

    // A square wave of the given level: its RMS equals its amplitude.
    const auto square = [] (float level, float spike) -> SampleFunction
    {
        // The sign flips every 7 frames, and one spike at frame 5000 sets the peak. Level 0.01
        // asks for 18 and gets 8; level 0.05 with a spike of 1.0 is capped at 1.6.
        return [level, spike] (int, int i) { return i == 5000 ? spike : ((i / 7) % 2 == 0 ? level : -level); };
    };

    // Windows of 64 frames at 1280 Hz whose levels are 0.01 .. 0.10 in shuffled order: the
    // 90th percentile (index 8 of 10 sorted) is 0.09.
    const auto steps = [] (int, int i)
    {
        // Alternating sign on every frame makes each window's RMS equal to its step level. The
        // 0.09 level asks for 0.18 / 0.09 = 2.
        constexpr int order[] = { 3, 9, 0, 5, 7, 1, 8, 2, 6, 4 };
        return (float) (order[(i / 64) % 10] + 1) * 0.01f * (i % 2 == 0 ? 1.0f : -1.0f);
    };

    // The 700-frame case expects 2, not 1.6, so the trailing 60 frames of 1.0 affect neither the
    // level nor the peak. In the two-channel case the mean square is (0.01 + 0) / 2 = 0.005,
    // giving 0.18 / 0.0707 ≈ 2.55. 63 frames at 100 Hz is shorter than the 64-frame minimum
    // window, so the gain stays 1.
    const GainCase cases[] = {
        { "full-scale sine is lowered at most to half", 1, 44100, 44100.0, sine (1.0f), 0.5f },
        { "quiet source is raised at most eight times", 1, 44100, 44100.0, square (0.01f, 0.1f), 8.0f },
        { "the peak limits the raise to 1.6 / peak", 1, 44100, 44100.0, square (0.05f, 1.0f), 1.6f },
        { "a peak over 1.6 never raises", 1, 44100, 44100.0, [] (int, int i) { return i == 10 ? 2.0f : (i % 2 ? 0.05f : -0.05f); }, 1.0f },
        { "percentile of shuffled windows", 1, 640, 1280.0, steps, 2.0f },
        { "the remainder after whole windows is not used", 1, 700, 1280.0,
          [&steps] (int c, int i) { return i < 640 ? steps (c, i) : 1.0f; }, 2.0f },
        { "both channels count", 2, 44100, 44100.0, [] (int c, int i) { return c == 0 ? (i % 2 ? 0.1f : -0.1f) : 0.0f; },
          (float) (0.18 / std::sqrt (0.005)) },
        { "shorter than one window", 1, 100, 44100.0, noise, 1.0f },
        { "window of at least 64 frames", 1, 63, 100.0, noise, 1.0f },
        { "digital silence", 2, 44100, 44100.0, [] (int, int) { return 0.0f; }, 1.0f },
        { "below the silence threshold", 1, 44100, 44100.0, [] (int, int i) { return i % 2 ? 5.0e-6f : -5.0e-6f; }, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (makeSource (c.channels, c.frames, c.rate, c.sample)->autoGain, c.expected, 1.0e-4f) << c.what;
}

//==============================================================================
struct PlanCase
{
    // What planRead should return for a speed on a source with numLevels levels.
    double speed;
    int numLevels;
    int level;
    double step;
    int halfWidth;
};

TEST (SourceRead, PicksTheLevelThatKeepsTheStepBelowTwo)
{
    // Speed is made absolute and capped at 32, then halved (moving up a level) while it is at
    // least 2 and a higher level exists. With a = 0.94 / step for steps above 1 (else 0.94),
    // halfWidth = ceil(8 / a), at most 40. For example, 16 on four levels reaches level 3 with
    // step 2: 8 / 0.47 = 17.02, so 18. Infinity is capped like 40.
    const PlanCase cases[] = {
        { 0.0, 4, 0, 0.0, 9 },
        { 0.5, 4, 0, 0.5, 9 },
        { -1.0, 4, 0, 1.0, 9 },
        { 1.5, 4, 0, 1.5, 13 },    // 8 / (0.94 / 1.5) = 12.77
        { 1.99, 4, 0, 1.99, 17 },  // 16.94
        { 2.0, 4, 1, 1.0, 9 },
        { -3.0, 4, 1, 1.5, 13 },
        { 4.0, 4, 2, 1.0, 9 },
        { 7.9, 4, 2, 1.975, 17 },
        { 8.0, 4, 3, 1.0, 9 },
        { 16.0, 4, 3, 2.0, 18 },   // 17.02
        { 32.0, 4, 3, 4.0, 35 },   // 34.04
        { 40.0, 4, 3, 4.0, 35 },   // capped at 32
        { 3.0, 2, 1, 1.5, 13 },
        { 40.0, 2, 1, 16.0, 40 },
        { 32.0, 1, 0, 32.0, 40 },
        { 3.0, 1, 0, 3.0, 26 },    // 25.53
        { std::numeric_limits<double>::infinity(), 4, 3, 4.0, 35 },
    };

    for (const auto& c : cases)
    {
        const auto plan = planRead (c.speed, c.numLevels);
        EXPECT_EQ (plan.level, c.level) << c.speed << " on " << c.numLevels;
        EXPECT_DOUBLE_EQ (plan.step, c.step) << c.speed << " on " << c.numLevels;
        EXPECT_EQ (plan.halfWidth, c.halfWidth) << c.speed << " on " << c.numLevels;
    }
}

TEST (SourceRead, ConstantSignalComesOutAtUnitGainAtEverySpeed)
{
    // Weights are divided by their sum, so a constant comes out unchanged. Positions are far from
    // the ends, so every tap lands on audio.
    const auto source = makeSource (2, 48000, 48000.0, [] (int c, int) { return c == 0 ? 0.5f : -0.25f; });

    for (double speed : { 0.0, 0.5, 1.0, 1.7, 3.0, 6.0, 16.0, 32.0, 100.0 })
        for (double position : { 20000.0, 20000.25, 31234.9 })
        {
            float left = 0, right = 0;
            source->read (position, speed, left, right);
            EXPECT_NEAR (left, 0.5f, 2.0e-5f) << speed << " at " << position;
            EXPECT_NEAR (right, -0.25f, 2.0e-5f) << speed << " at " << position;
        }
}

// Largest output over a stretch read at a speed, for a sine source of frequency f (fraction
// of the source's rate).
float peakOfRead (const SourceAudio& source, double speed)
{
    // Positions advance 0.37 * speed frames per call over 2000 calls, so reads fall at many
    // fractional offsets. Only the left output is measured.
    float peak = 0.0f;

    for (int n = 0; n < 2000; ++n)
    {
        float left = 0, right = 0;
        source.read (10000.0 + n * speed * 0.37, speed, left, right);
        peak = std::max (peak, std::abs (left));
    }

    return peak;
}

TEST (SourceRead, PassesInBandSinesAndRejectsWhatWouldAlias)
{
    // f is in cycles per frame of the source.
    const auto sineAt = [] (double f)
    {
        return makeSource (1, 60000, 44100.0, [f] (int, int i) { return (float) std::sin (2.0 * pi * f * i); });
    };

    // At speed s the output holds source frequencies up to about 0.47 / s of the rate.
    const auto low = sineAt (0.02);
    // 0.02 is below 0.47 / 12 ≈ 0.039, so it passes at every listed speed. 0.4 is above 0.47 / 3 ≈
    // 0.157. 0.2 passes at 1.5 (cutoff ≈ 0.31) but not at 4 (≈ 0.12).
    for (double speed : { 0.5, 1.0, 3.0, 5.0, 12.0 })
        EXPECT_NEAR (peakOfRead (*low, speed), 1.0f, 0.01f) << speed;

    const auto high = sineAt (0.4);
    EXPECT_LT (peakOfRead (*high, 3.0), 0.01f);
    EXPECT_LT (peakOfRead (*high, 12.0), 0.01f);

    const auto middle = sineAt (0.2);
    EXPECT_NEAR (peakOfRead (*middle, 1.5), 1.0f, 0.05f);
    EXPECT_LT (peakOfRead (*middle, 4.0), 0.01f);
}

TEST (SourceRead, MonoGivesTheSameValueOnBothSides)
{
    // Noise is nonzero at these points, so equal outputs show the single channel is copied, not
    // left silent.
    const auto source = makeSource (1, 5000, 44100.0, noise);

    for (double position : { 0.0, 100.3, 2500.7, 4999.9 })
        for (double speed : { 1.0, 2.5, 9.0 })
        {
            float left = 0, right = 0;
            source->read (position, speed, left, right);
            EXPECT_NE (left, 0.0f);
            EXPECT_EQ (left, right);
        }
}

// The reader written plainly, with a bounds test on every tap.
std::pair<float, float> readDirectly (const SourceAudio& source, double position, double speed)
{
    // Same plan as planRead. For example, 5.5 becomes 2.75 at level 1 and 1.375 at level 2, and
    // the position is halved along with it, giving frames of that level.
    double s = std::min (std::abs (speed), 32.0);
    double p = position;
    int level = 0;

    while (s >= 2.0 && level + 1 < source.numLevels)
    {
        p *= 0.5;
        s *= 0.5;
        ++level;
    }

    const auto a = (float) ((s > 1.0 ? 1.0 / s : 1.0) * 0.94);
    // 8 / a is computed in float, as the exact comparisons rely on matching the library's
    // halfWidth and weights.
    const int h = (int) std::min (std::ceil (8.0f / a), 40.0f);
    const auto& audio = source.levels[(size_t) level];
    const auto base = (std::int64_t) std::floor (p);
    const auto frac = (float) (p - (double) base);
    const auto& table = sincKernelTable();
    // 80 is twice the 40-tap maximum half width.
    float weights[80];
    float sum = 0.0f;

    for (int t = 0; t < 2 * h; ++t)
    {
        // Tap t sits on frame base - h + 1 + t, at distance (t - h + 1 - frac) * a from the
        // position. The table is read at 1024 steps per unit with linear interpolation. Distances
        // of 8 or more get weight 0, so i stays at most 8191 and i + 1 at most 8192.
        const float d = std::abs (((float) (t - h + 1) - frac) * a);
        const float u = d * 1024.0f;
        const auto i = (size_t) u;
        weights[t] = d >= 8.0f ? 0.0f : table[i] + (table[i + 1] - table[i]) * (u - (float) i);
        sum += weights[t];
    }

    float out[2] = {};

    for (int c = 0; c < source.numChannels; ++c)
    {
        float acc = 0.0f;
        for (int t = 0; t < 2 * h; ++t)
        {
            // Frames outside [0, length) are skipped, which equals reading the zero margins.
            const std::int64_t frame = base - h + 1 + t;
            if (frame >= 0 && frame < audio.length)
                acc += weights[t] * audio.audio (c)[frame];
        }
        // Normalising by the weight sum keeps unit gain. A sum near zero gives silence rather than
        // a huge value.
        out[c] = acc * (sum > 1.0e-6f ? 1.0f / sum : 0.0f);
    }

    return { out[0], source.numChannels > 1 ? out[1] : out[0] };
}

TEST (SourceRead, MatchesThePlainReaderNearBothEndsAndOnEveryLevel)
{
    // 3000 frames gives levels of 3000, 1500, 750 and 375.
    const auto source = makeSource (2, 3000, 44100.0, noise);
    ASSERT_EQ (source->numLevels, 4);

    for (double speed : { 0.3, 1.0, 1.9, 3.0, 5.5, 9.0, 20.0, 40.0 })
    {
        const auto plan = planRead (speed, 4);
        // 2^level turns frames of that level into level-0 positions. At -h + 0.001, base is -h and
        // only the last tap reaches frame 0. At length + h - 1.01, the first tap is frame length -
        // 1.
        const double scale = std::ldexp (1.0, plan.level);
        const auto length = (double) source->levels[(size_t) plan.level].length;
        const double h = plan.halfWidth;

        // Positions in the level's frames: just inside the first and last audible ones, and
        // a few in the middle.
        for (double p : { -h + 0.001, -h + 1.5, -1.25, 0.0, 3.75, length * 0.5 + 0.3, length - 1.0, length + h - 1.01 })
        {
            const double position = p * scale;
            float left = 0, right = 0;
            source->read (position, speed, left, right);
            const auto [expectedLeft, expectedRight] = readDirectly (*source, position, speed);
            EXPECT_EQ (left, expectedLeft) << speed << " at " << position;
            EXPECT_EQ (right, expectedRight) << speed << " at " << position;
        }
    }
}

TEST (SourceRead, IsSilentOutsideTheAudioAndForPositionsThatAreNotNumbers)
{
    // All ones, so any in-range read is nonzero. Outputs start at 7 to show that read writes them
    // even when silent.
    const auto source = makeSource (2, 3000, 44100.0, [] (int, int) { return 1.0f; });
    const double inf = std::numeric_limits<double>::infinity();

    // At speed 1, H = 9. For -9.001, base is -10 and the taps cover -18..-1, all before the audio;
    // for -7 they cover -15..2. For 3008 the first tap is frame 3000, which equals the length. At
    // speed 3 the read runs on level 1 (1500 frames, step 1.5, H = 13) at half the position.
    const struct { double position; double speed; bool silent; } cases[] = {
        { std::nan (""), 1.0, true },
        { inf, 1.0, true },
        { -inf, 1.0, true },
        { -9.001, 1.0, true },               // H = 9: every tap before frame 0
        { -7.0, 1.0, false },
        { 3000.0 + 9 - 1, 1.0, true },       // first tap at the length
        { 3000.0 + 9 - 1.5, 1.0, false },
        { -2.0 * 13.001, 3.0, true },        // level 1 at half the position, H = 13 there
        { -2.0 * 12.5, 3.0, false },
        { 2.0 * (1500 + 13 - 1), 3.0, true },
        { 2.0 * (1500 + 13 - 2), 3.0, false },
        { 1.0e300, 1.0, true },
        { -1.0e300, 1.0, true },
    };

    for (const auto& c : cases)
    {
        float left = 7.0f, right = 7.0f;
        source->read (c.position, c.speed, left, right);

        if (c.silent)
        {
            EXPECT_EQ (left, 0.0f) << c.position;
            EXPECT_EQ (right, 0.0f) << c.position;
        }
        else
        {
            EXPECT_NE (left, 0.0f) << c.position;
            EXPECT_EQ (left, right) << c.position;
        }
    }
}

TEST (SourceRead, AllocatesNothing)
{
    // The counter counts allocations while it exists. Speeds from -20 to 19 cover reverse, zero
    // and every level.
    const auto source = makeSource (2, 20000, 44100.0, noise);
    const test::AllocationCounter allocations;
    float sum = 0.0f;

    for (int n = 0; n < 1000; ++n)
    {
        float left = 0, right = 0;
        source->read (n * 13.7, (n % 40) - 20.0, left, right);
        sum += left + right;
    }

    EXPECT_EQ (allocations.count(), 0);
    EXPECT_TRUE (std::isfinite (sum));
}

// Reads a block at once and each of its frames alone, and compares the bit patterns (so that
// -0 against +0 would count as a difference too).
void expectBlockMatchesSingleReads (const SourceAudio& source, const std::vector<double>& positions,
                                    const std::vector<double>& speeds, const char* what)
{
    const auto count = positions.size();
    // Outputs start at 7 so that any frame readBlock fails to write would show up as a difference.
    std::vector<float> left (count, 7.0f), right (count, 7.0f);

    {
        const test::AllocationCounter allocations;
        source.readBlock (positions.data(), speeds.data(), (int) count, left.data(), right.data());
        EXPECT_EQ (allocations.count(), 0) << what;
    }

    for (size_t k = 0; k < count; ++k)
    {
        float l = 0, r = 0;
        source.read (positions[k], speeds[k], l, r);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (left[k]), std::bit_cast<std::uint32_t> (l))
            << what << ": frame " << k << " at " << positions[k] << ", speed " << speeds[k];
        EXPECT_EQ (std::bit_cast<std::uint32_t> (right[k]), std::bit_cast<std::uint32_t> (r))
            << what << ": frame " << k << " at " << positions[k] << ", speed " << speeds[k];
    }
}

TEST (SourceRead, BlockReadsGiveExactlyWhatSingleReadsGive)
{
    const double nan = std::nan (""), inf = std::numeric_limits<double>::infinity();
    const std::shared_ptr<const SourceAudio> sources[] = {
        makeSource (2, 3000, 44100.0, noise), // four levels
        makeSource (1, 2500, 44100.0, noise), // mono, four levels
        makeSource (2, 100, 44100.0, noise),  // two levels: steps up to 16 frames on the last
        makeSource (1, 40, 44100.0, noise),   // one level: steps up to 32 frames
    };

    for (const auto& source : sources)
    {
        const auto length = (double) source->levels[0].length;

        // Playback at a steady speed, forwards and backwards, from before the start, near both
        // ends and the middle, running into and out of the audio; 37 frames, so the last
        // group is partly filled.
        for (double speed : { 0.0, 0.3, -0.7, 1.0, -1.0, 1.5, -1.9, 2.0, -3.0, 5.5, -9.0, 17.0, 31.0, -40.0, nan, inf })
            for (double start : { -150.0, -20.3, 0.0, length * 0.5 + 0.37, length - 5.2, length + 20.0 })
            {
                std::vector<double> positions, speeds;
                // Non-finite speeds still step positions by 1, while the speed itself is passed on
                // unchanged.
                const double step = std::isfinite (speed) ? speed : 1.0;

                for (int k = 0; k < 37; ++k)
                {
                    positions.push_back (start + k * step);
                    speeds.push_back (speed);
                }

                expectBlockMatchesSingleReads (*source, positions, speeds, "steady");
            }

        // A hand scratching: the speed swings through zero and across every level, so that
        // levels and kernel widths change within a group.
        for (double amplitude : { 1.2, 7.0, 25.0 })
        {
            std::vector<double> positions, speeds;
            double position = length * 0.4;

            // Positions accumulate the speed, so they follow a plausible path while the level
            // changes from one frame to the next.
            for (int k = 0; k < 64; ++k)
            {
                const double speed = amplitude * std::sin (k * 0.37);
                positions.push_back (position);
                speeds.push_back (speed);
                position += speed;
            }

            expectBlockMatchesSingleReads (*source, positions, speeds, "scratch");
        }

        // Unrelated frames side by side: positions that are not numbers or lie far apart, speeds
        // that are not numbers, zero of either sign, beyond the cap.
        const std::vector<double> positions = { nan, 10.0, inf, length - 1.0, -inf, length * 0.7, -12.0, length * 0.25 + 0.5,
                                                1.0e300, -1.0e300, 3.0, 4.0, length + 3.0, 0.0, -0.0, 5.5, length * 0.9 };
        const std::vector<double> speeds = { 1.0, nan, 3.0, -0.0, 40.0, 1.2, -inf, 8.0,
                                             1.0, 1.0, 0.0, 4.0, -2.5, 100.0, 0.5, -nan, -16.0 };
        expectBlockMatchesSingleReads (*source, positions, speeds, "mixed");
    }
}

//==============================================================================
TEST (SourceMemory, BuildReportsRunningOutOfMemoryAtEveryAllocation)
{
    // Three inputs also exercise the mix-down allocations.
    const auto buffer = makeBuffer (3, 5000, noise);
    const juce::String name ("a"), path ("b"); // copies share the text, so they allocate nothing

    // First counts the operator new calls a successful build makes. The loop then fails each of
    // those calls in turn and expects outOfMemory with a null source. The assertion that there are
    // more than 3 makes sure the loop covers several calls.
    const auto before = test::operatorNewCalls();
    const auto complete = SourceAudio::build (buffer, 44100.0, name, path);
    const auto allocations = test::operatorNewCalls() - before;
    ASSERT_EQ (complete.status, SourceAudio::BuildStatus::ok);
    ASSERT_GT (allocations, 3);

    for (long long n = 0; n < allocations; ++n)
    {
        // The failure is confined to the lambda, so it covers only the build call and not the
        // assertions that follow.
        const auto result = [&] { const test::OperatorNewFailure failing (n); return SourceAudio::build (buffer, 44100.0, name, path); }();
        EXPECT_EQ (result.status, SourceAudio::BuildStatus::outOfMemory) << "failing allocation " << n;
        EXPECT_EQ (result.source, nullptr) << "failing allocation " << n;
    }
}

TEST (SourceMemory, WaveformBuildGivesNothingWhenMemoryRunsOut)
{
    // The same each-allocation failure check, for WaveformData::build, which must return null
    // whichever allocation fails.
    const auto source = makeSource (2, 40000, 44100.0, noise);

    const auto before = test::operatorNewCalls();
    ASSERT_NE (WaveformData::build (*source), nullptr);
    const auto allocations = test::operatorNewCalls() - before;

    for (long long n = 0; n < allocations; ++n)
    {
        const auto waveform = [&] { const test::OperatorNewFailure failing (n); return WaveformData::build (*source); }();
        EXPECT_EQ (waveform, nullptr) << "failing allocation " << n;
    }
}

TEST (SourceMemory, LargeSourcesKeepEverySampleBetweenZeroMargins)
{
    // Over four million frames: arrays large enough to take the whole-page path.
    constexpr int frames = 4400000;
    // A ramp repeating every 1000 frames, so any moved or lost sample changes the value it is
    // compared with.
    const auto source = makeSource (1, frames, 44100.0, [] (int, int i) { return (float) (i % 1000) * 0.001f - 0.5f; });
    const auto& level = source->levels[0];
    ASSERT_EQ ((std::int64_t) level.channels[0].size(), frames + 192);

    bool same = true;
    // A single flag rather than an assertion per sample, to keep 4.4 million comparisons from
    // flooding the output.
    for (int i = 0; i < frames; ++i)
        same = same && level.audio (0)[i] == (float) (i % 1000) * 0.001f - 0.5f;

    EXPECT_TRUE (same);
    EXPECT_TRUE (std::all_of (level.channels[0].begin(), level.channels[0].begin() + 96, [] (float v) { return v == 0.0f; }));
    EXPECT_TRUE (std::all_of (level.channels[0].end() - 96, level.channels[0].end(), [] (float v) { return v == 0.0f; }));
    // 4.4 million frames still stops at the four-level cap.
    EXPECT_EQ (source->numLevels, 4);
}

//==============================================================================
TEST (SourceAudioDeathTest, BuildingFromNoAudioBreaksAnAssertion)
{
#if defined(TORNADISK_ASSERTIONS) && TORNADISK_ASSERTIONS
    // The threadsafe style runs the death statement in a fresh copy of the test binary. The regex
    // expects "file:line: assertion failed: condition" from a SourceAudio source file.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const juce::AudioBuffer<float> empty (1, 0);
    EXPECT_DEATH (SourceAudio::build (empty, 48000.0, "empty", "/nowhere/empty.wav"),
                  "SourceAudio[A-Za-z]*\\.cpp:[0-9]+: assertion failed: decoded\\.getNumChannels\\(\\) >= 1");
#else
    GTEST_SKIP() << "configured without TORNADISK_ASSERTIONS";
#endif
}

} // namespace
} // namespace qv
