/*
 * Tests how a routine of steps is turned into a gapless list of Hold and Stroke events across a
 * four-beat bar. realise feeds a routine, a RoutineContext and a starting record position to
 * realiseRoutine; event times come back in beats and positions in seconds of sound. Two rule sets
 * are checked: sound rules, and cut-list rules when cutMode is set. Separate tests cover
 * routineStepSlots (swing and humanize placement), RoutineWriter (clamping and how it tracks the
 * record position) and a sweep over every library routine.
 */
#include "patterns/AutoRealiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace qv
{
namespace
{

// Default tolerance for beat times and positions; some checks use 1e-12 where the value is
// expected to come out exact.
constexpr double tolerance = 1e-9;

// Builds a 120 BPM context (0.5 s per beat) at energy 0.5 and seed 42. Every slot points at the
// same sound, so the result does not depend on which slot a step picks.
RoutineContext soundContext (double soundStart, double soundLength)
{
    RoutineContext context;
    context.bpm = 120.0;
    context.energy = 0.5f;
    context.seed = 42;
    for (auto& slot : context.slots)
        slot = { soundStart, soundLength, 0.5f, 0.5f };
    return context;
}

// Wraps a step string as a routine; the other fields are fixed so that only the parsed steps vary
// between tests.
AutoRoutine routineOf (const char* steps)
{
    return { "TEST", 1, 0x3F, false, parseRoutineSteps (steps) };
}

// The record position goes in as startPosition and realiseRoutine updates it. This helper drops
// the final value, so tests that check it call realiseRoutine directly.
std::vector<PatternEvent> realise (const AutoRoutine& routine, const RoutineContext& context,
                                   double barStart = 0.0, double startPosition = 0.0)
{
    std::vector<PatternEvent> events;
    double position = startPosition;
    realiseRoutine (routine, context, barStart, events, position);
    return events;
}

// A hold stays at one position (from equals to) with a closed cut, full accent and no drop. The
// end is checked as start + duration, so it is compared in bar time.
void expectHold (const PatternEvent& e, double start, double end, double at)
{
    EXPECT_EQ (e.kind, PatternEventKind::Hold);
    EXPECT_EQ (e.cut, CutMode::Closed);
    EXPECT_NEAR (e.start, start, tolerance);
    EXPECT_NEAR (e.start + e.duration, end, tolerance);
    EXPECT_DOUBLE_EQ (e.from, at);
    EXPECT_DOUBLE_EQ (e.to, at);
    EXPECT_FLOAT_EQ (e.accent, 1.0f);
    EXPECT_FALSE (e.drop);
}

// The first library routine's step fills beat 3. With the bar at 8 the events are a hold from 8 to
// 11 at the incoming position 0.25, the stroke, and a hold to 12.
TEST (AutoRealiser, OneShotInSoundModeHoldsThenStrokesOnTheFourthBeat)
{
    // 120 BPM: 0.5 s per beat. The step fills beat 3; F with energy 0.5 moves at w = 1.32.
    const auto& oneShot = routineLibrary().front();
    const auto events = realise (oneShot, soundContext (1.0, 0.5), 8.0, 0.25);
    ASSERT_EQ (events.size(), 3u);

    expectHold (events[0], 8.0, 11.0, 0.25);

    // w = 0.4 × energy + 1.12, which is 1.32 at energy 0.5.
    const double w = 0.4 * 0.5 + 1.12;
    // With sound length 0.5 the three limits are 0.35, 0.38 and 0.525 / 1.32 ≈ 0.398 s, so the
    // first one wins.
    const double seconds = std::min ({ 0.7 * 1.0 * 0.5, 0.38, 1.05 * 0.5 / w }); // 0.35 s
    const auto& stroke = events[1];
    EXPECT_EQ (stroke.kind, PatternEventKind::Stroke);
    EXPECT_EQ (stroke.cut, CutMode::Open);
    EXPECT_NEAR (stroke.start, 11.0, tolerance);
    // Seconds become beats at 0.5 s per beat: 0.35 s is 0.7 beats.
    EXPECT_NEAR (stroke.duration, seconds / 0.5, tolerance);
    EXPECT_DOUBLE_EQ (stroke.from, 1.0);
    // Travel is seconds × w × 0.8025, where 0.8025 is the hand speed factor for accel 0.95 and
    // decel 0.3. Here that is 0.35 × 1.32 × 0.8025 ≈ 0.371, so the stroke ends near 1.371.
    EXPECT_NEAR (stroke.to, 1.0 + seconds * w * 0.8025, tolerance);
    EXPECT_FLOAT_EQ (stroke.accel, 0.95f);
    EXPECT_FLOAT_EQ (stroke.decel, 0.3f);
    EXPECT_FLOAT_EQ (stroke.accent, 1.0f);
    EXPECT_TRUE (stroke.drop);
    EXPECT_EQ (stroke.deckMask, 3);
    EXPECT_EQ (stroke.pitch, 0.0);
    EXPECT_EQ (stroke.echo, 0.0f);

    // The closing hold runs from 11.7 to the bar end and keeps the record where the stroke left
    // it.
    expectHold (events[2], 11.0 + seconds / 0.5, 12.0, stroke.to);
}

// In cut mode the stroke is bounded by the cut, which starts at 2.0 s and is 0.3 s long. The bar
// starts at 0, so the step's beat 3 begins at 3.0.
TEST (AutoRealiser, OneShotInCutModeStopsWhereTheCutEnds)
{
    auto context = soundContext (2.0, 0.3);
    context.cutMode = true;
    context.space = 0.0f;
    const auto events = realise (routineLibrary().front(), context);
    ASSERT_EQ (events.size(), 3u);

    // Usable time 1 beat = 0.5 s, budget 0.8 x 0.5; crossing 0.3 s of cut at hsf x speed takes less.
    const double K = handSpeedFactor (0.95f, 0.3f); // the cut-list rules compute it: about 0.8025
    // 0.3 / (0.8025 × 1.32) ≈ 0.283 s. This is under the 0.4 s budget, so crossing the cut sets
    // the duration, about 0.566 beats.
    const double crossing = 0.3 / (K * (0.4 * 0.5 + 1.12));
    const auto& stroke = events[1];
    EXPECT_NEAR (stroke.start, 3.0, tolerance);
    EXPECT_NEAR (stroke.duration, crossing / 0.5, 1e-12);
    EXPECT_DOUBLE_EQ (stroke.from, 2.0);
    EXPECT_DOUBLE_EQ (stroke.to, 2.3) << "the travel is limited to the cut's length";
    EXPECT_TRUE (stroke.drop) << "a chop starts from its cut";
    expectHold (events[2], 3.0 + crossing / 0.5, 4.0, 2.3);
}

// The expected shape of a single step's first event, plus how many Stroke events the whole step
// writes.
struct LetterCase
{
    const char* step;
    int strokes;           // moving events the step writes
    double beats;          // duration of its first event
    double from, to;       // positions of its first event
    CutMode cut;
    float cutParam, accel, decel;
};

// The step starts at sixteenth 0, so no hold comes before it and events[0] is its first stroke;
// that is why drop must be true. Only events of kind Stroke are counted, not holds.
void expectLetter (const LetterCase& c, bool cutMode)
{
    // One step over the first half of the bar at 120 BPM (0.5 s per beat), energy 0.5,
    // no humanize, a sound at 1.0 s that lasts 0.4 s.
    SCOPED_TRACE (std::string (c.step) + (cutMode ? " by the cut-list rules" : " by the sound rules"));
    auto context = soundContext (1.0, 0.4);
    context.cutMode = cutMode;
    const auto events = realise (routineOf (c.step), context);

    ASSERT_FALSE (events.empty());
    const auto& first = events[0];
    EXPECT_NEAR (first.duration, c.beats, 1e-9);
    EXPECT_NEAR (first.from, c.from, 1e-9);
    EXPECT_NEAR (first.to, c.to, 1e-9);
    EXPECT_EQ (first.cut, c.cut);
    EXPECT_FLOAT_EQ (first.cutParam, c.cutParam);
    EXPECT_FLOAT_EQ (first.accel, c.accel);
    EXPECT_FLOAT_EQ (first.decel, c.decel);
    EXPECT_TRUE (first.drop);
    EXPECT_EQ (std::count_if (events.begin(), events.end(), [] (const PatternEvent& e) { return e.kind == PatternEventKind::Stroke; }),
               c.strokes);
}

// Each row gives one letter's first event under the sound rules. Rows that differ from fSeconds
// use their own speeds and hand factors. R runs backwards, from a point past the sound's start
// back to 1.0.
TEST (AutoRealiser, EachLetterBySoundRules)
{
    // S = 2 beats, Q = 0.5 s, T70 = 0.7 s, A = 0.4 s.
    const double fSeconds = 1.05 * 0.4 / 1.32;
    // The last two rows shorten the step. C over 2 sixteenths writes 2 strokes instead of 4, and L
    // over 1 sixteenth gets a 0.215-beat event.
    const LetterCase cases[] = {
        { "0:8:F0", 1, fSeconds / 0.5, 1.0, 1.0 + fSeconds * 1.32 * 0.8025, CutMode::Open, 0.0f, 0.95f, 0.3f },
        { "0:8:W0", 1, 0.4 / 0.5, 1.0, 1.0 + 0.4 * 0.9285, CutMode::Open, 0.0f, 1.0f, 0.85f },
        { "0:8:C0", 4, 0.25, 1.0, 1.0 + 1.8 * 0.25 * 0.5 * 0.8445, CutMode::OpenThenClosed, 0.55f, 0.85f, 0.6f },
        { "0:8:B0", 8, 0.25, 1.0, 1.0 + 1.45 * 0.25 * 0.5 * 0.8445, CutMode::Open, 0.55f, 0.85f, 0.6f },
        { "0:8:S0", 1, 0.09 / 0.5, 1.0, 1.0 + 0.09 * 1.95 * 0.897, CutMode::OpenThenClosed, 0.9f, 1.0f, 0.7f },
        { "0:8:D0", 1, 1.7, 1.0, 1.0 + 0.675 * 1.7 * 0.5 * 0.7185, CutMode::Open, 0.0f, 0.35f, 0.5f },
        { "0:8:R0", 1, 0.32 / 0.5, 1.0 + 0.32 * 1.25 * 0.8025, 1.0, CutMode::Open, 0.0f, 0.9f, 0.35f },
        { "0:8:T0", 1, 1.8, 1.0, 1.0 + 1.8 * 0.5 * 0.75 * 0.75, CutMode::Transformer, 8.0f, 0.5f, 0.5f },
        { "0:8:L0", 1, 1.72, 1.0, 1.0 + 1.2 * 0.4, CutMode::Clicks, 2.0f, 0.8f, 0.5f },
        { "0:8:E0", 2, 0.8, 1.0, 1.0 + 0.55 * 0.4, CutMode::Open, 0.0f, 0.9f, 0.5f },
        { "0:8:Z0", 32, 0.06, 1.1, 1.13, CutMode::Open, 0.0f, 0.7f, 0.7f },
        { "0:2:C0", 2, 0.25, 1.0, 1.0 + 1.8 * 0.25 * 0.5 * 0.8445, CutMode::OpenThenClosed, 0.55f, 0.85f, 0.6f },
        { "0:1:L0", 1, 0.215, 1.0, 1.0 + 1.3 * 0.215 * 0.5 * 0.813, CutMode::Clicks, 1.0f, 0.8f, 0.5f },
    };
    for (const auto& c : cases)
        expectLetter (c, false);
}

// Under the cut-list rules every stroke ends at the cut's far edge, 1.0 + 0.4 = 1.4. R starts
// there instead, and E crosses only half the cut.
TEST (AutoRealiser, EachLetterByCutListRules)
{
    // Usable time c = 1 s; every stroke below is limited by crossing the 0.4 s cut.
    const double crossF = 0.4 / (handSpeedFactor (0.95f, 0.3f) * 1.32);
    const double crossW = 0.4 / handSpeedFactor (1.0f, 0.85f);
    const double crossS = 0.4 / (handSpeedFactor (1.0f, 0.7f) * 1.95);
    const double crossR = 0.4 / (handSpeedFactor (0.9f, 0.35f) * 1.25);
    // C and D use their hand factors as plain constants instead of calling handSpeedFactor.
    const double crossC = 0.4 / (1.8 * 0.8445);
    const double crossD = 0.4 / (0.675 * 0.7185);
    const double crossT = 0.4 / (0.75 * handSpeedFactor (0.5f, 0.5f));
    const double crossL = 0.4 / (1.3 * handSpeedFactor (0.8f, 0.5f));
    // E crosses 0.2 s, half the cut, which matches its end position of 1.2.
    const double crossE = 0.2 / (1.25 * 0.834);
    // T's cut parameter is 6 here against 8 under the sound rules. Z's end is 1.0 + 0.03 + 0.37 /
    // 16 instead of a fixed offset from its start.
    const LetterCase cases[] = {
        { "0:8:F0", 1, crossF / 0.5, 1.0, 1.4, CutMode::Open, 0.0f, 0.95f, 0.3f },
        { "0:8:W0", 1, crossW / 0.5, 1.0, 1.4, CutMode::Open, 0.0f, 1.0f, 0.85f },
        { "0:8:S0", 1, crossS / 0.5, 1.0, 1.4, CutMode::OpenThenClosed, 0.9f, 1.0f, 0.7f },
        { "0:8:R0", 1, crossR / 0.5, 1.4, 1.0, CutMode::Open, 0.0f, 0.9f, 0.35f },
        { "0:8:C0", 2, crossC / 0.5, 1.0, 1.4, CutMode::OpenThenClosed, 0.55f, 0.85f, 0.6f }, // one pair fits
        { "0:8:D0", 1, crossD / 0.5, 1.0, 1.4, CutMode::Open, 0.0f, 0.35f, 0.5f },
        { "0:8:T0", 1, crossT / 0.5, 1.0, 1.4, CutMode::Transformer, 6.0f, 0.5f, 0.5f }, // nearest (4 x 1.42)
        { "0:8:L0", 1, crossL / 0.5, 1.0, 1.4, CutMode::Clicks, 2.0f, 0.8f, 0.5f },
        { "0:8:E0", 2, crossE / 0.5, 1.0, 1.2, CutMode::Open, 0.0f, 0.9f, 0.5f },
        { "0:8:Z0", 32, 0.06, 1.0, 1.0 + 0.03 + 0.37 / 16.0, CutMode::Open, 0.0f, 0.7f, 0.7f },
    };
    for (const auto& c : cases)
        expectLetter (c, true);
}

// For C, L = 1.8 × 0.8445 ≈ 1.520, so 0.95 / (0.12 / 1.520) ≈ 12.0 pairs would fit; that is capped
// at 2. For B, L ≈ 1.225 gives about 9.7, capped at 4.
TEST (AutoRealiser, ShortCutsFitMorePairsUpToTheLettersLimit)
{
    // A 0.06 s cut: floor (0.95 x 1 s / (2 x 0.06 / L)) pairs fit, at most 2 for C and 4 for B.
    auto context = soundContext (1.0, 0.06);
    context.cutMode = true;
    const struct
    {
        const char* step;
        int pairs;
        double speed;
    } cases[] = { { "0:8:C0", 2, 1.8 }, { "0:8:B0", 4, 1.45 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        const auto events = realise (routineOf (c.step), context);
        const double L = c.speed * 0.8445;
        // Pairs are spread evenly over the 2-beat step: 1 beat apart for C and 0.5 beats for B.
        const double spacing = 2.0 / c.pairs;
        // The stroke time is the smaller of a share of the spacing and one crossing of the cut.
        // For C that is min(0.24, 0.0395) s, about 0.079 beats; for B it is min(0.12, 0.049) s,
        // about 0.098 beats.
        const double q = std::min (0.48 * spacing * 0.5, 0.06 / L) / 0.5;
        // Guards the case table: the fit formula must allow at least as many pairs as the letter's
        // limit, or the expected count would be wrong.
        ASSERT_GE (std::floor (0.95 / (0.12 / L)), c.pairs);

        int strokes = 0;
        for (const auto& e : events)
            if (e.kind == PatternEventKind::Stroke)
            {
                // Strokes alternate push and pull. The pull starts one stroke time after its push,
                // and a pair starts every spacing beats.
                const int pair = strokes / 2;
                const bool push = strokes % 2 == 0;
                EXPECT_NEAR (e.start, pair * spacing + (push ? 0.0 : q), 1e-9);
                EXPECT_NEAR (e.duration, q, 1e-9);
                // The push ends at the cut's end, 1.06, and the pull starts back from there.
                EXPECT_NEAR (push ? e.to : e.from, 1.06, 1e-12) << "each push crosses the whole cut";
                // Only the step's first stroke drops onto the sound; later strokes continue from
                // the record.
                EXPECT_EQ (e.drop, strokes == 0);
                ++strokes;
            }
        EXPECT_EQ (strokes, 2 * c.pairs);
    }
}

// The 5 s cut is far longer than any crossing, so the space setting alone changes the result.
TEST (AutoRealiser, SpaceShortensTheTimeAStepMayUse)
{
    // A long cut, so the time budget (not the crossing) decides the stroke's length.
    auto context = soundContext (0.0, 5.0);
    context.cutMode = true;
    const auto routine = routineOf ("0:4:W0");
    context.space = 0.0f;
    const auto roomy = realise (routine, context);
    context.space = 1.0f;
    const auto tight = realise (routine, context);

    // W: budget 0.85 x usable seconds; one beat at 120 BPM is 0.5 s.
    EXPECT_NEAR (roomy[0].duration, 0.85 * 0.5 / 0.5, 1e-12);
    // Space 1 scales the budget by 0.65. That gives 0.85 × 0.5 × 0.65 ≈ 0.276 s, or 0.5525 beats,
    // against 0.85 beats with no space.
    EXPECT_NEAR (tight[0].duration, 0.85 * 0.5 * 0.65 / 0.5, 1e-12);
}

// Three different letters are used, and each must treat a 0.01 s sound exactly like a 0.06 s one.
// The whole event lists are compared with PatternEvent equality.
TEST (AutoRealiser, ShortSoundsCountAsSixtyMilliseconds)
{
    const auto routine = routineOf ("0:4:W0 8:4:C1 12:4:Z2");
    for (bool cutMode : { false, true })
    {
        auto tiny = soundContext (1.0, 0.01);
        auto minimum = soundContext (1.0, 0.06);
        tiny.cutMode = minimum.cutMode = cutMode;
        EXPECT_EQ (realise (routine, tiny), realise (routine, minimum)) << (cutMode ? "cut mode" : "sound mode");
    }
}

// Step times are in sixteenths: 3:2 spans 0.75 to 1.25 beats. Swing moves odd sixteenth boundaries
// by swing × 0.0825 beats; at swing 0.42 that is 0.03465. The even start at 6 stays put but its
// odd end at 9 moves.
TEST (AutoRealiser, WithoutHumanizeOddSixteenthsMoveOnlyBySwing)
{
    const auto routine = routineOf ("3:2:F0 6:3:F0 12:4:F0");
    for (float swing : { 0.0f, 0.42f, 1.0f })
    {
        const auto slots = routineStepSlots (routine, swing, 0.0f, 99);
        ASSERT_EQ (slots.size(), 3u);
        const double push = swing * 0.0825;
        EXPECT_NEAR (slots[0].start, 0.75 + push, 1e-12);
        EXPECT_NEAR (slots[0].end, 1.25 + push, 1e-12);
        EXPECT_NEAR (slots[1].start, 1.5, 1e-12);
        EXPECT_NEAR (slots[1].end, 2.25 + push, 1e-12);
        EXPECT_NEAR (slots[2].start, 3.0, 1e-12);
        EXPECT_NEAR (slots[2].end, 4.0, 1e-12) << "the bar's end is never moved";
    }

    // Humanize moves inner boundaries by at most 0.012 beats; the bar's edges stay put.
    const auto loose = routineStepSlots (routineOf ("0:4:F0 4:4:F0 8:8:F0"), 0.0f, 1.0f, 7);
    EXPECT_EQ (loose[0].start, 0.0);
    EXPECT_EQ (loose[2].end, 4.0);
    EXPECT_NEAR (loose[1].start, 1.0, 0.012);
    EXPECT_LE (loose[0].end, loose[1].start) << "overlaps are trimmed";
}

// After swing the S step keeps only 0.0025 beats, under the 0.03-beat minimum the sweep test
// counts. The step writes nothing, and the opening hold covers 0 to 0.5, where W's stroke begins.
TEST (AutoRealiser, AStepTooShortAfterTrimmingIsBridgedByTheHold)
{
    // Swing 3 pushes sixteenth 1 to 0.4975 beats, leaving 0.0025 beats before sixteenth 2.
    auto context = soundContext (0.0, 0.4);
    context.swing = 3.0f;
    const auto events = realise (routineOf ("1:1:S0 2:2:W0"), context);
    ASSERT_GE (events.size(), 2u);
    expectHold (events[0], 0.0, 0.5, 0.0);
    EXPECT_EQ (events[1].kind, PatternEventKind::Stroke);
    EXPECT_NEAR (events[1].start, 0.5, tolerance);
}

// The writer takes the bar start (4.0), the event list and the record position. Its times are
// beats relative to the bar, and it updates the position as it writes.
TEST (AutoRealiser, WriterHoldsStayWhereTheRecordIs)
{
    std::vector<PatternEvent> events;
    double position = 1.5;
    RoutineWriter writer (4.0, events, position);

    writer.addHold (0.0, 1.0);
    writer.addHold (1.0, 1.0 + 1e-7); // too short: nothing
    EXPECT_EQ (position, 1.5);
    // A stroke written as kind Hold keeps from as its end, so the 9.0 target is ignored and to
    // becomes 2.0. Its accent of 1.7 is clamped.
    writer.addStroke (1.0, 0.5, PatternEventKind::Hold, 2.0, 9.0, {}, 1.7f, false);
    EXPECT_EQ (position, 2.0) << "a hold keeps the record at its from position";
    writer.addStroke (1.5, 1e-6, PatternEventKind::Stroke, 2.0, 3.0, {}, 1.0f, true);
    EXPECT_EQ (position, 2.0) << "a stroke of no length writes nothing";
    // A negative accent clamps to 0. The start 1.5 maps to bar time 5.5, right after the hold that
    // ended there.
    writer.addStroke (1.5, 0.5, PatternEventKind::Stroke, 2.0, 3.0, {}, -0.3f, true);
    EXPECT_EQ (position, 3.0);

    ASSERT_EQ (events.size(), 3u);
    expectHold (events[0], 4.0, 5.0, 1.5);
    EXPECT_EQ (events[1].to, 2.0);
    EXPECT_EQ (events[1].accent, 1.0f) << "levels are clamped to 0..1";
    EXPECT_EQ (events[2].accent, 0.0f);
    EXPECT_DOUBLE_EQ (events[2].start, 5.5);
}

// One parameter set for the sweep. soundLength is the base length that each slot scales.
struct Context
{
    double bpm;
    float energy, swing, humanize, space, speed;
    double soundLength;
};

// The sets cover extremes: 20 and 400 BPM, energy 0 and 1, humanize from 0 to 1, and sound lengths
// from 0.01 to 2.5 s.
constexpr Context contexts[] = {
    { 120.0, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.3 },
    { 20.0, 1.0f, 0.42f, 0.35f, 0.4f, 2.0f, 2.5 },
    { 400.0, 0.0f, 0.08f, 1.0f, 1.0f, 0.45f, 0.01 },
    { 92.5, 0.8f, 0.32f, 0.2f, 0.7f, 1.6f, 0.12 },
    { 174.0, 0.3f, 0.15f, 0.12f, 0.2f, 0.6f, 1.1 },
};

// Every library routine, in both modes and under each context, must write contiguous events that
// fill beats 12 to 16. The record must move only by drops, and holds must stay still.
TEST (AutoRealiser, EveryRoutineFillsItsBarExactlyInBothModes)
{
    for (const auto& routine : routineLibrary())
        for (bool cutMode : { false, true })
            for (const auto& c : contexts)
            {
                SCOPED_TRACE (std::string (routine.name) + (cutMode ? " cut mode " : " sound mode ") + std::to_string (c.bpm));
                RoutineContext context;
                context.bpm = c.bpm;
                context.energy = c.energy;
                context.swing = c.swing;
                context.humanize = c.humanize;
                context.space = c.space;
                context.cutMode = cutMode;
                // The seed depends on the BPM, so each context gets its own humanize pattern.
                context.seed = (uint64_t) c.bpm * 1000 + 17;
                for (size_t v = 0; v < 4; ++v)
                {
                    // Slots start 0.7 s apart and grow by half the base length each. Speeds are
                    // shared, and levels rise from 0.74 in steps of 0.08.
                    context.slots[v] = { 0.7 * (double) v, c.soundLength * (1.0 + 0.5 * (double) v), 0.5f, 0.5f };
                    context.slotSpeed[v] = c.speed;
                    context.slotLevel[v] = 0.74f + 0.08f * (float) v;
                }

                std::vector<PatternEvent> events;
                // The starting position -0.4 lies outside every sound, so any event that continues
                // from it without dropping is caught.
                double position = -0.4;
                realiseRoutine (routine, context, 12.0, events, position);

                ASSERT_FALSE (events.empty());
                double time = 12.0;
                double at = -0.4;
                int drops = 0;
                for (const auto& e : events)
                {
                    // Each event must start exactly where the previous one ended, beginning at the
                    // bar start.
                    EXPECT_NEAR (e.start, time, 1e-9) << "no gap and no overlap";
                    EXPECT_GT (e.duration, 1e-6);
                    EXPECT_TRUE (std::isfinite (e.from) && std::isfinite (e.to));
                    if (e.drop)
                        ++drops;
                    else
                    {
                        EXPECT_DOUBLE_EQ (e.from, at) << "the record continues unless it drops";
                    }
                    if (e.kind == PatternEventKind::Hold)
                    {
                        EXPECT_EQ (e.from, e.to);
                    }
                    EXPECT_GE (e.accent, 0.0f);
                    EXPECT_LE (e.accent, 1.0f);
                    EXPECT_EQ (e.deckMask, 3);
                    time = e.start + e.duration;
                    at = e.to;
                }
                EXPECT_NEAR (time, 16.0, 1e-9) << "the bar ends exactly at barStart + 4";
                // The writer's final position must equal the last event's end.
                EXPECT_EQ (position, at);

                const auto slots = routineStepSlots (routine, c.swing, c.humanize, context.seed);
                // Only slots of at least 0.03 beats are written. Each such step must drop exactly
                // once, so the drop count equals the number of written steps.
                const auto written = std::count_if (slots.begin(), slots.end(), [] (const StepSlot& s) { return s.end - s.start >= 0.03; });
                EXPECT_EQ (drops, written) << "every step's first stroke starts from its sound";
            }
}

} // namespace
} // namespace qv
