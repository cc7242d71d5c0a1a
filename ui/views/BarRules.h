#pragma once

// The numeric and text rules of the top bar, the status bar and the delivery strip, as pure
// functions so that tables can check them without a window.

#include "app/AppController.h"
#include "app/RenderSettings.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace qv
{
/** A tempo typed into the status bar: only "0123456789.," count, "," reads as "."; the value when
    it lies in 40..240 BPM, else nothing. */
std::optional<double> typedTempo (const juce::String& text);

/** One tap at nowMs: a series ends when the last tap is more than 2000 ms old; at most the last
    eight taps are kept. The tempo of the mean interval once two taps are held (nothing when the
    taps span no time). */
std::optional<double> tapTempo (std::vector<double>& tapTimes, double nowMs);

/** The status bar's badge: the kind's name and its colour; an unknown kind is empty, textDim. */
struct StatusBadge
{
    juce::String text;
    juce::Colour colour;
};
StatusBadge statusBadge (StatusKind kind);

/** "BPM" for the user's tempo, else "BPM (est.)". */
juce::String tempoCaption (bool userSet);

/** The whole percentages the DSP readout shows of the load and its peak (fractions of the
    real-time budget), rounded to nearest. */
struct DspPercents
{
    int load = 0, peak = 0;
    bool operator== (const DspPercents&) const = default;
};
DspPercents dspPercents (float load, float peak) noexcept;

/** "DSP 12% (31)" from the load and its peak (fractions of the real-time budget). */
juce::String dspText (float load, float peak);

/** The readout's colour by the peak: above 0.8 alertRed, above 0.5 amber, else textSoft. */
juce::Colour dspColour (float peak);

/** The format button's text: "WAV 24 | 48.0k", "WAV 32f | auto", "MP3 320 kbps | auto". */
juce::String formatText (const RenderSettings& settings);

/** The drag tile's state line. */
juce::String dragStateLine (DragFileState state, float progress, const ExportFormat& format);

/** REC's label: "REC 12.3" while recording (elapsed seconds), else "REC". */
juce::String recordLabel (bool recording, double elapsedSeconds);

/** The drag tile's title: "DRAG AUTO TO DAW" for an AUTO render, "DRAG CUTS TO DAW" for the AUTO
    cuts-only stem, else "DRAG TO DAW". */
juce::String dragTileTitle (const RenderSettings& settings);

/** Whether an external drag that ended msSinceStart after it began reached a target: one that
    ends within 80 ms while the left button is still held never left the program. */
bool dragDelivered (double msSinceStart, bool leftButtonDown);
} // namespace qv
