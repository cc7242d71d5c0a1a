/*
 * Tests for the turntable deck. Two free functions, deckNominalSpeed and handMoveSpread, are
 * checked against tables. A fixture then prepares a deck at 48 kHz on a 10 s sine source and
 * drives it through transport, seek, jump, hand, nudge, pattern and queued-event calls, in the
 * order reset, prepare, setSource. Audio is pulled through renderChunk in chunks of at most
 * Deck::maxChunk samples, optionally with one leading-clock SyncPoint per sample. After each
 * render the tests read the deck's public state directly: motor speed, velocity, position,
 * declick, pattern and queue fields.
 */
#include "engine/Deck.h"

#include "engine/EngineCommand.h"
#include "engine/FlushDenormals.h"
#include "support/EngineTestSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv
{
namespace
{

constexpr double rate = 48000.0;

TEST (DeckSpeed, PitchRangeAndFortyFive)
{
    // The expected values imply that the range index picks 8, 16, 50 or 100 % and that 45 rpm
    // multiplies by 1.35. For example, pitch 1 with range 1 gives 1.16, and with 45 rpm 1.16 ×
    // 1.35 = 1.566.
    struct Case { float pitch, range, fine, rpm45; double expected; };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, 1.0 },
        { 0.0f, 0.0f, 0.0f, 1.0f, 1.35 },
        { 1.0f, 1.0f, 0.0f, 0.0f, 1.16 },
        { 1.0f, 1.0f, 0.0f, 1.0f, 1.566 },
        { -1.0f, 3.0f, 0.0f, 0.0f, 0.0 },
        { 0.5f, 2.0f, 0.0f, 0.0f, 1.25 },
        { 1.0f, 0.0f, 1.0f, 0.0f, 1.09 },     // fine pitch is in percent
        { 1.0f, 2.5f, 0.0f, 0.0f, 1.5 },      // 2.5 rounds to even: 50 %
        { 1.0f, 1.5f, 0.0f, 0.0f, 1.5 },      // 1.5 rounds to even: 50 %
        { 1.0f, 9.0f, 0.0f, 0.0f, 2.0 },      // index clamps to 3
    };
    for (const auto& c : cases)
        EXPECT_NEAR (deckNominalSpeed (c.pitch, c.range, c.fine, c.rpm45), c.expected, 1e-6)
            << c.pitch << " " << c.range << " " << c.fine << " " << c.rpm45;
}

// The cases imply that the time since the previous move is clamped to between 2 ms and 30 ms, in
// samples, and never below one sample. At 44.1 kHz, 2 ms is 88.2 samples, which gives 88; at 100
// Hz, 2 ms is 0.2 samples, which is raised to 1.
TEST (DeckHand, MovesAreSpreadOverTheTimeSinceThePreviousOne)
{
    struct Case { std::int64_t since; double rate; std::int64_t expected; };
    const Case cases[] = {
        { 480, 48000.0, 480 },          // 10 ms after: over 10 ms
        { 48, 48000.0, 96 },            // 1 ms after: over 2 ms
        { 1 << 20, 48000.0, 1440 },     // after a long pause: over 30 ms
        { 0, 44100.0, 88 },
        { 0, 100.0, 1 },                // never less than one sample
    };
    for (const auto& c : cases)
        EXPECT_EQ (handMoveSpread (c.since, c.rate), c.expected) << c.since << " @ " << c.rate;
}

class DeckTest : public ::testing::Test
{
protected:
    // Deck index 0 is reset before prepare and setSource; a later test shows the index decides
    // which deck a pattern's deck mask drives.
    void SetUp() override
    {
        source = test::makeSineSource (10.0, 440.0, 0.5f, rate);
        deck.reset (0);
        deck.prepare (rate);
        deck.setSource (source.get());
    }

    /** Renders n samples; the sync points, when given, are read one per sample. */
    void render (int n, const SyncPoint* syncIn = nullptr)
    {
        // Splits n into chunks of at most maxChunk samples. The sync pointer is advanced by done
        // so that every rendered sample still reads its own SyncPoint.
        for (int done = 0; done < n; done += Deck::maxChunk)
        {
            const int m = std::min (Deck::maxChunk, n - done);
            deck.renderChunk (left, right, send, m, syncIn != nullptr ? syncIn + done : nullptr, nullptr);
            // The buffers hold only the last chunk, so its final left sample is kept for tests
            // that look at where the render ended.
            lastLeft = left[m - 1];
        }
    }

