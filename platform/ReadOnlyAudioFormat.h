#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qv::platform
{
/** The common face of the formats that only read, through a decoder of the system: no writer,
    mono and stereo, compressed. */
class ReadOnlyAudioFormat : public juce::AudioFormat
{
public:
    ReadOnlyAudioFormat (const juce::String& name, const juce::String& extensions, juce::Array<int> rates);

    juce::Array<int> getPossibleSampleRates() override { return rates; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

protected:
    /** Hands over a reader that opened. One that did not is deleted, and with it the stream
        only when the caller asked for that. */
    static juce::AudioFormatReader* keepIfOpened (std::unique_ptr<juce::AudioFormatReader> reader, bool opened,
                                                  bool deleteStreamIfOpeningFails);

private:
    juce::Array<int> rates;
};
} // namespace qv::platform
