#include "app/RenderSettings.h"

namespace qv
{
const char* exportFileExtension (ExportFileType type) noexcept
{
    switch (type)
    {
        case ExportFileType::Aiff: return ".aif";
        case ExportFileType::Flac: return ".flac";
        case ExportFileType::Mp3:  return ".mp3";
        case ExportFileType::Wav:  break;
    }

    return ".wav";
}

juce::String ExportFormat::label() const
{
    const juce::String depth = juce::String (bits) + "-bit";

    switch (format)
    {
        case ExportFileType::Wav:  return "WAV " + (bits == 32 ? juce::String ("32-bit float") : depth);
        case ExportFileType::Aiff: return "AIFF " + depth;
        case ExportFileType::Flac: return "FLAC " + depth;
        case ExportFileType::Mp3:  return "MP3 " + juce::String (kbps) + " kbps";
    }

    return {};
}
} // namespace qv