    /** Renders one sample at a time until pred holds; returns the samples rendered. */
    template <typename Pred>
    int renderUntil (Pred pred, int limit)
    {
        // pred is tested before each sample, so the return is exactly the number of samples
        // rendered: 0 if pred already holds, and -1 if limit samples never made it hold.
        for (int n = 0; n < limit; ++n)
        {
            if (pred())
                return n;
            deck.renderChunk (left, right, send, 1, nullptr, nullptr);
        }
        return -1;
    }

    std::shared_ptr<const SourceAudio> source;
    Deck deck;
    float left[Deck::maxChunk] {}, right[Deck::maxChunk] {}, send[Deck::maxChunk] {};
    float lastLeft = 0.0f;
};

TEST_F (DeckTest, MotorStartTimeReachesFullSpeedInThreeQuartersPlusAQuarterFast)
{
    deck.transport (TransportOp::Play);
    // The result counts samples, so the expected 0.0975 s is 4680 samples at 48 kHz, with two
    // samples of slack.
    const int n = renderUntil ([&] { return deck.motorSpeed >= 1.0; }, 48000);
    // 0.75 at 1/0.12 per second (0.09 s), then 0.25 at 1/0.03 per second (7.5 ms).
    EXPECT_NEAR (n, 0.0975 * rate, 2.0);
    EXPECT_EQ (deck.motorSpeed, 1.0);
}

TEST_F (DeckTest, StopTimeZeroStopsTheMotorButThePlatterKeepsItsInertia)
{
    deck.settings.startTime = 0.0;
    deck.settings.stopTime = 0.0;
    deck.transport (TransportOp::Play);
    render (1);
    EXPECT_EQ (deck.motorSpeed, 1.0);
    // 24000 samples is 0.5 s, about 28 time constants of 18 ms, so the velocity is within 1e-6 of
    // the motor's.
    render (24000); // the platter follows with an 18 ms time constant
    EXPECT_NEAR (deck.velocity, 1.0, 1e-6);

    deck.transport (TransportOp::Stop);
    render (1);
    EXPECT_EQ (deck.motorSpeed, 0.0);
    // One sample plus 2159 samples makes 2160 samples, or 45 ms; the platter is expected at e^-1
    // of its running speed by then.
    render (2159); // 45 ms in all
    EXPECT_NEAR (deck.velocity, std::exp (-1.0), 1e-3);
}

TEST_F (DeckTest, BrakeRunsDownOverTheBrakeTime)
{
    deck.settings.startTime = 0.0;
    // A 2 s brake time means a linear run-down: after one second, 48000 samples, the motor is at
    // half speed.
    deck.settings.brakeTime = 2.0;
    deck.transport (TransportOp::Play);
    render (64);
    deck.transport (TransportOp::Brake);
    EXPECT_TRUE (deck.braking);
    EXPECT_FALSE (deck.playing);

    render (48000);
    EXPECT_NEAR (deck.motorSpeed, 0.5, 1e-3);
    EXPECT_TRUE (deck.braking);
    // The second 48000 samples finish the run-down; the extra 64 samples make sure the last step
    // to zero and the end of braking have been rendered.
    render (48000 + 64);
    EXPECT_EQ (deck.motorSpeed, 0.0);
    EXPECT_FALSE (deck.braking);
}

TEST_F (DeckTest, CuePressAtTheCuePointPlaysAtOnceAndReleaseReturns)
{
    // With speed 1.16 applied at once, 4800 samples (0.1 s) move the record 0.116 s past the cue.
    deck.settings.nominalSpeed = 1.16;
    deck.seek (2.0);
    deck.transport (TransportOp::CuePress); // stopped away from the cue: the cue moves here
    EXPECT_DOUBLE_EQ (deck.cuePoint, 2.0);

    deck.transport (TransportOp::CuePress); // stopped at the cue: full speed at once
    EXPECT_TRUE (deck.playing);
    EXPECT_TRUE (deck.cueHeld);
    EXPECT_EQ (deck.velocity, 1.16);
    EXPECT_EQ (deck.motorSpeed, 1.16);

    render (4800);
    EXPECT_NEAR (deck.position, 2.0 + 0.116, 1e-6);

    deck.transport (TransportOp::CueRelease);
    EXPECT_FALSE (deck.playing);
    EXPECT_FALSE (deck.cueHeld);
    EXPECT_EQ (deck.position, 2.0);
    EXPECT_EQ (deck.motorSpeed, 0.0);
}

