#pragma once

#include "platform/ReadOnlyAudioFormat.h"

namespace qv
{
/** Reads FLAC files through the system's libFLAC stream decoder. Every frame must decode
    cleanly and keep the stream's channel count and bit depth: a decoder error or a frame that
    breaks the stream's layout fails the read, rather than loading noise or silence. A stream
    header that leaves the length open is measured by decoding the file once. Writing is not
    offered. */
class FlacStreamAudioFormat : public platform::ReadOnlyAudioFormat
{
public:
    FlacStreamAudioFormat();

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};
} // namespace qv
