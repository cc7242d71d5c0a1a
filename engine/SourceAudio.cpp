#include "engine/SourceAudio.h"

#include "engine/SourceReadTables.h"
#include "platform/Assert.h"
#include "platform/HugePages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

// The build step of a source: mixing down, the half-rate levels, the fingerprint and the
// automatic gain, the sample arrays, and the kernels and tables the reader uses
// (the reader itself is in SourceAudioReader.cpp).

namespace qv
{
namespace
{
using std::numbers::pi;
constexpr int margin = SourceLevel::margin;
constexpr int kernelHalf = 48;              // decimator taps on each side of the centre
double sinc (double u) noexcept
{
    return u == 0.0 ? 1.0 : std::sin (pi * u) / (pi * u);
}

// Rounds to the nearest integer, ties to even, and clamps to the 32-bit range.
std::int32_t roundedRate (double rate) noexcept
{
    if (! std::isfinite (rate))
        return 0;

    double whole = std::floor (rate);
    const double rest = rate - whole;

    if (rest > 0.5 || (rest == 0.5 && std::fmod (whole, 2.0) != 0.0))
        whole += 1.0;

    whole = std::clamp (whole, (double) std::numeric_limits<std::int32_t>::min(),
                               (double) std::numeric_limits<std::int32_t>::max());
    return (std::int32_t) whole;
}


//==============================================================================
// A channel array whose margins are zero; the audio between them is left for the caller to
// write in full.
SampleArray channelWithMargins (std::int64_t length)
{
    SampleArray channel ((size_t) (length + 2 * margin));
    std::fill_n (channel.begin(), margin, 0.0f);
    std::fill_n (channel.end() - margin, margin, 0.0f);
    return channel;
}

// Level 0: one or two channels; with more than two inputs, output channel i is the mean of
// input channels i, i + 2, i + 4, ...
void mixDown (const juce::AudioBuffer<float>& decoded, SourceAudio& source)
{
    auto& level = source.levels[0];
    const int inputs = decoded.getNumChannels();
    const auto frames = (size_t) level.length;

    for (int out = 0; out < source.numChannels; ++out)
    {
        auto& channel = level.channels[(size_t) out];
        channel = channelWithMargins (level.length);
        float* dest = channel.data() + margin;

        if (inputs <= 2)
        {
            if (out < inputs)
                std::copy_n (decoded.getReadPointer (out), frames, dest);
            else
                std::fill_n (dest, frames, 0.0f); // no input at all: silence

            continue;
        }

        // The sum starts from zero, as if added into a cleared array (so -0 becomes +0).
        const float* firstInput = decoded.getReadPointer (out);

        for (size_t i = 0; i < frames; ++i)
            dest[i] = 0.0f + firstInput[i];

        for (int in = out + 2; in < inputs; in += 2)
        {
            const float* src = decoded.getReadPointer (in);

            for (size_t i = 0; i < frames; ++i)
                dest[i] += src[i];
        }

        const float scale = 1.0f / (float) ((inputs - out + 1) / 2);

        for (size_t i = 0; i < frames; ++i)
            dest[i] *= scale;
    }
}

std::uint64_t hashContent (const SourceAudio& source)
{
    const auto& level = source.levels[0];
    ContentHasher hasher;
    hasher.add64 ((std::uint64_t) level.length);
    hasher.add64 ((std::uint64_t) source.numChannels);
    hasher.add64 ((std::uint64_t) (std::int64_t) roundedRate (source.sampleRate));

    for (int c = 0; c < source.numChannels; ++c)
    {
        const float* x = level.audio (c);

        for (std::int64_t i = 0; i < level.length; ++i)
            hasher.addFloatBits (x[i]);
    }

    return hasher.result();
}

// Sum of squares over frames [start, start + count) of every channel, in 64-bit, with four
// running sums so that the additions need not wait for each other.
double sumOfSquares (const SourceAudio& source, std::int64_t start, std::int64_t count) noexcept
{
    double sum[4] = {};

    for (int c = 0; c < source.numChannels; ++c)
    {
        const float* x = source.levels[0].audio (c) + start;
        std::int64_t i = 0;

        for (; i + 4 <= count; i += 4)
            for (int j = 0; j < 4; ++j)
                sum[j] += (double) x[i + j] * (double) x[i + j];

        for (; i < count; ++i)
            sum[0] += (double) x[i] * (double) x[i];
    }

    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

float peakOf (const SourceAudio& source, std::int64_t count) noexcept
{
    float peak = 0.0f;

    for (int c = 0; c < source.numChannels; ++c)
    {
        const float* x = source.levels[0].audio (c);

        for (std::int64_t i = 0; i < count; ++i)
            peak = std::max (peak, std::abs (x[i]));
    }

    return peak;
}

// The 90th percentile of the RMS levels of the whole 50 ms windows of level 0, and the peak
// over the same frames; 1 when not even one window fits.
float computeAutoGain (const SourceAudio& source)
{
    const auto& level = source.levels[0];
    const double window = std::max (64.0, std::trunc (source.sampleRate * 0.05));

    if (! (window <= (double) level.length))
        return 1.0f;

    const auto w = (std::int64_t) window;
    const auto windows = level.length / w;
    std::vector<float> rms ((size_t) windows);

    for (std::int64_t k = 0; k < windows; ++k)
        rms[(size_t) k] = (float) std::sqrt (sumOfSquares (source, k * w, w) / (double) (w * source.numChannels));

    const auto index = (std::ptrdiff_t) std::trunc (0.9 * (double) (windows - 1));
    std::nth_element (rms.begin(), rms.begin() + index, rms.end());

    return autoGainFor (rms[(size_t) index], peakOf (source, windows * w));
}

//==============================================================================
// One half-rate output block. The input is split into its even and odd frames so that every
// tap reads a contiguous run; each output keeps the order centre tap, then pairs by rising
// distance, so the loops over outputs vectorise without changing any result.
constexpr int decimationBlock = 256;

#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
 // Wider registers where the processor has them; each output is computed alike either way.
 #define QV_WIDE_VECTORS __attribute__ ((target_clones ("avx2", "default")))
#else
 #define QV_WIDE_VECTORS
#endif

QV_WIDE_VECTORS void decimateBlock (const float* input, const DecimationKernel& h, float* out) noexcept
{
    constexpr int span = decimationBlock + kernelHalf;
    alignas (32) float even[span];
    alignas (32) float odd[span];
    alignas (32) float acc[decimationBlock];

    for (int j = 0; j < span; ++j)
    {
        even[j] = input[2 * j];
        odd[j] = input[2 * j + 1];
    }

    const float centre = h[kernelHalf];
    const float* middle = even + kernelHalf / 2;

    for (int k = 0; k < decimationBlock; ++k)
        acc[k] = centre * middle[k];

    for (int m = 1; m <= kernelHalf; ++m)
    {
        const float tap = h[(size_t) (kernelHalf + m)];
        const int q = m / 2;
        const float* before = (m % 2 == 0) ? middle - q : odd + kernelHalf / 2 - 1 - q;
        const float* after  = (m % 2 == 0) ? middle + q : odd + kernelHalf / 2 + q;

        for (int k = 0; k < decimationBlock; ++k)
            acc[k] = acc[k] + tap * (before[k] + after[k]);
    }

    std::copy_n (acc, decimationBlock, out);
}

// dest[k] = h[0] p[2k] + sum over m = 1..48 of h[m] (p[2k - m] + p[2k + m]), where p reads
// zeros beyond either end; both pointers are at sample 0 of arrays with margins.
void decimate (const float* src, std::int64_t srcLength, float* dest, std::int64_t destLength,
               const DecimationKernel& h) noexcept
{
    // The last input a block reads is 2 (k0 + block) + 47; past the source's margin the
    // block works from a zero-padded copy instead.
    constexpr int spanInputs = 2 * (decimationBlock + kernelHalf);
    alignas (32) float padded[spanInputs];
    alignas (32) float out[decimationBlock];

    for (std::int64_t k0 = 0; k0 < destLength; k0 += decimationBlock)
    {
        const std::int64_t first = 2 * k0 - kernelHalf;
        const float* input = src + first;

        if (first + spanInputs > srcLength + margin)
        {
            const auto available = (int) std::max<std::int64_t> (0, srcLength + margin - first);
            std::fill (std::copy_n (input, available, padded), padded + spanInputs, 0.0f);
            input = padded;
        }

        const auto count = (size_t) std::min<std::int64_t> (decimationBlock, destLength - k0);

        if (count == (size_t) decimationBlock)
        {
            decimateBlock (input, h, dest + k0);
        }
        else
        {
            decimateBlock (input, h, out);
            std::copy_n (out, count, dest + k0);
        }
    }
}

void buildHalfRateLevels (SourceAudio& source)
{
    const auto h = decimationKernel();
    source.numLevels = 1;

    for (int n = 1; n < SourceAudio::maxLevels && source.levels[(size_t) n - 1].length > 64; ++n)
    {
        const auto& previous = source.levels[(size_t) n - 1];
        auto& level = source.levels[(size_t) n];
        level.length = halvedLength (previous.length);
        level.rate = previous.rate * 0.5;

        for (int c = 0; c < source.numChannels; ++c)
        {
            level.channels[(size_t) c] = channelWithMargins (level.length);
            decimate (previous.audio (c), previous.length,
                      level.channels[(size_t) c].data() + margin, level.length, h);
        }

        source.numLevels = n + 1;
    }
}

void buildInto (SourceAudio& source, const juce::AudioBuffer<float>& decoded, double rate)
{
    const auto frames = (std::int64_t) decoded.getNumSamples();
    source.sampleRate = rate;
    source.autoGain = 1.0f;
    source.contentHash = 0;
    source.numChannels = decoded.getNumChannels() < 2 ? 1 : 2;
    source.duration = (double) frames / rate;
    source.levels[0].length = frames;
    source.levels[0].rate = rate;

    mixDown (decoded, source);
    source.contentHash = hashContent (source);
    source.autoGain = computeAutoGain (source);
    buildHalfRateLevels (source);
}
} // namespace

//==============================================================================
namespace
{
constexpr std::size_t hugePage = std::size_t { 2 } << 20;
constexpr std::size_t hugeBlockMinimum = 8 * hugePage;

bool usesHugePages (std::size_t bytes) noexcept
{
   #if defined(__linux__) && defined(MADV_HUGEPAGE)
    return bytes >= hugeBlockMinimum;
   #else
    juce::ignoreUnused (bytes);
    return false;
   #endif
}

std::size_t wholeHugePages (std::size_t bytes) noexcept
{
    return (bytes + hugePage - 1) / hugePage * hugePage;
}
} // namespace

float* allocateSamples (std::size_t count)
{
    if (count > std::numeric_limits<std::size_t>::max() / sizeof (float) - hugePage)
        throw std::bad_alloc();

    const std::size_t bytes = count * sizeof (float);

   #if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (usesHugePages (bytes))
    {
        const std::size_t rounded = wholeHugePages (bytes);
        void* block = std::aligned_alloc (hugePage, rounded);

        if (block == nullptr)
            throw std::bad_alloc();

        adviseHugePages (block, rounded); // only a hint: a refusal changes nothing
        return static_cast<float*> (block);
    }
   #endif

    return static_cast<float*> (::operator new (bytes));
}

void releaseSamples (float* samples, std::size_t count) noexcept
{
    if (usesHugePages (count * sizeof (float)))
        std::free (samples);
    else
        ::operator delete (samples);
}

//==============================================================================
float autoGainFor (double level, double peak) noexcept
{
    if (! (level > 1.0e-5))
        return 1.0f;

    double gain = std::clamp (0.18 / level, 0.5, 8.0);

    if (peak > 0.0)
        gain = std::min (gain, std::max (1.6 / peak, 1.0));

    return (float) gain;
}

double besselI0 (double x) noexcept
{
    const double half = x / 2.0;
    double sum = 1.0;
    double term = 1.0;

    for (int k = 1; k <= 63; ++k)
    {
        const double ratio = half / (double) k;
        term = term * (ratio * ratio);
        sum = sum + term;

        if (term < sum * 1.0e-17)
            break;
    }

    return sum;
}

double kaiserWindow (double x, double beta) noexcept
{
    if (x <= -1.0 || x >= 1.0)
        return 0.0;

    return besselI0 (beta * std::sqrt (1.0 - x * x)) / besselI0 (beta);
}

DecimationKernel decimationKernel() noexcept
{
    DecimationKernel taps {};
    double sum = 0.0;

    for (int n = -kernelHalf; n <= kernelHalf; ++n)
    {
        const double value = 0.46 * sinc (0.46 * n) * kaiserWindow (n / 49.0, 8.0);
        taps[(size_t) (n + kernelHalf)] = (float) value;
        sum += value;
    }

    for (auto& tap : taps)
        tap = (float) ((double) tap / sum);

    return taps;
}

const std::array<float, 8194>& sincKernelTable() noexcept
{
    static const std::array<float, 8194> table = []
    {
        std::array<float, 8194> t {};
        constexpr int end = tableStepsPerZero * tableZeros;

        for (int i = 0; i < end; ++i)
            t[(size_t) i] = (float) (sinc (i / (double) tableStepsPerZero) * kaiserWindow (i / (double) end, 8.6));

        return t;
    }();

    return table;
}
//==============================================================================
SourceAudio::BuildResult SourceAudio::build (const juce::AudioBuffer<float>& decoded, double sampleRate,
                                             juce::String name, juce::String path) noexcept
{
    TORNADISK_ASSERT (decoded.getNumChannels() >= 1 && decoded.getNumSamples() >= 1);
    TORNADISK_ASSERT (sampleRate > 0.0);

    // Readers on the audio thread must find the tables ready.
    prepareReadTables();

    try
    {
        auto source = std::make_shared<SourceAudio>();
        source->name = std::move (name);
        source->path = std::move (path);
        buildInto (*source, decoded, sampleRate);
        return { std::move (source), BuildStatus::ok };
    }
    catch (const std::bad_alloc&)
    {
        return { nullptr, BuildStatus::outOfMemory };
    }
}

} // namespace qv
