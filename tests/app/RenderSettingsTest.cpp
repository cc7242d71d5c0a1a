/*
 * Checks that an export format's label is built from its stored file type, bit depth and MP3 bit
 * rate, and that each file type maps to its own extension.
 */
#include "app/RenderSettings.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (RenderSettings, FormatLabelsShowTheStoredChoice)
{
    // Per the cases, bits show only for WAV, AIFF and FLAC and kbps only for MP3; only WAV at 32
    // bits says "float", and a type cast from 7 gives an empty label.
    struct Case { ExportFileType type; int bits; int kbps; const char* label; };
    const Case cases[] = {
        { ExportFileType::Wav, 16, 320, "WAV 16-bit" },
        { ExportFileType::Wav, 24, 320, "WAV 24-bit" },
        { ExportFileType::Wav, 32, 320, "WAV 32-bit float" },
        { ExportFileType::Aiff, 32, 320, "AIFF 32-bit" },
        { ExportFileType::Flac, 32, 320, "FLAC 32-bit" },
        { ExportFileType::Flac, 16, 320, "FLAC 16-bit" },
        { ExportFileType::Mp3, 24, 192, "MP3 192 kbps" },
        { (ExportFileType) 7, 24, 192, "" },
    };

    for (const auto& c : cases)
    {
        // A fresh format for each case, so no field set by an earlier case carries over.
        ExportFormat f;
        f.format = c.type;
        f.bits = c.bits;
        f.kbps = c.kbps;
        EXPECT_EQ (f.label(), c.label);
    }
}

TEST (RenderSettings, ExtensionsFollowTheFileType)
{
    EXPECT_STREQ (exportFileExtension (ExportFileType::Wav), ".wav");
    EXPECT_STREQ (exportFileExtension (ExportFileType::Aiff), ".aif");
    EXPECT_STREQ (exportFileExtension (ExportFileType::Flac), ".flac");
    EXPECT_STREQ (exportFileExtension (ExportFileType::Mp3), ".mp3");
}
} // namespace
} // namespace qv
