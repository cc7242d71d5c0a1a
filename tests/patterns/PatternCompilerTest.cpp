/*
 * Checks compilePattern, which turns a ScratchPattern, a tempo and a source length into timed
 * motion segments, per-deck gain and send curves and position bounds, and addCurvePoint, which
 * builds those curves. Event times go in as beats and come out as seconds, so at 120 BPM one beat
 * is 0.5 s. The cases pin down how unusable numbers are replaced or clamped, how overlapping and
 * overrunning events are trimmed into a gap-free tiling of the bar, how ramps and speeds are
 * shaped, and how cut modes place fader steps. The last tests drive random and extreme input
 * through the compiler and require every result to stay finite.
 */
#include "patterns/ScratchPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qv
{
namespace
{
// NaN and the infinities feed the cases that check unusable input is replaced or clamped rather
// than passed on.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Builds an event with only timing and travel set; start and duration are in beats, from and to
// are positions, and every other field keeps its default.
PatternEvent stroke (double start, double duration, double from, double to)
{
    PatternEvent e;
    e.start = start;
    e.duration = duration;
    e.from = from;
    e.to = to;
    return e;
}

// Wraps events into a pattern; the defaults give a four-beat bar with the faders fully closed
// between events.
ScratchPattern patternOf (std::vector<PatternEvent> events, double lengthBeats = 4.0, float closedLevel = 0.0f)
{
    ScratchPattern p;
    p.lengthBeats = lengthBeats;
    p.closedLevel = closedLevel;
    p.events = std::move (events);
    return p;
}

// positionAt takes time measured from the segment start and returns the distance travelled, so
// adding it to startPosition gives where the segment leaves the play position.
double endPosition (const MotionSegment& s) { return s.startPosition + s.positionAt (s.end - s.start); }

// Counts points strictly inside the open interval (from, to) with exactly the given value, so the
// fader steps at a stroke's own edges are not counted as closures.
int countPointsWithValue (const Curve& curve, double from, double to, float value)
{
    int n = 0;
    for (const auto& point : curve)
        if (point.time > from && point.time < to && point.value == value)
            ++n;
    return n;
}

//==============================================================================
TEST (PatternCompiler, TempoIsMadeFiniteAndClamped)
{
    struct Case { double bpm; double expected; };
    // Non-finite tempos become 120 and finite ones clamp to 20..400, so 10 and -5 both give 20.
    const Case cases[] = { { nan, 120.0 }, { inf, 120.0 }, { -inf, 120.0 }, { 10.0, 20.0 },
                           { 1000.0, 400.0 }, { 90.0, 90.0 }, { -5.0, 20.0 } };

    for (const auto& c : cases)
    {
        // A default pattern is four beats long, so lengthSeconds is 240 / bpm: 2.0 s at 120 BPM,
        // 12 s at the 20 BPM floor.
        const auto compiled = compilePattern (ScratchPattern {}, c.bpm, 10.0);
        EXPECT_EQ (compiled->bpm, c.expected) << c.bpm;
        EXPECT_DOUBLE_EQ (compiled->lengthSeconds, 4.0 * 60.0 / c.expected) << c.bpm;
    }
}

TEST (PatternCompiler, EmptyOrUnusableLengthGivesOneShortGap)
{
    // Zero, negative and non-finite lengths all fall back to the same 0.01 s bar holding one still
    // Hold gap.
    for (const double beats : { 0.0, nan, -2.0, inf, -inf })
    {
        const auto compiled = compilePattern (patternOf ({}, beats, 0.3f), 120.0, 0.0);
        EXPECT_EQ (compiled->lengthSeconds, 0.01) << beats;
        ASSERT_EQ (compiled->segments.size(), 1u);
        const auto& gap = compiled->segments[0];
        EXPECT_EQ (gap.start, 0.0);
        EXPECT_EQ (gap.end, 0.01);
        EXPECT_EQ (gap.speed, 0.0);
        EXPECT_EQ (gap.kind, PatternEventKind::Hold);

        // With no events each deck gets a single point: gain sits at the closed level, 0.3 here,
        // and the echo send at zero.
        for (int deck = 0; deck < 2; ++deck)
        {
            ASSERT_EQ (compiled->gainCurves[deck].size(), 1u);
            EXPECT_EQ (compiled->gainCurves[deck][0].value, 0.3f);
            ASSERT_EQ (compiled->sendCurves[deck].size(), 1u);
            EXPECT_EQ (compiled->sendCurves[deck][0].value, 0.0f);
        }
    }
}

TEST (PatternCompiler, AnchorIsFractionOfSource)
{
    ScratchPattern p;
    p.anchor = 0.25;
    // anchorSeconds is anchor times source length, 0.25 × 8 s = 2 s; the anchor clamps to 1, so
    // 3.0 gives the full 8 s.
    EXPECT_DOUBLE_EQ (compilePattern (p, 120.0, 8.0)->anchorSeconds, 2.0);
    p.anchor = 3.0;
    EXPECT_DOUBLE_EQ (compilePattern (p, 120.0, 8.0)->anchorSeconds, 8.0);
    p.anchor = nan;
    // A NaN anchor, and below a negative, infinite or NaN source length, all give an anchor of 0.
    EXPECT_EQ (compilePattern (p, 120.0, 8.0)->anchorSeconds, 0.0);
    p.anchor = 0.5;
    EXPECT_EQ (compilePattern (p, 120.0, -4.0)->anchorSeconds, 0.0);
    EXPECT_EQ (compilePattern (p, 120.0, inf)->anchorSeconds, 0.0);
    EXPECT_EQ (compilePattern (p, 120.0, nan)->anchorSeconds, 0.0);
}

TEST (PatternCompiler, StrokeShapesItsRampsAndSpeed)
{
    // At 120 BPM the one-beat stroke lasts 0.5 s and travels 0.5. The default ramp share of 0.25
    // gives 0.125 s ramps, and the plateau speed is distance over duration less half the total
    // ramp time: 0.5 / (0.5 - 0.125) = 4/3.
    const auto compiled = compilePattern (patternOf ({ stroke (0, 1, 0, 0.5) }), 120.0, 10.0);
    ASSERT_EQ (compiled->segments.size(), 2u);
    const auto& s = compiled->segments[0];
    EXPECT_EQ (s.start, 0.0);
    EXPECT_EQ (s.end, 0.5);
    EXPECT_DOUBLE_EQ (s.rampUp, 0.125);
    EXPECT_DOUBLE_EQ (s.rampDown, 0.125);
    EXPECT_DOUBLE_EQ (s.speed, 4.0 / 3.0);
    // positionAt clamps time to the segment: any time before the start gives 0 and any time after
    // the end gives the full travel.
    EXPECT_DOUBLE_EQ (s.positionAt (0.5), 0.5);
    EXPECT_DOUBLE_EQ (s.positionAt (0.25), 0.25);
    EXPECT_EQ (s.positionAt (-1.0), 0.0);
    EXPECT_DOUBLE_EQ (s.positionAt (9.0), 0.5);

    // The ramps meet the plateau speed smoothly and start and end at rest.
    EXPECT_DOUBLE_EQ (s.velocityAt (0.0), 0.0);
    // Halfway up the 0.125 s ramp the speed is half the plateau's 4/3.
    EXPECT_DOUBLE_EQ (s.velocityAt (0.0625), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ (s.velocityAt (0.25), 4.0 / 3.0);
    EXPECT_NEAR (s.velocityAt (0.5), 0.0, 1e-15);

    // The rest of the 2 s bar is filled by a still segment that begins where the stroke stopped.
    const auto& tail = compiled->segments[1];
    EXPECT_EQ (tail.start, 0.5);
    EXPECT_EQ (tail.end, 2.0);
    EXPECT_DOUBLE_EQ (tail.startPosition, 0.5);
    EXPECT_EQ (compiled->minPosition, 0.0);
    EXPECT_DOUBLE_EQ (compiled->maxPosition, 0.5);
}

TEST (PatternCompiler, RampShareFollowsAccelerationAndDeceleration)
{
    // Amounts clamp to 0..1 and a NaN amount acts as 0, so -3 gives 0.46, 7 gives 0.04 and 0.5
    // gives 0.46 - 0.21 = 0.25 of the one-second stroke.
    struct Case { float accel, decel; double up, down; };
    // ramp share = 0.46 - 0.42 * amount; one-second stroke at 60 BPM
    const Case cases[] = { { 0.0f, 0.0f, 0.46, 0.46 }, { 1.0f, 1.0f, 0.04, 0.04 },
                           { 1.0f, 0.0f, 0.04, 0.46 }, { -3.0f, 7.0f, 0.46, 0.04 },
                           { std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.46, 0.25 } };

    for (const auto& c : cases)
    {
        auto e = stroke (0, 1, 0, 1);
        e.accel = c.accel;
        e.decel = c.decel;
        const auto compiled = compilePattern (patternOf ({ e }), 60.0, 0.0);
        const auto& s = compiled->segments[0];
        EXPECT_NEAR (s.rampUp, c.up, 1e-12);
        EXPECT_NEAR (s.rampDown, c.down, 1e-12);
        // However the ramps are shaped, the plateau speed is chosen so the stroke still ends
        // exactly at its target.
        EXPECT_NEAR (s.positionAt (1.0), 1.0, 1e-12);
    }
}

TEST (PatternCompiler, GlideAndHoldShapes)
{
    // A glide ramps up only, so its speed is distance over duration less half the ramp: -0.5 /
    // (0.5 - 0.0125) with the 0.025 s ramp this accel gives.
    auto glide = stroke (0, 1, 0, -0.5);
    glide.kind = PatternEventKind::Glide;
    glide.accel = 0.5f;
    auto s = compilePattern (patternOf ({ glide }), 120.0, 0.0)->segments[0];
    EXPECT_DOUBLE_EQ (s.rampUp, 0.025);
    EXPECT_EQ (s.rampDown, 0.0);
    EXPECT_DOUBLE_EQ (s.speed, -0.5 / (0.5 - 0.0125));
    EXPECT_DOUBLE_EQ (s.positionAt (0.5), -0.5);

    glide.duration = 0.1; // 0.05 s: the ramp is 30% of it
    s = compilePattern (patternOf ({ glide }), 120.0, 0.0)->segments[0];
    // The 0.025 s ramp would not fit, so it is capped at 30% of the 0.05 s glide.
    EXPECT_DOUBLE_EQ (s.rampUp, 0.015);

    // With accel this close to 1 the ramp vanishes and the glide starts at its full speed of -0.5
    // / 0.05 = -10.
    glide.accel = 0.999f;
    s = compilePattern (patternOf ({ glide }), 120.0, 0.0)->segments[0];
    EXPECT_EQ (s.rampUp, 0.0);
    EXPECT_DOUBLE_EQ (s.velocityAt (0.0), -0.5 / 0.05);

    // 9 names no kind; both it and Hold stand still, keep their kind, and leave the position
    // untouched, so the next stroke starts from 0 even though this event's target is 3.
    for (const auto kind : { PatternEventKind::Hold, static_cast<PatternEventKind> (9) })
    {
        auto hold = stroke (0, 1, 0, 3);
        hold.kind = kind;
        const auto compiled = compilePattern (patternOf ({ hold, stroke (1, 1, 0, 1) }), 120.0, 0.0);
        EXPECT_EQ (compiled->segments[0].speed, 0.0);
        EXPECT_EQ (compiled->segments[0].kind, kind);
        EXPECT_EQ (compiled->segments[1].startPosition, 0.0);
    }
}

TEST (PatternCompiler, OverlapsAndOverrunsAreTrimmed)
{
    // 120 BPM, 4 beats = 2 s
    const auto compiled = compilePattern (patternOf ({
                                              stroke (0.0, 1.0, 0, 1),      // 0 .. 0.5
                                              stroke (0.5, 1.0, 0, 1),      // starts at 0.5 s, ends 0.75
                                              stroke (1.0, 0.00001, 0, 1),  // wholly inside the previous one
                                              stroke (1.5, 0.5, 0, 1),      // 0.75 .. 1.0
                                              stroke (3.5, 2.0, 0, 1),      // 1.75 .. cut at 2.0
                                              stroke (4.0, 1.0, 0, 1),      // at the end: dropped
                                          }),
                                          120.0, 0.0);
    // Five segments remain: three strokes, the Hold gap and the trimmed fifth; the tiny third
    // stroke and the one starting at the bar's end are dropped.
    const auto& s = compiled->segments;
    ASSERT_EQ (s.size(), 5u);
    EXPECT_EQ (s[0].end, 0.5);
    EXPECT_EQ (s[1].start, 0.5);
    EXPECT_EQ (s[1].end, 0.75);
    EXPECT_EQ (s[2].start, 0.75);
    EXPECT_EQ (s[2].end, 1.0);
    EXPECT_EQ (s[3].kind, PatternEventKind::Hold); // the gap up to 1.75
    EXPECT_EQ (s[3].end, 1.75);
    EXPECT_EQ (s[4].end, 2.0);
    // Each stroke adds its travel of 1 to the running position and the gap adds nothing; the
    // trimmed stroke keeps its full travel in less time, so the bar ends at 4.
    EXPECT_DOUBLE_EQ (endPosition (s[4]), 4.0);
}

TEST (PatternCompiler, EqualStartsKeepTheirListOrder)
{
    auto first = stroke (1.0, 1.0, 0, 1);
    auto second = stroke (1.0, 2.0, 0, -3);
    auto early = stroke (0.0, 1.0, 0, 0.25);
    // Events are sorted by start with ties kept in list order, so first and second stay in that
    // order after early moves ahead of them.
    const auto compiled = compilePattern (patternOf ({ first, second, early }), 120.0, 0.0);
    const auto& s = compiled->segments;
    ASSERT_EQ (s.size(), 4u);
    // The running position accumulates travel: 0.25, then +1 gives 1.25, then -3 gives -1.75,
    // which also become the minimum and maximum.
    EXPECT_DOUBLE_EQ (endPosition (s[0]), 0.25);
    EXPECT_EQ (s[1].start, 0.5);
    EXPECT_EQ (s[1].end, 1.0);
    EXPECT_DOUBLE_EQ (endPosition (s[1]), 1.25);
    EXPECT_EQ (s[2].start, 1.0); // the second starts where the first ended, keeps its own end
    EXPECT_EQ (s[2].end, 1.5);
    EXPECT_DOUBLE_EQ (endPosition (s[2]), -1.75);
    EXPECT_EQ (compiled->pattern.events[0], first); // the copy keeps the input order
    EXPECT_DOUBLE_EQ (compiled->minPosition, -1.75);
    EXPECT_DOUBLE_EQ (compiled->maxPosition, 1.25);
}

TEST (PatternCompiler, DropJumpsToItsFromPosition)
{
    auto jump = stroke (1, 1, 2.0, 2.5);
    jump.drop = true;
    // A dropped stroke starts at its own from position instead of where the previous one ended,
    // then travels to - from, giving 2.0 to 2.5.
    auto compiled = compilePattern (patternOf ({ stroke (0, 1, 0, 0.5), jump }), 120.0, 0.0);
    EXPECT_EQ (compiled->segments[1].startPosition, 2.0);
    EXPECT_TRUE (compiled->segments[1].drop);
    EXPECT_DOUBLE_EQ (endPosition (compiled->segments[1]), 2.5);

    jump.drop = false;
    // Without drop the same event continues from 0.5 and travels its 0.5 to end at 1.0.
    compiled = compilePattern (patternOf ({ stroke (0, 1, 0, 0.5), jump }), 120.0, 0.0);
    EXPECT_DOUBLE_EQ (compiled->segments[1].startPosition, 0.5);
    EXPECT_DOUBLE_EQ (endPosition (compiled->segments[1]), 1.0);
}

//==============================================================================
TEST (PatternCompiler, AddCurvePointMergesAndDropsRedundantSteps)
{
    // A time within a tiny tolerance of the last point merges into it: the value is replaced and
    // the earlier time is kept.
    Curve curve { { 0.0, 0.0f } };
    addCurvePoint (curve, 1.0, 0.5f);
    addCurvePoint (curve, 1.0 + 5e-10, 0.8f);
    ASSERT_EQ (curve.size(), 2u);
    EXPECT_EQ (curve[1].time, 1.0);
    EXPECT_EQ (curve[1].value, 0.8f);

    // A point with the same value as the last one is no step at all, so it is not added.
    addCurvePoint (curve, 2.0, 0.8f);
    EXPECT_EQ (curve.size(), 2u);

    // A new time with a new value appends a point, and a second call at that same time overwrites
    // its value.
    addCurvePoint (curve, 2.0, 0.5f);
    addCurvePoint (curve, 2.0, 0.0f);
    ASSERT_EQ (curve.size(), 3u);
    EXPECT_EQ (curve[2].time, 2.0);
    EXPECT_EQ (curve[2].value, 0.0f);

    addCurvePoint (curve, 2.0, 0.8f); // steps back to the value before it: removed
    EXPECT_EQ (curve.size(), 2u);

    Curve empty;
    // An empty curve takes the first point as given, at any time.
    addCurvePoint (empty, 3.0, 0.25f);
    ASSERT_EQ (empty.size(), 1u);
    EXPECT_EQ (empty[0].time, 3.0);
}

TEST (PatternCompiler, CutModesPlaceTheirFaderSteps)
{
    // 60 BPM: a stroke from beat 1 lasting 1 beat spans 1 s .. 2 s; closed level 0.25
    struct Point { double time; float value; };
    struct Case { CutMode cut; float param; std::vector<Point> expected; };
    // OpenThenClosed and ClosedThenOpen take their parameter as a fraction of the stroke, clamped
    // so 0 and 9 never open; Transformer 2 gives two open-close pairs over quarters, and its last
    // closure at 1.75 makes the return to closed at 2 redundant; mode 6 acts like Closed.
    const Case cases[] = {
        { CutMode::Open, 0, { { 0, 0.25f }, { 1, 1 }, { 2, 0.25f } } },
        { CutMode::Closed, 0, { { 0, 0.25f } } },
        { CutMode::OpenThenClosed, 0.25f, { { 0, 0.25f }, { 1, 1 }, { 1.25, 0.25f } } },
        { CutMode::OpenThenClosed, 0.0f, { { 0, 0.25f } } },
        { CutMode::ClosedThenOpen, 0.5f, { { 0, 0.25f }, { 1.5, 1 }, { 2, 0.25f } } },
        { CutMode::ClosedThenOpen, 9.0f, { { 0, 0.25f } } },
        { CutMode::Transformer, 2.0f, { { 0, 0.25f }, { 1, 1 }, { 1.25, 0.25f }, { 1.5, 1 }, { 1.75, 0.25f } } },
        // one click centred at 1.5, width min(0.05, 0.4 * 1 / 2)
        { CutMode::Clicks, 1.0f, { { 0, 0.25f }, { 1, 1 }, { 1.475, 0.25f }, { 1.525, 1 }, { 2, 0.25f } } },
        { static_cast<CutMode> (6), 0, { { 0, 0.25f } } },
    };

    for (const auto& c : cases)
    {
        auto e = stroke (1, 1, 0, 1);
        e.cut = c.cut;
        e.cutParam = c.param;
        // Mask 1 routes the stroke to deck 0 only, the curve checked below; open means gain 1, the
        // default accent.
        e.deckMask = 1;
        const auto compiled = compilePattern (patternOf ({ e }, 3.0, 0.25f), 60.0, 0.0);
        const auto& curve = compiled->gainCurves[0];
        ASSERT_EQ (curve.size(), c.expected.size()) << int (c.cut) << " " << c.param;

        for (std::size_t i = 0; i < curve.size(); ++i)
        {
            EXPECT_NEAR (curve[i].time, c.expected[i].time, 1e-12) << int (c.cut) << " point " << i;
            EXPECT_EQ (curve[i].value, c.expected[i].value) << int (c.cut) << " point " << i;
        }
    }
}

TEST (PatternCompiler, CutCountsRoundHalfToEvenWithinOneToSixteen)
{
    struct Case { float param; int closures; };
    // Counts round half to even, so 2.5 gives 2 and 3.5 gives 4, then clamp to 1..16; NaN gives 1.
    const Case cases[] = { { 2.5f, 2 }, { 3.5f, 4 }, { 40.0f, 16 }, { 0.0f, 1 }, { -7.0f, 1 },
                           { 1e30f, 16 }, { std::numeric_limits<float>::quiet_NaN(), 1 } };

    for (const auto mode : { CutMode::Clicks, CutMode::Transformer })
        for (const auto& c : cases)
        {
            // At 60 BPM the stroke spans 1..3 s; the default deck mask has to route it to deck 1
            // for closures to show on that curve.
            auto e = stroke (1, 2, 0, 1);
            e.cut = mode;
            e.cutParam = c.param;
            const auto compiled = compilePattern (patternOf ({ e }, 4.0, 0.5f), 60.0, 0.0);
            EXPECT_EQ (countPointsWithValue (compiled->gainCurves[1], 1.0, 3.0, 0.5f), c.closures)
                << int (mode) << " " << c.param;
        }
}

TEST (PatternCompiler, DeckMaskRoutesFadersAndEchoSend)
{
    auto e = stroke (1, 1, 0, 1);
    // Mask 2 selects deck B at index 1; the accent sets its open gain, and an echo of 3.0 clamps
    // to a full send of 1.0.
    e.deckMask = 2;
    e.accent = 0.75f;
    e.echo = 3.0f;
    const auto compiled = compilePattern (patternOf ({ e }, 3.0, 0.4f), 60.0, 0.0);

    // deck A is outside the mask: silent during the stroke, closed level in the gaps
    const Curve& gainA = compiled->gainCurves[0];
    ASSERT_EQ (gainA.size(), 3u);
    EXPECT_EQ (gainA[0].value, 0.4f);
    EXPECT_EQ (gainA[1].time, 1.0);
    EXPECT_EQ (gainA[1].value, 0.0f);
    EXPECT_EQ (gainA[2].time, 2.0);
    EXPECT_EQ (gainA[2].value, 0.4f);
    // Deck A never gets a send step, because the stroke is not routed to it.
    EXPECT_EQ (compiled->sendCurves[0].size(), 1u);

    const Curve& gainB = compiled->gainCurves[1];
    ASSERT_EQ (gainB.size(), 3u);
    EXPECT_EQ (gainB[1].value, 0.75f);
    const Curve& sendB = compiled->sendCurves[1];
    ASSERT_EQ (sendB.size(), 3u);
    EXPECT_EQ (sendB[1].time, 1.0);
    EXPECT_EQ (sendB[1].value, 1.0f);
    EXPECT_EQ (sendB[2].time, 2.0);
    EXPECT_EQ (sendB[2].value, 0.0f);
}

//==============================================================================
// Random events, including unusable numbers, must never give the engine a non-finite value
// or break the tiling of the pattern.
TEST (PatternCompiler, FuzzedEventsAlwaysCompileToFiniteTiledMotion)
{
    // A fixed seed makes every failure repeat identically.
    std::mt19937_64 rng (12345);
    const double specials[] = { nan, inf, -inf, 1e300, -1e300, 1e-300, 0.0, -1.0, 1e15, 1.7976931348623157e308 };
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    // About 15% of draws pick a special value, including NaN, the infinities and the largest
    // double; the rest are uniform in plus or minus scale.
    auto number = [&] (double scale) {
        if (unit (rng) < 0.15)
            return specials[rng() % std::size (specials)];
        return (unit (rng) * 2.0 - 1.0) * scale;
    };

    for (int round = 0; round < 300; ++round)
    {
        ScratchPattern p;
        p.lengthBeats = number (20.0);
        p.anchor = number (2.0);
        p.closedLevel = static_cast<float> (number (2.0));

        for (int i = 0, n = int (rng() % 24); i < n; ++i)
        {
            PatternEvent e;
            e.start = number (20.0);
            e.duration = number (4.0);
            e.from = number (10.0);
            e.to = number (10.0);
            // The modulo ranges reach past the named kinds and cut modes, so unknown enum values
            // are fuzzed too.
            e.kind = static_cast<PatternEventKind> (rng() % 4);
            e.cut = static_cast<CutMode> (rng() % 8);
            e.cutParam = static_cast<float> (number (20.0));
            e.accel = static_cast<float> (number (2.0));
            e.decel = static_cast<float> (number (2.0));
            e.accent = static_cast<float> (number (2.0));
            e.echo = static_cast<float> (number (2.0));
            e.deckMask = static_cast<std::uint8_t> (rng());
            e.drop = (rng() & 1) != 0;
            p.events.push_back (e);
        }

        const auto c = compilePattern (p, number (300.0), number (100.0));
        ASSERT_TRUE (std::isfinite (c->lengthSeconds));
        ASSERT_TRUE (std::isfinite (c->anchorSeconds));
        ASSERT_TRUE (std::isfinite (c->minPosition) && std::isfinite (c->maxPosition));
        ASSERT_FALSE (c->segments.empty());
        // The segments must tile the bar from 0 to lengthSeconds with no gaps, however the events
        // were trimmed or dropped.
        EXPECT_NEAR (c->segments.front().start, 0.0, 1e-9);
        EXPECT_NEAR (c->segments.back().end, c->lengthSeconds, 1e-9);

        for (std::size_t i = 0; i < c->segments.size(); ++i)
        {
            const auto& s = c->segments[i];
            ASSERT_TRUE (std::isfinite (s.speed) && std::isfinite (s.startPosition)) << round;
            ASSERT_TRUE (std::isfinite (endPosition (s))) << round;
            // Ramps must always fit inside their segment.
            EXPECT_LE (s.rampUp + s.rampDown, s.end - s.start);
            if (i > 0)
            {
                EXPECT_NEAR (s.start, c->segments[i - 1].end, 1e-9);
            }
        }

        // Every gain and send curve starts at time 0, never goes back in time, and keeps values
        // within 0..1.
        for (const auto* curves : { &c->gainCurves, &c->sendCurves })
            for (const auto& curve : *curves)
            {
                ASSERT_FALSE (curve.empty());
                EXPECT_EQ (curve.front().time, 0.0);
                for (std::size_t i = 0; i < curve.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (curve[i].value) && curve[i].value >= 0.0f && curve[i].value <= 1.0f);
                    if (i > 0)
                    {
                        EXPECT_GE (curve[i].time, curve[i - 1].time);
                    }
                }
            }

        PatternCursor cursor;
        // The sweep starts before 0 and runs past the end, and the deck index also takes 2 and 3,
        // beyond the two decks that have curves.
        for (double t = -0.01; t < c->lengthSeconds + 0.02; t += c->lengthSeconds / 97.0)
        {
            const auto frame = c->evaluate (t, int (rng() % 4), cursor);
            ASSERT_TRUE (std::isfinite (frame.speed) && std::isfinite (frame.gain) && std::isfinite (frame.send));
        }
    }
}

TEST (PatternCompiler, HugeTravelStandsStillInsteadOfOverflowing)
{
    // At 120 BPM each one-beat stroke lasts 0.5 s, so the fast one at 3e-5 beats lasts 15 µs.
    auto far = stroke (0, 1, -1e308, 1e308); // the distance itself overflows
    auto fast = stroke (1, 3e-5, 0, 1e305);  // finite distance, infinite speed
    auto beyond = stroke (2, 1, 0, 1.7e308);
    auto beyond2 = stroke (3, 1, 0, 1.7e308); // would carry the position past the largest double
    const auto c = compilePattern (patternOf ({ far, fast, beyond, beyond2 }), 120.0, 0.0);

    for (const auto& s : c->segments)
    {
        EXPECT_TRUE (std::isfinite (s.speed));
        EXPECT_TRUE (std::isfinite (endPosition (s)));
    }
    // The stroke whose distance overflows gets zero speed rather than an infinite one.
    EXPECT_EQ (c->segments[0].speed, 0.0);
    EXPECT_TRUE (std::isfinite (c->maxPosition));

    // representable speeds whose travel no record has: both strokes stand still
    auto high = stroke (0, 60, 0.7e308, 1.7e308);
    high.drop = true;
    const auto onwards = stroke (60, 4, 0, 1e308);
    const auto beyondEnd = compilePattern (patternOf ({ high, onwards }, 64.0), 20.0, 0.0);
    ASSERT_GE (beyondEnd->segments.size(), 2u);
    // Drop still places the stroke at its from position even though it stands still.
    EXPECT_EQ (beyondEnd->segments[0].startPosition, 0.7e308);
    EXPECT_EQ (beyondEnd->segments[0].speed, 0.0);
    EXPECT_EQ (beyondEnd->segments[1].speed, 0.0);
    EXPECT_TRUE (std::isfinite (endPosition (beyondEnd->segments[1])));
    EXPECT_TRUE (std::isfinite (beyondEnd->maxPosition));
}

TEST (PatternCompiler, StrokesTooFastOrTooFarStandStillSoTheirRampsNeverOverflow)
{
    // The largest double as a destination: a finite speed near 9e307 whose ramp-down overflowed.
    struct Case { double duration, to; bool moves; };
    // Only the last two cases move; the others are too far or too fast and must get zero speed.
    const Case cases[] = {
        { 4.0, 1.7976931348623157e308, false },
        { 4.0, 1.0e300, false },
        { 4.0, 2.0e9, false },      // farther than any record
        { 1.0e-4, 500.0, false },   // ten million times normal speed
        { 4.0, 1000.0, true },      // a long way, but it plays
        { 0.5, 0.5, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        const auto compiled = compilePattern (patternOf ({ stroke (0, c.duration, 0.0, c.to) }, 8.0), 120.0, 0.0);
        ASSERT_FALSE (compiled->segments.empty());
        EXPECT_EQ (compiled->segments[0].speed != 0.0, c.moves);

        PatternCursor cursor;
        // The bar is sampled 1000 times so the ramps of any stroke that does move are checked for
        // overflow as well.
        for (double t = 0.0; t < compiled->lengthSeconds; t += compiled->lengthSeconds / 1000.0)
            ASSERT_TRUE (std::isfinite (compiled->evaluate (t, 0, cursor).speed)) << t;
        EXPECT_TRUE (std::isfinite (compiled->maxPosition));
    }
}

} // namespace
} // namespace qv
