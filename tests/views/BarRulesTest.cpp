/*
 * Checks the pure rules behind the program's bars. They cover parsing a typed tempo, tap tempo,
 * status badges, the DSP readout, export format and drag-state text, and the drag tile's title.
 * They also cover the boxes the top bar, status bar and delivery strip get at window widths from
 * 1180 to 1920. Each test runs a table of inputs and expected results through one free function
 * and tags failures with the input. The layout tests check ordering and least widths at each
 * width, and check exact boxes only where the window is wide enough for every part to be full.
 */
#include "ui/views/BarRules.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (BarRules, TypedTempo)
{
    // A comma works as the decimal point, and surrounding spaces and a trailing bpm are accepted.
    // Both 40 and 240 pass while 39.9 and 300 do not, and empty or non-numeric text gives no
    // tempo.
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
    // Taps at 1500, 2000 and 2500 ms follow the one at 1000. Each interval is 500 ms, and 60000 /
    // 500 = 120 bpm.
    for (int i = 1; i < 4; ++i)
        bpm = tapTempo (taps, 1000.0 + 500.0 * i);
    ASSERT_TRUE (bpm);
    EXPECT_DOUBLE_EQ (*bpm, 120.0);

    // 2001 ms after the last: a new series, no tempo.
    EXPECT_FALSE (tapTempo (taps, taps.back() + 2001.0));
    // The old series is dropped, and the late tap starts a new one on its own.
    EXPECT_EQ (taps.size(), 1u);

    // Ten taps: the first two (1000 ms apart) fall out, the last eight are 400 ms apart.
    taps.clear();
    tapTempo (taps, 0.0);
    tapTempo (taps, 1000.0);
    // After 0 and 1000 come taps at 1400 to 4200 ms. Only the last eight are kept, so the 1000 ms
    // gap is gone, and their seven 400 ms gaps give 60000 / 400 = 150 bpm.
    for (int i = 1; i <= 8; ++i)
        bpm = tapTempo (taps, 1000.0 + 400.0 * i);
    EXPECT_EQ (taps.size(), 8u);
    EXPECT_DOUBLE_EQ (*bpm, 150.0);

    // Two taps in one millisecond change nothing.
    taps.clear();
    tapTempo (taps, 5000.0);
    // A zero interval yields no tempo.
    EXPECT_FALSE (tapTempo (taps, 5000.0));
}

TEST (BarRules, BadgesAndCaptions)
{
    // kind is a plain int cast to StatusKind, so 10 and -1 test values outside the listed
    // statuses. They get no text and the dim colour, as EMPTY does.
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
    // Load fractions become whole percents: 0.12 and 0.31 give 12 and 31.
    EXPECT_EQ (dspText (0.12f, 0.31f), "DSP 12% (31)");
    EXPECT_EQ (dspPercents (0.12f, 0.31f), (DspPercents { 12, 31 }));
    // Values round to the nearest percent: 0.004 gives 0 and 0.006 gives 1.
    EXPECT_EQ (dspPercents (0.004f, 0.006f), (DspPercents { 0, 1 }));
    // The bracketed value is not capped at 100: 1.234 shows as 123.
    EXPECT_EQ (dspText (0.0f, 1.234f), "DSP 0% (123)");
    // Up to 0.5 the readout uses soft text. Above that it is amber up to and including 0.8, and
    // alert red beyond.
    EXPECT_EQ (dspColour (0.5f), Palette::textSoft);
    EXPECT_EQ (dspColour (0.501f), Palette::amber);
    EXPECT_EQ (dspColour (0.8f), Palette::amber);
    EXPECT_EQ (dspColour (0.801f), Palette::alertRed);
}

TEST (BarRules, FormatText)
{
    // Builds RenderSettings with the four fields these cases vary.
    const auto settings = [] (ExportFileType type, int bits, int kbps, double rate)
    {
        RenderSettings s;
        s.exportFormat.format = type;
        s.exportFormat.bits = bits;
        s.exportFormat.kbps = kbps;
        s.sampleRate = rate;
        return s;
    };
    // WAV and AIFF show their bit depth, with 32 marked f, while MP3 shows kbps and ignores bits.
    // A rate of 0 reads auto, and other rates show in kHz with one decimal, so 48000 becomes
    // 48.0k.
    EXPECT_EQ (formatText (settings (ExportFileType::Wav, 24, 320, 48000.0)), "WAV 24 | 48.0k");
    EXPECT_EQ (formatText (settings (ExportFileType::Wav, 32, 320, 0.0)), "WAV 32f | auto");
    EXPECT_EQ (formatText (settings (ExportFileType::Mp3, 24, 320, 0.0)), "MP3 320 kbps | auto");
    EXPECT_EQ (formatText (settings (ExportFileType::Aiff, 16, 320, 44100.0)), "AIFF 16 | 44.1k");
}

