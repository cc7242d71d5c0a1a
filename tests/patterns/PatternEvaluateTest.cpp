/*
 * Checks how a compiled scratch pattern turns a time in seconds and a deck into a frame of speed,
 * gain, send and segment index. A fixture compiles one stroke between two gaps. Each test calls
 * evaluate on it, or on a pattern it compiles itself, with a PatternCursor that carries the
 * segment index and per-deck curve indexes from call to call. Most tests step forward in time with
 * one cursor, as playback does, and the reset test shows that going back needs reset. Other tests
 * cover the edges before and after the pattern, deck selection, that evaluation allocates nothing,
 * and that integrating speed retraces the segment path.
 */
#include "patterns/ScratchPattern.h"

// The counter's replacement operators get inlined into the test factories, where GCC cannot
// see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "tests/support/AllocationCounter.h"
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cmath>

namespace qv
{
namespace
{
// Builds an event from the four values the tests vary and leaves kind, cut, accent, echo and deck
// mask at their defaults; start and duration are in beats, from and to are the positions the event
// moves between.
PatternEvent stroke (double start, double duration, double from, double to)
{
    PatternEvent e;
    e.start = start;
    e.duration = duration;
    e.from = from;
    e.to = to;
    return e;
}

// 120 BPM, 2 s long: a gap, a stroke from 0.5 s to 1.0 s that opens the fader fully and
// sends 0.8 to the echo, then a gap to the end. The closed level is 0.
class PatternEvaluate : public ::testing::Test
{
protected:
    PatternEvaluate()
    {
        ScratchPattern p;
        // Beats 1 to 2 at 120 BPM are 0.5 s to 1.0 s, and the travel of 0.5 over that half second
        // is what the speed test below works from.
        auto e = stroke (1, 1, 0, 0.5);
        e.echo = 0.8f;
        p.events = { e };
        compiled = compilePattern (p, 120.0, 10.0);
    }