TEST_F (DeckTest, CuePressWhilePlayingStopsAtTheCue)
{
    deck.setCuePoint (1.0);
    deck.transport (TransportOp::Play);
    render (4800);
    deck.transport (TransportOp::CuePress);
    EXPECT_FALSE (deck.playing);
    // A cue press while playing does not only stop: it puts the record back on the cue point with
    // zero velocity.
    EXPECT_EQ (deck.position, 1.0);
    EXPECT_EQ (deck.velocity, 0.0);
}

TEST_F (DeckTest, PlayAtTheEndRestartsAndReversePlayAtZeroStartsFromTheEnd)
{
    // Play at the very end wraps to the start instead of doing nothing; in reverse, the same
    // happens from 0 to the end.
    deck.seek (10.0);
    deck.transport (TransportOp::Play);
    EXPECT_EQ (deck.position, 0.0);
    EXPECT_TRUE (deck.playing);

    deck.transport (TransportOp::Stop);
    deck.seek (0.0);
    deck.settings.reverse = true;
    deck.transport (TransportOp::Play);
    EXPECT_EQ (deck.position, 10.0);

    // Restart goes to the end of the record when reversed and to 0 otherwise.
    deck.transport (TransportOp::Restart);
    EXPECT_EQ (deck.position, 10.0);
    deck.settings.reverse = false;
    deck.transport (TransportOp::Restart);
    EXPECT_EQ (deck.position, 0.0);
}

TEST_F (DeckTest, WithoutASourceTheDeckIgnoresPlayAndIsSilent)
{
    deck.setSource (nullptr);
    deck.transport (TransportOp::Play);
    deck.transport (TransportOp::Restart);
    deck.transport (TransportOp::CuePress);
    EXPECT_FALSE (deck.playing);
    render (32);
    // Every sample of the last rendered chunk must be exactly zero, not merely quiet.
    for (float v : left)
        EXPECT_EQ (v, 0.0f);
}

TEST_F (DeckTest, NonLoopingSourceStopsAtItsEndAndALoopWraps)
{
    deck.settings.startTime = 0.0;
    deck.seek (9.95);
    deck.transport (TransportOp::Play);
    // 9.95 s plus 0.1 s of rendering passes the 10 s end, so without a loop the position stops
    // exactly at 10.0 and the deck stops.
    render (4800);
    EXPECT_FALSE (deck.playing);
    EXPECT_EQ (deck.position, 10.0);
    EXPECT_EQ (deck.velocity, 0.0);

    deck.settings.loop = true;
    deck.seek (9.95);
    deck.transport (TransportOp::Play);
    // With loop on, the same 0.1 s wraps past the end and lands inside the first 0.05 s.
    render (4800);
    EXPECT_TRUE (deck.playing);
    EXPECT_GT (deck.position, 0.0);
    EXPECT_LT (deck.position, 0.05);
}

TEST_F (DeckTest, SecondJumpDuringAFullDeclickKeepsTheFirstSavedPosition)
{
    deck.seek (3.0);
    render (200);
    deck.jumpTo (5.0);
    // The second jump comes while the declick count is still at its full length. The saved
    // position therefore stays at the sound heard before the first jump, 3.0, rather than at 5.0,
    // which was never rendered.
    deck.jumpTo (7.0);
    EXPECT_EQ (deck.declickCount, Deck::declickLength);
    EXPECT_EQ (deck.declickPosition, 3.0);
    EXPECT_EQ (deck.position, 7.0);

    // One rendered sample lowers the count below full, so the next jump saves the current
    // position, 7.0.
    render (1);
    deck.jumpTo (8.0);
    EXPECT_EQ (deck.declickPosition, 7.0);
}

