#pragma once

#include "platform/ReadOnlyAudioFormat.h"

namespace qv
{
/** Reads Ogg Vorbis files through the system's libvorbisfile, front to back: the length comes
    from the stream's last page, and the audio is decoded in order from the first frame, never
    by seeking. Writing is not offered. */
class VorbisFileAudioFormat : public platform::ReadOnlyAudioFormat
{
public:
    VorbisFileAudioFormat();

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};
} // namespace qv
