/*
 * Pure functions behind the top bar, the status bar and the delivery strip: tempo entry and tap
 * tempo, the badge, DSP, format and drag texts, and the rules that fit a row of parts into a
 * width. Each layout fills a vector of BarPart indexed by its enum and passes it to fitBarParts,
 * which returns one width per part. leftEdges then turns those widths into x positions, and the
 * layout builds its rectangles from them. deliveryStripParts feeds both deliveryStripLayout and
 * the right-hand end of statusBarLayout, so the strip's parts share the status bar's fitting.
 */
#include "ui/views/BarRules.h"

#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
std::optional<double> typedTempo (const juce::String& text)
{
    // Everything but digits, "." and "," is dropped first, so "128,5 bpm" reads as 128.5. An empty
    // or wholly non-numeric text gives 0, which fails the range check.
    const auto value = text.retainCharacters ("0123456789.,").replaceCharacter (',', '.').getDoubleValue();
    if (value >= 40.0 && value <= 240.0)
        return value;
    return std::nullopt;
}

std::optional<double> tapTempo (std::vector<double>& tapTimes, double nowMs)
{
    // A gap of more than 2000 ms since the last tap starts a new series, so an old series never
    // skews the mean.
    if (! tapTimes.empty() && nowMs - tapTimes.back() > 2000.0)
        tapTimes.clear();
    tapTimes.push_back (nowMs);
    // Only the newest eight taps are kept, dropping the oldest from the front.
    if (tapTimes.size() > 8)
        tapTimes.erase (tapTimes.begin(), tapTimes.end() - 8);
    if (tapTimes.size() < 2)
        return std::nullopt;
    // The mean interval is the span divided by the number of intervals. For taps at 0, 500 and
    // 1000 ms this is 1000 / 2 = 500 ms, giving 60000 / 500 = 120 BPM.
    const auto mean = (tapTimes.back() - tapTimes.front()) / static_cast<double> (tapTimes.size() - 1);
    // Written as a negated test so that a NaN mean is rejected as well as a zero one from equal
    // timestamps.
    if (! (mean > 0.0))
        return std::nullopt;
    return 60000.0 / mean;
}

StatusBadge statusBadge (StatusKind kind)
{
    switch (kind)
    {
        case StatusKind::Empty:     return { "EMPTY", Palette::textDim };
        case StatusKind::Loading:   return { "LOADING", Palette::amber };
        case StatusKind::Analysing: return { "ANALYSING", Palette::amber };
        case StatusKind::Ready:     return { "READY", Palette::signalGreen };
        case StatusKind::Rendering: return { "RENDERING", Palette::amber };
        case StatusKind::Exported:  return { "EXPORTED", Palette::signalGreen };
        case StatusKind::Dragging:  return { "DRAGGING", Palette::accentB };
        case StatusKind::Recording: return { "RECORDING", Palette::hotRed };
        case StatusKind::Error:     return { "ERROR", Palette::alertRed };
        case StatusKind::Info:      return { "INFO", Palette::textSoft };
    }
    // Reached only for a value outside the listed enumerators.
    return { {}, Palette::textDim };
}

juce::String tempoCaption (bool userSet)
{
    return userSet ? "BPM" : "BPM (est.)";
}

DspPercents dspPercents (float load, float peak) noexcept
{
    // Rounded to nearest, so a load of 0.123 shows as 12.
    return { juce::roundToInt (load * 100.0f), juce::roundToInt (peak * 100.0f) };
}

juce::String dspText (float load, float peak)
{
    const auto percents = dspPercents (load, peak);
    return "DSP " + juce::String (percents.load) + "% (" + juce::String (percents.peak) + ")";
}

juce::Colour dspColour (float peak)
{
    if (peak > 0.8f)
        return Palette::alertRed;
    if (peak > 0.5f)
        return Palette::amber;
    return Palette::textSoft;
}

juce::String formatText (const RenderSettings& settings)
{
    // A rate of 48000 gives "48.0k"; zero or a negative rate means no fixed rate and shows "auto".
    const auto rate = settings.sampleRate > 0.0 ? juce::String (settings.sampleRate / 1000.0, 1) + "k"
                                                : juce::String ("auto");
    // The label is shortened in place: "-bit" is removed and " float" becomes "f", so "24-bit"
    // reads "24".
    return settings.exportFormat.label().replace ("-bit", "").replace (" float", "f") + " | " + rate;
}

