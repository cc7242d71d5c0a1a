#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qv
{
struct WaveformData;

/** A visible range of the source: start and length in seconds. */
struct ViewRange
{
    double start = 0.0;
    double length = 1.0;
};

/** "m:ss" with 0, 1 or 2 decimals by the step (below 0.1: 2, below 1: 1, else 0). The seconds are
    rounded to the decimals before they are split into minutes, so nothing reads ":60". */
juce::String formatClock (double seconds, double step);

/** "bar.beat" with two decimals of the beat for seconds at a tempo and grid offset; the beats are
    rounded before they are split into bars, so 7.999 beats reads "3.1.00". */
juce::String formatBarBeat (double seconds, double bpm, double gridOffset);

/** The hover read-out: formatClock (max (t, 0), 0.01), then with a tempo above 0 three blanks and formatBarBeat. */
juce::String hoverText (double seconds, double bpm, double gridOffset);

/** The first ruler step of 0.01 .. 300 s at least 70 px wide, else 600 s. */
double rulerStep (double viewLength, int trackWidth);

/** Keeps the range inside the source: length 0.05 .. max (duration, 0.5), start 0 .. duration - length. */
ViewRange clampView (ViewRange view, double duration);

/** The wheel zoom about the time under the mouse: the length times 0.8^(4 dy), clamped. */
ViewRange zoomView (ViewRange view, double mouseTime, double dy, double duration);

/** The coarsest overview level with at most samplesPerPixel samples per bin; 0 when none qualifies. */
int waveformLevelFor (const WaveformData& data, double samplesPerPixel);

/** The nearest grid time (division of gridSeconds, anchored at offset), when its x lies within
    7 px of the mouse at pixelsPerSecond; otherwise t. A grid of 0 or less snaps nothing. */
double snapToGrid (double t, double gridSeconds, double offset, double pixelsPerSecond);

/** The boundary of a slice menu's remove command that still has the time it had when the menu
    opened, or -1 when the layout has changed under it. */
int boundaryStillAt (const std::vector<double>& boundaries, int index, double time) noexcept;
} // namespace qv
