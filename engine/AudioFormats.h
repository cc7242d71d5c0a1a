#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace qv
{

/** The process-wide registry of audio file readers, filled once on first use (thread-safe) with
    WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3, in that order. Read-only afterwards. */
juce::AudioFormatManager& audioFormatManager();

/** The extension of a path: from its last "." to the end, when that "." lies after the last
    path separator (so a dot in a folder name does not count); otherwise empty. */
juce::String fileExtensionOf (const juce::String& path);

/** The file patterns of every registered format ("*.wav;*.bwf;*.aiff;..."), for the open-file
    dialogs, so that they offer exactly what a load or a drop accepts. */
juce::String loadableFilePatterns();

/** The first registered format that lists the path's extension (case ignored); null when none
    does. Any thread. */
juce::AudioFormat* formatForPath (const juce::String& path);

/** True when a registered format lists the path's extension (case ignored). */
bool isLoadableExtension (const juce::String& path);

/** True for the formats whose audio data is stored uncompressed, so that the size the header
    declares can be compared with the size of the file. */
bool isUncompressedFormat (const juce::AudioFormat& format);

//==============================================================================
/** Where and how an uncompressed file stores its samples, as its header says. */
struct PcmLayout
{
    enum class Encoding { signedInteger, unsignedInteger, floatingPoint };

    double sampleRate = 0.0;
    int channels = 0;
    int bitsPerSample = 0;    // as the header states it
    int bytesPerSample = 0;   // the container of one sample
    Encoding encoding = Encoding::signedInteger;
    bool bigEndian = false;
    juce::int64 dataStart = 0;
    juce::int64 frames = 0;
};

/** What the header walk of a WAV or AIFF file found. */
struct PcmHeader
{
    enum class Kind { notThisFormat, pcm, oggVorbis };

    Kind kind = Kind::notThisFormat;
    PcmLayout layout;
    juce::int64 embeddedStart = 0, embeddedLength = 0; // the Ogg Vorbis stream inside a WAV file
};

/** Walks the chunks of a RIFF, RF64 or BW64 WAV file up to its format and data chunks. Every
    size is checked against the stream's length, so no header can make the walk stall or read
    past the end; the sample layouts are those of uncompressed integer (8 to 32 bits) and float
    (32 and 64 bits) data, and Ogg Vorbis data is told apart. Any thread. */
PcmHeader parseWavHeader (juce::InputStream& in);

/** The same for AIFF and AIFF-C (uncompressed, byte-swapped and float data). */
PcmHeader parseAiffHeader (juce::InputStream& in);

/** Reads WAV and AIFF files from the header walks above: the first channels are read as
    asked, every other is skipped, and a file that ends before its declared data fails the read. */
class PcmAudioFormat : public juce::AudioFormat
{
public:
    enum class Container { wav, aiff };

    explicit PcmAudioFormat (Container container);

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return false; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    Container container;
};

} // namespace qv