juce::String dragStateLine (DragFileState state, float progress, const ExportFormat& format)
{
    switch (state)
    {
        case DragFileState::None:      return "load audio first";
        case DragFileState::Stale:     return "updating...";
        // Progress is clamped to 0..1 before scaling, so 0.456 shows "46%" and out-of-range values
        // show 0% or 100%.
        case DragFileState::Rendering: return "rendering " + juce::String (juce::roundToInt (juce::jlimit (0.0f, 1.0f, progress) * 100.0f)) + "%";
        case DragFileState::Ready:     return format.label() + "  |  ready";
        case DragFileState::Failed:    return "render failed - right-click for options";
    }
    return {};
}

juce::String recordLabel (bool recording, double elapsedSeconds)
{
    return recording ? "REC " + juce::String (elapsedSeconds, 1) : juce::String ("REC");
}

juce::String dragTileTitle (const RenderSettings& settings)
{
    if (settings.source != RenderSource::Auto)
        return "DRAG TO DAW";
    return settings.autoStem ? "DRAG CUTS TO DAW" : "DRAG AUTO TO DAW";
}

bool dragDelivered (double msSinceStart, bool leftButtonDown)
{
    // Only a drag that ended in under 80 ms with the left button still down counts as undelivered;
    // every other case reports delivery.
    return ! (msSinceStart < 80.0 && leftButtonDown);
}

//==============================================================================
namespace
{
/** Shares `budget` among the chosen parts: each gets its least and the same share of the way to
    its full width (rounded so that the shares add up exactly). */
void shareBetweenLeastAndFull (const std::vector<BarPart>& parts, const std::vector<bool>& chosen, int budget,
                               std::vector<int>& widths)
{
    // First pass: the total least width and the total room to grow (full minus least) of the
    // chosen parts.
    juce::int64 least = 0, slack = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        if (chosen[i])
        {
            least += parts[i].least;
            slack += parts[i].full - parts[i].least;
        }
    // The extra is clamped to 0..slack, so a budget below the total least leaves every chosen part
    // at its least, and a generous one stops at full.
    const auto extra = std::clamp<juce::int64> (budget - least, 0, slack);
    juce::int64 before = 0, given = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        if (chosen[i])
        {
            // Each part's share comes from a running total rounded down, minus what was already
            // handed out, so the shares add up to exactly `extra`. With slacks 10 and 30 and extra
            // 20, the first gets 10*20/40 = 5 and the second 20 - 5 = 15. Unchosen parts keep
            // whatever width the caller set.
            before += parts[i].full - parts[i].least;
            // With no slack at all, every chosen part stays at its least.
            const auto upTo = slack > 0 ? before * extra / slack : 0;
            widths[i] = parts[i].least + static_cast<int> (upTo - given);
            given = upTo;
        }
}

// Sums the half-open range [from, to).
int sumOf (const std::vector<int>& widths, size_t from, size_t to)
{
    int sum = 0;
    for (auto i = from; i < to; ++i)
        sum += widths[i];
    return sum;
}
} // namespace

std::vector<int> fitBarParts (const std::vector<BarPart>& given, int width)
{
    // A negative width is treated as no room.
    width = std::max (width, 0);
    // A copy, so that the clamping below leaves the caller's parts untouched.
    std::vector<BarPart> parts (given);
    juce::int64 sumFull = 0, sumLeast = 0, fixedFull = 0, elasticLeast = 0;
    for (auto& p : parts)
    {
        p.least = std::max (p.least, 0);
        p.full = std::max (p.full, p.least);
        sumFull += p.full;
        sumLeast += p.least;
        if (p.elastic)
            elasticLeast += p.least;
        else
            fixedFull += p.full;
    }

    std::vector<int> widths (parts.size());
    std::vector<bool> elastic (parts.size()), fixed (parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
    {
        // These starting widths matter in the two middle cases below, which rewrite only one
        // group. The other group keeps its value here: fixed parts at full, elastic parts at
        // least.
        widths[i] = parts[i].elastic ? parts[i].least : parts[i].full;
        elastic[i] = parts[i].elastic;
        fixed[i] = ! parts[i].elastic;
    }

    if (sumFull <= width)
    {
        for (size_t i = 0; i < parts.size(); ++i)
            widths[i] = parts[i].full;
    }
    else if (fixedFull + elasticLeast <= width)
    {
        shareBetweenLeastAndFull (parts, elastic, width - static_cast<int> (fixedFull), widths);
    }
    else if (sumLeast <= width)
    {
        shareBetweenLeastAndFull (parts, fixed, width - static_cast<int> (elasticLeast), widths);
    }
    else
    {
        // Every part gets a share of width in proportion to its least, using the same
        // running-total rounding. sumLeast exceeds width here, so it is positive. With leasts 30
        // and 70 in 50 px, the parts get 15 and 35; a part whose least is 0 gets nothing.
        juce::int64 before = 0, handedOut = 0;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            before += parts[i].least;
            const auto upTo = before * width / sumLeast;
            widths[i] = static_cast<int> (upTo - handedOut);
            handedOut = upTo;
        }
    }
    return widths;
}

