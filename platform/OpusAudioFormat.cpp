#include "platform/OpusAudioFormat.h"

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
        auto* in = static_cast<juce::InputStream*> (stream);
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += in->getPosition();
        else if (whence == SEEK_END)
            target += in->getTotalLength();

        if (target < 0)
            return -1;

        return in->setPosition (target) ? 0 : -1;
    }

    opus_int64 tellCallback (void* stream)
    {
        return static_cast<juce::InputStream*> (stream)->getPosition();
    }

    class OpusReader : public juce::AudioFormatReader
    {
    public:
        explicit OpusReader (juce::InputStream* in) : AudioFormatReader (in, "Opus file")
        {
            const OpusFileCallbacks callbacks { readCallback, seekCallback, tellCallback, nullptr };
            int error = 0;
            file = op_open_callbacks (input, &callbacks, nullptr, 0, &error);

            if (file == nullptr)
                return;

            const auto total = op_pcm_total (file, -1);
            const auto channels = op_channel_count (file, -1);

            if (total < 0 || channels < 1)
            {
                close();
                return;
            }

            sampleRate = opusRate;
            numChannels = (unsigned int) channels;
            lengthInSamples = total;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        ~OpusReader() override { close(); }

        bool isOpen() const noexcept { return file != nullptr; }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            if (file == nullptr)
                return false;

            clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;

            if (startSampleInFile != position)
            {
                pcmUsed = pcmFrames = 0;
                if (op_pcm_seek (file, startSampleInFile) != 0)
                    return false;

                position = startSampleInFile;
            }

            while (numSamples > 0)
            {
                const int got = decodeSome (destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
                if (got <= 0)
                    return false; // a decode error, or the stream ends before its stated length

                startOffsetInDestBuffer += got;
                numSamples -= got;
                position += got;
            }

            return true;
        }

    private:
        /** Copies up to wanted frames into the destination, decoding more when the frames of
            the last decode are used up. Returns the frames copied, 0 at the end of the stream
            or a negative error. */
        int decodeSome (int* const* destSamples, int numDestChannels, int offset, int wanted)
        {
            if (pcmUsed == pcmFrames)
            {
                pcm.resize ((size_t) (framesPerDecode * maxDecodeChannels));
                int link = 0;
                const int frames = op_read_float (file, pcm.data(), (int) pcm.size(), &link);
                if (frames <= 0)
                    return frames;

                pcmChannels = std::max (1, op_channel_count (file, link));
                pcmFrames = frames;
                pcmUsed = 0;
            }

            const int frames = std::min (wanted, pcmFrames - pcmUsed);
            for (int c = 0; c < numDestChannels; ++c)
            {
                auto* dest = reinterpret_cast<float*> (destSamples[c]);
                if (dest == nullptr)
                    continue;

                dest += offset;

                if (c >= pcmChannels)
                {
                    std::fill (dest, dest + frames, 0.0f);
                    continue;
                }

                const float* src = pcm.data() + (size_t) pcmUsed * (size_t) pcmChannels + (size_t) c;
                for (int i = 0; i < frames; ++i)
                    dest[i] = src[(size_t) i * (size_t) pcmChannels];
            }

            pcmUsed += frames;
            return frames;
        }

        void close()
        {
            if (file != nullptr)
                op_free (file);

            file = nullptr;
        }

        OggOpusFile* file = nullptr;
        juce::int64 position = 0;
        std::vector<float> pcm; // interleaved frames of the last decode
        int pcmChannels = 0, pcmFrames = 0, pcmUsed = 0;
    };
}

OpusAudioFormat::OpusAudioFormat() : juce::AudioFormat ("Opus file", ".opus")
{
}

OpusAudioFormat::~OpusAudioFormat() = default;

juce::Array<int> OpusAudioFormat::getPossibleSampleRates() { return { 48000 }; }
juce::Array<int> OpusAudioFormat::getPossibleBitDepths()   { return { 32 }; }
bool OpusAudioFormat::canDoStereo()                        { return true; }
bool OpusAudioFormat::canDoMono()                          { return true; }
bool OpusAudioFormat::isCompressed()                       { return true; }

juce::AudioFormatReader* OpusAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                           bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<OpusReader> (sourceStream);

    if (reader->isOpen())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* OpusAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                           const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace qv