    CompiledPatternPtr compiled;
};

TEST_F (PatternEvaluate, FaderStepsRampOverOnePointTwoMilliseconds)
{
    PatternCursor cursor;
    // Just before 0.5 s the fader still sits at the closed level of 0. The ramp is linear: 0.3 ms
    // into the 1.2 ms step gives 0.3 / 1.2 = 0.25, 0.6 ms gives 0.5, and at 1.2 ms it is fully
    // open.
    EXPECT_EQ (compiled->evaluate (0.4999, 0, cursor).gain, 0.0f);
    EXPECT_NEAR (compiled->evaluate (0.5003, 0, cursor).gain, 0.25f, 1e-6);
    EXPECT_NEAR (compiled->evaluate (0.5006, 0, cursor).gain, 0.5f, 1e-6);
    EXPECT_NEAR (compiled->evaluate (0.5012, 0, cursor).gain, 1.0f, 1e-5);
    EXPECT_EQ (compiled->evaluate (0.6, 0, cursor).gain, 1.0f);
    // 0.9 ms into the closing ramp the gain has fallen by 0.9 / 1.2 = 0.75 from 1, which leaves
    // 0.25; one cursor serves every call because each time is later than the one before.
    EXPECT_NEAR (compiled->evaluate (1.0009, 0, cursor).gain, 0.25f, 1e-5); // closing again
}

TEST_F (PatternEvaluate, SendStepsRampOverFourMilliseconds)
{
    PatternCursor cursor;
    // Deck 1 this time. The send rises linearly to the echo of 0.8 over 4 ms, so 2 ms in gives 0.4
    // and 3 ms gives 0.6, and at 10 ms it holds exactly 0.8.
    EXPECT_EQ (compiled->evaluate (0.49, 1, cursor).send, 0.0f);
    EXPECT_NEAR (compiled->evaluate (0.502, 1, cursor).send, 0.4f, 1e-6);
    EXPECT_NEAR (compiled->evaluate (0.503, 1, cursor).send, 0.6f, 1e-6);
    EXPECT_EQ (compiled->evaluate (0.51, 1, cursor).send, 0.8f);
    // Halfway down the closing ramp, at 1.002 s, the send is back to 0.4.
    EXPECT_NEAR (compiled->evaluate (1.002, 1, cursor).send, 0.4f, 1e-6);
}

TEST_F (PatternEvaluate, SpeedFollowsTheSegmentInWhichTimeFalls)
{
    PatternCursor cursor;
    auto frame = compiled->evaluate (0.0, 0, cursor);
    EXPECT_EQ (frame.speed, 0.0); // a gap
    EXPECT_EQ (frame.segment, 0u);

    frame = compiled->evaluate (0.5, 0, cursor); // at an exact end the next segment begins
    EXPECT_EQ (frame.segment, 1u);
    EXPECT_EQ (frame.speed, 0.0); // the stroke's ramp-up starts at rest

    frame = compiled->evaluate (0.75, 0, cursor);
    // The stroke's 0.5 of travel takes 0.5 s, but its ramps cost the equivalent of 0.125 s at full
    // speed, so the plateau runs at 0.5 / 0.375 ≈ 1.333.
    EXPECT_DOUBLE_EQ (frame.speed, 0.5 / (0.5 - 0.125)); // the plateau
    // evaluate stores the segment it found in the cursor, and later calls go on from there.
    EXPECT_EQ (cursor.segment, 1u);

    frame = compiled->evaluate (1.5, 0, cursor);
    EXPECT_EQ (frame.segment, 2u);
    EXPECT_EQ (frame.speed, 0.0);
}

TEST_F (PatternEvaluate, TimesOutsideThePatternGiveRestAndEdgeValues)
{
    PatternCursor cursor;
    // Before time 0 the frame is at rest with gain and send at their first curve values, and none
    // of the cursor indexes moves off 0.
    auto frame = compiled->evaluate (-0.25, 0, cursor);
    EXPECT_EQ (frame.speed, 0.0);
    EXPECT_EQ (frame.gain, 0.0f);
    EXPECT_EQ (frame.send, 0.0f);
    EXPECT_EQ (cursor.segment, 0u);
    EXPECT_EQ (cursor.gain[0], 0u);
    EXPECT_EQ (cursor.send[0], 0u);

    // From the 2 s end onward, even at a huge time, evaluate stays on the last segment and the
    // last point of each curve instead of running past them.
    for (const double t : { 2.0, 2.5, 1e9 })
    {
        frame = compiled->evaluate (t, 0, cursor);
        EXPECT_EQ (frame.speed, 0.0);
        EXPECT_EQ (frame.segment, compiled->segments.size() - 1);
        EXPECT_EQ (frame.gain, compiled->gainCurves[0].back().value);
        EXPECT_EQ (frame.send, compiled->sendCurves[0].back().value);
    }
}

TEST_F (PatternEvaluate, OnlyTheLowestDeckBitCounts)
{
    // The stroke is on mask 2 only, with accent 0.6 and a closed level of 0.2, so the deck
    // argument shows in the gain.
    ScratchPattern p;
    auto onB = stroke (1, 1, 0, 0.5);
    onB.deckMask = 2;
    onB.accent = 0.6f;
    p.events = { onB };
    p.closedLevel = 0.2f;
    const auto c = compilePattern (p, 120.0, 10.0);

    // Times in the first gap, in the stroke and in the last gap. Decks 1 (binary 01) and 3 (binary
    // 11) share their lowest bit, so they must give identical frames; each gets a fresh cursor so
    // neither moves the other's indexes.
    for (const double t : { 0.1, 0.7, 1.5 })
    {
        PatternCursor one, three;
        const auto a = c->evaluate (t, 1, one);
        const auto b = c->evaluate (t, 3, three);
        EXPECT_EQ (a.gain, b.gain);
        EXPECT_EQ (a.send, b.send);
        EXPECT_EQ (a.speed, b.speed);
    }

    // Deck 1 falls in the mask and hears the stroke at its accent of 0.6. Deck 2 has a clear
    // lowest bit, like deck 0, and gets 0 rather than the closed level of 0.2.
    PatternCursor cursor;
    EXPECT_EQ (c->evaluate (0.7, 1, cursor).gain, 0.6f);
    EXPECT_EQ (c->evaluate (0.7, 2, cursor).gain, 0.0f); // deck A is outside the mask
}

TEST_F (PatternEvaluate, EvaluationNeverAllocates)
{
    PatternCursor cursor;
    float sum = 0.0f;
    // The counter is only set up around the loop, and the pattern was already compiled in the
    // fixture before that.
    qv::test::AllocationCounter allocations;

    // Steps of 1 ms from -0.01 s to 2.999 s cross the start, both ramps and the end, and i & 1
    // switches between decks 0 and 1.
    for (int i = -10; i < 3000; ++i)
        sum += compiled->evaluate (i * 0.001, i & 1, cursor).gain;

    EXPECT_EQ (allocations.count(), 0);
    // A positive sum shows the loop really reached the open stroke, so the zero count covers real
    // work.
    EXPECT_GT (sum, 0.0f);
}

TEST_F (PatternEvaluate, ResetCursorMatchesAFreshOne)
{
    PatternCursor used;
    // Evaluating at 1.7 s for both decks pushes the segment index and both decks' curve indexes to
    // 2.
    compiled->evaluate (1.7, 1, used);
    compiled->evaluate (1.7, 0, used);

    // going back without a reset keeps the later indexes
    compiled->evaluate (0.1, 0, used);
    EXPECT_EQ (used.segment, 2u);
    EXPECT_EQ (used.gain[0], 2u);
    EXPECT_EQ (used.send[1], 2u);

    used.reset();

    for (const double t : { 0.0, 0.5004, 0.7, 1.001 })
    {
        PatternCursor fresh;
        const auto expected = compiled->evaluate (t, 0, fresh);
        // Each time is evaluated on a copy of the reset cursor, so every check starts from the
        // reset state and not from the previous iteration's indexes.
        PatternCursor again = used;
        const auto frame = compiled->evaluate (t, 0, again);
        EXPECT_EQ (frame.speed, expected.speed);
        EXPECT_EQ (frame.gain, expected.gain);
        EXPECT_EQ (frame.send, expected.send);
        EXPECT_EQ (frame.segment, expected.segment);
    }
}

TEST (PatternEvaluateStart, GlideWithoutRampMovesAtOnce)
{
    ScratchPattern p;
    // The glide moves -1 over 2 beats, which is 1 s at 120 BPM, so its speed is -1 from the first
    // instant even though accel is set to 1.
    auto glide = stroke (0, 2, 0, -1);
    glide.kind = PatternEventKind::Glide;
    glide.accel = 1.0f;
    p.events = { glide };
    p.closedLevel = 0.3f;
    const auto c = compilePattern (p, 120.0, 10.0);

    PatternCursor cursor;
    const auto frame = c->evaluate (0.0, 0, cursor);
    EXPECT_DOUBLE_EQ (frame.speed, -1.0);
    EXPECT_EQ (frame.gain, 1.0f); // the open point at 0 replaced the closed one
    EXPECT_EQ (frame.send, 0.0f);
}

// Summing evaluate's speed over small steps retraces the path the segments describe.
TEST (PatternEvaluateStart, IntegratedSpeedFollowsThePath)
{
    ScratchPattern p;
    auto a = stroke (0.0, 0.75, 0, 0.4);
    a.accel = 0.2f;
    a.decel = 0.9f;
    auto b = stroke (1.0, 1.0, 0.4, -0.3);
    auto c = stroke (2.5, 1.0, -0.3, 0.1);
    c.kind = PatternEventKind::Glide;
    p.events = { a, b, c };
    // At 100 BPM a beat is 0.6 s: the first stroke ends at 0.45 s, the second runs from 0.6 to 1.2
    // s and the glide from 1.5 to 2.1 s, with gaps in between.
    const auto compiled = compilePattern (p, 100.0, 10.0);

    // Steps at a 96 kHz rate. The trapezoid rule on speed accumulates position, and each step's
    // speed becomes the next step's previous value.
    const double dt = 1.0 / 96000.0;
    PatternCursor cursor;
    double position = 0.0;
    double previous = compiled->evaluate (0.0, 0, cursor).speed;

    for (std::size_t step = 1; step * dt <= compiled->lengthSeconds; ++step)
    {
        const double t = static_cast<double> (step) * dt;
        const double speed = compiled->evaluate (t, 0, cursor).speed;
        position += 0.5 * (previous + speed) * dt;
        previous = speed;

        const auto& s = compiled->segments[cursor.segment];
        // The condition |t - start - 0.01| < dt/2 holds for at most one step, the one nearest 10
        // ms after a segment's start, and there the running sum is compared with the segment's own
        // position.
        if (std::abs (t - s.start - 0.01) < dt / 2)
        {
            EXPECT_NEAR (position, s.startPosition + s.positionAt (t - s.start), 2e-4) << t;
        }
    }

    // The path starts at 0 and the glide ends at 0.1, so the whole integral must land there.
    EXPECT_NEAR (position, 0.1, 2e-4);
}

} // namespace
} // namespace qv
