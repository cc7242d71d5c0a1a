/*
 * Serves a JUCE AudioFormatReader's reads from a decoder that can only hand over frames in order,
 * one block at a time. A subclass's decodeNextBlock fills the buffer it got from prepareBlock, and
 * nextBlock calls it and records any failure. readSamples moves a frame position forward through
 * the blocks: it skips frames up to the requested start, then copies the planar channels into the
 * destinations. A read that starts behind the current position first calls restart. seekLikeLseek
 * maps lseek-style seeks onto an InputStream for the decoders.
 */
#include "platform/SequentialAudioReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qv::platform
{
juce::int64 seekLikeLseek (juce::InputStream& in, juce::int64 offset, int whence)
{
    auto target = offset;
    if (whence == SEEK_CUR)
        target += in.getPosition();
    else if (whence == SEEK_END)
        target += in.getTotalLength();

    // Seeking to exactly the total length is accepted as the end of the stream; e.g. offset -4
    // with SEEK_END on a 100-byte stream gives 96.
    if (target < 0 || target > in.getTotalLength() || ! in.setPosition (target))
        return -1;

    return target;
}

SequentialAudioReader::SequentialAudioReader (juce::InputStream* in, const juce::String& formatName)
    : juce::AudioFormatReader (in, formatName)
{
    // The int* destinations are filled with floats, so the reader declares 32-bit floating-point
    // data.
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

float* SequentialAudioReader::prepareBlock (int frames, int channels)
{
    // Negative sizes count as zero, and the buffer only grows, so a later smaller block reuses the
    // earlier allocation.
    const auto needed = (size_t) std::max (0, frames) * (size_t) std::max (0, channels);
    if (block.size() < needed)
        block.resize (needed);

    blockFrames = frames;
    blockChannels = channels;
    blockUsed = 0;
    return block.data();
}

bool SequentialAudioReader::nextBlock()
{
    // Cleared first, so a decoder that returns true without calling prepareBlock leaves zero
    // frames and counts as a failure.
    blockFrames = blockUsed = 0;
    // Once failed is set, later calls stop without asking the decoder again, until a backward
    // read's successful restart clears it.
    if (failed || ! decodeNextBlock() || blockFrames <= 0)
    {
        failed = true;
        blockFrames = blockUsed = 0;
        return false;
    }

    return true;
}

bool SequentialAudioReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                         juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    if (numSamples <= 0)
        return true;

    // The decoder cannot seek, so reading backwards restarts at frame 0 and decodes forward again;
    // a failed restart sets failed, and nextBlock then refuses.
    if (startSampleInFile < position)
    {
        failed = ! restart();
        position = 0;
        blockFrames = blockUsed = 0;
    }

    // Skips ahead to the first frame asked for.
    while (position < startSampleInFile)
    {
        if (blockUsed == blockFrames && ! nextBlock())
            break;

        // Example: position 0, start 1500, blocks of 1024 frames; the first pass skips all 1024,
        // and the second skips 476 and leaves blockUsed at 476.
        const auto skip = (int) std::min<juce::int64> (blockFrames - blockUsed, startSampleInFile - position);
        blockUsed += skip;
        position += skip;
    }

    while (numSamples > 0)
    {
        // If position is still short of the start, the skip loop ran out of blocks; either way the
        // remaining frames are zeroed and the read fails.
        if (position != startSampleInFile || (blockUsed == blockFrames && ! nextBlock()))
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (destSamples[c] != nullptr)
                    std::memset (destSamples[c] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

            return false;
        }

        const int n = std::min (numSamples, blockFrames - blockUsed);
        for (int c = 0; c < numDestChannels; ++c)
        {
            auto* dest = reinterpret_cast<float*> (destSamples[c]);
            if (dest == nullptr)
                continue;

            dest += startOffsetInDestBuffer;
            // In the planar block channel c starts at c * blockFrames; destination channels beyond
            // the block's channel count get silence.
            if (c < blockChannels)
                std::memcpy (dest, block.data() + (size_t) c * (size_t) blockFrames + (size_t) blockUsed, sizeof (float) * (size_t) n);
            else
                std::memset (dest, 0, sizeof (float) * (size_t) n);
        }

        blockUsed += n;
        position += n;
        // Advanced together with position, so the check at the loop top keeps passing while whole
        // blocks are copied.
        startSampleInFile += n;
        startOffsetInDestBuffer += n;
        numSamples -= n;
    }

    return true;
}
} // namespace qv::platform
