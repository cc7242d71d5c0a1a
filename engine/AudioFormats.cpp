/*
 * Supplies the audio format manager the program loads with, built once with six formats, and its
 * own WAV and AIFF format. The header parsers walk a file's chunks to fill a PcmLayout with
 * channels, rate, bits, encoding, data start and frame count. createReaderFor then either wraps
 * the stream in a PcmReader, or, when a WAV format tag marks Ogg Vorbis data, gives the data chunk
 * to the Vorbis format through a subregion window. PcmReader converts interleaved frames to floats
 * through a converter chosen once from the layout. The path helpers match a path's extension
 * against the registered formats.
 */
#include "engine/AudioFormats.h"

#include "platform/FlacStreamAudioFormat.h"
#include "platform/Mpg123AudioFormat.h"
#include "platform/OpusAudioFormat.h"
#include "platform/VorbisFileAudioFormat.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv
{

namespace
{
    struct Registry
    {
        // WAV is registered as the default format. The registration order is also the order
        // formatForPath searches, so the first format listing an extension wins.
        Registry()
        {
            manager.registerFormat (new PcmAudioFormat (PcmAudioFormat::Container::wav), true);
            manager.registerFormat (new PcmAudioFormat (PcmAudioFormat::Container::aiff), false);
            manager.registerFormat (new FlacStreamAudioFormat(), false);
            manager.registerFormat (new VorbisFileAudioFormat(), false);
            manager.registerFormat (new OpusAudioFormat(), false);
            manager.registerFormat (new Mpg123AudioFormat(), false);
        }

        juce::AudioFormatManager manager;
    };

    //==========================================================================
    // Header fields.

    using Bytes = const juce::uint8*;

    // Little- and big-endian field readers: le16 of bytes 0x34 0x12 is 0x1234, while be16 of the
    // same bytes is 0x3412.
    juce::uint32 le16 (Bytes p) noexcept { return (juce::uint32) p[0] | (juce::uint32) p[1] << 8; }
    juce::uint32 le32 (Bytes p) noexcept { return le16 (p) | le16 (p + 2) << 16; }
    juce::uint64 le64 (Bytes p) noexcept { return (juce::uint64) le32 (p) | (juce::uint64) le32 (p + 4) << 32; }
    juce::uint32 be16 (Bytes p) noexcept { return (juce::uint32) p[0] << 8 | (juce::uint32) p[1]; }
    juce::uint32 be32 (Bytes p) noexcept { return be16 (p) << 16 | be16 (p + 2); }
    // Compares exactly four bytes, the length of a chunk id, with no terminator needed.
    bool isId (Bytes p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

    /** An 80-bit IEEE extended number, as AIFF writes its sample rate; 0 for anything that is
        not a finite positive number. */
    double extendedToDouble (Bytes p) noexcept
    {
        // For 44100 Hz the exponent field is 16398 and the mantissa is 44100 shifted left by 48.
        // ldexp scales by 2 to the power 16398 - 16383 - 63 = -48, which gives back 44100. A set
        // sign bit, the all-ones exponent or a zero mantissa yields 0.
        const int exponent = (int) (be16 (p) & 0x7fff);
        const auto mantissa = (juce::uint64) be32 (p + 2) << 32 | be32 (p + 6);
        if ((p[0] & 0x80) != 0 || exponent == 0x7fff || mantissa == 0)
            return 0.0;

        const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        return std::isfinite (value) ? value : 0.0;
    }

    /** Reads exactly count bytes at a position; false when the stream holds fewer. */
    bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int count)
    {
        // A failed seek and a short read both give false, so callers can treat either as a missing
        // field.
        return in.setPosition (position) && in.read (dest, count) == count;
    }

    bool isOggVorbisTag (juce::uint32 tag) noexcept
    {
        // Two runs of three format tags each are treated as Ogg Vorbis data carried in a WAV file.
        return (tag >= 0x674f && tag <= 0x6751) || (tag >= 0x676f && tag <= 0x6771);
    }

    /** Completes a layout from the sample format; false for one that cannot be read. */
    bool describeSamples (PcmLayout& layout, juce::int64 dataBytes)
    {
        using Encoding = PcmLayout::Encoding;
        // Float data must be 32 or 64 bits, and integer data 1 to 32 bits. bytesPerSample rounds
        // up, so 12 bits take 2 bytes. Stereo 24-bit with 600 data bytes gives 6 bytes per frame
        // and 100 frames. A negative data size counts as 0, and zero channels give 0 frames.
        const int bits = layout.bitsPerSample;

        if (layout.encoding == Encoding::floatingPoint)
        {
            if (bits != 32 && bits != 64)
                return false;
        }
        else if (bits < 1 || bits > 32)
        {
            return false;
        }

        layout.bytesPerSample = (bits + 7) / 8;
        const auto bytesPerFrame = (juce::int64) layout.channels * layout.bytesPerSample;
        layout.frames = bytesPerFrame > 0 ? std::max<juce::int64> (0, dataBytes) / bytesPerFrame : 0;
        return true;
    }

    //==========================================================================
    // Sample conversion: one sample of the file to a float in [-1, 1).

    template <int bytes, bool bigEndian>
    float integerSample (Bytes p) noexcept
    {
        // Bytes are placed from the top down, most significant first. A little-endian 16-bit 0x00
        // 0x80 becomes 0x80000000, which is -2147483648 and scales to -1.0, while 0xff 0x7f gives
        // just under 1.
        juce::uint32 v = 0; // the sample in the top bits, so every size scales the same
        for (int b = 0; b < bytes; ++b)
            v |= (juce::uint32) p[bigEndian ? b : bytes - 1 - b] << (24 - 8 * b);

        return (float) (juce::int32) v * (1.0f / 2147483648.0f);
    }

    float unsignedByteSample (Bytes p) noexcept
    {
        // Unsigned 8-bit data is centred on 128: 0 gives -1, 128 gives 0 and 255 gives 127/128.
        return (float) ((int) p[0] - 128) * (1.0f / 128.0f);
    }

    template <bool bigEndian>
    float float32Sample (Bytes p) noexcept
    {
        // Float data is reinterpreted, not scaled or clamped.
        const auto bits = bigEndian ? be32 (p) : le32 (p);
        return std::bit_cast<float> (bits);
    }

    template <bool bigEndian>
    float float64Sample (Bytes p) noexcept
    {
        const auto bits = bigEndian ? ((juce::uint64) be32 (p) << 32 | be32 (p + 4)) : le64 (p);
        return (float) std::bit_cast<double> (bits);
    }

    /** Converts one channel of a block of frames: the sample kind is fixed per instance, so
        the loop has no branch and no call per sample. */
    template <float (*decode) (Bytes) noexcept>
    void convertChannel (Bytes first, int frames, int bytesPerFrame, float* dest) noexcept
    {
        // Stepping by bytesPerFrame picks one channel out of interleaved frames; the caller
        // offsets first to the channel.
        for (int i = 0; i < frames; ++i, first += bytesPerFrame)
            dest[i] = decode (first);
    }

    using ChannelConverter = void (*) (Bytes, int, int, float*) noexcept;

    ChannelConverter converterFor (const PcmLayout& layout) noexcept
    {
        using Encoding = PcmLayout::Encoding;
        const bool big = layout.bigEndian;

        // bytesPerSample 4 means 32-bit floats; describeSamples leaves only 8 otherwise, meaning
        // 64-bit.
        if (layout.encoding == Encoding::floatingPoint)
            return layout.bytesPerSample == 4 ? (big ? convertChannel<float32Sample<true>> : convertChannel<float32Sample<false>>)
                                              : (big ? convertChannel<float64Sample<true>> : convertChannel<float64Sample<false>>);

        // In this file only 8-bit WAV sets unsigned encoding, so these samples are one byte.
        if (layout.encoding == Encoding::unsignedInteger)
            return convertChannel<unsignedByteSample>;

        switch (layout.bytesPerSample)
        {
            // A single signed byte has no byte order to choose.
            case 1:  return convertChannel<integerSample<1, false>>;
            case 2:  return big ? convertChannel<integerSample<2, true>> : convertChannel<integerSample<2, false>>;
            case 3:  return big ? convertChannel<integerSample<3, true>> : convertChannel<integerSample<3, false>>;
            // default covers 4 bytes, the 25- to 32-bit samples describeSamples accepts.
            default: return big ? convertChannel<integerSample<4, true>> : convertChannel<integerSample<4, false>>;
        }
    }

    /** Reads the frames of a WAV or AIFF file straight from its data: no state but the block
        it reads into, any frame at any time. */
    class PcmReader final : public juce::AudioFormatReader
    {
    public:
        PcmReader (juce::InputStream* in, const juce::String& name, const PcmLayout& pcm)
            : juce::AudioFormatReader (in, name), layout (pcm), convert (converterFor (pcm))
        {
            sampleRate = layout.sampleRate;
            numChannels = (unsigned int) layout.channels;
            lengthInSamples = layout.frames;
            bitsPerSample = (unsigned int) layout.bitsPerSample;
            usesFloatingPointData = true; // samples come out as floats, whatever the file holds
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // JUCE zeroes the part of the request past lengthInSamples and shortens numSamples to
            // match, so a request wholly past the end returns here.
            clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;

            const int bytesPerFrame = layout.channels * layout.bytesPerSample;
            // Reads in blocks of about 64 KiB: 6-byte stereo 24-bit frames give 65536 / 6 = 10922
            // frames a block. The max with 1 covers a frame larger than 64 KiB.
            const int framesPerRead = std::max (1, (1 << 16) / bytesPerFrame);
            // One seek serves the whole request; later blocks continue where the previous read
            // stopped. A failed seek is acted on by the first block.
            bool ok = input->setPosition (layout.dataStart + startSampleInFile * bytesPerFrame);

            while (numSamples > 0)
            {
                const int frames = std::min (numSamples, framesPerRead);
                const int bytes = frames * bytesPerFrame;
                raw.resize ((size_t) bytes);

                // The whole remaining range is zeroed from the current offset before false is
                // returned.
                if (! ok || input->read (raw.data(), bytes) != bytes)
                {
                    // The file ends before the data its header declares.
                    for (int c = 0; c < numDestChannels; ++c)
                        if (destSamples[c] != nullptr)
                            std::memset (destSamples[c] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

                    return false;
                }

                for (int c = 0; c < numDestChannels; ++c)
                {
                    // The destination buffers are written as floats, matching
                    // usesFloatingPointData.
                    auto* dest = reinterpret_cast<float*> (destSamples[c]);
                    if (dest == nullptr)
                        continue;

                    dest += startOffsetInDestBuffer;
                    // Destination channels the file lacks get silence. Otherwise the source starts
                    // c samples into the first frame.
                    if (c >= layout.channels)
                        std::memset (dest, 0, sizeof (float) * (size_t) frames);
                    else
                        convert (raw.data() + (size_t) c * (size_t) layout.bytesPerSample, frames, bytesPerFrame, dest);
                }

                startOffsetInDestBuffer += frames;
                numSamples -= frames;
            }

            return true;
        }

    private:
        PcmLayout layout;
        ChannelConverter convert;
        // The block buffer, resized per block; the only data the reader keeps between calls.
        std::vector<juce::uint8> raw;
    };

    /** A window on part of a stream that, once handed a reader, owns the stream it looks into. */
    class EmbeddedStream final : public juce::SubregionStream
    {
    public:
        // The false flag means the window does not delete the source. owned is set only once a
        // reader accepts the window, so the source is then deleted together with it.
        EmbeddedStream (juce::InputStream* source, juce::int64 start, juce::int64 length)
            : juce::SubregionStream (source, start, length, false)
        {
        }

        std::unique_ptr<juce::InputStream> owned;
    };
}

//==============================================================================
juce::AudioFormatManager& audioFormatManager()
{
    static Registry registry; // initialised once, thread-safe
    return registry.manager;
}

juce::String fileExtensionOf (const juce::String& path)
{
    // Only a dot after the last separator counts: "a/b.WAV" gives ".WAV", and "dir.v2/track" gives
    // an empty string.
    const int dot = path.lastIndexOfChar ('.');
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());

    if (dot < 0 || dot < separator)
        return {};

    return path.substring (dot);
}

juce::String loadableFilePatterns()
{
    return audioFormatManager().getWildcardForAllFormats();
}

juce::AudioFormat* formatForPath (const juce::String& path)
{
    const auto extension = fileExtensionOf (path);
    if (extension.isEmpty())
        return nullptr;

    auto& manager = audioFormatManager();
    // Matching ignores case and adds the dot a known extension lacks. The first registered format
    // that matches is returned.
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        for (auto known : manager.getKnownFormat (i)->getFileExtensions())
        {
            if (! known.startsWithChar ('.'))
                known = "." + known;

            if (known.equalsIgnoreCase (extension))
                return manager.getKnownFormat (i);
        }

    return nullptr;
}

bool isLoadableExtension (const juce::String& path)
{
    return formatForPath (path) != nullptr;
}

bool isUncompressedFormat (const juce::AudioFormat& format)
{
    // Only this file's WAV and AIFF format counts, so a WAV holding Ogg Vorbis, opened through the
    // same format, also counts.
    return dynamic_cast<const PcmAudioFormat*> (&format) != nullptr;
}

//==============================================================================
PcmHeader parseWavHeader (juce::InputStream& in)
{
    // Any failure returns the header as first built; only a completed parse sets kind.
    PcmHeader header;
    const auto size = in.getTotalLength();
    juce::uint8 b[40];

    if (! readAt (in, 0, b, 12) || ! isId (b + 8, "WAVE"))
        return header;

    // RF64 and BW64 files keep their full data size in a ds64 chunk.
    const bool wide = isId (b, "RF64") || isId (b, "BW64");
    if (! wide && ! isId (b, "RIFF"))
        return header;

    juce::uint64 wideDataSize = 0;
    juce::uint32 tag = 0;
    bool haveFormat = false;
    auto& layout = header.layout;

    // Chunks are walked in order. Each step adds the size plus a pad byte when the size is odd: a
    // 13-byte chunk at 12 moves the walk to 34.
    for (juce::int64 pos = 12; pos + 8 <= size;)
    {
        if (! readAt (in, pos, b, 8))
            break;

        const auto chunkSize = le32 (b + 4);
        const auto body = pos + 8;
        // At most 40 bytes of a chunk body are read, the size of b.
        const auto available = (int) std::min<juce::int64> ((juce::int64) chunkSize, 40);

        if (isId (b, "ds64") && wide && chunkSize >= 28)
        {
            if (! readAt (in, body, b, 28))
                break;

            // The data size sits at offset 8 of the ds64 body.
            wideDataSize = le64 (b + 8);
        }
        else if (isId (b, "fmt ") && ! haveFormat)
        {
            // Only the first fmt chunk is used, and one shorter than 16 bytes ends the parse.
            if (chunkSize < 16 || ! readAt (in, body, b, available))
                return header;

            tag = le16 (b);
            layout.channels = (int) le16 (b + 2);
            layout.sampleRate = (double) le32 (b + 4);
            layout.bitsPerSample = (int) le16 (b + 14);
            if (tag == 0xfffe && chunkSize >= 40)
                tag = le16 (b + 24); // the sub-format names the sample kind; its mask is not needed
            haveFormat = true;
        }
        else if (isId (b, "data"))
        {
            // A data chunk seen before any fmt chunk fails the parse.
            if (! haveFormat)
                return header;

            // A 32-bit size of 0xffffffff in a wide file defers to the ds64 size, capped at 2^62
            // so the signed cast stays positive.
            const auto dataBytes = (wide && chunkSize == 0xffffffffu) ? (juce::int64) std::min<juce::uint64> (wideDataSize, (juce::uint64) 1 << 62)
                                                                      : (juce::int64) chunkSize;
            layout.dataStart = body;

            if (isOggVorbisTag (tag))
            {
                header.kind = PcmHeader::Kind::oggVorbis;
                header.embeddedStart = body;
                // The embedded range is clamped to the bytes the file really holds.
                header.embeddedLength = std::min (dataBytes, size - body);
                return header;
            }

            // Tag 1 is integer PCM, with 8-bit samples unsigned; tag 3 is float; any other tag
            // fails.
            if (tag == 1)
                layout.encoding = layout.bitsPerSample == 8 ? PcmLayout::Encoding::unsignedInteger : PcmLayout::Encoding::signedInteger;
            else if (tag == 3)
                layout.encoding = PcmLayout::Encoding::floatingPoint;
            else
                return header;

            if (describeSamples (layout, dataBytes))
                header.kind = PcmHeader::Kind::pcm;

            return header;
        }

        pos = body + (juce::int64) chunkSize + (chunkSize & 1);
    }

    return header;
}

PcmHeader parseAiffHeader (juce::InputStream& in)
{
    PcmHeader header;
    const auto size = in.getTotalLength();
    juce::uint8 b[22];

    if (! readAt (in, 0, b, 12) || ! isId (b, "FORM"))
        return header;

    const bool compressedForm = isId (b + 8, "AIFC");
    if (! compressedForm && ! isId (b + 8, "AIFF"))
        return header;

    auto& layout = header.layout;
    layout.bigEndian = true;
    bool haveCommon = false, haveData = false;
    juce::int64 dataBytes = 0;

    // The walk stops once both COMM and SSND have been seen, and only the first of each is used.
    for (juce::int64 pos = 12; pos + 8 <= size && ! (haveCommon && haveData);)
    {
        if (! readAt (in, pos, b, 8))
            break;

        const auto chunkSize = be32 (b + 4);
        const auto body = pos + 8;

        if (isId (b, "COMM") && ! haveCommon)
        {
            // AIFC adds a four-byte compression type at offset 18 of the COMM body, so it needs 22
            // bytes instead of 18.
            const int needed = compressedForm ? 22 : 18;
            if (chunkSize < (juce::uint32) needed || ! readAt (in, body, b, needed))
                return header;

            // Channels and bits are read as signed 16-bit. Negative channels fail here; negative
            // bits fail in describeSamples.
            const auto channels = (juce::int16) be16 (b);
            if (channels < 0)
                return header;

            layout.channels = channels;
            layout.frames = (juce::int64) be32 (b + 2);
            layout.bitsPerSample = (juce::int16) be16 (b + 6);
            layout.sampleRate = extendedToDouble (b + 8);

            if (compressedForm)
            {
                // sowt marks little-endian integers, and the float types override the COMM bit
                // count. NONE and twos keep big-endian integers; any other type fails.
                if (isId (b + 18, "sowt"))
                    layout.bigEndian = false;
                else if (isId (b + 18, "fl32") || isId (b + 18, "FL32"))
                    layout.encoding = PcmLayout::Encoding::floatingPoint, layout.bitsPerSample = 32;
                else if (isId (b + 18, "fl64") || isId (b + 18, "FL64"))
                    layout.encoding = PcmLayout::Encoding::floatingPoint, layout.bitsPerSample = 64;
                else if (! isId (b + 18, "NONE") && ! isId (b + 18, "twos"))
                    return header;
            }

            haveCommon = true;
        }
        else if (isId (b, "SSND") && ! haveData)
        {
            if (chunkSize < 8 || ! readAt (in, body, b, 8))
                return header;

            const auto offset = (juce::int64) be32 (b);
            // The SSND offset skips bytes before the first sample. dataBytes can go negative,
            // which describeSamples treats as 0.
            layout.dataStart = body + 8 + offset;
            dataBytes = (juce::int64) chunkSize - 8 - offset;
            haveData = true;
        }

        pos = body + (juce::int64) chunkSize + (chunkSize & 1);
    }

    if (! haveCommon || ! haveData)
        return header;

    const auto declaredFrames = layout.frames;
    if (! describeSamples (layout, dataBytes))
        return header;

    // The common chunk states the length; the sound chunk only has to be able to hold it,
    // which the loader checks against the file.
    layout.frames = declaredFrames;
    header.kind = PcmHeader::Kind::pcm;
    return header;
}

//==============================================================================
PcmAudioFormat::PcmAudioFormat (Container c)
    : juce::AudioFormat (c == Container::wav ? "WAV file" : "AIFF file", c == Container::wav ? ".wav .bwf" : ".aiff .aif"),
      container (c)
{
}

juce::Array<int> PcmAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> PcmAudioFormat::getPossibleBitDepths()
{
    return { 8, 16, 24, 32 };
}

juce::AudioFormatReader* PcmAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    // The parser is chosen by the container this instance was made for.
    const auto header = container == Container::wav ? parseWavHeader (*sourceStream) : parseAiffHeader (*sourceStream);

    if (header.kind == PcmHeader::Kind::pcm)
        return new PcmReader (sourceStream, getFormatName(), header.layout);

    if (header.kind == PcmHeader::Kind::oggVorbis)
    {
        // On success the window takes over the source. If the Vorbis format returns no reader,
        // control falls through to the deleteStreamIfOpeningFails handling of the source.
        auto embedded = std::make_unique<EmbeddedStream> (sourceStream, header.embeddedStart, header.embeddedLength);
        auto* stream = embedded.get();
        if (auto* reader = VorbisFileAudioFormat().createReaderFor (embedded.release(), true))
        {
            stream->owned.reset (sourceStream);
            return reader;
        }
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}

} // namespace qv