namespace
{
/** The top bar's parts, left to right; a tab's part holds the tab and the 4 px after it. */
enum TopBarPart : size_t
{
    // firstTabPart + 4 leaves room for the four tab slots before the gap after the tabs.
    brandPart, firstTabPart, gapAfterTabs = firstTabPart + 4, oneDeckPart, gapBetweenDeckCounts, twoDecksPart,
    // Right-aligned from here on.
    loadAudioPart, gapAfterLoadAudio, openPart, gapAfterOpen, savePart, gapAfterSave, undoPart, gapAfterUndo,
    redoPart, gapAfterRedo, midiPart, gapAfterMidi, audioPart, gapAfterAudio, helpPart, topBarPartCount
};

/** The part of each of TopBarLayout's buttons, in its order. */
constexpr TopBarPart topBarButtonParts[10] { oneDeckPart, twoDecksPart, loadAudioPart, openPart, savePart,
                                             undoPart, redoPart, midiPart, audioPart, helpPart };

/** The delivery strip's parts, left to right. */
enum StripPart : size_t
{
    recPart, gapAfterRec, patternPart, takePart, autoSourcePart, gapAfterSources, formatPart, gapAfterFormat,
    exportPart, gapAfterExport, tilePart, stripPartCount
};

/** The status bar's own parts, left to right, then (after a gap when there are any) the strip's. */
enum StatusPart : size_t
{
    messagePart, gapAfterMessage, captionPart, fieldPart, gapAfterField, tapPart, halvePart, doubleTempoPart,
    estPart, tempoEndPart, gapAfterTempo, dspPart, gapBeforeStrip, statusPartCount
};

/** The left edge of each part when the parts are laid one after the other from x. */
std::vector<int> leftEdges (const std::vector<int>& widths, int x)
{
    // Each edge is the running sum of the widths before it, starting from x.
    std::vector<int> xs;
    for (const auto width : widths)
    {
        xs.push_back (x);
        x += width;
    }
    return xs;
}
} // namespace

TopBarLayout topBarLayout (int w, int h, const TopBarNeeds& needs)
{
    std::vector<BarPart> parts (topBarPartCount);
    parts[brandPart] = { 262, needs.brand, true };
    for (size_t i = 0; i < 4; ++i)
        parts[firstTabPart + i] = { 130, needs.tabs[i] + 4, true };

    // Full widths in the same order as topBarButtonParts and TopBarNeeds::buttons.
    const int buttonFull[10] { 72, 76, 122, 54, 54, 54, 54, 54, 62, 30 };
    for (size_t b = 0; b < 10; ++b)
        parts[topBarButtonParts[b]] = { buttonFull[b], needs.buttons[b], false };

    // Gaps give way to half.
    const std::pair<TopBarPart, int> gaps[] { { gapAfterTabs, 18 }, { gapBetweenDeckCounts, 4 }, { gapAfterLoadAudio, 4 },
                                              { gapAfterOpen, 4 }, { gapAfterSave, 14 }, { gapAfterUndo, 4 },
                                              { gapAfterRedo, 14 }, { gapAfterMidi, 4 }, { gapAfterAudio, 6 } };
    for (const auto& [part, full] : gaps)
        parts[part] = { full, full / 2, true };

    // Leaves a 12 px margin at each end.
    const auto c = std::max (w - 24, 0);
    const auto widths = fitBarParts (parts, c);

    // From 12 px in; the right-hand buttons end 12 px before the bar's end, so the room left lies
    // between 2 DECKS and LOAD AUDIO.
    auto xs = leftEdges (widths, 12);
    // The shift moves the right-hand group so that it ends at 12 + c. The room that fitting left
    // unused therefore ends up before LOAD AUDIO.
    const auto rightShift = 12 + c - sumOf (widths, loadAudioPart, widths.size()) - xs[loadAudioPart];
    for (auto i = (size_t) loadAudioPart; i < xs.size(); ++i)
        xs[i] += rightShift;

    TopBarLayout l;
    // The bottom 3 px of the bar take no part. The 28 px buttons are centred vertically in what
    // remains.
    const auto H = std::max (h - 3, 0);
    const auto y = (H - 28) / 2;
    l.brand = { xs[brandPart], 0, widths[brandPart], H };
    for (size_t i = 0; i < 4; ++i)
        l.tabs[i] = { xs[firstTabPart + i], 0, std::max (widths[firstTabPart + i] - 4, 0), H };
    for (size_t b = 0; b < 10; ++b)
        l.buttons[b] = { xs[topBarButtonParts[b]], y, widths[topBarButtonParts[b]], 28 };
    return l;
}

