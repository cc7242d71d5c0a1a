/*
 * Decodes Ogg Opus through opusfile as a sequential reader. The reader opens the file over
 * callbacks on the JUCE input stream and takes the total length and the channel count of the
 * current link when it is built. It then decodes one call's worth at a time into one run per
 * channel, always at 48 kHz. createReaderFor keeps a reader only when the file opened.
 */
#include "platform/OpusAudioFormat.h"

#include "platform/SequentialAudioReader.h"

#include <opusfile.h>

#include <algorithm>
#include <vector>

namespace qv
{

namespace
{
    constexpr double opusRate = 48000.0;
    constexpr int framesPerDecode = 5760; // 120 ms, the longest Opus packet
    constexpr int maxDecodeChannels = 8;

    int readCallback (void* stream, unsigned char* ptr, int numBytes)
    {
        return static_cast<juce::InputStream*> (stream)->read (ptr, numBytes);
    }

    int seekCallback (void* stream, opus_int64 offset, int whence)
    {
        // opusfile expects 0 on success and -1 on failure, not the position reached.
        return platform::seekLikeLseek (*static_cast<juce::InputStream*> (stream), (juce::int64) offset, whence) < 0 ? -1 : 0;
    }

    opus_int64 tellCallback (void* stream)
    {
        return static_cast<juce::InputStream*> (stream)->getPosition();
    }

    class OpusReader final : public platform::SequentialAudioReader
    {
    public:
        explicit OpusReader (juce::InputStream* in) : SequentialAudioReader (in, "Opus file")
        {
            const OpusFileCallbacks callbacks { readCallback, seekCallback, tellCallback, nullptr };
            int error = 0;
            file = op_open_callbacks (input, &callbacks, nullptr, 0, &error);

            if (file == nullptr)
                return;

            const auto total = op_pcm_total (file, -1);
            const auto channels = op_channel_count (file, -1);

            // A negative total is an error code, so such a file is freed and the reader stays
            // unopened.
            if (total < 0 || channels < 1)
            {
                close();
                return;
            }

            sampleRate = opusRate;
            numChannels = (unsigned int) channels;
            lengthInSamples = total;
        }

        ~OpusReader() override { close(); }

        bool isOpen() const noexcept { return file != nullptr; }

    private:
        bool decodeNextBlock() override
        {
            // Room for 120 ms at eight channels, 5760 times 8 = 46080 floats, the size passed to
            // op_read_float.
            pcm.resize ((size_t) (framesPerDecode * maxDecodeChannels));
            int link = 0;
            // The result counts frames per channel, and link says which link of the stream they
            // came from.
            const int frames = op_read_float (file, pcm.data(), (int) pcm.size(), &link);
            if (frames <= 0)
                return false; // a decode error, or the end of the stream

            // A later link may hold fewer channels; the ones it lacks are silent.
            const int linkChannels = std::max (1, op_channel_count (file, link));
            // The layout stays the one taken at opening: a link with more channels has only its
            // first ones kept.
            const int channels = (int) numChannels;
            auto* block = prepareBlock (frames, channels);
            for (int c = 0; c < channels; ++c)
            {
                auto* dest = block + (size_t) c * (size_t) frames;
                if (c >= linkChannels)
                {
                    std::fill (dest, dest + frames, 0.0f);
                    continue;
                }

                // Channel c's samples start at index c and repeat every linkChannels floats of the
                // interleaved buffer.
                const float* src = pcm.data() + (size_t) c;
                for (int i = 0; i < frames; ++i)
                    dest[i] = src[(size_t) i * (size_t) linkChannels];
            }

            return true;
        }

        bool restart() override
        {
            // op_pcm_seek returns 0 on success, so true means decoding starts again at the first
            // sample.
            return op_pcm_seek (file, 0) == 0;
        }

        void close()
        {
            if (file != nullptr)
                op_free (file);

            // Null after freeing, so closing again, as the destructor does after a failed open,
            // does nothing.
            file = nullptr;
        }

        OggOpusFile* file = nullptr;
        std::vector<float> pcm; // interleaved frames of the last decode
    };
}

OpusAudioFormat::OpusAudioFormat()
    : ReadOnlyAudioFormat ("Opus file", ".opus", { 48000 })
{
}

juce::AudioFormatReader* OpusAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                           bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<OpusReader> (sourceStream);
    const bool opened = reader->isOpen();
    return keepIfOpened (std::move (reader), opened, deleteStreamIfOpeningFails);
}
} // namespace qv
