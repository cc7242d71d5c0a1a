#pragma once

#include "app/RenderSettings.h"
#include "platform/Worker.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace qv
{
/** The fixed-seed noise source of the export dither: each step takes two outputs of the
    keyed-random mix (SplitMix64), the second becoming the new state. Restarted at its seed for every file, so two exports of
    the same render are identical. */
struct DitherGenerator
{
    struct Step
    {
        std::uint64_t a = 0, b = 0;
    };

    explicit DitherGenerator (std::uint64_t seed) noexcept : state (seed) {}

    /** The top 53 bits of an output as a number in [0, 1). */
    static double uniform (std::uint64_t output) noexcept { return (double) (output >> 11) * 0x1.0p-53; }

    Step next() noexcept;

    std::uint64_t state;
};

/** The seed of the WAV, AIFF and FLAC dither. */
inline constexpr std::uint64_t exportDitherSeed = 0x7176546F726E61ull;

/** One step of triangular noise of up to one 16-bit step, (u(a) - u(b)) x 2^-15, in floats. */
float tpdfDither16 (DitherGenerator& generator) noexcept;

/** The sample depth written: `bits` for WAV, at most 24 for AIFF and FLAC. */
int exportBitDepth (const ExportFormat& format) noexcept;

/** What an export's failed write says: "Writing the file failed: " and why (the system error's
    text, platform::writeErrorText: "the disk is full", "the file is larger than the disk or the
    system lets it be" under a file-size limit ...), or "Writing the file failed (disk full?)."
    when no error number tells (0). Pure. */
juce::String exportWriteFailureText (int error);

/** The WAV metadata: the broadcast-wave description dated `now`, the software entry and, for a
    tempo above 0, the ACID tempo and beats. */
juce::StringPairArray exportWavMetadata (const ExportFormat& format, juce::Time now);

/** Writes a rendered buffer of one or two channels to `target` in the chosen format, through the
    program's atomic write (platform::FileReplacement: a hidden temporary file of its own, written
    through the write's own descriptor, then one rename over the target), with the mode any new
    file gets (an export replaced keeps its own). shouldStop is asked between the blocks of the
    file (an empty one never stops). True when the target now holds the new file; otherwise the
    temporary file is gone, an earlier target is untouched and `error` tells the user why, or is
    empty when shouldStop stopped the write. A target that is a folder or another non-file, or a
    link that leads to none, is refused before anything is written; a link to a file is written
    through. The calling thread (a worker: it writes the whole file). */
bool writeExportFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                      const ExportFormat& format, juce::String& error, const platform::ShouldStop& shouldStop = {});
} // namespace qv
