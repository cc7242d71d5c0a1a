#pragma once

#include "platform/ReadOnlyAudioFormat.h"

namespace qv
{
/** Reads MP3 files (MPEG-1, 2 and 2.5 layer III, and layers I and II) through the system's
    libmpg123, gapless: the encoder delay and padding that a LAME or Info header states are left
    out, so the length is that of the audio the encoder was given. The length is measured by
    scanning every frame header before decoding. Writing is not offered. */
class Mpg123AudioFormat : public platform::ReadOnlyAudioFormat
{
public:
    Mpg123AudioFormat();

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
};
} // namespace qv
