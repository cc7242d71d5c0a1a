/*
 * Stateless helpers for the waveform panel. They format clock and bar/beat text, pick a ruler
 * step, keep a view range inside the source, zoom about a time, choose an overview level, snap to
 * a grid and check that a slice boundary has not moved. The view passes in its own start, length
 * and pixel sizes. zoomView relies on clampView both before and after it re-anchors the start.
 */
#include "ui/panels/WaveformRules.h"

#include "engine/WaveformData.h"

#include <algorithm>
#include <cmath>

namespace qv
{
juce::String formatClock (double seconds, double step)
{
    // The step picks 0, 1 or 2 decimals. Example: step 0.05 gives scale 100, so 75.456 s becomes
    // 7546 units, 1 minute with 15.46 left, read "1:15.46".
    const int decimals = step < 0.1 ? 2 : (step < 1.0 ? 1 : 0);
    const double scale = std::pow (10.0, decimals);
    const auto units = (juce::int64) std::llround (seconds * scale);
    const auto perMinute = (juce::int64) (60 * (juce::int64) scale);
    const auto minutes = units / perMinute;
    const double rest = (double) (units - minutes * perMinute) / scale;

    auto text = juce::String (rest, decimals);
    if (decimals == 0)
        text = juce::String ((int) rest);
    const int width = decimals == 0 ? 2 : decimals + 3;
    return juce::String (minutes) + ":" + text.paddedLeft ('0', width);
}

juce::String formatBarBeat (double seconds, double bpm, double gridOffset)
{
    // Hundredths of a beat since the grid offset, rounded half up. Example: at 120 bpm, 2.0 s
    // gives 400, bar index 1 and beat 1.00, read "2.1.00"; -50 hundredths floors to bar -1 and
    // reads "0.4.50".
    const auto hundredths = (juce::int64) std::floor ((seconds - gridOffset) * bpm / 60.0 * 100.0 + 0.5);
    const auto bar = (juce::int64) std::floor ((double) hundredths / 400.0);
    const double beat = (double) (hundredths - bar * 400) / 100.0 + 1.0;
    return juce::String (bar + 1) + "." + juce::String (beat, 2);
}

juce::String hoverText (double seconds, double bpm, double gridOffset)
{
    // Only the clock part clamps negative times to 0; the bar/beat part still uses the raw time.
    auto text = formatClock (std::max (seconds, 0.0), 0.01);
    if (bpm > 0.0)
        text << "   " << formatBarBeat (seconds, bpm, gridOffset);
    return text;
}

double rulerStep (double viewLength, int trackWidth)
{
    static constexpr double steps[] { 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300 };
    // Example: 10 s across 700 px is 1/70 s per pixel, so 0.5 s spans 35 px and 1 s spans 70 px,
    // the first step returned.
    const double secondsPerPixel = viewLength / std::max (trackWidth, 1);
    for (auto step : steps)
        if (step / secondsPerPixel >= 70.0)
            return step;
    return 600.0;
}

ViewRange clampView (ViewRange view, double duration)
{
    // Durations under 0.5 s, including 0 with no source, count as 0.5 s, so the range always has
    // room.
    const double d = std::max (duration, 0.5);
    view.length = view.length < 0.05 ? 0.05 : std::min (view.length, d);
    view.start = view.start < 0.0 ? 0.0 : std::min (view.start, std::max (d - view.length, 0.0));
    return view;
}

ViewRange zoomView (ViewRange view, double mouseTime, double dy, double duration)
{
    // Each unit of dy multiplies the length by 0.8^4, about 0.41; a negative dy zooms out.
    const double f = std::pow (0.8, 4.0 * dy);
    const double oldStart = view.start;
    view.length *= f;
    // The length is clamped first. The start then scales its distance from the mouse time by f, so
    // that time keeps its place in the view unless a clamp alters the result.
    view = clampView (view, duration);
    view.start = mouseTime - (mouseTime - oldStart) * f;
    return clampView (view, duration);
}

int waveformLevelFor (const WaveformData& data, double samplesPerPixel)
{
    for (int i = (int) data.levels.size(); --i >= 0;)
        if (data.levels[(size_t) i].samplesPerBin <= samplesPerPixel)
            return i;
    return 0;
}

double snapToGrid (double t, double gridSeconds, double offset, double pixelsPerSecond)
{
    // The negated test also sends a NaN grid back unchanged.
    if (! (gridSeconds > 0.0))
        return t;
    const double n = std::round ((t - offset) / gridSeconds);
    const double s = offset + gridSeconds * n;
    // Example: grid 0.5 s, offset 0, 100 px/s. At t 1.23 the nearest line, 1.0, is 23 px away, so
    // t is kept; at t 1.04 it is 4 px away, so 1.0 is returned.
    return std::abs ((s - t) * pixelsPerSecond) < 7.0 ? s : t;
}

int boundaryStillAt (const std::vector<double>& boundaries, int index, double time) noexcept
{
    // Exact equality is enough because the captured time was read from this same vector when the
    // menu opened.
    if (index < 0 || index >= (int) boundaries.size() || boundaries[(size_t) index] != time)
        return -1;
    return index;
}
} // namespace qv
