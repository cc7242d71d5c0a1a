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

//==============================================================================
/** One part of a bar's row: its width when there is room, the least it may take (what its label
    needs), and whether it is elastic (a gap, the brand, a tab, a readout, the status message):
    elastic parts give way before the buttons do. A full width below the least counts as the least. */
struct BarPart
{
    int full = 0;
    int least = 0;
    bool elastic = false;
};

/** The widths of a row of parts in `width` px: every part full when the full widths fit. Else the
    elastic parts shrink first, each by the same share of the way from its full width to its least;
    when they are all at their least, the other parts shrink the same way. When even the least
    widths do not fit, every part gets its least in proportion to what there is, so that none
    vanishes while there is width. The widths add up to at most `width`. */
std::vector<int> fitBarParts (const std::vector<BarPart>& parts, int width);

/** What the top bar's labels need, in px, measured with the fonts they are drawn in: the brand
    block (wordmark and version), each mode tab (AUTO, SCRATCH, SLICER, FX) and each button in the
    order 1 DECK, 2 DECKS, LOAD AUDIO, OPEN, SAVE, UNDO, REDO, MIDI, AUDIO, "?". */
struct TopBarNeeds
{
    int brand = 0;
    int tabs[4] {};
    int buttons[10] {};
};

/** Where the top bar puts its parts in a bar of w x h: the brand block and the four tabs from the
    left, then the deck count; the other buttons right-aligned. From 1510 px on every part has its
    full width (brand 262, tabs 126 with 4 px between, 1 DECK 72, 2 DECKS 76, LOAD AUDIO 122, OPEN to
    MIDI 54, AUDIO 62, "?" 30) and the room left lies between 2 DECKS and LOAD AUDIO. */
struct TopBarLayout
{
    juce::Rectangle<int> brand;
    juce::Rectangle<int> tabs[4];
    juce::Rectangle<int> buttons[10];
};
TopBarLayout topBarLayout (int w, int h, const TopBarNeeds& needs);

/** What the delivery strip's labels need: REC (its longest running label), PATTERN, TAKE, AUTO,
    the format button's text, EXPORT, and the drag tile (its icon and longest title). */
struct DeliveryStripNeeds
{
    int rec = 0, pattern = 0, take = 0, autoSource = 0, format = 0, exportButton = 0, tile = 0;
};

/** The delivery strip's parts from the left: REC, gap, PATTERN, TAKE, AUTO, gap, format, gap,
    EXPORT, gap, tile; 640 px when full. */
std::vector<BarPart> deliveryStripParts (const DeliveryStripNeeds& needs);

/** Where the delivery strip puts its children in a strip of w x h, packed at the right end: the
    buttons 2 px from the top and bottom, the tile at full height. */
struct DeliveryStripLayout
{
    juce::Rectangle<int> rec, pattern, take, autoSource, format, exportButton, tile;
};
DeliveryStripLayout deliveryStripLayout (int w, int h, const DeliveryStripNeeds& needs);

/** What the status bar's own parts need: the tempo caption, the tempo field, TAP, "/2", "x2",
    EST and the DSP readout. */
struct StatusBarNeeds
{
    int caption = 0, field = 0, tap = 0, halve = 0, doubleTempo = 0, est = 0, dsp = 0;
};

/** The status message's width when there is room (the rest of a wider bar goes to it too), and the
    least it keeps: its badge and the start of the text. */
inline constexpr int statusMessageFull = 296;
inline constexpr int statusMessageLeast = 240;

/** Where the status bar puts its parts in a bar of w x h, from 12 px inside both ends: the message
    area, a gap of 16 (it gives way down to 8) so that the message never meets the tempo caption, the
    tempo area (caption, field, TAP, "/2", "x2", EST), the DSP readout, and at the right the delivery
    strip when it has parts (an empty strip rectangle otherwise). */
struct StatusBarLayout
{
    juce::Rectangle<int> message, tempo, caption, field, tap, halve, doubleTempo, est, dsp, strip;
};
StatusBarLayout statusBarLayout (int w, int h, const StatusBarNeeds& needs, const std::vector<BarPart>& stripParts);
} // namespace qv