std::vector<BarPart> deliveryStripParts (const DeliveryStripNeeds& needs)
{
    // Every slot starts as a 6 px gap that gives way to 3, and the non-gap slots are then
    // overwritten. The full widths add up to 616 + 4 * 6 = 640.
    const BarPart gap { 6, 3, true };
    std::vector<BarPart> parts (stripPartCount, gap);
    parts[recPart] = { 70, needs.rec, false };
    parts[patternPart] = { 70, needs.pattern, false };
    parts[takePart] = { 52, needs.take, false };
    parts[autoSourcePart] = { 52, needs.autoSource, false };
    parts[formatPart] = { 112, needs.format, false };
    parts[exportPart] = { 70, needs.exportButton, false };
    parts[tilePart] = { 190, needs.tile, true };
    return parts;
}

DeliveryStripLayout deliveryStripLayout (int w, int h, const DeliveryStripNeeds& needs)
{
    const auto widths = fitBarParts (deliveryStripParts (needs), w);
    // Starting at w minus the total width packs the strip against the right end.
    const auto xs = leftEdges (widths, std::max (w, 0) - sumOf (widths, 0, widths.size()));
    // Buttons are inset 2 px at the top and bottom, while the tile takes the full height.
    const auto box = [&] (StripPart part) { return juce::Rectangle<int> (xs[part], 2, widths[part], std::max (h - 4, 0)); };
    return { box (recPart), box (patternPart), box (takePart), box (autoSourcePart), box (formatPart), box (exportPart),
             { xs[tilePart], 0, widths[tilePart], std::max (h, 0) } };
}

StatusBarLayout statusBarLayout (int w, int h, const StatusBarNeeds& needs, const std::vector<BarPart>& stripParts)
{
    // A tempo button's part holds 2 px either side.
    std::vector<BarPart> parts (statusPartCount);
    parts[messagePart] = { statusMessageFull, statusMessageLeast, true };
    parts[gapAfterMessage] = { 16, 8, true };
    parts[captionPart] = { 72, needs.caption, true };
    parts[fieldPart] = { 70, needs.field, false };
    parts[gapAfterField] = { 4, 2, true };
    // The tempo buttons' least includes 2 px either side, which the button lambda trims back off.
    parts[tapPart] = { 50, needs.tap + 4, false };
    parts[halvePart] = { 42, needs.halve + 4, false };
    parts[doubleTempoPart] = { 42, needs.doubleTempo + 4, false };
    parts[estPart] = { 42, needs.est + 4, false };
    // Its least of 0 lets this trailing space disappear entirely.
    parts[tempoEndPart] = { 8, 0, true };  // the tempo area's last 8 px
    parts[gapAfterTempo] = { 12, 6, true };
    parts[dspPart] = { 110, needs.dsp, true };
    parts[gapBeforeStrip] = { 12, 6, true };
    // gapBeforeStrip is the last slot, so pop_back removes exactly that gap.
    if (stripParts.empty())
        parts.pop_back();  // no strip, no gap before it
    const auto stripStart = parts.size();
    parts.insert (parts.end(), stripParts.begin(), stripParts.end());

    const auto c = std::max (w - 24, 0);
    auto widths = fitBarParts (parts, c);
    // Any width the fit left unused goes to the message, so the row spans exactly c.
    widths[messagePart] += c - sumOf (widths, 0, widths.size());  // what is left goes to the message
    const auto xs = leftEdges (widths, 12);

    const auto button = [&] (StatusPart part)
    {
        // The horizontal inset is capped at half the width, so a very narrow part never gets a
        // negative width.
        return juce::Rectangle<int> (xs[part], 8, widths[part], std::max (h - 16, 0)).reduced (std::min (2, widths[part] / 2), 0);
    };
    StatusBarLayout l;
    l.message = { xs[messagePart], 0, widths[messagePart], h };
    // The tempo area runs from the caption to the start of the gap after the tempo, so it includes
    // tempoEndPart's trailing space.
    l.tempo = { xs[captionPart], 0, xs[gapAfterTempo] - xs[captionPart], h };
    l.caption = { xs[captionPart], 0, std::max (widths[captionPart] - 2, 0), h };
    l.field = { xs[fieldPart], 7, widths[fieldPart], std::max (h - 14, 0) };
    l.tap = button (tapPart);
    l.halve = button (halvePart);
    l.doubleTempo = button (doubleTempoPart);
    l.est = button (estPart);
    l.dsp = { xs[dspPart], 0, widths[dspPart], h };
    if (! stripParts.empty())
        l.strip = { xs[stripStart], 4, sumOf (widths, stripStart, widths.size()), std::max (h - 8, 0) };
    return l;
}
} // namespace qv