TEST_F (DeckTest, HandMoveIsFedOverThirtyMillisecondsAndTheSpringFollows)
{
    deck.seek (5.0);
    // With no earlier move, the spread is the 30 ms maximum, 1440 samples, so half the move has
    // arrived after 720 samples.
    deck.move (0.1);
    EXPECT_TRUE (deck.touching);
    render (720);
    EXPECT_NEAR (deck.handTarget, 5.05, 1e-9);
    render (720);
    EXPECT_NEAR (deck.handTarget, 5.1, 1e-12);
    EXPECT_EQ (deck.pendingMove, 0.0);
    render (4800);
    // The record itself follows the hand target through a spring, and 0.1 s later it sits within
    // 1e-4 of the target.
    EXPECT_NEAR (deck.position, 5.1, 1e-4);

    // A move 10 ms after the previous one is spread over those 10 ms.
    // What is still pending of a move is spread along with the new one.
    deck.move (0.1);
    render (480);
    deck.move (0.1);
    // Worked example: after 480 of 1440 samples, 0.1 − 0.0333 = 0.0667 is still pending. Adding
    // the new 0.1 and spreading over 480 samples gives about 3.47e-4 per sample.
    EXPECT_NEAR (deck.handStep, (0.1 - 480 * 0.1 / 1440 + 0.1) / 480.0, 1e-12);

    // One arriving 1 ms later is spread over 2 ms.
    render (48);
    // Read just before the move, because whatever is still pending is carried into the new spread.
    const double pending = deck.pendingMove;
    deck.move (0.02);
    EXPECT_NEAR (deck.handStep, (pending + 0.02) / 96.0, 1e-12);
}

TEST_F (DeckTest, ReleasedPlatterReturnsToTheMotorThroughItsInertia)
{
    deck.settings.startTime = 0.0;
    deck.transport (TransportOp::Play);
    render (480);
    deck.touch (true);
    // Touching holds the platter still even though the motor keeps running.
    render (4800);
    EXPECT_NEAR (deck.velocity, 0.0, 1e-3) << "held still";
    deck.touch (false);
    // 864 samples is one 18 ms time constant, so the velocity climbs back to 1 − e^-1, about 0.632
    // of motor speed.
    render (864); // 18 ms
    EXPECT_NEAR (deck.velocity, 1.0 - std::exp (-1.0), 1e-3);
}

TEST_F (DeckTest, NudgeIsAddedOverThirtyMilliseconds)
{
    deck.seek (4.0);
    deck.nudge (0.03);
    // A 0.03 s nudge spread over 1440 samples is half applied after 720 samples. After 1520
    // samples in all it is fully applied.
    render (720);
    EXPECT_NEAR (deck.position, 4.015, 1e-9);
    render (800);
    EXPECT_NEAR (deck.position, 4.03, 1e-12);
    // A NaN nudge is dropped rather than stored, so nothing is left pending.
    deck.nudge (std::nan (""));
    EXPECT_EQ (deck.nudgePending, 0.0);
}

TEST_F (DeckTest, StoppedDeckIsSilentAndPlayingDeckSounds)
{
    render (256);
    EXPECT_EQ (lastLeft, 0.0f);
    deck.settings.startTime = 0.0;
    deck.transport (TransportOp::Play);
    render (9600); // past the start and the DC blocker's settling
    float peak = 0.0f;
    // 100 chunks of 32 samples is about 67 ms, or roughly 29 cycles of the 440 Hz tone, enough to
    // find the 0.5 peak to within 0.02.
    for (int i = 0; i < 100; ++i)
    {
        render (32);
        for (float v : left)
            peak = std::max (peak, std::abs (v));
    }
    EXPECT_NEAR (peak, 0.5f, 0.02f);
}

