/*
 * Maps an export file type to its extension, keeps stored bit depths and MP3 bit rates within the
 * values the writer accepts, and builds the short label for a format.
 */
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
        // WAV leaves the switch so the shared return below also covers any value outside the enum.
        case ExportFileType::Wav:  break;
    }

    return ".wav";
}

std::int32_t validExportBits (std::int64_t bits) noexcept
{
    // Only exact matches stay; 20 or 0 becomes 24.
    return bits == 16 || bits == 32 ? static_cast<std::int32_t> (bits) : 24;
}

std::int32_t validExportKbps (std::int64_t kbps) noexcept
{
    // Clamped, not rejected: 64 reads 96, 500 reads 320.
    return static_cast<std::int32_t> (kbps < 96 ? 96 : (kbps > 320 ? 320 : kbps));
}

juce::String ExportFormat::label() const
{
    const juce::String depth = juce::String (bits) + "-bit";

    switch (format)
    {
        // Only WAV labels 32 bits as float; the other formats show the bare count.
        case ExportFileType::Wav:  return "WAV " + (bits == 32 ? juce::String ("32-bit float") : depth);
        case ExportFileType::Aiff: return "AIFF " + depth;
        case ExportFileType::Flac: return "FLAC " + depth;
        case ExportFileType::Mp3:  return "MP3 " + juce::String (kbps) + " kbps";
    }

    return {};
}
} // namespace qv
