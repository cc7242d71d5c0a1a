#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qv
{
struct SourceAudio;

/** One zoom level of a waveform overview: per bin of samplesPerBin frames, the extremes, the
    RMS and the brightness of the mono signal. All four arrays have the bin count. */
struct WaveformLevel
{
    int samplesPerBin = 0;
    std::vector<float> minimum;    ///< smallest sample, or 0 when all are positive
    std::vector<float> maximum;    ///< largest sample, or 0 when all are negative
    std::vector<float> rms;        ///< root mean square
    std::vector<float> brightness; ///< 0..1, the share of high-frequency energy

    int numBins() const noexcept { return (int) rms.size(); }
};

/** The drawing overview of a source: level 0 has 64 frames per bin and every further level
    merges 4 bins of the one before, until a level has 512 bins or fewer. Built once and never
    changed afterwards. */
struct WaveformData
{
    static constexpr int baseSamplesPerBin = 64;
    static constexpr int binsPerMerge = 4;
    static constexpr int coarsestMaxBins = 512;

    double sampleRate = 0.0;
    std::int64_t numFrames = 0;
    std::vector<WaveformLevel> levels; ///< finest first

    /** Builds the overview of a source's level 0 (object and shared count in one allocation).
        Returns null when memory runs out; never throws. */
    static std::shared_ptr<WaveformData> build (const SourceAudio& source) noexcept;
};

/** Bin counts of every level of the overview of a source of the given length, finest first. */
std::vector<int> waveformBinCounts (std::int64_t numFrames);

} // namespace qv
