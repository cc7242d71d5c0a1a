/*
 * Tests the two-way mapping between RenderSettings and RenderRows, the list selections a render
 * panel shows. renderRowsFor reads settings into rows. writeRenderRows writes rows back into
 * settings and may change the rows it was given. A value not in a list reads as row 0 or as a
 * fallback row, and writing such a row stores a default. A round trip keeps settings that are in
 * the lists.
 */
#include "ui/views/RenderRows.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (RenderRows, SettingsShowAsRows)
{
    RenderSettings s;
    s.exportFormat.format = ExportFileType::Mp3;
    s.exportFormat.bits = 32;
    s.exportFormat.kbps = 96;   // not in the list: no selection
    s.sampleRate = 22050.0;     // not in the list: "Session rate"
    s.channels = 1;
    s.loops = 3;                // not in the list: no selection
    s.tailSeconds = 0.5;
    s.normalise = true;
    s.exportFormat.dither = false;
    const auto rows = renderRowsFor (s);
    // kbps 96 and loops 3 give 0, no selection. Rate 22050 gives 1, the session-rate row. Format
    // MP3 gives row 4, since the stored format is row - 1.
    EXPECT_EQ (rows, (RenderRows { 4, 3, 0, 1, 2, 0, 3, true, false }));

    // 16, 24 and 32 bits give rows 1, 2 and 3; 8 bits is not listed and falls to row 2, the 24-bit
    // row.
    const struct { int bits; int row; } depths[] = { { 16, 1 }, { 24, 2 }, { 32, 3 }, { 8, 2 } };
    for (const auto& d : depths)
    {
        s.exportFormat.bits = d.bits;
        EXPECT_EQ (renderRowsFor (s).bitDepth, d.row) << d.bits;
    }
    s.sampleRate = 88200.0;
    s.tailSeconds = 2.0;
    s.exportFormat.kbps = 192;
    s.loops = 16;
    // kbps and loop rows hold the values themselves (192, 16). Rate 88200 gives row 4 and a 2.0 s
    // tail gives row 5.
    EXPECT_EQ (renderRowsFor (s), (RenderRows { 4, 2, 192, 4, 2, 16, 5, true, false }));
}

TEST (RenderRows, RowsWriteTheSettings)
{
    struct Case
    {
        const char* name;
        RenderRows rows;
        int bits, kbps, channels, loops;
        double rate, tail;
        int bitRowAfter;
    };
    // Worked cases: AIFF with bit row 3 stores 24 bits and moves the row to 2, rate row 1 stores
    // 0.0, kbps row 0 stores 128, and loops row 0 stores 1.
    const Case cases[] = {
        { "AIFF with 32-bit float stores 24", { 2, 3, 320, 1, 1, 1, 2, false, true }, 24, 320, 2, 1, 0.0, 0.25, 2 },
        { "WAV keeps 32-bit float", { 1, 3, 320, 3, 1, 2, 1, false, true }, 32, 320, 2, 2, 48000.0, 0.0, 3 },
        { "a missing rate stores 128", { 4, 2, 0, 5, 2, 16, 5, false, true }, 24, 128, 1, 16, 96000.0, 2.0, 2 },
        { "1 pass stores 1; 16-bit", { 3, 1, 256, 2, 1, 1, 4, true, false }, 16, 256, 2, 1, 44100.0, 1.0, 1 },
        { "no loops selected stores 1", { 1, 2, 192, 1, 1, 0, 3, false, true }, 24, 192, 2, 1, 0.0, 0.5, 2 },
    };
    for (const auto& c : cases)
    {
        RenderSettings s;
        s.source = RenderSource::Take;
        s.normaliseDb = -1.0f;
        s.autoBars = 32;
        // A copy, because writeRenderRows may rewrite the rows, as bitRowAfter checks.
        auto rows = c.rows;
        writeRenderRows (rows, s);
        EXPECT_EQ (s.exportFormat.bits, c.bits) << c.name;
        EXPECT_EQ (s.exportFormat.kbps, c.kbps) << c.name;
        EXPECT_EQ (s.channels, c.channels) << c.name;
        EXPECT_EQ (s.loops, c.loops) << c.name;
        EXPECT_DOUBLE_EQ (s.sampleRate, c.rate) << c.name;
        EXPECT_DOUBLE_EQ (s.tailSeconds, c.tail) << c.name;
        EXPECT_EQ (s.exportFormat.format, static_cast<ExportFileType> (c.rows.format - 1)) << c.name;
        EXPECT_EQ (s.normalise, c.rows.normalise) << c.name;
        EXPECT_EQ (s.exportFormat.dither, c.rows.dither) << c.name;
        EXPECT_EQ (rows.bitDepth, c.bitRowAfter) << c.name;
        // What the rows do not show is kept.
        EXPECT_EQ (s.source, RenderSource::Take) << c.name;
        EXPECT_EQ (s.normaliseDb, -1.0f) << c.name;
        EXPECT_EQ (s.autoBars, 32) << c.name;
    }
}

TEST (RenderRows, ARoundTripKeepsListedSettings)
{
    RenderSettings s;
    s.exportFormat.format = ExportFileType::Flac;
    s.exportFormat.bits = 16;
    s.exportFormat.kbps = 256;
    s.sampleRate = 48000.0;
    s.loops = 8;
    s.tailSeconds = 1.0;
    auto rows = renderRowsFor (s);
    RenderSettings copy;
    writeRenderRows (rows, copy);
    // Compares rows and not settings, since rows are what a value off the lists would lose.
    EXPECT_EQ (renderRowsFor (copy), renderRowsFor (s));
}
} // namespace
} // namespace qv
