/*
 * Keeps a format's sample rates and decides what happens to a reader that failed to open.
 */
#include "platform/ReadOnlyAudioFormat.h"

namespace qv::platform
{
ReadOnlyAudioFormat::ReadOnlyAudioFormat (const juce::String& name, const juce::String& extensions, juce::Array<int> sampleRates)
    : juce::AudioFormat (name, extensions), rates (std::move (sampleRates))
{
}

juce::AudioFormatReader* ReadOnlyAudioFormat::keepIfOpened (std::unique_ptr<juce::AudioFormatReader> reader, bool opened,
                                                            bool deleteStreamIfOpeningFails)
{
    if (opened)
        return reader.release();

    // Clearing input keeps the reader's destructor from deleting the caller's stream.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
} // namespace qv::platform
