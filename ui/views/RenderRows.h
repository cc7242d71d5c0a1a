#pragma once

// The render settings panel's rows and how they map to the settings, as pure functions.

#include "app/RenderSettings.h"

#include <array>

namespace qv
{
/** The selected item id of each row (0 = no selection) and the two toggles. */
struct RenderRows
{
    int format = 1;         // 1 WAV, 2 AIFF, 3 FLAC, 4 MP3
    int bitDepth = 2;       // 1 16-bit, 2 24-bit, 3 32-bit float
    int kbps = 320;         // the rate is the id: 128, 192, 256, 320
    int sampleRate = 1;     // 1 session rate, 2 44.1, 3 48, 4 88.2, 5 96 kHz
    int channels = 1;       // 1 stereo, 2 mono
    int loops = 1;          // the number of loops is the id: 1, 2, 4, 8, 16
    int tail = 2;           // 1 none, 2 0.25 s, 3 0.5 s, 4 1 s, 5 2 s
    bool normalise = false;
    bool dither = true;

    friend bool operator== (const RenderRows&, const RenderRows&) = default;
};

inline constexpr std::array<double, 5> renderRates { 0.0, 44100.0, 48000.0, 88200.0, 96000.0 };
inline constexpr std::array<double, 5> renderTails { 0.0, 0.25, 0.5, 1.0, 2.0 };
inline constexpr std::array<int, 4> renderKbps { 128, 192, 256, 320 };
inline constexpr std::array<int, 5> renderLoops { 1, 2, 4, 8, 16 };

/** What the rows show for the settings: a kbps or loop count outside the list selects nothing,
    a rate or tail outside the list selects the first item. */
RenderRows renderRowsFor (const RenderSettings& settings);

/** Writes the rows into the settings, keeping everything the rows do not show. A format other
    than WAV turns "32-bit float" into 24 bits (the row is switched to "24-bit" with it). */
void writeRenderRows (RenderRows& rows, RenderSettings& settings);
} // namespace qv
