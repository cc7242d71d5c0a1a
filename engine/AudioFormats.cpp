#include "engine/AudioFormats.h"

#include "platform/OpusAudioFormat.h"

namespace qv
{

namespace
{
    struct Registry
    {
        Registry()
        {
            manager.registerFormat (new juce::WavAudioFormat(), true);
            manager.registerFormat (new juce::AiffAudioFormat(), false);
            manager.registerFormat (new juce::FlacAudioFormat(), false);
            manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
            manager.registerFormat (new OpusAudioFormat(), false);
            manager.registerFormat (new juce::MP3AudioFormat(), false);
        }

        juce::AudioFormatManager manager;
    };
}

juce::AudioFormatManager& audioFormatManager()
{
    static Registry registry; // initialised once, thread-safe
    return registry.manager;
}

juce::String fileExtensionOf (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());

    if (dot < 0 || dot < separator)
        return {};

    return path.substring (dot);
}

bool isLoadableExtension (const juce::String& path)
{
    const auto extension = fileExtensionOf (path);
    if (extension.isEmpty())
        return false;

    auto& manager = audioFormatManager();
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        for (auto known : manager.getKnownFormat (i)->getFileExtensions())
        {
            if (! known.startsWithChar ('.'))
                known = "." + known;

            if (known.equalsIgnoreCase (extension))
                return true;
        }

    return false;
}

bool isUncompressedFormat (const juce::AudioFormat& format)
{
    return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr
        || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr;
}

} // namespace qv
