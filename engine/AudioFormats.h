#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace qv
{

/** The process-wide registry of audio file readers, filled once on first use (thread-safe) with
    WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3, in that order. Read-only afterwards. */
juce::AudioFormatManager& audioFormatManager();

/** The extension of a path: from its last "." to the end, when that "." lies after the last
    path separator (so a dot in a folder name does not count); otherwise empty. */
juce::String fileExtensionOf (const juce::String& path);

/** True when a registered format lists the path's extension (case ignored). */
bool isLoadableExtension (const juce::String& path);

/** True for the formats whose audio data is stored uncompressed, so that the size the header
    declares can be compared with the size of the file. */
bool isUncompressedFormat (const juce::AudioFormat& format);

} // namespace qv
