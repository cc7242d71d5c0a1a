#include "app/ExportWriter.h"

#include "app/Mp3Export.h"
#include "patterns/KeyedRandom.h"
#include "platform/Files.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <new>
#include <vector>

namespace qv
{
namespace
{
/** Frames dithered and written at a time, and between two asks whether to stop. */
constexpr int writeBlockFrames = 8192;

/** The stream a format writer writes the file through: buffered, into the write's own
    descriptor (never the temporary file opened again by its path). JUCE's format writers own and
    delete their stream and report no error when they finish the file (the header written last
    included); the write keeps its first failure (platform::FileReplacement::error), which the
    caller reads once the writer is gone. */
class ReplacementStream final : public juce::OutputStream
{
public:
    explicit ReplacementStream (platform::FileReplacement& r) : replacement (r) { buffer.reserve (bufferBytes); }
    ~ReplacementStream() override { flush(); }

    void flush() override
    {
        if (! buffer.empty())
            replacement.write (buffer.data(), buffer.size());
        buffer.clear();
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        if (! replacement.seek (newPosition))
            return false;
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (buffer.size() + numBytes > bufferBytes)
            flush();
        if (numBytes >= bufferBytes)
        {
            if (! replacement.write (data, numBytes))
                return false;
        }
        else
        {
            const auto* bytes = static_cast<const char*> (data);
            buffer.insert (buffer.end(), bytes, bytes + numBytes);
        }
        position += (juce::int64) numBytes;
        return replacement.error() == 0;
    }

private:
    static constexpr size_t bufferBytes = 16384;
    platform::FileReplacement& replacement;
    std::vector<char> buffer;
    juce::int64 position = 0;
};

std::unique_ptr<juce::AudioFormat> formatFor (ExportFileType type)
{
    switch (type)
    {
        case ExportFileType::Aiff: return std::make_unique<juce::AiffAudioFormat>();
        case ExportFileType::Flac: return std::make_unique<juce::FlacAudioFormat>();
        case ExportFileType::Wav:
        case ExportFileType::Mp3:  break;
    }

    return std::make_unique<juce::WavAudioFormat>();
}

enum class PcmWrite
{
    ok,
    noWriter,
    failed,
    stopped
};

bool stopAsked (const platform::ShouldStop& shouldStop)
{
    return shouldStop && shouldStop();
}

/** Writes the buffer through the writer as it is, block by block. */
PcmWrite writePlain (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio, const platform::ShouldStop& shouldStop)
{
    const int frames = audio.getNumSamples();

    for (int start = 0; start < frames; start += writeBlockFrames)
    {
        if (stopAsked (shouldStop))
            return PcmWrite::stopped;

        if (! writer.writeFromAudioSampleBuffer (audio, start, juce::jmin (writeBlockFrames, frames - start)))
            return PcmWrite::failed;
    }

    return PcmWrite::ok;
}

/** Writes the buffer through the writer block by block, each with the 16-bit dither added on
    the way, so no copy of the whole render is ever made. The dither runs through channel 0
    frame by frame, then channel 1: each channel's generator starts where the previous
    channel's would have ended. */
PcmWrite writeDithered (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio, const platform::ShouldStop& shouldStop)
{
    const int channels = audio.getNumChannels();
    const int frames = audio.getNumSamples();

    std::vector<DitherGenerator> generators;
    DitherGenerator generator (exportDitherSeed);

    for (int c = 0; c < channels; ++c)
    {
        generators.push_back (generator);

        if (c + 1 < channels)
            for (int i = 0; i < frames; ++i)
                generator.next();
    }

    juce::AudioBuffer<float> block (channels, juce::jmin (frames, writeBlockFrames));
    const float* const* in = audio.getArrayOfReadPointers();
    float* const* out = block.getArrayOfWritePointers();

    for (int start = 0; start < frames; start += writeBlockFrames)
    {
        if (stopAsked (shouldStop))
            return PcmWrite::stopped;

        const int n = juce::jmin (writeBlockFrames, frames - start);

        // Frame by frame across the channels: their generators are independent chains, so the
        // processor works on them side by side.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                out[c][i] = in[c][start + i] + tpdfDither16 (generators[(size_t) c]);

        if (! writer.writeFromAudioSampleBuffer (block, 0, n))
            return PcmWrite::failed;
    }

    return PcmWrite::ok;
}

/** Writes the whole buffer (dithered when asked) through a format writer into the write, and
    completes the file (its header). A stopped write is closed as it is. */
PcmWrite writePcmFile (platform::FileReplacement& replacement, juce::AudioFormat& audioFormat,
                       const juce::AudioBuffer<float>& samples, bool dither, double sampleRate, int bitDepth,
                       const juce::StringPairArray& metadata, const platform::ShouldStop& shouldStop)
{
    auto stream = std::make_unique<ReplacementStream> (replacement);
    std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat.createWriterFor (
        stream.get(), sampleRate, (unsigned int) samples.getNumChannels(), bitDepth, metadata, 0));

