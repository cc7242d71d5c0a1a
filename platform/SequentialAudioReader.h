#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace qv::platform
{
/** Moves a stream as lseek moves a file (whence is SEEK_SET, SEEK_CUR or SEEK_END), for the
    decoders' seek callbacks. The new position, or -1 when it would lie outside the stream. */
juce::int64 seekLikeLseek (juce::InputStream& in, juce::int64 offset, int whence);

/** The shared half of the readers on system decoders: the decoder hands over one block of
    frames at a time, and reads are served from that block in order. A read that goes back
    starts the decoder again from the beginning; one that skips ahead decodes up to its start.
    A decoder that fails, or that runs out before the length the reader states, fails the read
    (the frames it could not give are silent). The samples come out as 32-bit float. */
class SequentialAudioReader : public juce::AudioFormatReader
{
public:
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

protected:
    SequentialAudioReader (juce::InputStream* in, const juce::String& formatName);

    /** Decodes the next block: calls setBlock and returns true, or returns false at the end
        of the stream or on an error. */
    virtual bool decodeNextBlock() = 0;

    /** Puts the decoder back at the first frame. */
    virtual bool restart() = 0;

    /** Makes room for a block of frames x channels and returns the start of channel 0; channel
        c lies at c x frames. The block is served once the decoder returns true. */
    float* prepareBlock (int frames, int channels);

private:
    bool nextBlock();

    std::vector<float> block;
    int blockFrames = 0, blockChannels = 0, blockUsed = 0;
    juce::int64 position = 0;
    bool failed = false;
};
} // namespace qv::platform