TEST_F (DeckTest, AStillDeckPassesOverWhatRenderingItInFullGivesBitForBit)
{
    const FlushDenormalsScope flush;  // as the engine renders
    deck.transport (TransportOp::Play);
    render (24000);
    deck.transport (TransportOp::Stop);  // in the middle of the record, where it does not read silence

    // A copy renders every chunk in full; the deck passes over the chunks its noted rest covers.
    Deck full = deck;
    int passed = 0;
    const auto step = [&] (int n, const char* what)
    {
        float fullLeft[Deck::maxChunk], fullRight[Deck::maxChunk], fullSend[Deck::maxChunk];
        SyncPoint sync[Deck::maxChunk], fullSync[Deck::maxChunk];
        // A chunk counts as passed over only if the deck stands still and its noted rest matches
        // both this chunk's length and its current state.
        if (deck.standsStill() && deck.rest.chunkLength == n && deck.rest.state == deck.restState())
            ++passed;
        full.rest = {};
        deck.renderChunk (left, right, send, n, nullptr, sync);
        full.renderChunk (fullLeft, fullRight, fullSend, n, nullptr, fullSync);
        for (int i = 0; i < n; ++i)
        {
            // The floats are compared as bit patterns, so a difference in sign of zero or in
            // rounding fails the test.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (left[i]), std::bit_cast<std::uint32_t> (fullLeft[i])) << what << " " << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (right[i]), std::bit_cast<std::uint32_t> (fullRight[i])) << what;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (send[i]), std::bit_cast<std::uint32_t> (fullSend[i])) << what;
            ASSERT_EQ (sync[i].valid, fullSync[i].valid) << what;
            ASSERT_EQ (std::bit_cast<std::uint64_t> (sync[i].beat), std::bit_cast<std::uint64_t> (fullSync[i].beat)) << what;
            ASSERT_EQ (std::bit_cast<std::uint64_t> (sync[i].speed), std::bit_cast<std::uint64_t> (fullSync[i].speed)) << what;
        }
        // After each chunk, both decks must note the same rest, so passing over a chunk leaves the
        // state exactly where a full render would.
        ASSERT_TRUE (deck.restState() == full.restState()) << what;
        ASSERT_EQ (deck.rest.chunkLength, full.rest.chunkLength) << what;
    };
    const auto run = [&] (int samples, const char* what)
    {
        for (int done = 0, k = 0; done < samples; ++k)
        {
            // Every fifth chunk is 17 samples long, so chunk lengths change regularly, the way a
            // block end would cut them.
            const int n = std::min (k % 5 == 4 ? 17 : Deck::maxChunk, samples - done);  // block ends cut chunks short
            step (n, what);
            done += n;
        }
    };

    run (4 * 48000, "stopping and resting");
    EXPECT_TRUE (deck.standsStill());
    // Chunks of 32 and 17 samples alternate, so three in five can pass over; the DC blockers
    // settle (to exact zeros) within three seconds of the stop.
    EXPECT_GT (passed, 1000) << "the rest is reached within three seconds of the stop";

    deck.seek (7.25);  // a stopped deck moved: it rests again from there
    full.seek (7.25);
    passed = 0;
    run (4 * 48000, "after a seek");
    EXPECT_GT (passed, 1000);

    deck.seek (10.0);  // at the end, with loop switched on later: the record wraps
    full.seek (10.0);
    run (3 * 48000, "at the end");
    deck.settings.loop = full.settings.loop = true;
    run (4800, "looping from the end");
    EXPECT_LT (deck.position, 1.0);

    // A hand move shifts a stopped record, so the rest has to stop matching. Both decks get the
    // same calls to stay comparable.
    deck.touch (true);
    full.touch (true);
    deck.move (0.1);
    full.move (0.1);
    run (4800, "hand move");
    deck.touch (false);
    full.touch (false);
    deck.transport (TransportOp::Play);
    full.transport (TransportOp::Play);
    run (4800, "playing");
    EXPECT_FALSE (deck.standsStill());
}