    if (writer == nullptr)
        return PcmWrite::noWriter;

    stream.release(); // the writer owns its stream now
    const auto wroteSamples = dither ? writeDithered (*writer, samples, shouldStop)
                                     : writePlain (*writer, samples, shouldStop);
    writer.reset(); // completes the header and flushes the stream

    if (wroteSamples == PcmWrite::stopped)
        return PcmWrite::stopped;
    return wroteSamples == PcmWrite::ok && replacement.error() == 0 ? PcmWrite::ok : PcmWrite::failed;
}
} // namespace

//==============================================================================
DitherGenerator::Step DitherGenerator::next() noexcept
{
    Step s;
    s.a = keyed::mix (state + keyed::golden);
    s.b = keyed::mix (s.a + keyed::golden);
    state = s.b;
    return s;
}

float tpdfDither16 (DitherGenerator& generator) noexcept
{
    const auto s = generator.next();
    const auto ua = (float) DitherGenerator::uniform (s.a);
    const auto ub = (float) DitherGenerator::uniform (s.b);
    return (ua - ub) * 0x1.0p-15f;
}

int exportBitDepth (const ExportFormat& format) noexcept
{
    if (format.format == ExportFileType::Aiff || format.format == ExportFileType::Flac)
        return juce::jmin (format.bits, 24);

    return format.bits;
}

juce::String exportWriteFailureText (int error)
{
    if (error == 0)
        return "Writing the file failed (disk full?).";
    return "Writing the file failed: " + platform::writeErrorText (error) + ".";
}

juce::StringPairArray exportWavMetadata (const ExportFormat& format, juce::Time now)
{
    juce::StringPairArray m;
    m.set (juce::WavAudioFormat::bwavDescription, "orvek Tornadisk render");
    m.set (juce::WavAudioFormat::bwavOriginator, "orvek Tornadisk");
    m.set (juce::WavAudioFormat::bwavOriginatorRef, {});
    m.set (juce::WavAudioFormat::bwavOriginationDate, now.formatted ("%Y-%m-%d"));
    m.set (juce::WavAudioFormat::bwavOriginationTime, now.formatted ("%H:%M:%S"));
    m.set (juce::WavAudioFormat::bwavTimeReference, "0");
    m.set (juce::WavAudioFormat::bwavCodingHistory, {});
    m.set (juce::WavAudioFormat::riffInfoSoftware, "orvek Tornadisk");

    if (format.tempoBpm > 0.0)
    {
        m.set (juce::WavAudioFormat::acidTempo, juce::String (format.tempoBpm, 3));
        m.set (juce::WavAudioFormat::acidBeats, juce::String ((juce::int64) std::nearbyint (format.lengthBeats)));
        m.set (juce::WavAudioFormat::acidNumerator, "4");
        m.set (juce::WavAudioFormat::acidDenominator, "4");
        m.set (juce::WavAudioFormat::acidOneShot, "0");
        m.set (juce::WavAudioFormat::acidStretch, "1");
    }

    return m;
}

bool writeExportFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                      const ExportFormat& format, juce::String& error, const platform::ShouldStop& shouldStop)
{
    error.clear();

    if (audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0)
    {
        error = "Nothing to export (empty render).";
        return false;
    }

    const auto folder = target.getParentDirectory();

    if (! folder.createDirectory().wasOk())
    {
        error = "Cannot create the folder " + folder.getFullPathName();
        return false;
    }

    // The program's one atomic write: a hidden temporary file of its own beside the target,
    // removed when this function returns without putting it in place.
    platform::FileReplacement replacement (target, platform::newFileMode);
    if (replacement.error() != 0)
    {
        error = "Cannot write to " + target.getFullPathName() + ": " + platform::writeErrorText (replacement.result());
        return false;
    }

    if (format.format == ExportFileType::Mp3)
    {
        if (! writeMp3File (replacement, audio, sampleRate, format.kbps, error, platform::Mp3Library::system(), shouldStop))
            return false;
    }
    else
    {
        const int bitDepth = exportBitDepth (format);
        const auto metadata = format.format == ExportFileType::Wav ? exportWavMetadata (format, juce::Time::getCurrentTime())
                                                                   : juce::StringPairArray();
        auto audioFormat = formatFor (format.format);
        const auto written = writePcmFile (replacement, *audioFormat, audio, bitDepth == 16 && format.dither, sampleRate,
                                           bitDepth, metadata, shouldStop);

        if (written != PcmWrite::ok)
        {
            if (written == PcmWrite::noWriter)
                error = "The " + format.label() + " format is not supported for these settings.";
            else if (written == PcmWrite::failed)
                error = exportWriteFailureText (replacement.error());
            return false;
        }
    }

    if (const auto committed = replacement.commit(); ! committed)
    {
        error = "Could not move the export into place: " + target.getFullPathName() + ": "
              + platform::writeErrorText (committed);
        return false;
    }

    return true;
}
} // namespace qv
