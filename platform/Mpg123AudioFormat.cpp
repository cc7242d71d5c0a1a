/*
 * Decodes MP3 through libmpg123 as a sequential reader. The reader opens the library over read and
 * seek callbacks on the JUCE input stream, pins the format of the first decoded frames, scans the
 * whole stream for its length, then hands out blocks deinterleaved into one run per channel.
 * createReaderFor builds a reader and keeps it only when opening succeeded.
 */
#include "platform/Mpg123AudioFormat.h"

#include "platform/SequentialAudioReader.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace qv
{
namespace
{
    // Eight layer III frames of 1152 samples: 9216 frames per block.
    constexpr int framesPerBlock = 1152 * 8;

    mpg123_ssize_t readCallback (void* stream, void* buffer, size_t bytes)
    {
        // Each read is capped at 1 MiB so the byte count fits the int that the stream's read
        // takes.
        return static_cast<juce::InputStream*> (stream)->read (buffer, (int) std::min<size_t> (bytes, 1 << 20));
    }

    off_t seekCallback (void* stream, off_t offset, int whence)
    {
        return (off_t) platform::seekLikeLseek (*static_cast<juce::InputStream*> (stream), (juce::int64) offset, whence);
    }

    class Mp3Reader final : public platform::SequentialAudioReader
    {
    public:
        explicit Mp3Reader (juce::InputStream* in) : SequentialAudioReader (in, "MP3 file")
        {
            static std::once_flag initialised;
            // The library's global set-up runs once per process, whichever thread makes the first
            // reader.
            std::call_once (initialised, [] { mpg123_init(); });

            handle = mpg123_new (nullptr, nullptr);
            usable = handle != nullptr && openAndDescribe();
        }

        ~Mp3Reader() override
        {
            if (handle != nullptr)
                mpg123_delete (handle); // closes the stream first; the stream itself is the reader's
        }

        bool isUsable() const noexcept { return usable; }

    private:
        bool openAndDescribe()
        {
            mpg123_param (handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0.0);
            // All formats are cleared, then 32-bit float output is allowed at each rate the
            // library knows, mono or stereo, so only float can be chosen.
            mpg123_format_none (handle);

            const long* rates = nullptr;
            size_t count = 0;
            mpg123_rates (&rates, &count);
            for (size_t i = 0; i < count; ++i)
                mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

            // Wound back to the start so decoding begins at the first byte whatever was read from
            // the stream before.
            input->setPosition (0);
            if (mpg123_replace_reader_handle (handle, readCallback, seekCallback, nullptr) != MPG123_OK
                || mpg123_open_handle (handle, input) != MPG123_OK)
                return false;

            long rate = 0;
            int channels = 0, encoding = 0;
            // The format of the first frames; anything but float, or no rate or channels, fails
            // the open.
            if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1
                || encoding != MPG123_ENC_FLOAT_32)
                return false;

            // The stream keeps this layout from here on.
            mpg123_format_none (handle);
            mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32);

            // Scanning reads every frame header so that mpg123_length gives the measured length
            // rather than an estimate.
            if (mpg123_scan (handle) != MPG123_OK)
                return false;

            const auto frames = mpg123_length (handle);
            if (frames < 0)
                return false;

            sampleRate = (double) rate;
            numChannels = (unsigned int) channels;
            lengthInSamples = (juce::int64) frames;
            return true;
        }

        bool decodeNextBlock() override
        {
            const int channels = (int) numChannels;
            interleaved.resize ((size_t) framesPerBlock * (size_t) channels);

            // A format change that keeps the same layout yields no samples, so the read is tried
            // again, at most four times in all.
            for (int attempts = 0; attempts < 4; ++attempts)
            {
                size_t done = 0;
                const int status = mpg123_read (handle, interleaved.data(), interleaved.size() * sizeof (float), &done);
                // done counts bytes: 73728 bytes of stereo float are 73728 / 8 = 9216 frames.
                const int frames = (int) (done / (sizeof (float) * (size_t) channels));

                if (frames > 0)
                {
                    auto* block = prepareBlock (frames, channels);
                    for (int c = 0; c < channels; ++c)
                    {
                        // The block holds each channel's frames in one run, channel c starting at
                        // c times frames.
                        auto* dest = block + (size_t) c * (size_t) frames;
                        for (int i = 0; i < frames; ++i)
                            dest[i] = interleaved[(size_t) i * (size_t) channels + (size_t) c];
                    }

                    return true;
                }

                if (status != MPG123_NEW_FORMAT)
                    return false; // the end of the stream, or an error

                long rate = 0;
                int now = 0, encoding = 0;
                // Only a new format identical to the pinned one lets decoding go on; any other
                // change ends the stream.
                if (mpg123_getformat (handle, &rate, &now, &encoding) != MPG123_OK || rate != (long) sampleRate
                    || now != channels || encoding != MPG123_ENC_FLOAT_32)
                    return false;
            }

            return false;
        }

        bool restart() override
        {
            // mpg123_seek returns the offset reached, so 0 means the stream is back at its first
            // sample.
            return mpg123_seek (handle, 0, SEEK_SET) == 0;
        }

        mpg123_handle* handle = nullptr;
        std::vector<float> interleaved;
        bool usable = false;
    };
}

Mpg123AudioFormat::Mpg123AudioFormat()
    : ReadOnlyAudioFormat ("MP3 file", ".mp3", { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 })
{
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<Mp3Reader> (sourceStream);
    const bool opened = reader->isUsable();
    return keepIfOpened (std::move (reader), opened, deleteStreamIfOpeningFails);
}
} // namespace qv
