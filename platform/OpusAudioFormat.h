#pragma once

#include "platform/ReadOnlyAudioFormat.h"

namespace qv
{

/** Reads Ogg Opus files through libopusfile. Decodes at 48 kHz as 32-bit float; writing is
    not offered. */
class OpusAudioFormat : public platform::ReadOnlyAudioFormat
{
public:
    OpusAudioFormat();

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};

} // namespace qv
