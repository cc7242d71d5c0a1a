#include "ui/views/BarRules.h"

#include "ui/look/Palette.h"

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
} // namespace qv
