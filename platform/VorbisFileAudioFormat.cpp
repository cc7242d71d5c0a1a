/*
 * Adapts libvorbisfile to the framework's reader. Three callbacks let the library read, seek and
 * tell on the juce::InputStream it is given. VorbisReader opens the stream and accepts it only
 * when it holds one logical stream with a usable rate, channel count and length. It then hands its
 * base class one planar float block per decodeNextBlock call, and restart reopens from the
 * stream's start rather than seeking. createReaderFor passes the reader and whether it opened to
 * keepIfOpened.
 */
#include "platform/VorbisFileAudioFormat.h"

#include "platform/SequentialAudioReader.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

namespace qv
{
namespace
{
    size_t readCallback (void* ptr, size_t size, size_t count, void* stream)
    {
        const auto bytes = size * count;
        if (bytes == 0)
            return 0;

        // The request is capped at 2^30 bytes so it fits the int that read takes. Dividing by size
        // turns the bytes read back into whole items, as fread counts them.
        return (size_t) static_cast<juce::InputStream*> (stream)->read (ptr, (int) std::min<size_t> (bytes, 1 << 30)) / size;
    }

    int seekCallback (void* stream, ogg_int64_t offset, int whence)
    {
        // libvorbisfile wants 0 on success and -1 on failure, so any negative result of
        // seekLikeLseek becomes -1 and any other becomes 0.
        return platform::seekLikeLseek (*static_cast<juce::InputStream*> (stream), (juce::int64) offset, whence) < 0 ? -1 : 0;
    }

    long tellCallback (void* stream)
    {
        return (long) static_cast<juce::InputStream*> (stream)->getPosition();
    }

    constexpr int framesPerBlock = 4096;

    class VorbisReader final : public platform::SequentialAudioReader
    {
    public:
        explicit VorbisReader (juce::InputStream* in) : SequentialAudioReader (in, "Ogg-Vorbis file")
        {
            if (! openAndDescribe())
                close();
        }

        ~VorbisReader() override { close(); }

        bool isOpen() const noexcept { return open; }

    private:
        bool openAndDescribe()
        {
            // The close callback is null, so the library never closes the stream; the stream stays
            // with the reader's base class.
            const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
            input->setPosition (0);
            if (ov_open_callbacks (input, &file, nullptr, 0, callbacks) != 0)
                return false;

            // Set as soon as ov_open_callbacks succeeds, so that close clears the library's state
            // even when a check below fails.
            open = true;
            // One logical stream only: chained streams may change rate or channels part way.
            if (ov_streams (&file) != 1)
                return false;

            const auto* info = ov_info (&file, 0);
            const auto total = ov_pcm_total (&file, 0);
            if (info == nullptr || info->channels < 1 || info->rate < 1 || total < 0)
                return false;

            sampleRate = (double) info->rate;
            numChannels = (unsigned int) info->channels;
            lengthInSamples = total;
            return true;
        }

        bool decodeNextBlock() override
        {
            // Up to 64 holes in a row are skipped. After that, and on an error, at the end of the
            // stream or when the section changes, no block is produced.
            for (int holes = 0; holes < 64; ++holes)
            {
                float** pcm = nullptr;
                int section = 0;
                const long got = ov_read_float (&file, &pcm, framesPerBlock, &section);

                if (got == OV_HOLE)
                    continue; // a gap in the data: the stream goes on after it

                if (got <= 0 || section != 0)
                    return false;

                auto* block = prepareBlock ((int) got, (int) numChannels);
                // The block is planar: channel c starts at float c × got. With got = 4096 and two
                // channels, the second channel starts at float 4096.
                for (int c = 0; c < (int) numChannels; ++c)
                    std::memcpy (block + (size_t) c * (size_t) got, pcm[c], sizeof (float) * (size_t) got);

                return true;
            }

            return false;
        }

        bool restart() override
        {
            // Clearing and opening again rewinds to frame 0, because openAndDescribe sets the
            // stream's position to 0 before opening.
            close();
            return openAndDescribe();
        }

        void close()
        {
            if (open)
                ov_clear (&file);

            open = false;
        }

        OggVorbis_File file {};
        bool open = false;
    };
}

VorbisFileAudioFormat::VorbisFileAudioFormat()
    : ReadOnlyAudioFormat ("Ogg-Vorbis file", ".ogg", { 8000, 11025, 16000, 22050, 32000, 44100, 48000 })
{
}

juce::AudioFormatReader* VorbisFileAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<VorbisReader> (sourceStream);
    const bool opened = reader->isOpen();
    return keepIfOpened (std::move (reader), opened, deleteStreamIfOpeningFails);
}
} // namespace qv