TEST_F (DeckTest, PatternPlaybackFollowsTheCompiledMotion)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    ASSERT_EQ (pattern->segments.size(), 2u);
    const auto& stroke = pattern->segments[0];

    deck.seek (6.0);
    // Starting a non-looping pattern moves the record to the pattern's anchor at once.
    deck.setPattern (pattern.get());
    deck.playPattern (false);
    EXPECT_EQ (deck.position, pattern->anchorSeconds);

    for (double t : { 0.125, 0.25, 0.375, 0.5 })
    {
        // The render length is the difference of rounded sample counts, so rounding does not add
        // up over the four steps.
        render ((int) std::lround (t * rate) - (int) std::lround (deck.patternTime * rate));
        EXPECT_NEAR (deck.patternTime, t, 1e-9);
        EXPECT_NEAR (deck.position, stroke.positionAt (t), 2e-4) << t;
    }

    // From 0.5 s, a further 72000 samples is 1.5 s, which reaches the 2 s end; the 64 extra
    // samples go past it.
    render (72000 + 64); // past the 2 s end: a non-looping pattern stops
    EXPECT_FALSE (deck.patternPlaying);
    EXPECT_EQ (deck.status().patternLength, 0.0);
}

TEST_F (DeckTest, SegmentThatDropsMovesTheRecordToItsStart)
{
    ScratchPattern p;
    p.lengthBeats = 4.0;
    // An anchor of 0.1 of the 10 s source is 1 s. The first event's "to" of 0.5 therefore ends at
    // 1.5 s, after one beat at 120 BPM, that is 0.5 s or 24000 samples.
    p.anchor = 0.1; // 1 s into the 10 s source
    PatternEvent first;
    first.duration = 1.0;
    first.to = 0.5;
    PatternEvent second = first;
    second.start = 1.0;
    second.from = 2.0;
    second.to = 2.5;
    second.drop = true;
    p.events = { first, second };
    const auto pattern = compilePattern (p, 120.0, 10.0);

    deck.setPattern (pattern.get());
    deck.playPattern (false);
    render (24000); // to the end of the first stroke, 0.5 s
    EXPECT_NEAR (deck.position, 1.5, 1e-3);

    render (1);
    // The dropped segment starts at anchor + 2.0, that is 3.0 s, and the jump begins a declick
    // whose first sample has just been rendered.
    EXPECT_NEAR (deck.position, 3.0, 1e-3) << "anchor + the dropped segment's start";
    EXPECT_EQ (deck.declickCount, Deck::declickLength - 1);
    EXPECT_NEAR (deck.declickPosition, 1.5, 1e-3);
}

TEST_F (DeckTest, PatternFaderGatesTheDeckItDoesNotDrive)
{
    ScratchPattern p;
    p.lengthBeats = 4.0;
    p.anchor = 0.3;
    PatternEvent stroke;
    stroke.duration = 4.0;
    stroke.to = 1.0;
    // Deck index 0 is driven and its fader gain is 1. Index 1 is not driven, so its fader gain is
    // 0 and it gives exact silence.
    stroke.deckMask = 1; // deck A only
    p.events = { stroke };
    const auto pattern = compilePattern (p, 120.0, 10.0);

    for (int index : { 0, 1 })
    {
        // Each pass resets the deck with the other index and sets it up again in the order SetUp
        // uses.
        deck.reset (index);
        deck.prepare (rate);
        deck.setSource (source.get());
        deck.setPattern (pattern.get());
        deck.playPattern (true);
        render (9600);
        float peak = 0.0f;
        for (int i = 0; i < 20; ++i)
        {
            render (32);
            for (float v : left)
                peak = std::max (peak, std::abs (v));
        }
        if (index == 0)
            EXPECT_GT (peak, 0.3f);
        else
            EXPECT_EQ (peak, 0.0f);
        EXPECT_EQ (deck.status().faderGain, index == 0 ? 1.0f : 0.0f);
    }
}

TEST_F (DeckTest, LoopingPatternStartsOverAndJumpsBackToItsAnchor)
{
    const auto pattern = test::makeStrokePattern (240.0, 10.0, 1.0, 0.5, 0.2);
    deck.setPattern (pattern.get());
    deck.playPattern (true);
    // Ten samples past the pattern's length, about 0.2 ms, the looped pattern has started over
    // near its beginning.
    render ((int) (pattern->lengthSeconds * rate) + 10);
    EXPECT_TRUE (deck.patternPlaying);
    EXPECT_LT (deck.patternTime, 0.001);
    EXPECT_LT (deck.position, 0.01);
}

