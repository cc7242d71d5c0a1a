/*
 * Adapts libFLAC's callback-driven stream decoder to the pull model of SequentialAudioReader.
 * libFLAC pulls bytes from the JUCE input stream through the static callbacks and hands each
 * decoded frame to write, which converts it to float in the block from prepareBlock. The
 * constructor reads the metadata, takes rate, channels, bit depth and length from STREAMINFO, and
 * when the length is left open it decodes the stream once in counting mode before rewinding. The
 * flags broken, counting and delivered carry results from the callbacks back to the methods that
 * called the decoder. createReaderFor keeps the reader only when the constructor marked it usable.
 */
#include "platform/FlacStreamAudioFormat.h"

#include "platform/SequentialAudioReader.h"

#include <FLAC/stream_decoder.h>

namespace qv
{
namespace
{
    class FlacReader final : public platform::SequentialAudioReader
    {
    public:
        // Every early return leaves usable false, so createReaderFor returns no reader when the
        // decoder can't be made or set up, or when no valid STREAMINFO is found.
        explicit FlacReader (juce::InputStream* in) : SequentialAudioReader (in, "FLAC file")
        {
            decoder = FLAC__stream_decoder_new();
            if (decoder == nullptr)
                return;

            // The MD5 of the decoded audio is not compared; damage is caught frame by frame
            // instead, through errorCallback and the layout check in write.
            FLAC__stream_decoder_set_md5_checking (decoder, false);
            // this is the client pointer that each static callback casts back to a FlacReader, so
            // the reader must stay at one address while the decoder lives.
            if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                                  eofCallback, writeCallback, metadataCallback, errorCallback, this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK)
                return;

            // Set as soon as init succeeds, so the destructor calls finish even when the metadata
            // read below fails.
            initialised = true;
            // A file cut off inside its later metadata still names its layout: it opens, and
            // its read fails.
            FLAC__stream_decoder_process_until_end_of_metadata (decoder);
            if (! haveInfo)
                return;

            sampleRate = (double) streamRate;
            numChannels = streamChannels;
            lengthInSamples = (juce::int64) declaredFrames;

            // A declared length is taken as it is, so total_samples 441000 opens at once; a total
            // of 0 leaves the length open, and the frames must be counted before the reader is
            // usable.
            usable = declaredFrames > 0 || measureLength();
        }

        ~FlacReader() override
        {
            if (decoder != nullptr)
            {
                if (initialised)
                    FLAC__stream_decoder_finish (decoder);

                FLAC__stream_decoder_delete (decoder);
            }
        }

        bool isUsable() const noexcept { return usable; }

    private:
        /** The stream header leaves the length open: decode the file once to count its frames. */
        bool measureLength()
        {
            // broken is checked before the decode, in case the metadata read already failed, and
            // after it, because an error reported through errorCallback need not make the call
            // itself fail.
            counting = true;
            const bool ok = ! broken && FLAC__stream_decoder_process_until_end_of_stream (decoder) && ! broken;
            counting = false;

            // An empty stream counts as unreadable; otherwise restart rewinds, so decodeNextBlock
            // starts at the first frame.
            if (! ok || countedFrames == 0)
                return false;

            lengthInSamples = countedFrames;
            return restart();
        }

