/*
 * Tests the multi-level waveform summary that WaveformData::build makes from a source. makeSource
 * builds each source from a sample function, and the results are compared against
 * waveformBinCounts and a plain reference summary of the mono mix. The finest level holds 64
 * frames per bin, and each level above it merges four bins of the one below, so samplesPerBin runs
 * 64, 256, 1024 and so on. Each bin carries a minimum, a maximum, an RMS and a brightness, and all
 * four are checked.
 */
#include "engine/WaveformData.h"

#include "engine/SourceAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace qv
{
namespace
{
using std::numbers::pi;

using SampleFunction = std::function<float (int channel, int frame)>;

// Fills every channel and frame from sample, then builds at 44.1 kHz; a failed build is recorded
// as a test failure rather than stopping the test, and the source is returned as build gave it.
std::shared_ptr<const SourceAudio> makeSource (int channels, int frames, const SampleFunction& sample)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, sample (c, i));

    auto result = SourceAudio::build (buffer, 44100.0, "name", "/audio/name.wav");
    EXPECT_EQ (result.status, SourceAudio::BuildStatus::ok);
    return result.source;
}

// The channels differ in phase and amplitude (0.8 against 0.3), so the mono mix matches neither
// channel; the 0.1 added on every fifth frame keeps the signal from being a pure sine.
float wobble (int channel, int frame)
{
    return (float) std::sin (0.37 * frame + channel) * (channel == 0 ? 0.8f : 0.3f) + (frame % 5 == 0 ? 0.1f : 0.0f);
}

struct SizeCase
{
    std::int64_t frames;
    std::vector<int> bins;
};

// The first level has ceil(frames / 64) bins, then each level has ceil(previous / 4) until at most
// 512 remain. For example, 7,938,000 frames give 124,032, 31,008, 7,752, 1,938 and then 485, since
// 484.5 rounds up.
TEST (WaveformSizes, EachLevelGroupsFourBinsUntilAtMost512Remain)
{
    // 32,768 frames fill exactly 512 bins and stop there; one frame more needs 513 bins, which is
    // over 512 and so adds a level of 129.
    const SizeCase cases[] = {
        { 1, { 1 } },
        { 64, { 1 } },
        { 65, { 2 } },
        { 32768, { 512 } },
        { 32769, { 513, 129 } },
        { 7938000, { 124032, 31008, 7752, 1938, 485 } }, // three minutes at 44.1 kHz
    };

    for (const auto& c : cases)
        EXPECT_EQ (waveformBinCounts (c.frames), c.bins) << c.frames;
}

TEST (WaveformSizes, BuiltLevelsHaveThoseSizes)
{
    for (int frames : { 40, 64, 100, 32769, 200000 })
    {
        SCOPED_TRACE (frames);
        const auto waveform = WaveformData::build (*makeSource (2, frames, wobble));
        ASSERT_NE (waveform, nullptr);
        EXPECT_EQ (waveform->numFrames, frames);
        EXPECT_EQ (waveform->sampleRate, 44100.0);

        const auto bins = waveformBinCounts (frames);
        ASSERT_EQ (waveform->levels.size(), bins.size());
        int samplesPerBin = 64;

        for (size_t n = 0; n < bins.size(); ++n)
        {
            const auto& level = waveform->levels[n];
            EXPECT_EQ (level.samplesPerBin, samplesPerBin);
            EXPECT_EQ ((int) level.minimum.size(), bins[n]);
            EXPECT_EQ ((int) level.maximum.size(), bins[n]);
            EXPECT_EQ ((int) level.rms.size(), bins[n]);
            EXPECT_EQ ((int) level.brightness.size(), bins[n]);
            samplesPerBin *= 4;
        }
    }
}

// Bin summaries of the mono mix, written out plainly.
struct Bin
{
    float minimum, maximum, rms, brightness;
};

// Reference summary for each block of 64 frames. Minimum and maximum start from zero, so a bin's
// range always includes zero, and the RMS divides by the frames actually present, so a short last
// block is not diluted.
std::vector<Bin> summarise (const std::vector<float>& mono)
{
    std::vector<Bin> bins;

    for (size_t start = 0; start < mono.size(); start += 64)
    {
        const size_t end = std::min (start + 64, mono.size());
        float lo = 0.0f, hi = 0.0f;
        double e = 0.0, d = 0.0;

        for (size_t i = start; i < end; ++i)
        {
            // The difference crosses bin boundaries using the true previous sample; only frame 0
            // is compared against silence.
            const double previous = i == 0 ? 0.0 : mono[i - 1];
            lo = std::min (lo, mono[i]);
            hi = std::max (hi, mono[i]);
            e += (double) mono[i] * mono[i];
            d += (mono[i] - previous) * (mono[i] - previous);
        }

        // Brightness is half the ratio of difference RMS to signal RMS, clamped to 1. It is 0 when
        // the energy is below 1e-12, so silence never divides by zero.
        const float brightness = e > 1.0e-12 ? (float) std::min (1.0, 0.5 * std::sqrt (d / e)) : 0.0f;
        bins.push_back ({ lo, hi, (float) std::sqrt (e / (double) (end - start)), brightness });
    }

    return bins;
}