TEST (BarRules, RecordLabelAndDragLine)
{
    // Seconds show with one decimal, so 12.34 becomes 12.3. When not recording, the label is REC
    // alone whatever the time.
    EXPECT_EQ (recordLabel (true, 12.34), "REC 12.3");
    EXPECT_EQ (recordLabel (true, 0.1), "REC 0.1");
    EXPECT_EQ (recordLabel (false, -1.0), "REC");

    // A default ExportFormat, which the Ready line reads as WAV 24-bit.
    ExportFormat wav;
    const struct { DragFileState state; float progress; const char* line; } cases[] = {
        { DragFileState::None, 0.0f, "load audio first" },
        { DragFileState::Stale, 0.0f, "updating..." },
        { DragFileState::Rendering, 0.37f, "rendering 37%" },
        { DragFileState::Rendering, 1.5f, "rendering 100%" },
        { DragFileState::Ready, 1.0f, "WAV 24-bit  |  ready" },
        { DragFileState::Failed, 0.0f, "render failed - right-click for options" },
    };
    // Progress above 1 shows as 100%, and 0.37 as 37%.
    for (const auto& c : cases)
        EXPECT_EQ (dragStateLine (c.state, c.progress, wav), c.line) << static_cast<int> (c.state);
}

TEST (BarRules, DragTileTitleAndDelivery)
{
    const struct { RenderSource source; bool stem; const char* title; } titles[] = {
        { RenderSource::Pattern, true, "DRAG TO DAW" }, { RenderSource::Take, false, "DRAG TO DAW" },
        { RenderSource::Auto, false, "DRAG AUTO TO DAW" }, { RenderSource::Auto, true, "DRAG CUTS TO DAW" },
    };
    // autoStem matters only with the Auto source; Pattern and Take give the plain title either
    // way.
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
    // 80 ms is the threshold. A 79.9 ms drag with the button down is not delivered, an 80.0 ms one
    // is, and with the button up any length counts.
    for (const auto& d : drags)
        EXPECT_EQ (dragDelivered (d.ms, d.down), d.delivered) << d.ms << " " << d.down;
}