        bool decodeNextBlock() override
        {
            // process_single may handle metadata, or return, without a frame reaching write, so it
            // is called until write sets delivered, the stream ends, or broken is set.
            delivered = false;
            while (! delivered)
            {
                if (broken || FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                    return false;

                if (! FLAC__stream_decoder_process_single (decoder) || broken)
                    return false;
            }

            return true;
        }

        bool restart() override
        {
            // reset rewinds the input through seekCallback, and reading the metadata again leaves
            // the decoder just before the first frame.
            broken = false;
            return FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && ! broken;
        }

        FLAC__StreamDecoderWriteStatus write (const FLAC__Frame* frame, const FLAC__int32* const buffer[])
        {
            const auto& header = frame->header;
            // Each frame must match STREAMINFO: in a 2-channel 16-bit stream, a 1-channel or
            // 24-bit frame sets broken and aborts rather than yielding wrong audio.
            if (header.channels != streamChannels || header.bits_per_sample != streamBits || header.blocksize == 0)
            {
                broken = true; // a frame that does not belong to this stream
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            if (counting)
            {
                countedFrames += header.blocksize;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            }

            const int frames = (int) header.blocksize;
            auto* block = prepareBlock (frames, (int) streamChannels);
            // At 16 bits the scale is 1/32768, so -32768 becomes -1.0 and 32767 comes out just
            // under 1.0.
            const float scale = 1.0f / (float) (1u << (streamBits - 1));

            for (unsigned int c = 0; c < streamChannels; ++c)
            {
                const auto* src = buffer[c];
                // The block is planar: with 4096 frames, the second channel begins 4096 floats in.
                auto* dest = block + (size_t) c * (size_t) frames;
                for (int i = 0; i < frames; ++i)
                    dest[i] = (float) src[i] * scale;
            }

            delivered = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        void metadata (const FLAC__StreamMetadata* data)
        {
            if (data->type != FLAC__METADATA_TYPE_STREAMINFO)
                return;

            const auto& info = data->data.stream_info;
            if (info.channels < 1 || info.bits_per_sample < 4 || info.bits_per_sample > 32 || info.sample_rate < 1)
                return;

            haveInfo = true;
            streamRate = info.sample_rate;
            streamChannels = info.channels;
            streamBits = info.bits_per_sample;
            declaredFrames = info.total_samples;
        }

        static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
        {
            auto* in = static_cast<FlacReader*> (client)->input;
            // Each read is capped at 1 MiB so the count fits the int that JUCE's read takes; a
            // result of zero or below reports end of stream.
            const int got = in->read (buffer, (int) std::min<size_t> (*bytes, 1 << 20));
            *bytes = (size_t) std::max (0, got);
            if (got > 0)
                return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;

            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
        {
            auto* in = static_cast<FlacReader*> (client)->input;
            // An offset past the stream's total length is refused before the position is moved.
            return offset <= (FLAC__uint64) in->getTotalLength() && in->setPosition ((juce::int64) offset)
                       ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                       : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        }

        static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
        {
            *offset = (FLAC__uint64) static_cast<FlacReader*> (client)->input->getPosition();
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        }

        static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
        {
            *length = (FLAC__uint64) static_cast<FlacReader*> (client)->input->getTotalLength();
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        }

        static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client)
        {
            return static_cast<FlacReader*> (client)->input->isExhausted();
        }

        static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[], void* client)
        {
            return static_cast<FlacReader*> (client)->write (frame, buffer);
        }

        static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* data, void* client)
        {
            static_cast<FlacReader*> (client)->metadata (data);
        }

        static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
        {
            // The status is dropped: any reported error fails the read, and callers check broken
            // after each decoder call.
            static_cast<FlacReader*> (client)->broken = true; // lost sync, a bad header or a bad checksum
        }

        FLAC__StreamDecoder* decoder = nullptr;
        bool initialised = false, usable = false, haveInfo = false, broken = false, counting = false, delivered = false;
        unsigned int streamRate = 0, streamChannels = 0, streamBits = 0;
        FLAC__uint64 declaredFrames = 0, countedFrames = 0;
    };
}

FlacStreamAudioFormat::FlacStreamAudioFormat()
    : ReadOnlyAudioFormat ("FLAC file", ".flac", { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 })
{
}

juce::AudioFormatReader* FlacStreamAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<FlacReader> (sourceStream);
    const bool opened = reader->isUsable();
    return keepIfOpened (std::move (reader), opened, deleteStreamIfOpeningFails);
}
} // namespace qv
