// The waveform view's pure rules: clock and bar/beat text, ruler steps, the view's limits, the
// wheel zoom, the overview level and marker snapping.

#include "engine/WaveformData.h"
#include "ui/panels/WaveformRules.h"

#include <gtest/gtest.h>

namespace qv
{
// Checks the waveform view's pure helpers against tables of inputs and hand-worked results, with
// no component or controller involved.
TEST (WaveformRules, FormatClock)
{
    // In these rows the step sets the decimals: none at steps of 1 or 60 s, one at 0.5 s and two
    // at 0.01 s.
    struct { double seconds, step; const char* text; } cases[] = {
        { 5.0, 1.0, "0:05" },
        { 65.5, 0.5, "1:05.5" },
        { 65.25, 0.01, "1:05.25" },
        { 0.0, 0.01, "0:00.00" },
        { 600.0, 60.0, "10:00" },
        // Rounded before the minutes are split off: no ":60".
        { 59.996, 0.01, "1:00.00" },
        { 119.6, 1.0, "2:00" },
        { 59.96, 0.5, "1:00.0" },
        { 59.4, 1.0, "0:59" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatClock (c.seconds, c.step), c.text) << c.seconds << " at " << c.step;
}

TEST (WaveformRules, HoverReadOut)
{
    // At 120 BPM a beat is 0.5 s, so 3.5 s is beat 7 counted from zero: one bar of four plus three
    // beats, shown one-based as bar 2, beat 4.
    EXPECT_EQ (hoverText (3.5, 120.0, 0.0), "0:03.50   2.4.00");
    EXPECT_EQ (hoverText (3.9995, 120.0, 0.0), "0:04.00   3.1.00") << "7.999 beats round into the next bar";
    EXPECT_EQ (hoverText (0.6, 120.0, 0.1), "0:00.60   1.2.00");
    // -0.2 s is -0.4 beats, one bar back plus 3.6 beats, hence bar 0, beat 4, 60 hundredths; the
    // clock stays at zero.
    EXPECT_EQ (hoverText (-0.2, 120.0, 0.0), "0:00.00   0.4.60") << "before the grid: the bar before the first";
    EXPECT_EQ (hoverText (3.5, 0.0, 0.0), "0:03.50") << "no tempo, no bar and beat";
}

TEST (WaveformRules, RulerSteps)
{
    // 420 s and 430 s on 100 px fall either side of the change from 300 s to 600 s steps, and zero
    // width still yields a step.
    struct { double length; int width; double step; } cases[] = {
        { 30.0, 688, 5.0 },
        { 1.0, 688, 0.25 },
        { 0.05, 688, 0.01 },
        { 420.0, 100, 300.0 },
        { 430.0, 100, 600.0 },
        { 1200.0, 0, 600.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rulerStep (c.length, c.width), c.step) << c.length << " s on " << c.width << " px";
}

TEST (WaveformRules, ClampViewAndZoom)
{
    // A negative start moves to 0, a view past the end slides back, a tiny length rises to 0.05 s,
    // an overlong one shrinks to the duration, and a duration under 0.5 s, even zero, gives a 0.5
    // s view from 0.
    struct { ViewRange in; double duration; ViewRange out; } cases[] = {
        { { -1.0, 5.0 }, 10.0, { 0.0, 5.0 } },
        { { 8.0, 5.0 }, 10.0, { 5.0, 5.0 } },
        { { 2.0, 0.01 }, 10.0, { 2.0, 0.05 } },
        { { 0.0, 30.0 }, 10.0, { 0.0, 10.0 } },
        { { 0.3, 2.0 }, 0.2, { 0.0, 0.5 } },
        { { 0.0, 1.0 }, 0.0, { 0.0, 0.5 } },
    };
    for (const auto& c : cases)
    {
        const auto v = clampView (c.in, c.duration);
        EXPECT_DOUBLE_EQ (v.start, c.out.start);
        EXPECT_DOUBLE_EQ (v.length, c.out.length);
    }

    // A 0.25 zoom in about 5 s turns 10 s into 8 s starting at 1 s, keeping 5 s mid-view; -0.25
    // about the same time undoes it.
    const auto in = zoomView ({ 0.0, 10.0 }, 5.0, 0.25, 10.0);
    EXPECT_NEAR (in.start, 1.0, 1e-9);
    EXPECT_NEAR (in.length, 8.0, 1e-9);
    const auto out = zoomView ({ 1.0, 8.0 }, 5.0, -0.25, 10.0);
    EXPECT_NEAR (out.start, 0.0, 1e-9);
    EXPECT_NEAR (out.length, 10.0, 1e-9);
}

TEST (WaveformRules, LevelIsTheCoarsestNotAboveTheZoom)
{
    WaveformData data;
    for (int spb : { 64, 256, 1024, 4096 })
        data.levels.push_back ({ spb, {}, {}, {}, {} });
    // With 64 to 4096 samples per bin, 300 takes the 256 level, an exact 1024 takes its own, and
    // values below the finest take the finest.
    EXPECT_EQ (waveformLevelFor (data, 10.0), 0);
    EXPECT_EQ (waveformLevelFor (data, 300.0), 1);
    EXPECT_EQ (waveformLevelFor (data, 1024.0), 2);
    EXPECT_EQ (waveformLevelFor (data, 1e9), 3);
}

TEST (WaveformRules, SnapWithinSevenPixels)
{
    // Grid of 0.5 s at 100 px per second: 7 px is 0.07 s.
    EXPECT_DOUBLE_EQ (snapToGrid (1.06, 0.5, 0.0, 100.0), 1.0);
    // 1.08 s is 8 px from 1.0 s, one pixel past the snap distance.
    EXPECT_DOUBLE_EQ (snapToGrid (1.08, 0.5, 0.0, 100.0), 1.08);
    EXPECT_DOUBLE_EQ (snapToGrid (0.14, 0.5, 0.1, 100.0), 0.1) << "anchored at the grid offset";
    EXPECT_DOUBLE_EQ (snapToGrid (1.06, 0.0, 0.0, 100.0), 1.06);
}

TEST (WaveformRules, RemovalNeedsTheBoundaryAtItsTime)
{
    const std::vector<double> b { 0.5, 1.0, 1.5 };
    EXPECT_EQ (boundaryStillAt (b, 1, 1.0), 1);
    EXPECT_EQ (boundaryStillAt (b, 1, 1.25), -1);
    EXPECT_EQ (boundaryStillAt (b, 3, 1.5), -1);
    EXPECT_EQ (boundaryStillAt (b, -1, 0.5), -1);
}
} // namespace qv
