/*
 * Tests generatePattern, which turns a GeneratorSettings of dials, tempo and analysed sounds into
 * a ScratchPattern of events measured in beats, along with the helpers strokePriority, swungStart
 * and mostPatternEvents. Most tests start from plain, which turns every random and humanizing dial
 * off, then change one setting and check exact starts, durations, travels, cuts and deck masks.
 * Tests of random choices recompute the expected draw with hashUniform from the same seed and
 * keys, so they follow the generator's keyed draws rather than fixed outcomes.
 */
#include "patterns/KeyedRandom.h"
#include "patterns/PatternGenerator.h"
#include "patterns/StrokeFamilies.h"
#include "support/PatternFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace qv
{
namespace
{
// Family indexes as passed in GeneratorSettings::family.
constexpr int baby = 0, transformer = 4, chirp = 5, flare = 6, stab = 7, tear = 8, scribble = 9,
              combo = 11, random = 12, wordCut = 13;
// Values of lengthChoice. The tests below check that oneBeat gives 1 beat and oneBar gives 4.
constexpr int oneBeat = 0, oneBar = 2, fourBars = 4;
// Values of speedChoice. The tests also use normalSpeed + 1 and 4, so the setting goes beyond
// these two.
constexpr int quarterSpeed = 0, normalSpeed = 2;

// The dials turned so nothing random or humanized acts: the layout shows through unchanged.
GeneratorSettings plain (int family, int count = 2)
{
    // scratchAmount 1 makes the reach equal strokeLength, since (0.3 + 0.7 × 1) × 0.25 = 0.25. cut
    // 1 and density 1 keep every stroke open and audible.
    GeneratorSettings s;
    s.family = family;
    s.strokeCount = count;
    s.scratchAmount = 1.0f;
    s.strokeLength = 0.25f;
    s.acceleration = 0.5f;
    s.deceleration = 0.5f;
    s.direction = 0.0f;
    s.cut = 1.0f;
    s.density = 1.0f;
    s.humanize = 0.0f;
    s.swing = 0.0f;
    s.pitchRange = 0.0f;
    s.startOffset = 0.0f;
    s.lengthChoice = oneBar;
    s.speedChoice = normalSpeed;
    s.randomAmount = 0.0f;
    s.autoStroke = false;
    s.sample = 0;
    // A fixed seed, which generatePattern copies into the pattern it returns.
    s.seed = 0x5EED1234;
    s.bpm = 120.0;
    return s;
}

// Signed travel of an event, to minus from.
double travelOf (const PatternEvent& e) { return e.to - e.from; }

// Counts the strokes that are heard. Holds and closed strokes are left out.
int audibleCount (const ScratchPattern& p)
{
    int n = 0;
    for (const auto& e : p.events)
        n += e.kind == PatternEventKind::Stroke && e.cut != CutMode::Closed ? 1 : 0;
    return n;
}

//==============================================================================
TEST (PatternGenerator, BabyLaysOutOneShapePerBeat)
{
    // Count 2 gives a forward and a back stroke in each beat: 8 strokes of half a beat over the
    // 4-beat bar, alternating +0.25 and -0.25, each on both decks (mask 3) at full accent.
    const auto p = generatePattern (plain (baby, 2));
    EXPECT_EQ (p.lengthBeats, 4.0);
    EXPECT_EQ (p.family, baby);
    EXPECT_EQ (p.seed, 0x5EED1234u);
    EXPECT_EQ (p.closedLevel, 0.0f);
    ASSERT_EQ (p.events.size(), 8u);

    for (std::size_t i = 0; i < 8; ++i)
    {
        const auto& e = p.events[i];
        EXPECT_DOUBLE_EQ (e.start, 0.5 * static_cast<double> (i));
        EXPECT_DOUBLE_EQ (e.duration, 0.5);
        EXPECT_DOUBLE_EQ (travelOf (e), i % 2 == 0 ? 0.25 : -0.25);
        EXPECT_EQ (e.kind, PatternEventKind::Stroke);
        EXPECT_EQ (e.cut, CutMode::Open);
        EXPECT_EQ (e.accel, 0.5f);
        EXPECT_EQ (e.accent, 1.0f);
        EXPECT_EQ (e.deckMask, 3);
        EXPECT_FALSE (e.drop);
        EXPECT_EQ (e.echo, 0.0f);
    }

    // Count 4 halves the spacing to 0.25 beats and gives 16 strokes, still alternating, so event 2
    // goes forward.
    const auto doubled = generatePattern (plain (baby, 4));
    ASSERT_EQ (doubled.events.size(), 16u);
    EXPECT_DOUBLE_EQ (doubled.events[1].start, 0.25);
    EXPECT_DOUBLE_EQ (travelOf (doubled.events[2]), 0.25);
}

TEST (PatternGenerator, ReachFollowsAmountDirectionAndReverse)
{
    auto s = plain (baby);
    s.scratchAmount = 0.5f;
    s.strokeLength = 0.4f;
    s.direction = 0.5f;
    // With amount 0.5 and length 0.4 the reach is (0.3 + 0.35) × 0.4 = 0.26. Direction 0.5
    // stretches the forward stroke to 0.26 × 1.3 = 0.338 and shortens the return to 0.26 × 0.7 =
    // 0.182; 0.4f is widened so the test uses the same float value.
    const double reach = (0.3 + 0.7 * 0.5) * static_cast<double> (0.4f);
    auto p = generatePattern (s);
    EXPECT_DOUBLE_EQ (travelOf (p.events[0]), reach * 1.3);
    EXPECT_DOUBLE_EQ (travelOf (p.events[1]), -reach * 0.7);

    // reverse flips the signs, so the first stroke now goes back by the longer distance.
    s.reverse = true;
    p = generatePattern (s);
    EXPECT_DOUBLE_EQ (travelOf (p.events[0]), -reach * 1.3);
}

TEST (PatternGenerator, CountModesShapeTheStrokes)
{
    // Transformer: the count times two sets the pairs of every stroke
    auto p = generatePattern (plain (transformer, 3));
    // Four strokes in the bar: unlike Baby, the count here changes the cut and not how many
    // strokes there are.
    ASSERT_EQ (p.events.size(), 4u);
    for (const auto& e : p.events)
    {
        EXPECT_EQ (e.cut, CutMode::Transformer);
        EXPECT_EQ (e.cutParam, 6.0f);
    }

    // Tear: each forward stroke in three parts with two pauses of 8% of it
    p = generatePattern (plain (tear, 3));
    ASSERT_EQ (p.events.size(), 4u * 6u);
    // With half-beat strokes the pauses are 0.04 beats and each part is (0.5 - 0.08) / 3 = 0.14,
    // so the second cycle's events 6 to 11 start at beats 1, 1.14, 1.18, 1.32, 1.36 and 1.5. Each
    // of the three parts moves a third of 0.25, and the return moves it all back.
    const double pause = 0.08 * 0.5, part = (0.5 - 2 * pause) / 3;
    const double starts[] = { 0, part, part + pause, 2 * part + pause, 2 * part + 2 * pause, 0.5 };
    const PatternEventKind kinds[] = { PatternEventKind::Stroke, PatternEventKind::Hold, PatternEventKind::Stroke,
                                       PatternEventKind::Hold, PatternEventKind::Stroke, PatternEventKind::Stroke };
    for (std::size_t i = 0; i < 6; ++i)
    {
        EXPECT_NEAR (p.events[6 + i].start, 1.0 + starts[i], 1e-12) << i;
        EXPECT_EQ (p.events[6 + i].kind, kinds[i]) << i;
    }
    EXPECT_DOUBLE_EQ (travelOf (p.events[0]), 0.25 / 3);
    EXPECT_EQ (travelOf (p.events[1]), 0.0);
    EXPECT_DOUBLE_EQ (travelOf (p.events[5]), -0.25);

    // Scribble: eight sub-strokes per point with alternating extra travel
    p = generatePattern (plain (scribble, 2));
    ASSERT_EQ (p.events.size(), 4u * 16u);
    // A reach of 0.25 gives a wobble of 0.035 and a drift of 0.0875. Each of a point's 8
    // sub-strokes lasts 0.5 / 8 = 0.0625 beats and moves drift / 8 plus or minus the wobble, and
    // the second point, from event 8, drifts back.
    const double reach = 0.25, wobble = static_cast<double> (0.14f) * reach, drift = static_cast<double> (0.35f) * reach;
    EXPECT_DOUBLE_EQ (p.events[0].duration, 0.0625);
    EXPECT_DOUBLE_EQ (travelOf (p.events[0]), drift / 8 + wobble);
    EXPECT_DOUBLE_EQ (travelOf (p.events[1]), drift / 8 - wobble);
    EXPECT_DOUBLE_EQ (travelOf (p.events[8]), -drift / 8 + wobble);
}

TEST (PatternGenerator, ShortPatternHoldsOneSqueezedCycle)
{
    auto s = plain (transformer, 1);
    s.lengthChoice = oneBeat;
    s.speedChoice = quarterSpeed; // 8 beats per cycle
    const auto p = generatePattern (s);
    EXPECT_EQ (p.lengthBeats, 1.0);
    // An 8-beat cycle does not fit in one beat, so its two strokes are scaled to half a beat each.
    ASSERT_EQ (p.events.size(), 2u);
    EXPECT_DOUBLE_EQ (p.events[1].start, 0.5);
    EXPECT_DOUBLE_EQ (p.events[1].duration, 0.5);
}

TEST (PatternGenerator, AnchorFromSoundOrStartOffset)
{
    auto s = plain (baby);
    s.sourceSeconds = 10.0;
    s.sounds = { { 1.0, 0.2 }, { 2.0, 0.3 }, { 4.0, 0.5 } };
    s.sample = 5;
    // Sample 5 lies past the three sounds yet gives 0.4, the start of the 4.0 s sound over the 10
    // s source.
    EXPECT_DOUBLE_EQ (generatePattern (s).anchor, 0.4);

    // Sample 0 picks no sound, so the start offset sets the anchor, and an offset of 1 is held to
    // 0.95.
    s.sample = 0;
    s.startOffset = 0.3f;
    EXPECT_DOUBLE_EQ (generatePattern (s).anchor, static_cast<double> (0.3f));

    s.startOffset = 1.0f;
    EXPECT_DOUBLE_EQ (generatePattern (s).anchor, 0.95);

    s.sample = 2;
    s.sourceSeconds = 0.0; // without a source the sound is not used
    EXPECT_DOUBLE_EQ (generatePattern (s).anchor, 0.95);
}

TEST (PatternGenerator, SoundFitsTheStrokeLength)
{
    auto s = plain (baby);
    s.autoStroke = true;
    s.sourceSeconds = 10.0;
    s.sample = 1;

    // 90% of the sound, at least 0.08 s and at most 0.7 s; speeds chosen to stay playable
    struct Case { double soundLength; int speed; double reach; };
    // A 0.3 s sound gives 0.27. A 0.05 s sound gives 0.045, which is raised to 0.08. A 2.0 s sound
    // gives 1.8, which is lowered to 0.7.
    const Case cases[] = { { 0.3, normalSpeed, 0.27 }, { 0.05, normalSpeed + 1, 0.08 }, { 2.0, normalSpeed, 0.7 } };
    for (const auto& c : cases)
    {
        s.sounds = { { 1.0, c.soundLength } };
        s.speedChoice = c.speed;
        const auto p = generatePattern (s);
        EXPECT_NEAR (travelOf (p.events[0]), c.reach, 1e-12) << c.soundLength;
    }
}

TEST (PatternGenerator, RandomAndComboChooseFamiliesPerCycle)
{
    // With no random amount, Random plays the one family its seed draws for variant 0.
    auto s = plain (random);
    // The eleven families Random can draw, which leave out family 3, Combo and Random itself; min
    // caps the index at 10.
    const int drawn[] = { 0, 1, 2, 5, 6, 7, 8, 9, 10, 4, 13 };
    auto picked = plain (drawn[std::min (static_cast<int> (hashUniform (s.seed, 106, 0, 0) * 11), 10)]);
    auto p = generatePattern (s);
    EXPECT_EQ (p.family, random);
    // Random reports itself as the family, but its events match those of the drawn family
    // generated on its own.
    EXPECT_EQ (p.events, generatePattern (picked).events);

    // Combo cycles Baby, Chirp, Flare, Transformer
    s = plain (combo, 1);
    s.lengthChoice = fourBars;
    p = generatePattern (s);
    // Count 1 gives two strokes per cycle, so 32 events make 16 cycles, and each cycle's first
    // stroke shows its family through the cut.
    ASSERT_EQ (p.events.size(), 32u);
    const CutMode firstCuts[] = { CutMode::Open, CutMode::OpenThenClosed, CutMode::Clicks, CutMode::Transformer };
    for (std::size_t cycle = 0; cycle < 16; ++cycle)
        EXPECT_EQ (p.events[2 * cycle].cut, firstCuts[cycle % 4]) << cycle;
}

TEST (PatternGenerator, NoRandomAmountLeavesTheSeedOnlyHumanizing)
{
    auto a = plain (chirp, 3);
    // Every random dimension is allowed but the random amount is 0, so a different seed must give
    // equal events.
    a.randomDimensions = 0xFFFF;
    auto b = a;
    b.seed = 77;
    EXPECT_EQ (generatePattern (a).events, generatePattern (b).events);

    a.humanize = 0.5f;
    b.humanize = 0.5f;
    const auto x = generatePattern (a), y = generatePattern (b);
    EXPECT_NE (x.events, y.events);
    ASSERT_EQ (x.events.size(), y.events.size());
    EXPECT_EQ (x.events[0].start, 0.0); // the first start never moves
    // Humanizing moves events but leaves the closed level the same for both seeds.
    EXPECT_EQ (x.closedLevel, y.closedLevel);
}

//==============================================================================
TEST (PatternGenerator, DensityClosesTheWeakestStrokes)
{
    auto s = plain (baby);
    s.density = 0.0f;
    auto p = generatePattern (s);
    // Density 0 keeps only the highest-priority stroke audible.
    EXPECT_EQ (audibleCount (p), 1);
    EXPECT_NE (p.events[0].cut, CutMode::Closed); // the bar's downbeat ranks highest

    // Half of eight: the strokes on beats stay, the off-beat ones fall silent but still move.
    s.density = 0.5f;
    p = generatePattern (s);
    for (std::size_t i = 0; i < p.events.size(); ++i)
    {
        EXPECT_EQ (p.events[i].cut, i % 2 == 0 ? CutMode::Open : CutMode::Closed) << i;
        EXPECT_DOUBLE_EQ (travelOf (p.events[i]), i % 2 == 0 ? 0.25 : -0.25);
    }

    // A density just under 1 still keeps all eight strokes audible.
    s.density = 0.999f;
    EXPECT_EQ (audibleCount (generatePattern (s)), 8);
}

TEST (PatternGenerator, StrokePriorityWeighsTheBeat)
{
    struct Case { double beat, priority; };
    // Bar downbeats every 4 beats rank 1.0, and a time 1e-10 before beat 8 still counts as one.
    // Beats 1 and 3 get 0.9, half beats 0.7, quarter beats 0.5 and other times 0.3, and the values
    // are compared exactly.
    const Case cases[] = { { 0, 1.0 }, { 4, 1.0 }, { 8 - 1e-10, 1.0 }, { 1, 0.9 }, { 3, 0.9 }, { 2.5, 0.7 },
                           { 1.25, 0.5 }, { 1.75, 0.5 }, { 1.1, 0.3 }, { 0.125, 0.3 } };
    for (const auto& c : cases)
        EXPECT_EQ (strokePriority (c.beat), c.priority) << c.beat;
}

TEST (PatternGenerator, SwingDelaysTheOffbeats)
{
    struct Case { double start, grid, share, expected; };
    // Offbeats at odd multiples of the grid move later by share × grid (0.5 + 0.45 × 0.5 = 0.725),
    // and even multiples such as 1.0 stay put. Times in between are placed linearly: 0.75, halfway
    // from 0.5 to 1.0, goes halfway from 0.725 to 1.0 = 0.8625, and 0.25 goes halfway from 0 to
    // 0.725 = 0.3625.
    const Case cases[] = { { 0.5, 0.5, 0.45, 0.725 }, { 0.75, 0.5, 0.45, 0.8625 }, { 0.25, 0.5, 0.45, 0.3625 },
                           { 1.0, 0.5, 0.45, 1.0 }, { 2.5, 0.5, 0.2, 2.6 }, { 0.25, 0.25, 0.4, 0.35 },
                           { 0.7, 0.5, 0.0, 0.7 } };
    for (const auto& c : cases)
        EXPECT_NEAR (swungStart (c.start, c.grid, c.share), c.expected, 1e-12) << c.start;

    auto s = plain (baby, 4);
    // Full swing acts like a share of 0.45 on the 0.5-beat grid, and event 2 lasts until event 3
    // starts: 0.8625 - 0.725 = 0.1375.
    s.swing = 1.0f;
    const auto p = generatePattern (s);
    EXPECT_NEAR (p.events[1].start, 0.3625, 1e-12);
    EXPECT_NEAR (p.events[2].start, 0.725, 1e-12);
    EXPECT_NEAR (p.events[3].start, 0.8625, 1e-12);
    EXPECT_NEAR (p.events[2].duration, 0.1375, 1e-12);
}

TEST (PatternGenerator, DirectionSwapsNeedTheirDimension)
{
    auto s = plain (baby);
    s.randomAmount = 1.0f;
    s.randomDimensions = 0; // nothing may act
    // With no dimension enabled, the first stroke keeps going forward despite the full random
    // amount.
    EXPECT_GT (travelOf (generatePattern (s).events[0]), 0.0);

    // With only the direction dimension, every cycle's first pair is drawn with the same keys
    // (variant 0, serial 0): a draw below 0.25 swaps them all.
    s.randomDimensions = dimensionBit (RandomDimension::Direction);
    int swapped = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
    {
        s.seed = seed;
        const auto p = generatePattern (s);
        const bool expectSwap = hashUniform (seed, 7, 0, 0) < 0.25;
        for (std::size_t i = 0; i < p.events.size(); i += 2)
            EXPECT_EQ (travelOf (p.events[i]) < 0.0, expectSwap) << seed;
        swapped += expectSwap ? 1 : 0;
    }
    // At least one of the 40 seeds must draw a swap, so the swapped case is really checked.
    EXPECT_GT (swapped, 0);
}

TEST (PatternGenerator, DeckAssignmentMovesWholeCycles)
{
    auto s = plain (baby);
    s.randomAmount = 1.0f;
    s.randomDimensions = dimensionBit (RandomDimension::DeckAssignment);

    // Targets 0 and 1 keep every event on both decks even with the dimension on, and only target 2
    // lets cycles move.
    for (const int target : { 0, 1 })
    {
        s.targetDeck = target;
        for (const auto& e : generatePattern (s).events)
            EXPECT_EQ (e.deckMask, 3);
    }

    s.targetDeck = 2;
    const auto p = generatePattern (s);
    for (std::size_t i = 0; i < p.events.size(); ++i)
    {
        // Baby with count 2 has two events per cycle, so event i belongs to cycle i / 2. A first
        // draw under 0.6 moves that cycle, and a second draw picks mask 1 or 2.
        const auto cycle = static_cast<std::uint64_t> (i / 2);
        int expected = 3;
        if (0.6 > hashUniform (s.seed, 16, cycle, 0))
            expected = hashUniform (s.seed, 16, cycle, 1) < 0.5 ? 1 : 2;
        EXPECT_EQ (p.events[i].deckMask, expected) << i;
    }
}

//==============================================================================
TEST (PatternGenerator, WholeWordPlaysAtNaturalSpeedAndReturns)
{
    auto s = plain (wordCut);
    s.autoStroke = true;
    s.sourceSeconds = 5.0;
    s.sample = 1;
    s.sounds = { { 1.0, 0.3 } };
    const auto p = generatePattern (s);

    const auto& word = p.events[0];
    EXPECT_TRUE (word.kind == PatternEventKind::Stroke);
    EXPECT_NEAR (word.duration, 0.6, 1e-12); // 0.3 s at 120 BPM
    EXPECT_EQ (word.accel, 1.0f);
    EXPECT_EQ (word.decel, 0.85f);
    // The ramps take 0.0715 of the word's time: ((0.46 - 0.42 × 0.85) + 0.04) × 0.5 = (0.103 +
    // 0.04) × 0.5. At natural speed, 0.3 s of travel less that share gives 0.3 × 0.9285 = 0.27855.
    const double ramps = ((0.46 - 0.42 * static_cast<double> (0.85f)) + 0.04) * 0.5;
    EXPECT_NEAR (ramps, 0.0715, 1e-8);
    EXPECT_NEAR (travelOf (word), 0.5 * 0.6 * (1.0 - ramps), 1e-12);

    // A closed hold fills the rest of the first beat, from 0.6 to 1.0.
    const auto& rest = p.events[1];
    EXPECT_EQ (rest.kind, PatternEventKind::Hold);
    EXPECT_EQ (rest.cut, CutMode::Closed);
    EXPECT_NEAR (rest.start, 0.6, 1e-12);
    EXPECT_NEAR (rest.duration, 0.4, 1e-12);

    // each two-beat cycle returns the record to where it started
    for (const double cycleStart : { 0.0, 2.0 })
    {
        double net = 0.0;
        for (const auto& e : p.events)
            if (e.start >= cycleStart - 1e-9 && e.start < cycleStart + 2.0 - 1e-9)
                net += travelOf (e);
        EXPECT_NEAR (net, 0.0, 1e-12) << cycleStart;
    }
}

TEST (PatternGenerator, SlowStrokesAreSpedUpAndCutAtTheReach)
{
    // Baby at 1/4x: two-beat strokes of 1 s travelling 0.3 s, far below the slowest playable speed.
    auto s = plain (baby);
    s.speedChoice = quarterSpeed;
    s.strokeLength = 0.3f;
    s.autoStroke = true;
    const auto p = generatePattern (s);

    // The stroke is cut at 1.4 × 0.3 = 0.42 of travel and played at the slowest speed, 0.55, which
    // takes 0.42 / 0.55 ≈ 0.764 s, or 1.527 beats at 0.5 s a beat. A hold fills the remaining
    // 0.473 beats of the 2-beat stroke, so two strokes become four events.
    const double limit = 1.4 * static_cast<double> (0.3f);
    const double first = limit / 0.55 / 0.5; // beats at the slowest speed
    ASSERT_EQ (p.events.size(), 4u);
    EXPECT_NEAR (p.events[0].duration, first, 1e-12);
    EXPECT_NEAR (travelOf (p.events[0]), limit, 1e-12);
    EXPECT_EQ (p.events[1].kind, PatternEventKind::Hold);
    EXPECT_NEAR (p.events[1].start, first, 1e-12);
    EXPECT_NEAR (p.events[1].duration, 2.0 - first, 1e-12);
    EXPECT_NEAR (travelOf (p.events[2]), -limit, 1e-12);

    s.autoStroke = false;
    // Without auto-stroke the two slow strokes are left as they are.
    EXPECT_EQ (generatePattern (s).events.size(), 2u);
}

TEST (PatternGenerator, NoPatternHasMoreEventsThanItsCapsAllow)
{
    // 128 cycles of at most 64 laid-out strokes, each followed by at most one hold, and at most
    // 220 strokes cut short by the speed limit in 16 beats at 20 BPM.
    EXPECT_EQ (mostPatternEvents(), 2u * 128u * 64u + 220u);

    // Count 8, speedChoice 4 and four bars are the settings behind the largest layouts below.
    const auto fastest = [] (int family)
    {
        auto s = plain (family, 8);
        s.speedChoice = 4;
        s.lengthChoice = fourBars;
        return s;
    };
    auto slowest = plain (baby, 8);  // strokes of 0.375 s over 0.03 s of source
    slowest.lengthChoice = fourBars;
    slowest.strokeLength = 0.03f;
    slowest.bpm = 20.0;
    slowest.autoStroke = true;

    const struct
    {
        const char* what;
        GeneratorSettings settings;
        std::size_t events;
    } cases[] = {
        { "a Stab's 128 cycles", fastest (stab), 128 * 12 },
        { "a Scribble's 64 strokes in each cycle", fastest (scribble), 64 * 64 },
        { "128 slow strokes, each cut short by a hold", slowest, 2 * 128 },
        { "the most events found", test::mostEventsSettings(), 9760 },
    };

    // The exact counts pin each layout, and the second check keeps every case, the largest one
    // found included, under the cap.
    for (const auto& c : cases)
    {
        const auto p = generatePattern (c.settings);
        EXPECT_EQ (p.events.size(), c.events) << c.what;
        EXPECT_LE (p.events.size(), mostPatternEvents()) << c.what;
    }
}

TEST (PatternGenerator, CutCountsFitTheStrokeWhenPlayable)
{
    // At 300 BPM a half-beat stroke lasts 0.1 s.
    struct Case { int family, count; bool autoStroke; float expected; };
    // At 300 BPM a 0.1 s stroke split into 3 Transformer pieces would give 0.033 s each, under the
    // 0.036 s the property tests demand, so auto-stroke lowers 6 to 2 (0.05 s). Flare needs 0.1 /
    // (cutParam + 1) of at least 0.0396 s, so 3 drops to 1 (0.05 s). Without auto-stroke the
    // counts stay at 6 and 3.
    const Case cases[] = { { transformer, 3, true, 2.0f }, { transformer, 3, false, 6.0f },
                           { flare, 3, true, 1.0f }, { flare, 3, false, 3.0f }, { flare, 1, true, 1.0f } };

    for (const auto& c : cases)
    {
        auto s = plain (c.family, c.count);
        s.bpm = 300.0;
        s.lengthChoice = oneBeat;
        s.strokeLength = 0.2f;
        s.autoStroke = c.autoStroke;
        const auto p = generatePattern (s);
        ASSERT_EQ (p.events.size(), 2u);
        for (const auto& e : p.events)
            EXPECT_EQ (e.cutParam, c.expected) << c.family << " " << c.autoStroke;
    }
}

TEST (PatternGenerator, EqualSettingsCompareEqual)
{
    auto a = plain (baby);
    // Sounds and transients take part in the comparison, down to a single transient time or a
    // sound's attack.
    a.sounds = { { 1.0, 0.5, 0.2f, 0.3f } };
    a.transients = { 0.5, 1.5 };
    auto b = a;
    EXPECT_EQ (a, b);
    b.transients[1] = 1.25;
    EXPECT_NE (a, b);
    b = a;
    b.sounds[0].attack = 0.4f;
    EXPECT_NE (a, b);
    b = a;
    // Two NaN tempos compare unequal, so settings holding them differ even from a copy.
    b.bpm = std::nan ("");
    a.bpm = std::nan ("");
    EXPECT_NE (a, b);
}

} // namespace
} // namespace qv