TEST (BarRules, RowsGiveWayElasticPartsFirstThenButtonsAndNeverToNothing)
{
    // A gap-like part 100 (least 40), buttons 50 (least 30) and 70 (least 30).
    const std::vector<BarPart> parts { { 100, 40, true }, { 50, 30, false }, { 70, 30, false } };
    // At width 130 the elastic part is at its least of 40, leaving 90 for buttons that want 120.
    // The 30 px cut is half their combined slack of 60 (20 + 40), so each loses half its slack: 50
    // - 10 = 40 and 70 - 20 = 50. At width 50 even the leasts, 100 in all, do not fit, so all are
    // halved to 20, 15 and 15.
    const struct { int width; std::vector<int> widths; } cases[] = {
        { 300, { 100, 50, 70 } },  // room to spare: all full
        { 220, { 100, 50, 70 } },
        { 190, { 70, 50, 70 } },   // the elastic part gives way alone
        { 160, { 40, 50, 70 } },
        { 130, { 40, 40, 50 } },   // then the buttons, each by the same share of its way to its least
        { 100, { 40, 30, 30 } },
        { 50, { 20, 15, 15 } },    // below the least widths: in proportion, none to nothing
        { 0, { 0, 0, 0 } },
        { -5, { 0, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fitBarParts (parts, c.width), c.widths) << c.width;

    // A label wider than the part's full width keeps its least.
    EXPECT_EQ (fitBarParts ({ { 10, 20, false }, { 30, 5, true } }, 100), (std::vector<int> { 20, 30 }));
    EXPECT_EQ (fitBarParts ({ { 10, 20, false }, { 30, 5, true } }, 30), (std::vector<int> { 20, 10 }));
}

/** Each box starts at or after the previous one's right edge. */
::testing::AssertionResult inOrderWithoutOverlap (const std::vector<juce::Rectangle<int>>& boxes)
{
    // Touching boxes pass; only a box that starts left of the previous one's right edge counts as
    // an overlap.
    for (size_t i = 1; i < boxes.size(); ++i)
        if (boxes[i].getX() < boxes[i - 1].getRight())
            return ::testing::AssertionFailure() << boxes[i - 1].toString() << " overlaps " << boxes[i].toString();
    return ::testing::AssertionSuccess();
}

TEST (BarRules, TopBarKeepsEveryButtonAtTheWindowWidthsAndChangesNothingFrom1600)
{
    // Label needs as the program's fonts give them.
    TopBarNeeds needs;
    // The least widths the labels need. full holds the widths the buttons get when there is room.
    needs.brand = 140;
    const int tabs[4] { 89, 119, 102, 67 };
    const int buttons[10] { 47, 55, 73, 39, 39, 40, 39, 34, 43, 19 };
    const int full[10] { 72, 76, 122, 54, 54, 54, 54, 54, 62, 30 };
    std::copy (std::begin (tabs), std::end (tabs), needs.tabs);
    std::copy (std::begin (buttons), std::end (buttons), needs.buttons);

    const struct { int width; bool buttonsFull; bool asWide; } cases[] = {
        { 1180, false, false }, { 1326, true, false }, { 1480, true, false }, { 1600, true, true }, { 1920, true, true },
    };
    // At 1180 the buttons are narrower than full, from 1326 they are full, and from 1600 the whole
    // layout matches the fixed wide one.
    for (const auto& c : cases)
    {
        const auto l = topBarLayout (c.width, 54, needs);
        std::vector<juce::Rectangle<int>> row { l.brand };
        row.insert (row.end(), std::begin (l.tabs), std::end (l.tabs));
        row.insert (row.end(), std::begin (l.buttons), std::end (l.buttons));
        EXPECT_TRUE (inOrderWithoutOverlap (row)) << c.width;
        EXPECT_GE (l.brand.getX(), 12) << c.width;
        EXPECT_LE (l.buttons[9].getRight(), c.width - 12) << c.width;
        EXPECT_GE (l.brand.getWidth(), needs.brand) << c.width;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_GE (l.tabs[i].getWidth(), needs.tabs[i]) << c.width << " tab " << i;
        for (size_t i = 0; i < 10; ++i)
        {
            EXPECT_GE (l.buttons[i].getWidth(), needs.buttons[i]) << c.width << " button " << i;
            // At every width the buttons are 28 px high at y 11 inside the 54 px bar.
            EXPECT_EQ (l.buttons[i].getY(), 11);
            EXPECT_EQ (l.buttons[i].getHeight(), 28);
            if (c.buttonsFull)
                EXPECT_EQ (l.buttons[i].getWidth(), full[i]) << c.width << " button " << i;
            else
                EXPECT_LT (l.buttons[i].getWidth(), full[i]) << c.width << " button " << i;
        }
        if (! c.asWide)
            continue;

        // As wide as every part wants: the layout every version of the bar has had.
        EXPECT_EQ (l.brand, juce::Rectangle<int> (12, 0, 262, 51));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (l.tabs[i], juce::Rectangle<int> (274 + 130 * i, 0, 126, 51)) << i;
        EXPECT_EQ (l.buttons[0], juce::Rectangle<int> (812, 11, 72, 28));
        EXPECT_EQ (l.buttons[1], juce::Rectangle<int> (888, 11, 76, 28));
        EXPECT_EQ (l.buttons[2], juce::Rectangle<int> (c.width - 12 - 534, 11, 122, 28));
        EXPECT_EQ (l.buttons[9], juce::Rectangle<int> (c.width - 42, 11, 30, 28));
    }
}

TEST (BarRules, StatusBarAndDeliveryStripKeepEveryButtonAndTheMessageOffTheTempo)
{
    const StatusBarNeeds needs { 66, 52, 33, 25, 25, 32, 75 };
    const DeliveryStripNeeds stripNeeds { 62, 59, 39, 39, 91, 52, 134 };
    // The strip's parts are derived once from its needs and passed to the status bar layout at
    // every width.
    const auto stripParts = deliveryStripParts (stripNeeds);
    for (const auto width : { 1180, 1326, 1480, 1600, 1920 })
    {
        const auto l = statusBarLayout (width, 42, needs, stripParts);
        EXPECT_TRUE (inOrderWithoutOverlap ({ l.message, l.caption, l.field, l.tap, l.halve, l.doubleTempo, l.est, l.dsp, l.strip })) << width;
        EXPECT_EQ (l.message.getX(), 12);
        EXPECT_GE (l.message.getWidth(), statusMessageLeast) << width;
        EXPECT_GE (l.tempo.getX() - l.message.getRight(), 8) << width;  // the message never meets the caption
        EXPECT_EQ (l.caption.getX(), l.tempo.getX());
        // The tempo caption may come out up to 2 px narrower than its need.
        EXPECT_GE (l.caption.getWidth(), needs.caption - 2) << width;
        EXPECT_GE (l.field.getWidth(), needs.field) << width;
        const std::pair<juce::Rectangle<int>, int> buttons[] = { { l.tap, needs.tap }, { l.halve, needs.halve },
                                                                 { l.doubleTempo, needs.doubleTempo }, { l.est, needs.est } };
        for (const auto& [box, need] : buttons)
            EXPECT_GE (box.getWidth(), need) << width;
        EXPECT_GE (l.dsp.getWidth(), needs.dsp) << width;
        EXPECT_EQ (l.strip.getRight(), width - 12) << width;

        // The strip is laid out in its own coordinates, so it must start at 0 and end at the width
        // the status bar gave it.
        const auto strip = deliveryStripLayout (l.strip.getWidth(), l.strip.getHeight(), stripNeeds);
        EXPECT_TRUE (inOrderWithoutOverlap ({ strip.rec, strip.pattern, strip.take, strip.autoSource, strip.format,
                                              strip.exportButton, strip.tile })) << width;
        EXPECT_EQ (strip.rec.getX(), 0) << width;
        EXPECT_EQ (strip.tile.getRight(), l.strip.getWidth()) << width;
        const std::pair<juce::Rectangle<int>, int> stripButtons[] = {
            { strip.rec, stripNeeds.rec }, { strip.pattern, stripNeeds.pattern }, { strip.take, stripNeeds.take },
            { strip.autoSource, stripNeeds.autoSource }, { strip.format, stripNeeds.format },
            { strip.exportButton, stripNeeds.exportButton }, { strip.tile, stripNeeds.tile },
        };
        for (const auto& [box, need] : stripButtons)
            EXPECT_GE (box.getWidth(), need) << width << " " << box.toString();

        if (width < 1600)
            continue;
        // Wide: every part as it has always been, the message gets the rest less the 16 px gap.
        EXPECT_EQ (l.strip, juce::Rectangle<int> (width - 12 - 640, 4, 640, 34));
        EXPECT_EQ (l.dsp, juce::Rectangle<int> (width - 12 - 640 - 12 - 110, 0, 110, 42));
        EXPECT_EQ (l.tempo, juce::Rectangle<int> (l.dsp.getX() - 12 - 330, 0, 330, 42));
        EXPECT_EQ (l.message, juce::Rectangle<int> (12, 0, l.tempo.getX() - 16 - 12, 42));
        EXPECT_EQ (l.field, juce::Rectangle<int> (l.tempo.getX() + 72, 7, 70, 28));
        EXPECT_EQ (l.tap, juce::Rectangle<int> (l.tempo.getX() + 148, 8, 46, 26));
        EXPECT_EQ (l.est, juce::Rectangle<int> (l.tempo.getX() + 282, 8, 38, 26));
        // Inside the 640 px strip the tile takes the last 190 px, and the buttons are 30 px high
        // at y 2. They are 6 px apart, except that pattern, take and auto-source touch one
        // another.
        const struct { juce::Rectangle<int> box, expected; } stripCases[] = {
            { strip.tile, { 450, 0, 190, 34 } },  { strip.exportButton, { 374, 2, 70, 30 } },
            { strip.format, { 256, 2, 112, 30 } }, { strip.autoSource, { 198, 2, 52, 30 } },
            { strip.take, { 146, 2, 52, 30 } },    { strip.pattern, { 76, 2, 70, 30 } },
            { strip.rec, { 0, 2, 70, 30 } },
        };
        for (const auto& c : stripCases)
            EXPECT_EQ (c.box, c.expected);
    }

    // Far narrower than any window: every strip part keeps some width.
    const auto tiny = deliveryStripLayout (150, 20, stripNeeds);
    for (const auto& box : { tiny.rec, tiny.pattern, tiny.take, tiny.autoSource, tiny.format, tiny.exportButton, tiny.tile })
        EXPECT_GT (box.getWidth(), 0) << box.toString();
}
} // namespace
} // namespace qv
