// The numbers of the deck, platter, mixer and FX views as tables: readouts, drag arithmetic,
// meters and the layouts at the sizes the main window gives.

#include "ui/views/DeckComponent.h"
#include "ui/views/FxPanel.h"
#include "ui/views/LevelMeter.h"
#include "ui/views/MainComponent.h"
#include "ui/views/MixerComponent.h"
#include "ui/views/PlatterComponent.h"

#include "engine/AudioFormats.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Takes a rectangle by value and passes when width and height are both zero or more, so an empty
// rectangle passes too; the tiny-window test checks only that layouts never go negative, not that
// anything stays visible.
bool nonNegative (juce::Rectangle<int> r)
{
    return r.getWidth() >= 0 && r.getHeight() >= 0;
}
} // namespace

TEST (DeckReadouts, FormatTime)
{
    // The cases show that rounding to tenths happens before minutes and seconds are split: 59.96
    // becomes 01:00.0, not 00:60.0, while 59.94 stays 00:59.9. Negative and NaN input read as
    // zero, and minutes grow past two digits (6000 s gives 100:00.0).
    const struct { double seconds; const char* text; } cases[] = {
        { 0.0, "00:00.0" },    { 65.3, "01:05.3" },   { 59.96, "01:00.0" }, { 59.94, "00:59.9" },
        { 3599.96, "60:00.0" }, { -3.0, "00:00.0" },  { 9.95, "00:10.0" },  { std::nan (""), "00:00.0" },
        { 6000.0, "100:00.0" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (formatTime (k.seconds), k.text) << k.seconds;

    // With a track, the readout shows elapsed time, two spaces, then the remaining time with a
    // minus sign; a position of 12.5 s in a 10 s track clamps the remaining time to zero rather
    // than going negative.
    EXPECT_EQ (timeReadout (true, 12.5, 10.0), "00:12.5  -00:00.0") << "a position past the end";
    EXPECT_EQ (timeReadout (true, 1.0, 61.0), "00:01.0  -01:00.0");
    // The false flag gives fixed placeholders whatever the times passed.
    EXPECT_EQ (timeReadout (false, 1.0, 61.0), "--:--.-  ---:--.-");
}

TEST (DeckReadouts, TempoText)
{
    // Read together, the cases give range index 0 as ±8 % (-0.5 × 8 = -4 %, and 90 × 0.96 = 86.4),
    // 1 as ±16 %, 2 as ±50 % and 3 as ±100 %. In the third case fine 0.5 adds half a percent (16 +
    // 0.5 = 16.5, and 100 × 1.165 = 116.5). A zero result or a zero base tempo shows "---" instead
    // of a BPM.
    const struct { float pitch, range, fine; double base; const char* text; } cases[] = {
        { 0.0f, 0.0f, 0.0f, 90.0, "+0.00%\n90.0 BPM" },
        { -0.5f, 0.0f, 0.0f, 90.0, "-4.00%\n86.4 BPM" },
        { 1.0f, 1.0f, 0.5f, 100.0, "+16.50%\n116.5 BPM" },
        { -1.0f, 3.0f, 0.0f, 120.0, "-100.00%\n--- BPM" },
        { 0.25f, 2.0f, 0.0f, 0.0, "+12.50%\n--- BPM" },
        { 0.0f, 9.0f, 0.0f, 80.0, "+0.00%\n80.0 BPM" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (tempoReadout (k.pitch, k.range, k.fine, k.base), k.text) << k.pitch << " " << k.range;
}

TEST (PlatterNumbers, AFullCircleInSmallStepsIsOneTurnOfTheRecord)
{
    // Both directions are run so the sign of the result is checked along with its size.
    for (const auto direction : { 1.0, -1.0 })
    {
        // Start left of the spindle, so the circle crosses the 9 o'clock jump of atan2 twice over.
        double last = std::atan2 (0.0, -1.0), total = 0.0;
        for (int i = 1; i <= 360; ++i)
        {
            // The angle a starts at pi and moves one degree per step; atan2 of its sine and cosine
            // folds it back into the range that atan2 returns, as pointer angles would be.
            const auto a = pi + direction * 2.0 * pi * i / 360.0;
            const auto angle = std::atan2 (std::sin (a), std::cos (a));
            // Each raw difference is wrapped before conversion; without the wrap, the step across
            // ±pi would count as almost a whole extra turn.
            total += dragSeconds (wrapAngleStep (angle - last));
            last = angle;
        }
        // A full turn adds up to exactly 1.8 s either way, so dragSeconds gives 1.8 / (2 pi)
        // seconds per radian, with the sign kept.
        EXPECT_NEAR (total, direction * 1.8, 1e-9);
    }

    // The raw step is -2 pi + 0.02; wrapping it gives +0.02, the short way around.
    EXPECT_NEAR (wrapAngleStep (-pi + 0.01 - (pi - 0.01)), 0.02, 1e-12) << "crossing 9 o'clock goes the short way";
    // 5 pi folds to pi itself, so the upper end of the wrapped range is included.
    EXPECT_NEAR (wrapAngleStep (5.0 * pi), pi, 1e-12);
    EXPECT_EQ (wrapAngleStep (std::nan ("")), 0.0);
    // 1.8 s per turn times rimNudgeFactor gives 0.9, so a drag on the rim moves half as far as a
    // drag on the record.
    EXPECT_NEAR (dragSeconds (2.0 * pi) * rimNudgeFactor, 0.9, 1e-12);
    EXPECT_EQ (wheelNudgeSeconds, 0.04);
}

TEST (PlatterNumbers, Geometry)
{
    // In a 456 × 400 box the platter gets radius 196, centred at (202, 200), left of the middle.
    // The arm pivot at 202 + 1.03 × 196 ≈ 403.9 and the 45 button at 202 + 1.14 × 196 ≈ 425.4 use
    // the space on the right.
    const auto g = platterGeometry (456.0f, 400.0f);
    EXPECT_FLOAT_EQ (g.radius, 196.0f);
    EXPECT_FLOAT_EQ (g.centre.x, 202.0f);
    EXPECT_FLOAT_EQ (g.centre.y, 200.0f);
    EXPECT_FLOAT_EQ (g.recordRadius, 0.94f * 196.0f);
    EXPECT_FLOAT_EQ (g.armLength, 1.16f * 196.0f);
    EXPECT_FLOAT_EQ (g.pivot.x, 202.0f + 1.03f * 196.0f);
    EXPECT_FLOAT_EQ (g.pivot.y, 200.0f - 0.74f * 196.0f);
    // The lamp sits 1.05 radii out along the diagonal with x smaller and y larger; with screen y
    // pointing down, that is below and to the left.
    EXPECT_NEAR (g.lamp.x, 202.0f - 1.05f * 196.0f * std::sqrt (0.5f), 1e-3);
    EXPECT_NEAR (g.lamp.y, 200.0f + 1.05f * 196.0f * std::sqrt (0.5f), 1e-3) << "below and left of the platter";
    EXPECT_EQ (g.speed33, juce::Rectangle<float> (202.0f + 0.97f * 196.0f, 200.0f + 0.84f * 196.0f, 0.15f * 196.0f, 0.12f * 196.0f));
    EXPECT_FLOAT_EQ (g.speed45.getX(), 202.0f + 1.14f * 196.0f);

    // The button hit test: left and top edges inside, right and bottom outside.
    EXPECT_TRUE (PlatterGeometry::onButton (g.speed33, g.speed33.getTopLeft()));
    // A point on the right edge or the bottom edge counts as outside, so two buttons that touch
    // never both claim a point.
    EXPECT_FALSE (PlatterGeometry::onButton (g.speed33, { g.speed33.getRight(), g.speed33.getCentreY() }));
    EXPECT_FALSE (PlatterGeometry::onButton (g.speed33, { g.speed33.getCentreX(), g.speed33.getBottom() }));
}

TEST (PlatterNumbers, TonearmFollowsTheProgress)
{
    const auto g = platterGeometry (456.0f, 400.0f);
    // With no track loaded, the arm rests at pi / 2 + 0.02 rad whatever the position and duration
    // are.
    EXPECT_FLOAT_EQ (tonearmAngle (g, false, 5.0, 10.0), (float) (pi / 2.0 + 0.02));

    // Turns the arm angle into where the stylus lands, at pivot + (cos a, sin a) × armLength, then
    // gives its distance from the spindle as a fraction of the record radius.
    const auto stylusRadius = [&] (double position, double duration) {
        const auto a = tonearmAngle (g, true, position, duration);
        const auto stylus = g.pivot + juce::Point<float> (std::cos (a), std::sin (a)) * g.armLength;
        return stylus.getDistanceFrom (g.centre) / g.recordRadius;
    };
    // The stylus runs from 0.955 at the start to 0.4 at the end. Halfway it sits at 0.955 - 0.2775
    // = 0.6775, exactly the midpoint (0.555 / 2 = 0.2775), so the arm moves linearly with
    // progress.
    EXPECT_NEAR (stylusRadius (0.0, 10.0), 0.955, 1e-3);
    EXPECT_NEAR (stylusRadius (5.0, 10.0), 0.955 - 0.2775, 1e-3);
    EXPECT_NEAR (stylusRadius (10.0, 10.0), 0.4, 1e-3);
    EXPECT_NEAR (stylusRadius (30.0, 10.0), 0.4, 1e-3) << "past the end stays at the run-out";
    EXPECT_NEAR (stylusRadius (3.0, 0.0), 0.955, 1e-3) << "no duration: the lead-in";
}

TEST (PlatterNumbers, StrobeAndArtwork)
{
    // Brightest toward 3 pi / 4, the lamp's side; the base colour opposite.
    const auto dark = juce::Colour (0xff37342f), orange = juce::Colour (0xffff7b4a);
    // The blend is full at 3 pi / 4 and 0.15 on the opposite side. At pi / 3 away it is 0.15 +
    // 0.85 × 0.125, and 0.125 is cos 60° cubed.
    EXPECT_EQ (strobeMarkColour (0.75 * pi), orange);
    EXPECT_EQ (strobeMarkColour (-0.25 * pi), dark.interpolatedWith (orange, 0.15f));
    EXPECT_EQ (strobeMarkColour (0.75 * pi + pi / 3.0), dark.interpolatedWith (orange, 0.15f + 0.85f * 0.125f));

    // Whatever display setup the test runs under, the scale is never below 1.
    EXPECT_GE (artworkScale(), 1.0f) << "headless: no display, or a 0 x 0 one, counts as scale 1";
    // The side is twice the radius times the scale, rounded up: 2 × 169.2 = 338.4 gives 339, and 2
    // × 100 × 1.5 gives 300. A tiny record is held at 8 px; 2 × 1 would give 2.
    EXPECT_EQ (recordImageSide (169.2f, 1.0f), 339);
    EXPECT_EQ (recordImageSide (100.0f, 1.5f), 300);
    EXPECT_EQ (recordImageSide (1.0f, 1.0f), 8);
}

TEST (LevelMeterSteps, APeakOfZeroDecibels)
{
    MeterChannel m;
    // The return value is true because the step changed what the meter shows.
    EXPECT_TRUE (stepMeter (m, 1.0f));
    // The cases here fit level = (dB + 48) / 51, clamped to 0…1: 0 dB gives 48/51, -24 dB gives
    // 24/51, and +3 dB or more gives 1.
    EXPECT_NEAR (m.shown, 48.0f / 51.0f, 1e-6);
    int green = 0, amber = 0;
    // With 24 segments, 48/51 × 24 ≈ 22.6, so the bar lights segments 1 to 22; 1 to 19 are green
    // and 20 to 22 amber.
    for (int j = 1; j <= 22; ++j)
    {
        ASSERT_TRUE (meterSegmentLit (m, j)) << j;
        green += meterSegmentColour (j) == Palette::signalGreen ? 1 : 0;
        amber += meterSegmentColour (j) == Palette::amber ? 1 : 0;
    }
    EXPECT_EQ (green, 19);
    EXPECT_EQ (amber, 3);
    // The held peak lands one segment above the bar, in the red segment 23.
    EXPECT_TRUE (meterSegmentLit (m, 23)) << "the peak mark";
    EXPECT_EQ (meterSegmentColour (23), Palette::alertRed);
    EXPECT_FALSE (meterSegmentLit (m, 24));
    EXPECT_EQ (meterLevel (0.0f), 0.0f);
    EXPECT_EQ (meterLevel (std::pow (10.0f, 3.0f / 20.0f) * 2.0f), 1.0f);
    EXPECT_NEAR (meterLevel (std::pow (10.0f, -24.0f / 20.0f)), 24.0f / 51.0f, 1e-5);
}

TEST (LevelMeterSteps, SilenceEmptiesTheBarAndTheMarkHoldsThenFalls)
{
    MeterChannel m;
    // An input of 2.0 is above +3 dB, so the bar clamps to full.
    stepMeter (m, 2.0f);  // full
    ASSERT_EQ (m.shown, 1.0f);
    // The bar falls a fixed 0.025 per silent frame, so a full bar is empty after 40 frames.
    for (int frame = 1; frame <= 40; ++frame)
    {
        stepMeter (m, 0.0f);
        ASSERT_NEAR (m.shown, 1.0f - 0.025f * (float) frame, 1e-5f) << frame;
    }
    // The peak held from the full bar sits in the top segment, 24, and may still be lit while the
    // bar itself has gone.
    for (int j = 1; j <= MeterChannel::segments; ++j)
        EXPECT_TRUE (! meterSegmentLit (m, j) || j == 24) << "only the peak mark is left, at " << j;

    MeterChannel hold;
    stepMeter (hold, 1.0f);
    const auto held = hold.held;
    // The peak mark holds still for holdFrames - 1 silent frames. On the next frame it starts
    // falling at 0.02 per frame, and stepMeter reports that frame as a change.
    for (int i = 1; i < MeterChannel::holdFrames; ++i)
    {
        stepMeter (hold, 0.0f);
        ASSERT_EQ (hold.held, held) << "frame " << i;
    }
    EXPECT_TRUE (stepMeter (hold, 0.0f));
    EXPECT_NEAR (hold.held, held - 0.02f, 1e-6);
    stepMeter (hold, 0.0f);
    EXPECT_NEAR (hold.held, held - 0.04f, 1e-6);

    // A quiet meter stays unchanged.
    MeterChannel quiet;
    // A meter that is already at rest stays unchanged on silence and returns false.
    EXPECT_FALSE (stepMeter (quiet, 0.0f));
}

TEST (FxReturnMeter, SegmentsAndDecay)
{
    // A quarter of full scale lights half of the 12 segments, not 3, so the scale is not linear in
    // amplitude. Inputs of 1 and above light all 12; zero and negative inputs light none.
    EXPECT_EQ (fxReturnLitSegments (0.25f), 6);
    EXPECT_EQ (fxReturnLitSegments (1.0f), 12);
    EXPECT_EQ (fxReturnLitSegments (4.0f), 12);
    EXPECT_EQ (fxReturnLitSegments (0.0f), 0);
    EXPECT_EQ (fxReturnLitSegments (-1.0f), 0);
    // Segment indices count from zero: 9 is in the accent colour, the top two (10 and 11) use
    // accentB, and an index at or above the lit count (6 of 6) gets the dark unlit colour.
    EXPECT_EQ (fxReturnSegmentColour (9, 12), Palette::accent);
    EXPECT_EQ (fxReturnSegmentColour (10, 12), Palette::accentB);
    EXPECT_EQ (fxReturnSegmentColour (11, 12), Palette::accentB);
    EXPECT_EQ (fxReturnSegmentColour (6, 6), juce::Colour (0xff1f1e1c));

    EXPECT_EQ (fxReturnLevel (-1.0f, 0.0f), 0.0f) << "the first silent tick stores 0";
    // Starting from 0.5, a louder input of 1 gives 0.85 in one tick, while a quieter 0.2 leaves
    // 0.5 for that tick.
    EXPECT_EQ (fxReturnLevel (1.0f, 0.5f), 0.85f);
    EXPECT_EQ (fxReturnLevel (0.2f, 0.5f), 0.5f);
}

TEST (ViewLayouts, DeckAtTheMainWindowsSizes)
{
    // At 535 px the deck has no room for the scope; at 1181 px it does. Each width is checked for
    // both deck A and deck B.
    const struct { int w, h; bool deckB, scope; } cases[] = {
        { 535, 398, false, false }, { 535, 398, true, false }, { 1181, 398, false, true }, { 1181, 398, true, true },
    };
    for (const auto& k : cases)
    {
        const auto l = deckLayout (k.w, k.h, k.deckB);
        EXPECT_EQ (l.scopeVisible, k.scope) << k.w;
        // The time readout is pinned 10 px from the right edge, and eject sits 8 px to its left.
        EXPECT_EQ (l.time, juce::Rectangle<int> (k.w - 10 - 136, 8, 136, 26));
        EXPECT_EQ (l.eject, juce::Rectangle<int> (k.w - 10 - 136 - 8 - 50, 10, 50, 22));
        // Only deck B gets a mirror control; deck A's rectangle is empty.
        EXPECT_EQ (l.mirror.isEmpty(), ! k.deckB);
        // Middle height: 398 - 16 - 26 - 6 - 56 - 6 = 288; the platter wants int(1.16 x 288) = 334.
        EXPECT_EQ (l.platter.getHeight(), 288);
        EXPECT_EQ (l.platter.getX(), 10);
        if (k.scope)
        {
            // With the scope shown, the platter is capped at int(1.16 × 288) = 334. The scope
            // starts 12 px after it and stops 6 px short of the 84 px pitch column.
            EXPECT_EQ (l.platter.getWidth(), 334);
            EXPECT_EQ (l.scope.getX(), 10 + 334 + 12);
            EXPECT_EQ (l.scope.getRight(), k.w - 10 - 84 - 6);
            EXPECT_EQ (l.scope.getHeight(), 280);
        }
        else
        {
            // Without the scope, the platter takes the whole width between the margins, less the
            // pitch column and its 6 px gap.
            EXPECT_EQ (l.platter.getWidth(), k.w - 20 - 84 - 6);
        }
        EXPECT_EQ (l.pitchRange, juce::Rectangle<int> (k.w - 10 - 84 + 6, 40, 72, 24));
        EXPECT_EQ (l.fine.getBottom(), 40 + 288);
        EXPECT_EQ (l.tempo.getHeight(), 34);
        EXPECT_EQ (l.start.getWidth(), 50);
        EXPECT_EQ (l.brakeTime.getRight(), k.w - 10);
        // The 56 px transport row sits 8 px above the bottom, and its buttons are inset 4 px: 398
        // - 8 - 56 + 4 = 338.
        EXPECT_EQ (l.play.getY(), 398 - 8 - 56 + 4);
        EXPECT_EQ (l.restart.getHeight(), 56 - 16);
    }

    // The 260 px rule at its edge: main width 334 + 260 is not enough, one more pixel is.
    EXPECT_FALSE (deckLayout (20 + 84 + 6 + 334 + 260, 398, false).scopeVisible);
    EXPECT_TRUE (deckLayout (20 + 84 + 6 + 334 + 261, 398, false).scopeVisible);

    // The button row: the unit is the row width / 8.4.
    const auto l = deckLayout (1181, 398, false);
    EXPECT_EQ (l.play.getX(), 12);
    // PLAY spans two units: int(2 × 640 / 8.4) = 152, less a 4 px gap, gives 148. REV spans one
    // unit: int(76.19) = 76, less 4, gives 72.
    EXPECT_EQ (l.play.getWidth(), (int) (2 * 640 / 8.4) - 4);
    EXPECT_EQ (l.rev.getWidth(), (int) (640 / 8.4) - 4);
}

TEST (ViewLayouts, DeckTransportRowGivesLabelsTheirWidthFromTheKnobsAndTheWiderButtons)
{
    // Label needs of PLAY, CUE, RESTART, REV, LOOP and BRAKE as the program's fonts give them.
    const DeckButtonNeeds needs { { 53, 42, 59, 32, 39, 46 } };
    // At 431 and 520 px the plain shares are too narrow for some labels, so widths move between
    // parts; from 604 px up the plain layout already fits.
    const struct { int w; bool shares; } cases[] = { { 431, false }, { 520, false }, { 604, true }, { 1181, true } };
    for (const auto& c : cases)
    {
        const auto plain = deckLayout (c.w, 298, false);
        const auto l = deckLayout (c.w, 298, false, needs);
        const juce::Rectangle<int> buttons[] = { l.play, l.cue, l.restart, l.rev, l.loop, l.brake };
        for (size_t i = 0; i < 6; ++i)
            EXPECT_GE (buttons[i].getWidth() + 4, needs.buttons[i]) << c.w << ", button " << i;
        const juce::Rectangle<int> row[] = { l.play, l.cue, l.restart, l.rev, l.loop, l.brake, l.start, l.stop, l.brakeTime };
        for (size_t i = 1; i < std::size (row); ++i)
            EXPECT_LE (row[i - 1].getRight(), row[i].getX()) << c.w << ", part " << i;
        EXPECT_EQ (l.brakeTime.getRight(), c.w - 10);
        for (const auto& knob : { l.start, l.stop, l.brakeTime })
            EXPECT_EQ (ParamKnob::faceSize (knob.getWidth(), knob.getHeight()), 39) << c.w;  // the dials keep their size

        // Where every share holds its label, the row is as it has always been.
        if (c.shares)
            for (const auto& [a, b] : { std::pair { l.play, plain.play }, { l.restart, plain.restart }, { l.brake, plain.brake },
                                        { l.start, plain.start }, { l.brakeTime, plain.brakeTime } })
                EXPECT_EQ (a, b) << c.w;
    }
}

TEST (ViewLayouts, MixerWithOneAndTwoDecks)
{
    for (const auto w : { 346, 241 })
    {
        const auto two = mixerLayout (w, 398, true);
        const auto stripsWidth = w - 20;
        // With two decks, each strip is 0.37 of the width inside the margins. Its height, 398 - 16
        // - 66 - 8 = 308, leaves the 66 px crossfader band and an 8 px gap below.
        EXPECT_EQ (two.channels[0].strip, juce::Rectangle<int> (10, 8, (int) (0.37 * stripsWidth), 398 - 16 - 66 - 8));
        EXPECT_EQ (two.channels[1].strip.getRight(), w - 10);
        EXPECT_EQ (two.crossfaderArea, juce::Rectangle<int> (10, 398 - 8 - 66, w - 20, 66));
        EXPECT_EQ (two.hamster.getWidth(), 70);
        EXPECT_EQ (two.hamster.getCentreX(), w - 10 - 35);
        EXPECT_EQ (two.masterMeter.getWidth(), 18);
        // The master meter starts at least 5 px below the master knob.
        EXPECT_GE (two.masterMeter.getY(), two.masterKnob.getBottom() + 5);

        const auto one = mixerLayout (w, 398, false);
        EXPECT_EQ (one.channels[0].strip.getWidth(), (int) (0.55 * stripsWidth));
        EXPECT_TRUE (one.channels[1].strip.isEmpty());
        // With one deck, the single strip widens to 0.55 and the master column starts 6 px after
        // it.
        EXPECT_EQ (one.master.getX(), one.channels[0].strip.getRight() + 6);

        // Channel strip: the fader ends level with the top of the CUE row; the meter at the right.
        const auto& s = two.channels[0];
        // The fader begins 18 px below the top of the strip and ends 28 px above its bottom, where
        // the CUE row starts.
        EXPECT_EQ (s.fader.getY(), s.strip.getY() + 18);
        EXPECT_EQ (s.fader.getBottom(), s.strip.getBottom() - 28);
        EXPECT_EQ (s.meter.getRight(), s.strip.getRight());
        EXPECT_EQ (s.meter.getWidth(), 9);
        EXPECT_EQ (s.cue.getBottom(), s.strip.getBottom());
    }
    const auto strip = channelStripLayout ({ 0, 0, 200, 300 });
    // Knob widths step down with the strip: a 200 px strip gives 62 less a 4 px gap, and an 80 px
    // strip gives 46 less 4.
    EXPECT_EQ (strip.knobs[0].getWidth(), 62 - 4);
    EXPECT_EQ (channelStripLayout ({ 0, 0, 80, 300 }).knobs[0].getWidth(), 46 - 4);
}

/** The sizes that make the mixer's controls usable: each knob's dial, the channel faders' travel
    and cap, the crossfader's travel and the toggles' sides. */
std::vector<int> mixerControlSizes (const MixerLayout& m, bool twoDecks)
{
    // Measures a knob by the dial diameter ParamKnob would draw in its box, not by the box itself.
    const auto dial = [] (juce::Rectangle<int> r) { return ParamKnob::faceSize (r.getWidth(), r.getHeight()); };
    std::vector<int> sizes;
    // With one deck, the second channel is empty, so only deck 0 is measured. This keeps each list
    // the same length and order as its reference, which the caller compares index by index.
    for (int d = 0; d < (twoDecks ? 2 : 1); ++d)
    {
        const auto& s = m.channels[d];
        for (const auto& knob : s.knobs)
            sizes.push_back (dial (knob));
        sizes.push_back (s.fader.getHeight());
        sizes.push_back (std::min (s.fader.getWidth() - 2, 38));  // the cap's width
        sizes.push_back (s.cue.getWidth());
        sizes.push_back (s.cue.getHeight());
    }
    for (const auto& knob : { m.masterKnob, m.cueLevel, m.curve })
        sizes.push_back (dial (knob));
    for (const auto& toggle : { m.limit, m.hamster })
    {
        sizes.push_back (toggle.getWidth());
        sizes.push_back (toggle.getHeight());
    }
    sizes.push_back (m.crossfader.getWidth());
    return sizes;
}

TEST (ViewLayouts, MixerControlsKeepMostOfTheirSizeDownToTheWindowsMinimum)
{
    for (const auto two : { false, true })
    {
        const auto mixerAt = [two] (int w, int h)
        {
            // Each size of window is run through the main layout first, so the mixer gets the box
            // the window would really give it.
            const auto box = mainLayout (w, h, two).mixer;
            return mixerLayout (box.getWidth(), box.getHeight(), two);
        };
        const auto reference = mixerControlSizes (mixerAt (1600, 980), two);
        EXPECT_EQ (reference[0], 42);  // a channel knob's dial at 1600 x 980
        for (const auto& [w, h] : { std::pair { 1180, 760 }, { 1326, 760 }, { 1440, 900 }, { 1600, 980 }, { 1920, 1160 } })
        {
            const auto m = mixerAt (w, h);
            const auto sizes = mixerControlSizes (m, two);
            for (size_t i = 0; i < sizes.size(); ++i)
                EXPECT_GE (sizes[i] * 10, reference[i] * 6) << w << "x" << h << (two ? " two decks" : " one deck") << ", size " << i;

            std::vector<juce::Rectangle<int>> controls { m.masterKnob, m.cueLevel, m.limit, m.masterMeter, m.curve, m.hamster, m.crossfader };
            for (int d = 0; d < (two ? 2 : 1); ++d)
            {
                const auto& s = m.channels[d];
                controls.insert (controls.end(), std::begin (s.knobs), std::end (s.knobs));
                controls.insert (controls.end(), { s.cue, s.fader, s.meter });
                // The CUE button, fader and meter must each lie inside their own strip.
                for (const auto& r : { s.cue, s.fader, s.meter })
                    EXPECT_TRUE (s.strip.contains (r)) << w << "x" << h;
            }
            // Checks every pair once, so any overlap between two mixer controls fails with both
            // rectangles named.
            for (size_t i = 0; i < controls.size(); ++i)
                for (size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE (controls[i].intersects (controls[j]))
                        << w << "x" << h << ": " << controls[i].toString() << " and " << controls[j].toString();
        }
    }

    // The strip of the default window keeps its knobs one above the other; the minimum window's
    // strip takes them in two columns, Filter centred under the other four.
    EXPECT_EQ (channelStripLayout ({ 10, 8, 120, 308 }).knobs[1].getX(), 12);
    // A 101 × 208 strip is too short for a single column of knobs.
    const auto low = channelStripLayout ({ 10, 8, 101, 208 });
    EXPECT_EQ (low.knobs[0].getY(), low.knobs[1].getY());
    EXPECT_LT (low.knobs[0].getRight(), low.knobs[1].getX());
    EXPECT_EQ (low.knobs[4].getCentreX(), (low.knobs[0].getX() + low.knobs[1].getRight()) / 2);
    // The fader then runs right down to the bottom of the strip.
    EXPECT_EQ (low.fader.getBottom(), 8 + 208);
    EXPECT_GE (ParamKnob::faceSize (low.knobs[4].getWidth(), low.knobs[4].getHeight()), 26);
}

TEST (ViewLayouts, FxPanel)
{
    const auto l = fxPanelLayout (1428, 223);
    // The panel is split into 20 units inside 12 px margins: (1428 - 24) / 20 = 70 in integer
    // division, so echo gets 420 px and space 280 px.
    const auto u = (1428 - 24) / 20;
    EXPECT_EQ (l.echo, juce::Rectangle<int> (12, 8, 6 * u, 223 - 16));
    EXPECT_EQ (l.space.getX(), 12 + 6 * u + 18);
    EXPECT_EQ (l.space.getWidth(), 4 * u);
    EXPECT_EQ (l.vinyl.getRight(), 1428 - 12);
    EXPECT_EQ (l.echoTime, juce::Rectangle<int> (12, 34, 6 * u, 44));
    // The space left is 207 - 26 - 44 - 6 - 28 = 103, so the cap of 96 wins here.
    EXPECT_EQ (l.feedback.getHeight(), std::min (96, 207 - 26 - 44 - 6 - 28));
    EXPECT_EQ (l.meter, juce::Rectangle<int> (l.space.getRight() - 16, 38, 16, 207 - 70));
    EXPECT_EQ (l.crackle.getWidth(), std::min (110, l.vinyl.getWidth() / 3));
    EXPECT_EQ (l.rpm45A.getY(), 8 + 28);
    // Two rows share the 151 px below the header, but each is capped at 34 and loses 4: min(34,
    // 75) - 4 = 30.
    EXPECT_EQ (l.rpm45A.getHeight(), std::min (34, (207 - 56) / 2) - 4);
    EXPECT_EQ (l.autoGainA.getY(), l.rpm45A.getBottom() + 6);
}

TEST (ViewLayouts, NoNegativeSizesWhenTiny)
{
    // The sizes include 0 × 0, where every margin subtraction would go negative unless the layouts
    // clamp it.
    for (const auto& [w, h] : { std::pair { 0, 0 }, { 5, 5 }, { 30, 20 }, { 120, 60 } })
    {
        const auto d = deckLayout (w, h, true);
        for (const auto& r : { d.title, d.time, d.eject, d.load, d.vinyl, d.mirror, d.pitchRange, d.fine, d.tempo, d.pitchFader,
                               d.platter, d.scope, d.start, d.stop, d.brakeTime, d.play, d.cue, d.restart, d.rev, d.loop, d.brake })
            EXPECT_TRUE (nonNegative (r)) << w << "x" << h;
        for (const auto two : { false, true })
        {
            const auto m = mixerLayout (w, h, two);
            for (const auto& s : m.channels)
                for (const auto& r : { s.strip, s.knobs[0], s.knobs[4], s.cue, s.fader, s.meter })
                    EXPECT_TRUE (nonNegative (r)) << w << "x" << h;
            for (const auto& r : { m.master, m.masterKnob, m.cueLevel, m.limit, m.masterMeter, m.curve, m.hamster, m.crossfader })
                EXPECT_TRUE (nonNegative (r)) << w << "x" << h;
        }
        const auto f = fxPanelLayout (w, h);
        for (const auto& r : { f.echo, f.meter, f.echoTime, f.feedback, f.size, f.verbSendB, f.crushB, f.crackle, f.rpm45A, f.autoGainB })
            EXPECT_TRUE (nonNegative (r)) << w << "x" << h;
    }
}

TEST (LoadDialog, OffersEveryExtensionTheLoaderAccepts)
{
    // The dialog's filter is one ';'-separated string of "*.ext" patterns.
    const auto patterns = juce::StringArray::fromTokens (loadableFilePatterns(), ";", "");
    for (const auto* ext : { "*.wav", "*.bwf", "*.aif", "*.aiff", "*.flac", "*.ogg", "*.opus", "*.mp3" })
        EXPECT_TRUE (patterns.contains (ext)) << ext << " in " << loadableFilePatterns();
    // The reverse check strips the "*" from each pattern and feeds a path to the loader's own
    // test, so the dialog never offers an extension that the loader turns away.
    for (const auto& p : patterns)
        EXPECT_TRUE (isLoadableExtension ("/music/x" + p.fromFirstOccurrenceOf ("*", false, false))) << p;
}
} // namespace qv
