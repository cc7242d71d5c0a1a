#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace qv
{

/** The modified Bessel function of the first kind, order 0, summed as a power series. */
double besselI0 (double x) noexcept;

/** The Kaiser window on [-1, 1]; 0 outside the open interval. */
double kaiserWindow (double x, double beta) noexcept;

/** The 97 taps of the half-band decimator; element n + 48 holds tap n (n = -48 .. 48). */
using DecimationKernel = std::array<float, 97>;

/** Builds the decimator's taps: a Kaiser-windowed low-pass at 0.46 of the input Nyquist
    frequency, normalised so that the taps add up to 1. */
DecimationKernel decimationKernel() noexcept;

/** The windowed-sinc table of the reader: 8194 values, 1024 per zero crossing, zero from 8
    crossings on. Filled once per process on first use; safe to call from any thread. */
const std::array<float, 8194>& sincKernelTable() noexcept;

/** 64-bit FNV-1a with this program's start value, for content fingerprints. */
class ContentHasher
{
public:
    static constexpr std::uint64_t start = 0x14650FB0739D0383ull;
    static constexpr std::uint64_t prime = 0x100000001B3ull;

    void addByte (std::uint8_t byte) noexcept      { value = (value ^ byte) * prime; }

    /** Feeds the 8 bytes of a 64-bit value, lowest first. */
    void add64 (std::uint64_t v) noexcept
    {
        for (int i = 0; i < 8; ++i)
            addByte (static_cast<std::uint8_t> (v >> (8 * i)));
    }

    /** Feeds the bit pattern of a float widened to 64 bits: its 4 bytes, then 4 zero bytes. */
    void addFloatBits (float x) noexcept
    {
        const auto bits = std::bit_cast<std::uint32_t> (x);

        for (int i = 0; i < 4; ++i)
            addByte (static_cast<std::uint8_t> (bits >> (8 * i)));

        value *= zeroBytes4; // XOR with a zero byte changes nothing, so only the products remain
    }

    std::uint64_t result() const noexcept           { return value; }

private:
    static constexpr std::uint64_t zeroBytes4 = prime * prime * prime * prime;
    std::uint64_t value = start;
};

/** Where and how SourceAudio::read samples for a given speed. */
struct ReadPlan
{
    int level = 0;          ///< the level that is read
    double step = 0.0;      ///< frames of that level advanced per output sample, capped
    float bandwidth = 0.0f; ///< kernel bandwidth as a fraction of the level's Nyquist frequency
    int halfWidth = 0;      ///< taps on each side of the read position
};

/** Chooses the level and kernel for a speed (level-0 frames per output sample; its sign is
    ignored) on a source with the given number of levels. */
ReadPlan planRead (double speed, int numLevels) noexcept;

/** The automatic gain for a source whose typical (90th percentile) window RMS and peak are
    given: towards an RMS of 0.18, between 0.5 and 8, never raising the peak above 1.6; 1 for
    digital silence. */
float autoGainFor (double level, double peak) noexcept;

/** Frames of the level below one of the given length: the ceiling of the half. */
constexpr std::int64_t halvedLength (std::int64_t length) noexcept { return (length + 1) / 2; }

/** Memory for sample arrays. Large blocks are asked of the system in whole huge pages where it
    offers them, which makes first use of hundreds of megabytes several times faster. Throws
    std::bad_alloc when memory runs out. */
float* allocateSamples (std::size_t count);
void releaseSamples (float* samples, std::size_t count) noexcept;

/** Allocator of sample arrays: growing an array leaves the new samples uninitialised, so a
    large array is written once instead of being cleared first. */
template <typename T>
struct SampleAllocator
{
    static_assert (std::is_same_v<T, float>, "sample arrays hold 32-bit floats");
    using value_type = T;

    SampleAllocator() noexcept = default;

    T* allocate (std::size_t count)                         { return allocateSamples (count); }
    void deallocate (T* samples, std::size_t count) noexcept { releaseSamples (samples, count); }

    void construct (T* p) noexcept                          { ::new ((void*) p) T; }
    void construct (T* p, const T& value) noexcept          { ::new ((void*) p) T (value); }

    bool operator== (const SampleAllocator&) const noexcept { return true; }
    bool operator!= (const SampleAllocator&) const noexcept { return false; }
};

/** The samples of one channel of one level, margins included. */
using SampleArray = std::vector<float, SampleAllocator<float>>;

/** One rate of a source: up to two channels, each with zero margins around the audio. */
struct SourceLevel
{
    /** Zero samples before and after the audio in every channel array. */
    static constexpr int margin = 96;

    std::array<SampleArray, 2> channels; ///< only the source's first numChannels are filled
    std::int64_t length = 0;             ///< frames of audio, margins not counted
    double rate = 0.0;                   ///< Hz

    /** Sample 0 of a filled channel; indexes -margin .. length + margin - 1 are valid. */
    const float* audio (int channel) const noexcept { return channels[(size_t) channel].data() + margin; }
};

/** A decoded audio file: 32-bit samples at the file's own rate, mixed to one or two channels,
    with up to three half-rate copies for fast reading, a content fingerprint and an automatic
    gain. Built once and never changed afterwards, so any thread may read it without a lock. */
struct SourceAudio
{
    static constexpr int maxLevels = 4;

    juce::String name;                  ///< file name without folder and extension
    juce::String path;                  ///< full path of the file
    double sampleRate = 0.0;            ///< Hz
    double duration = 0.0;              ///< seconds
    int numChannels = 1;                ///< 1 or 2
    int numLevels = 0;                  ///< filled entries of levels
    std::uint64_t contentHash = 0;      ///< fingerprint of the decoded content
    float autoGain = 1.0f;              ///< gain towards a common loudness
    std::array<SourceLevel, maxLevels> levels;

    enum class BuildStatus
    {
        ok,
        outOfMemory
    };

    struct BuildResult
    {
        std::shared_ptr<const SourceAudio> source; ///< null unless status is ok
        BuildStatus status = BuildStatus::outOfMemory;
    };

    /** Builds a source from a decoded buffer of at least one channel (channels beyond two are
        averaged into two) at its own sample rate. The object and its shared count are one
        allocation. Running out of memory is returned as a status, never thrown. */
    static BuildResult build (const juce::AudioBuffer<float>& decoded, double sampleRate,
                              juce::String name, juce::String path) noexcept;

    /** Reads one output frame at a position in level-0 frames, band-limited for a speed in
        level-0 frames per output sample. A mono source gives the same value on both sides;
        positions outside the audio, or not finite, give silence. Real-time safe. */
    void read (double position, double speed, float& left, float& right) const noexcept;

    /** Reads count output frames: frame k is exactly what read (positions[k], speeds[k],
        left[k], right[k]) would give, but several frames are computed side by side, which is
        much faster when neighbouring frames lie close together on the same level (as the
        frames of one block of playback do). Real-time safe. */
    void readBlock (const double* positions, const double* speeds, int count,
                    float* left, float* right) const noexcept;
};

} // namespace qv
