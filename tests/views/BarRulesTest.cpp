#include "ui/views/BarRules.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (BarRules, TypedTempo)
{
    const struct { const char* text; std::optional<double> expected; } cases[] = {
        { "120,5", 120.5 }, { "240", 240.0 }, { "40", 40.0 }, { " 99.25 bpm", 99.25 },
        { "abc", std::nullopt }, { "300", std::nullopt }, { "39.9", std::nullopt }, { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (typedTempo (c.text), c.expected) << c.text;
}

TEST (BarRules, TapTempoAveragesTheLastEightTaps)
{
    std::vector<double> taps;
    EXPECT_FALSE (tapTempo (taps, 1000.0));  // the first tap only records its time
    std::optional<double> bpm;
    for (int i = 1; i < 4; ++i)
        bpm = tapTempo (taps, 1000.0 + 500.0 * i);
    ASSERT_TRUE (bpm);
    EXPECT_DOUBLE_EQ (*bpm, 120.0);

    // 2001 ms after the last: a new series, no tempo.
    EXPECT_FALSE (tapTempo (taps, taps.back() + 2001.0));
    EXPECT_EQ (taps.size(), 1u);

    // Ten taps: the first two (1000 ms apart) fall out, the last eight are 400 ms apart.
    taps.clear();
    tapTempo (taps, 0.0);
    tapTempo (taps, 1000.0);
    for (int i = 1; i <= 8; ++i)
        bpm = tapTempo (taps, 1000.0 + 400.0 * i);
    EXPECT_EQ (taps.size(), 8u);
    EXPECT_DOUBLE_EQ (*bpm, 150.0);

    // Two taps in one millisecond change nothing.
    taps.clear();
    tapTempo (taps, 5000.0);
    EXPECT_FALSE (tapTempo (taps, 5000.0));
}

TEST (BarRules, BadgesAndCaptions)
{
    const struct { int kind; const char* text; juce::Colour colour; } cases[] = {
        { 0, "EMPTY", Palette::textDim }, { 1, "LOADING", Palette::amber }, { 2, "ANALYSING", Palette::amber },
        { 3, "READY", Palette::signalGreen }, { 4, "RENDERING", Palette::amber }, { 5, "EXPORTED", Palette::signalGreen },
        { 6, "DRAGGING", Palette::accentB }, { 7, "RECORDING", Palette::hotRed }, { 8, "ERROR", Palette::alertRed },
        { 9, "INFO", Palette::textSoft }, { 10, "", Palette::textDim }, { -1, "", Palette::textDim },
    };
    for (const auto& c : cases)
    {
        const auto badge = statusBadge (static_cast<StatusKind> (c.kind));
        EXPECT_EQ (badge.text, c.text) << c.kind;
        EXPECT_EQ (badge.colour, c.colour) << c.kind;
    }
    EXPECT_EQ (tempoCaption (true), "BPM");
    EXPECT_EQ (tempoCaption (false), "BPM (est.)");
}

TEST (BarRules, DspReadout)
{
    EXPECT_EQ (dspText (0.12f, 0.31f), "DSP 12% (31)");
    EXPECT_EQ (dspPercents (0.12f, 0.31f), (DspPercents { 12, 31 }));
    EXPECT_EQ (dspPercents (0.004f, 0.006f), (DspPercents { 0, 1 }));
    EXPECT_EQ (dspText (0.0f, 1.234f), "DSP 0% (123)");
    EXPECT_EQ (dspColour (0.5f), Palette::textSoft);
    EXPECT_EQ (dspColour (0.501f), Palette::amber);
    EXPECT_EQ (dspColour (0.8f), Palette::amber);
    EXPECT_EQ (dspColour (0.801f), Palette::alertRed);
}

TEST (BarRules, FormatText)
{
    const auto settings = [] (ExportFileType type, int bits, int kbps, double rate)
    {
        RenderSettings s;
        s.exportFormat.format = type;
        s.exportFormat.bits = bits;
        s.exportFormat.kbps = kbps;
        s.sampleRate = rate;
        return s;
    };
    EXPECT_EQ (formatText (settings (ExportFileType::Wav, 24, 320, 48000.0)), "WAV 24 | 48.0k");
    EXPECT_EQ (formatText (settings (ExportFileType::Wav, 32, 320, 0.0)), "WAV 32f | auto");
    EXPECT_EQ (formatText (settings (ExportFileType::Mp3, 24, 320, 0.0)), "MP3 320 kbps | auto");
    EXPECT_EQ (formatText (settings (ExportFileType::Aiff, 16, 320, 44100.0)), "AIFF 16 | 44.1k");
}

TEST (BarRules, RecordLabelAndDragLine)
{
    EXPECT_EQ (recordLabel (true, 12.34), "REC 12.3");
    EXPECT_EQ (recordLabel (true, 0.1), "REC 0.1");
    EXPECT_EQ (recordLabel (false, -1.0), "REC");

    ExportFormat wav;
    const struct { DragFileState state; float progress; const char* line; } cases[] = {
        { DragFileState::None, 0.0f, "load audio first" },
        { DragFileState::Stale, 0.0f, "updating..." },
        { DragFileState::Rendering, 0.37f, "rendering 37%" },
        { DragFileState::Rendering, 1.5f, "rendering 100%" },
        { DragFileState::Ready, 1.0f, "WAV 24-bit  |  ready" },
        { DragFileState::Failed, 0.0f, "render failed - right-click for options" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (dragStateLine (c.state, c.progress, wav), c.line) << static_cast<int> (c.state);
}

TEST (BarRules, DragTileTitleAndDelivery)
{
    const struct { RenderSource source; bool stem; const char* title; } titles[] = {
        { RenderSource::Pattern, true, "DRAG TO DAW" }, { RenderSource::Take, false, "DRAG TO DAW" },
        { RenderSource::Auto, false, "DRAG AUTO TO DAW" }, { RenderSource::Auto, true, "DRAG CUTS TO DAW" },
    };
    for (const auto& t : titles)
    {
        RenderSettings s;
        s.source = t.source;
        s.autoStem = t.stem;
        EXPECT_EQ (dragTileTitle (s), t.title);
    }

    // Only a drag that ends at once with the button still down never reached a target.
    const struct { double ms; bool down; bool delivered; } drags[] = {
        { 79.9, true, false }, { 80.0, true, true }, { 10.0, false, true }, { 500.0, true, true },
    };
    for (const auto& d : drags)
        EXPECT_EQ (dragDelivered (d.ms, d.down), d.delivered) << d.ms << " " << d.down;
}
} // namespace
} // namespace qv
