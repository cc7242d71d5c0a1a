/*
 * Builds the waveform overview drawn for a source at several resolutions. waveformBinCounts fixes
 * each level's bin count. build makes level 0 from the mono mix of the source's first audio level,
 * then makes each coarser level by merging the bins of the level made just before it. Running out
 * of memory anywhere returns null.
 */
#include "engine/WaveformData.h"

#include "engine/SourceAudio.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qv
{
namespace
{
WaveformLevel makeLevel (int samplesPerBin, int bins)
{
    WaveformLevel level;
    level.samplesPerBin = samplesPerBin;
    level.minimum.resize ((size_t) bins);
    level.maximum.resize ((size_t) bins);
    level.rms.resize ((size_t) bins);
    level.brightness.resize ((size_t) bins);
    return level;
}

// Level 0 from the mono mix; the difference sum runs across bin borders, starting from 0.
WaveformLevel summariseFrames (const SourceAudio& source, int bins)
{
    auto level = makeLevel (WaveformData::baseSamplesPerBin, bins);
    const auto& audio = source.levels[0];
    const float* left = audio.audio (0);
    // A mono source reads channel 0 twice, so the mix is that channel itself.
    const float* right = audio.audio (source.numChannels > 1 ? 1 : 0);
    float previous = 0.0f;

    for (int k = 0; k < bins; ++k)
    {
        const std::int64_t start = (std::int64_t) k * WaveformData::baseSamplesPerBin;
        const std::int64_t end = std::min (start + WaveformData::baseSamplesPerBin, audio.length);
        float lowest = 0.0f, highest = 0.0f;
        double energy = 0.0, change = 0.0;

        for (std::int64_t i = start; i < end; ++i)
        {
            const float x = (left[i] + right[i]) * 0.5f;
            lowest = std::min (lowest, x);
            highest = std::max (highest, x);
            energy += (double) x * (double) x;
            const double step = (double) x - (double) previous;
            change += step * step;
            previous = x;
        }

        const auto size = (size_t) k;
        level.minimum[size] = lowest;
        level.maximum[size] = highest;
        // Divides by the frames actually in the bin, and the last bin may hold fewer than 64.
        level.rms[size] = (float) std::sqrt (energy / (double) std::max<std::int64_t> (1, end - start));
        // Compares the energy of sample-to-sample steps with the signal's own. A constant signal
        // gives 0, and x, −x alternating has steps of 2x, a ratio of 4, and reaches 1.
        level.brightness[size] = energy > 1.0e-12 ? (float) std::clamp (0.5 * std::sqrt (change / energy), 0.0, 1.0)
                                                   : 0.0f;
    }

    return level;
}

WaveformLevel mergeBins (const WaveformLevel& finer, int bins)
{
    // Frames per bin grow fourfold per level: 64, 256, 1024.
    auto level = makeLevel (finer.samplesPerBin * WaveformData::binsPerMerge, bins);
    const int finerBins = finer.numBins();

    for (int j = 0; j < bins; ++j)
    {
        const int start = j * WaveformData::binsPerMerge;
        const int end = std::min (start + WaveformData::binsPerMerge, finerBins);
        float lowest = 0.0f, highest = 0.0f, squares = 0.0f, bright = 0.0f;

        for (int i = start; i < end; ++i)
        {
            const auto at = (size_t) i;
            lowest = std::min (lowest, finer.minimum[at]);
            highest = std::max (highest, finer.maximum[at]);
            // RMS merges through the mean of squares, and brightness through a plain mean.
            squares += finer.rms[at] * finer.rms[at];
            bright += finer.brightness[at];
        }

        const auto count = (float) std::max (1, end - start);
        const auto at = (size_t) j;
        level.minimum[at] = lowest;
        level.maximum[at] = highest;
        level.rms[at] = std::sqrt (squares / count);
        level.brightness[at] = bright / count;
    }

    return level;
}
} // namespace

std::vector<int> waveformBinCounts (std::int64_t numFrames)
{
    // Rounds up so a partial bin keeps the tail. For example, 1,000,000 frames give 15625, 3907,
    // 977 and 245 bins.
    std::vector<int> counts { (int) ((numFrames + WaveformData::baseSamplesPerBin - 1) / WaveformData::baseSamplesPerBin) };

    while (counts.back() > WaveformData::coarsestMaxBins)
        counts.push_back ((counts.back() + WaveformData::binsPerMerge - 1) / WaveformData::binsPerMerge);

    return counts;
}

std::shared_ptr<WaveformData> WaveformData::build (const SourceAudio& source) noexcept
{
    try
    {
        auto data = std::make_shared<WaveformData>();
        data->sampleRate = source.sampleRate;
        data->numFrames = source.levels[0].length;

        const auto counts = waveformBinCounts (data->numFrames);
        data->levels.reserve (counts.size());
        data->levels.push_back (summariseFrames (source, counts.front()));

        for (size_t n = 1; n < counts.size(); ++n)
            data->levels.push_back (mergeBins (data->levels.back(), counts[n]));

        return data;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

} // namespace qv