TEST_F (DeckTest, QueuedEventStartsWhenTheClockCrossesItsGrid)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0, 4.0);
    QueuedPatternEvent e;
    e.pattern = pattern.get();
    e.resourceId = 42;
    e.lengthBeats = 4.0;
    deck.queueEvent (e);

    // The other deck's clock at 120 BPM from beat 3.5: it crosses beat 4 at sample 12000.
    std::vector<SyncPoint> clock (24000);
    // At 120 BPM and 48 kHz, one beat takes 24000 samples. Starting from beat 3.5, beat 4 is
    // reached at sample 12000.
    for (size_t i = 0; i < clock.size(); ++i)
        clock[i] = { 3.5 + (double) i / 24000.0, 1.0, true };

    // These 12000 samples cover clock indices 0 to 11999, which all lie before beat 4, so the
    // event is still waiting.
    render (12000, clock.data());
    EXPECT_EQ (deck.status().runningEventId, 0);
    EXPECT_EQ (deck.status().queuedEvents, 1);
    render (1, clock.data() + 12000);
    EXPECT_EQ (deck.status().runningEventId, 42);
    EXPECT_EQ (deck.status().queuedEvents, 0);

    // Synced: the pattern time follows the clock's beats.
    render (4800, clock.data() + 12001);
    // A synced event's pattern time follows the clock's beats. At 120 BPM, 4800 samples of clock
    // equal 0.1 s of pattern time.
    EXPECT_NEAR (deck.patternTime, 4800.0 / rate, 1e-9);
}

TEST_F (DeckTest, SyncedEventCarriesOnWhenTheLeadingClockLoops)
{
    // The leading deck loops an 8-beat beat at 120 BPM; the event starts at beat 4 and ends exactly
    // where the loop wraps back to beat 0.
    const auto pattern = test::makeStrokePattern (120.0, 10.0, 4.0);
    QueuedPatternEvent e;
    e.pattern = pattern.get();
    e.resourceId = 7;
    e.lengthBeats = 4.0;
    deck.queueEvent (e);

    std::vector<SyncPoint> clock (120000);
    // The fmod wraps the clock back to beat 0 when 3.5 + i/24000 reaches 8, that is at sample
    // 108000.
    for (size_t i = 0; i < clock.size(); ++i)
        clock[i] = { std::fmod (3.5 + (double) i / 24000.0, 8.0), 1.0, true };

    render (12001, clock.data());
    ASSERT_EQ (deck.status().runningEventId, 7);
    // 12001 + 95989 = 107990 samples, ten short of the wrap.
    render (95989, clock.data() + 12001); // to just before the wrap at sample 108000
    EXPECT_EQ (deck.status().runningEventId, 7);
    EXPECT_NEAR (deck.patternTime, 95989.0 / rate, 1.0e-6);
    // These 30 samples cover indices 107990 to 108019, so they include the wrap, and the event
    // must end there.
    render (30, clock.data() + 107990);
    EXPECT_EQ (deck.status().runningEventId, 0);
    EXPECT_FALSE (deck.patternPlaying);

    // A leader scratched back a little still takes the event back with it.
    deck.queueEvent (e);
    std::vector<SyncPoint> back (30000);
    for (size_t i = 0; i < back.size(); ++i)
        back[i] = { 4.0 + (i < 20000 ? (double) i : 40000.0 - 2.0 * (double) i) / 24000.0, 1.0, true };
    render (20000, back.data());
    ASSERT_EQ (deck.status().runningEventId, 7);
    render (10000, back.data() + 20000);
    EXPECT_NEAR (deck.patternTime, 0.0, 1.0e-3);
}

TEST_F (DeckTest, QueuedEventWithoutAClockStartsAtOnce)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0, 1.0);
    // With no sync points given, the queued event starts on the first rendered sample and runs
    // unsynced.
    deck.queueEvent ({ pattern.get(), 5, 4.0, 0.0, 1.0, false });
    render (1);
    EXPECT_EQ (deck.status().runningEventId, 5);
    EXPECT_FALSE (deck.eventSynced);
    // The 0.5 s event is 24000 samples long; the extra 32 samples go past its end.
    render (24000 + 32); // the 0.5 s event ends
    EXPECT_EQ (deck.status().runningEventId, 0);
    EXPECT_FALSE (deck.patternPlaying);
}

