#include "ui/views/BarRules.h"

#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

namespace qv
{
std::optional<double> typedTempo (const juce::String& text)
{
    const auto value = text.retainCharacters ("0123456789.,").replaceCharacter (',', '.').getDoubleValue();
    if (value >= 40.0 && value <= 240.0)
        return value;
    return std::nullopt;
}

std::optional<double> tapTempo (std::vector<double>& tapTimes, double nowMs)
{
    if (! tapTimes.empty() && nowMs - tapTimes.back() > 2000.0)
        tapTimes.clear();
    tapTimes.push_back (nowMs);
    if (tapTimes.size() > 8)
        tapTimes.erase (tapTimes.begin(), tapTimes.end() - 8);
    if (tapTimes.size() < 2)
        return std::nullopt;
    const auto mean = (tapTimes.back() - tapTimes.front()) / static_cast<double> (tapTimes.size() - 1);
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
    return { {}, Palette::textDim };
}

juce::String tempoCaption (bool userSet)
{
    return userSet ? "BPM" : "BPM (est.)";
}

DspPercents dspPercents (float load, float peak) noexcept
{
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
    const auto rate = settings.sampleRate > 0.0 ? juce::String (settings.sampleRate / 1000.0, 1) + "k"
                                                : juce::String ("auto");
    return settings.exportFormat.label().replace ("-bit", "").replace (" float", "f") + " | " + rate;
}

juce::String dragStateLine (DragFileState state, float progress, const ExportFormat& format)
{
    switch (state)
    {
        case DragFileState::None:      return "load audio first";
        case DragFileState::Stale:     return "updating...";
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
    juce::int64 least = 0, slack = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        if (chosen[i])
        {
            least += parts[i].least;
            slack += parts[i].full - parts[i].least;
        }
    const auto extra = std::clamp<juce::int64> (budget - least, 0, slack);
    juce::int64 before = 0, given = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        if (chosen[i])
        {
            before += parts[i].full - parts[i].least;
            const auto upTo = slack > 0 ? before * extra / slack : 0;
            widths[i] = parts[i].least + static_cast<int> (upTo - given);
            given = upTo;
        }
}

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
    width = std::max (width, 0);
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

TopBarLayout topBarLayout (int w, int h, const TopBarNeeds& needs)
{
    // Left to right; a tab's part holds the tab and the 4 px after it. Gaps give way to half.
    const auto gap = [] (int full) { return BarPart { full, full / 2, true }; };
    const auto button = [&needs] (int i, int full) { return BarPart { full, needs.buttons[i], false }; };
    std::vector<BarPart> parts { { 262, needs.brand, true } };
    for (const auto tab : needs.tabs)
        parts.push_back ({ 130, tab + 4, true });
    const std::vector<BarPart> rest {
        gap (18), button (0, 72), gap (4), button (1, 76),
        button (2, 122), gap (4), button (3, 54), gap (4), button (4, 54), gap (14), button (5, 54), gap (4),
        button (6, 54), gap (14), button (7, 54), gap (4), button (8, 62), gap (6), button (9, 30),
    };
    parts.insert (parts.end(), rest.begin(), rest.end());
    const auto widths = fitBarParts (parts, std::max (w - 24, 0));

    TopBarLayout l;
    const auto H = std::max (h - 3, 0);
    const auto y = (H - 28) / 2;
    auto x = 12;
    l.brand = { x, 0, widths[0], H };
    x += widths[0];
    for (size_t i = 0; i < 4; ++i)
    {
        l.tabs[i] = { x, 0, std::max (widths[1 + i] - 4, 0), H };
        x += widths[1 + i];
    }
    x += widths[5];
    l.buttons[0] = { x, y, widths[6], 28 };
    x += widths[6] + widths[7];
    l.buttons[1] = { x, y, widths[8], 28 };

    // The right-hand buttons end 12 px before the bar's end.
    x = 12 + std::max (w - 24, 0) - sumOf (widths, 9, widths.size());
    for (size_t part = 9, b = 2; part < widths.size(); part += 2, ++b)
    {
        l.buttons[b] = { x, y, widths[part], 28 };
        x += widths[part] + (part + 1 < widths.size() ? widths[part + 1] : 0);
    }
    return l;
}

std::vector<BarPart> deliveryStripParts (const DeliveryStripNeeds& needs)
{
    const BarPart gap { 6, 3, true };
    return { { 70, needs.rec, false }, gap, { 70, needs.pattern, false }, { 52, needs.take, false },
             { 52, needs.autoSource, false }, gap, { 112, needs.format, false }, gap,
             { 70, needs.exportButton, false }, gap, { 190, needs.tile, true } };
}

DeliveryStripLayout deliveryStripLayout (int w, int h, const DeliveryStripNeeds& needs)
{
    const auto widths = fitBarParts (deliveryStripParts (needs), w);
    auto x = std::max (w, 0) - sumOf (widths, 0, widths.size());
    std::vector<juce::Rectangle<int>> boxes;
    for (const auto width : widths)
    {
        boxes.push_back ({ x, 2, width, std::max (h - 4, 0) });
        x += width;
    }
    return { boxes[0], boxes[2], boxes[3], boxes[4], boxes[6], boxes[8], boxes[10].withY (0).withHeight (std::max (h, 0)) };
}

StatusBarLayout statusBarLayout (int w, int h, const StatusBarNeeds& needs, const std::vector<BarPart>& stripParts)
{
    // Left to right: message, gap, caption, field, gap, TAP, /2, x2, EST, the tempo area's last
    // 8 px, gap, DSP, gap, then the strip's parts. A tempo button's part holds 2 px either side.
    std::vector<BarPart> parts {
        { statusMessageFull, statusMessageLeast, true }, { 16, 8, true },
        { 72, needs.caption, true }, { 70, needs.field, false }, { 4, 2, true },
        { 50, needs.tap + 4, false }, { 42, needs.halve + 4, false }, { 42, needs.doubleTempo + 4, false },
        { 42, needs.est + 4, false }, { 8, 0, true },
        { 12, 6, true }, { 110, needs.dsp, true },
    };
    if (! stripParts.empty())
        parts.push_back ({ 12, 6, true });
    const auto own = parts.size();
    parts.insert (parts.end(), stripParts.begin(), stripParts.end());

    const auto c = std::max (w - 24, 0);
    auto widths = fitBarParts (parts, c);
    widths[0] += c - sumOf (widths, 0, widths.size());  // what is left goes to the message

    StatusBarLayout l;
    std::vector<int> xs;
    auto x = 12;
    for (const auto width : widths)
    {
        xs.push_back (x);
        x += width;
    }
    const auto slot = [&] (size_t i) { return juce::Rectangle<int> (xs[i], 8, widths[i], std::max (h - 16, 0)).reduced (std::min (2, widths[i] / 2), 0); };
    l.message = { xs[0], 0, widths[0], h };
    l.tempo = { xs[2], 0, xs[10] - xs[2], h };
    l.caption = { xs[2], 0, std::max (widths[2] - 2, 0), h };
    l.field = { xs[3], 7, widths[3], std::max (h - 14, 0) };
    l.tap = slot (5);
    l.halve = slot (6);
    l.doubleTempo = slot (7);
    l.est = slot (8);
    l.dsp = { xs[11], 0, widths[11], h };
    if (! stripParts.empty())
        l.strip = { xs[own], 4, sumOf (widths, own, widths.size()), std::max (h - 8, 0) };
    return l;
}
} // namespace qv