void expectBins (const WaveformLevel& level, const std::vector<Bin>& expected)
{
    ASSERT_EQ ((size_t) level.numBins(), expected.size());

    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_FLOAT_EQ (level.minimum[k], expected[k].minimum) << "bin " << k;
        EXPECT_FLOAT_EQ (level.maximum[k], expected[k].maximum) << "bin " << k;
        EXPECT_NEAR (level.rms[k], expected[k].rms, 1.0e-6f) << "bin " << k;
        EXPECT_NEAR (level.brightness[k], expected[k].brightness, 1.0e-6f) << "bin " << k;
    }
}

TEST (WaveformBins, SummariseTheMonoMixPerBinOf64Frames)
{
    // 100 frames: the second bin covers the last 36 and divides by 36.
    std::vector<float> mono;
    for (int i = 0; i < 100; ++i)
        mono.push_back ((wobble (0, i) + wobble (1, i)) * 0.5f);

    const auto stereo = WaveformData::build (*makeSource (2, 100, wobble));
    ASSERT_EQ (stereo->levels.size(), 1u);
    expectBins (stereo->levels[0], summarise (mono));

    // A mono source uses its one channel as the mix.
    std::vector<float> left;
    for (int i = 0; i < 100; ++i)
        left.push_back (wobble (0, i));

    expectBins (WaveformData::build (*makeSource (1, 100, wobble))->levels[0], summarise (left));
}

TEST (WaveformBins, ExtremesIncludeZeroAndSilenceIsDark)
{
    // The input never goes below 0.2, yet every minimum is 0, because the extremes start from
    // zero.
    const auto positive = WaveformData::build (*makeSource (1, 1000, [] (int, int i) { return 0.2f + (float) (i % 3) * 0.1f; }));
    for (float m : positive->levels[0].minimum)
        EXPECT_EQ (m, 0.0f);

    const auto negative = WaveformData::build (*makeSource (1, 1000, [] (int, int i) { return -0.2f - (float) (i % 3) * 0.1f; }));
    for (float m : negative->levels[0].maximum)
        EXPECT_EQ (m, 0.0f);

    // 40,000 frames give 625 bins and then 157, so silence is checked on the coarser level as
    // well.
    const auto silence = WaveformData::build (*makeSource (2, 40000, [] (int, int) { return 0.0f; }));
    for (const auto& level : silence->levels)
        for (int k = 0; k < level.numBins(); ++k)
        {
            EXPECT_EQ (level.rms[(size_t) k], 0.0f);
            EXPECT_EQ (level.brightness[(size_t) k], 0.0f);
        }
}

TEST (WaveformBins, BrightnessOfASteadySineFollowsItsFrequency)
{
    // For cos(2πfi + φ), the first difference has 2·sin(πf) times the signal's amplitude, so
    // 0.5·sqrt(d/e) tends to sin(πf). That is about 0.031 at f = 0.01, 0.707 at 0.25 and 1 at 0.5.
    for (double f : { 0.01, 0.1, 0.25, 0.5 })
    {
        const auto waveform = WaveformData::build (*makeSource (1, 64 * 20, [f] (int, int i)
                                                                { return (float) std::cos (2.0 * pi * f * i + 0.3); }));
        // Away from the first bin, whose difference starts from silence.
        for (size_t k = 1; k < 20; ++k)
            EXPECT_NEAR (waveform->levels[0].brightness[k], std::sin (pi * f), 0.03) << f << " bin " << k;
    }
}

TEST (WaveformBins, CoarserLevelsMergeFourBinsOfTheLevelBelow)
{
    // 32,769 frames: 513 bins, then 129, the last of which merges a single bin.
    const auto waveform = WaveformData::build (*makeSource (2, 32769, [] (int c, int i)
                                                            { return (float) std::sin (0.001 * i * i + c) * (float) ((i / 700) % 4) * 0.25f; }));
    ASSERT_EQ (waveform->levels.size(), 2u);
    const auto& fine = waveform->levels[0];
    const auto& coarse = waveform->levels[1];

    for (int j = 0; j < coarse.numBins(); ++j)
    {
        float lo = 0.0f, hi = 0.0f, squares = 0.0f, bright = 0.0f;
        int count = 0;

        // Coarse bin j merges fine bins 4j to 4j+3, cut off at the level's end; with 513 fine
        // bins, the last coarse bin (j = 128) holds only fine bin 512.
        for (int k = 4 * j; k < std::min (4 * j + 4, fine.numBins()); ++k, ++count)
        {
            lo = std::min (lo, fine.minimum[(size_t) k]);
            hi = std::max (hi, fine.maximum[(size_t) k]);
            squares += fine.rms[(size_t) k] * fine.rms[(size_t) k];
            bright += fine.brightness[(size_t) k];
        }

        EXPECT_EQ (count, j == 128 ? 1 : 4);
        EXPECT_EQ (coarse.minimum[(size_t) j], lo) << j;
        EXPECT_EQ (coarse.maximum[(size_t) j], hi) << j;
        // RMS merges as the root of the mean of the squared fine RMS values, and brightness as a
        // plain mean, with each fine bin weighted equally.
        EXPECT_FLOAT_EQ (coarse.rms[(size_t) j], std::sqrt (squares / (float) count)) << j;
        EXPECT_FLOAT_EQ (coarse.brightness[(size_t) j], bright / (float) count) << j;
    }
}

} // namespace
} // namespace qv