TEST_F (DeckTest, QueueHoldsSixteenEventsAndIgnoresNullPatterns)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    deck.queueEvent ({ nullptr, 1, 4.0, 0.0, 1.0, false });
    EXPECT_EQ (deck.queueCount, 0);
    // Seventeen are queued; the last slot holding id 16 shows that the seventeenth was dropped and
    // nothing already queued was overwritten.
    for (int i = 0; i < 17; ++i)
        deck.queueEvent ({ pattern.get(), i + 1, 4.0, 0.0, 1.0, false });
    EXPECT_EQ (deck.queueCount, 16);
    EXPECT_EQ (deck.queue[(deck.queueHead + 15) % 16].resourceId, 16);

    deck.clearQueue (false);
    EXPECT_EQ (deck.queueCount, 0);
}

TEST_F (DeckTest, ResumingEventReturnsToTheShadowPositionAtMotorSpeed)
{
    deck.settings.startTime = 0.0;
    deck.seek (1.0);
    deck.transport (TransportOp::Play);
    render (1);
    const double start = deck.position;

    const auto pattern = test::makeStrokePattern (120.0, 10.0, 1.0, 0.5, -0.1); // 0.5 s long
    // The deck keeps a shadow position running at motor speed while the event plays.
    deck.queueEvent ({ pattern.get(), 9, 0.25, 0.0, 1.0, true });
    deck.setTempo (120.0, start); // the deck sits on a beat, so the event starts at once
    render (1);
    ASSERT_TRUE (deck.eventRunning);
    ASSERT_TRUE (deck.shadowActive);

    render (24000 + 32);
    EXPECT_FALSE (deck.eventRunning);
    EXPECT_FALSE (deck.shadowActive);
    // When the event ends, the record is back where continuous play at speed 1 would have put it,
    // and at that speed.
    EXPECT_NEAR (deck.position, start + (24000 + 32) / rate, 1e-3);
    EXPECT_NEAR (deck.velocity, 1.0, 1e-3);
}

TEST_F (DeckTest, ClearQueueCanEndTheRunningEvent)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    deck.queueEvent ({ pattern.get(), 3, 4.0, 0.0, 1.0, false });
    deck.queueEvent ({ pattern.get(), 4, 4.0, 0.0, 1.0, false });
    render (1);
    ASSERT_TRUE (deck.eventRunning);
    // stopPattern leaves a queued event running, and the second event stays in the queue.
    deck.stopPattern();
    EXPECT_TRUE (deck.patternPlaying) << "an event is not stopped like the own pattern";

    // Passing true also ends the running event, besides emptying the queue.
    deck.clearQueue (true);
    EXPECT_FALSE (deck.eventRunning);
    EXPECT_FALSE (deck.patternPlaying);
    EXPECT_EQ (deck.queueCount, 0);
}

TEST_F (DeckTest, NewSourceClearsPlaybackButKeepsTransport)
{
    const auto pattern = test::makeStrokePattern (120.0, 10.0);
    deck.setPattern (pattern.get());
    deck.transport (TransportOp::Play);
    deck.playPattern (true);
    deck.queueEvent ({ pattern.get(), 3, 4.0, 0.0, 1.0, false });
    render (100);

    // Setting the same source again still counts as a new source.
    deck.setSource (source.get());
    EXPECT_TRUE (deck.playing);
    EXPECT_FALSE (deck.patternPlaying);
    EXPECT_EQ (deck.queueCount, 0);
    EXPECT_EQ (deck.position, 0.0);
}

TEST_F (DeckTest, SeekAndCueClampToTheSourceAndIgnoreNonFiniteValues)
{
    // Positions clamp to the 0–10 s source. A NaN seek or an infinite cue point is ignored and
    // leaves the earlier value in place.
    deck.seek (-3.0);
    EXPECT_EQ (deck.position, 0.0);
    deck.seek (30.0);
    EXPECT_EQ (deck.position, 10.0);
    deck.seek (std::nan (""));
    EXPECT_EQ (deck.position, 10.0);
    deck.setCuePoint (12.0);
    EXPECT_EQ (deck.cuePoint, 10.0);
    deck.setCuePoint (INFINITY);
    EXPECT_EQ (deck.cuePoint, 10.0);
}

} // namespace
} // namespace qv
