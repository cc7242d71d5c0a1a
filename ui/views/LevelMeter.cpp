/*
 * Turns engine peaks into a segmented meter with a falling bar and a held peak mark. Each frame,
 * tick calls each present taker and stepMeter moves that channel's shown level and hold. A repaint
 * follows only when some channel's picture changed. paint then asks meterSegmentLit and
 * meterSegmentColour about each of the 24 segments of every bar.
 */
#include "ui/views/LevelMeter.h"

#include "art/Paint.h"
#include "ui/look/Palette.h"

#include <cmath>

namespace qv
{
float meterLevel (float peak) noexcept
{
    // Peaks at or below 0.00001 (-100 dB) read as silence and NaN reads 0. 1.0 (0 dB) maps to 48 /
    // 51, about 0.94, and 0.5 (about -6 dB) to about 0.82. An infinite peak gives an infinite dB
    // value and reads 1.
    const auto db = peak > 0.00001f ? 20.0f * std::log10 (peak) : -100.0f;
    return std::isfinite (db) ? std::clamp ((db + 48.0f) / 51.0f, 0.0f, 1.0f) : (db > 0.0f ? 1.0f : 0.0f);
}

bool stepMeter (MeterChannel& m, float peak) noexcept
{
    const auto l = meterLevel (peak);
    // The bar falls at most 0.025 a frame, from full to empty in 40 frames, but jumps straight up.
    const auto shown = std::max (m.shown - MeterChannel::fallPerFrame, l);
    auto changed = std::abs (shown - m.shown) > 0.001f;
    m.shown = shown;

    // An equal level also restarts the 60-frame hold. Past the hold the mark sinks 0.02 a frame,
    // and each such frame is reported as a change.
    if (l >= m.held)
    {
        changed = changed || l != m.held;
        m.held = l;
        m.holdCountdown = MeterChannel::holdFrames;
    }
    else if (--m.holdCountdown <= 0)
    {
        m.holdCountdown = 0;
        m.held = std::max (0.0f, m.held - MeterChannel::holdFallPerFrame);
        changed = true;
    }
    return changed;
}

bool meterSegmentLit (const MeterChannel& m, int j) noexcept
{
    const auto s = (float) j / (float) MeterChannel::segments;
    if (s <= m.shown + 0.001f)
        return true;
    // The peak mark is the one segment at ceil (24 x held) / 24: held 0.5 marks segment 12. Below
    // 0.02 no mark is drawn.
    return m.held > 0.02f && std::abs (s - std::ceil ((float) MeterChannel::segments * m.held) / (float) MeterChannel::segments) < 0.001f;
}

juce::Colour meterSegmentColour (int j) noexcept
{
    const auto s = (float) j / (float) MeterChannel::segments;
    // With 24 segments, 1..19 are green, 20..22 amber and 23..24 red. A 0 dB peak (0.94) lights up
    // to 22, so red shows only above 0 dB.
    return s > 0.94f ? Palette::alertRed : (s > 0.82f ? Palette::amber : Palette::signalGreen);
}

//==============================================================================
LevelMeter::LevelMeter (PeakTaker left, PeakTaker right) : takers { std::move (left), std::move (right) } {}

void LevelMeter::tick()
{
    auto changed = false;
    for (int i = 0; i < 2; ++i)
        if (takers[i])
            changed = stepMeter (channels[i], takers[i]()) || changed;
    if (changed)
        repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    drawWell (g, getLocalBounds().toFloat(), 1.5f);

    const auto n = takers[1] ? 2 : 1;
    const auto bw = (std::max (0.0f, w - 4.0f) - (n == 2 ? 2.0f : 0.0f)) / (float) n;
    const auto e = std::max (0.0f, h - 4.0f);
    const auto segment = e / (float) MeterChannel::segments;
    for (int i = 0; i < n; ++i)
    {
        const auto x = 2.0f + (float) i * (bw + 2.0f);
        for (int j = 1; j <= MeterChannel::segments; ++j)
        {
            const auto colour = meterSegmentColour (j);
            g.setColour (meterSegmentLit (channels[i], j) ? colour : colour.withAlpha ((juce::uint8) 0x1a));
            // Segment 1 is at the bottom, and each segment is 1.5 shorter than its pitch to leave
            // a gap. Unlit segments keep their colour at a faint alpha.
            g.fillRect (x, e + 3.0f - (float) j * segment, std::max (0.0f, bw), std::max (0.0f, segment - 1.5f));
        }
    }
}
} // namespace qv
