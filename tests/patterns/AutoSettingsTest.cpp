/*
 * Tests the values AutoSettings derives: the effective tempo, which cut a chop step plays,
 * equality, and which bars are fills. withCuts builds settings with a chosen number of evenly
 * spaced cuts, a chop order and a seed, and the chop tests call chopIndex on a running step number
 * n. The random-order tests recompute the expected swap with hashRandom, so they tie chopIndex to
 * the keyed hash rather than to fixed numbers. Each table row writes its inputs into the failure
 * message so a broken case can be found.
 */
#include "patterns/AutoSettings.h"

#include "patterns/KeyedRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace qv
{
namespace
{

// Cut i starts at 0.5 × i and has length 0.25, so the cuts never overlap. Both float fields are
// 0.5, and the default seed is 1.
AutoSettings withCuts (int count, int32_t chopOrder, uint32_t seed = 1)
{
    AutoSettings settings;
    settings.chopOrder = chopOrder;
    settings.seed = seed;
    for (int i = 0; i < count; ++i)
        settings.cuts.push_back ({ 0.5 * i, 0.25, 0.5f, 0.5f });
    return settings;
}

TEST (AutoSettings, EffectiveTempoFollowsTheBeatDecksRateWithinLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked rows: 200 × 0.5 gives 100 unchanged, 500 × 1 is held at 400, and 10 × 1 is raised to
    // 20. An infinite or NaN tempo acts as 120 before the rate applies, so -infinity at rate 0.5
    // gives 60, and a tempo of 0 at an infinite rate also lands on 120.
    const struct
    {
        double bpm, rate, expected;
    } cases[] = {
        { 120.0, 0.0, 20.0 },   // 120 x 0.05 = 6, raised to 20
        { 120.0, 1.35, 162.0 },
        { 500.0, 1.0, 400.0 },
        { 120.0, nan, 20.0 },   // a NaN rate counts as 0.05
        { 90.0, 1.0, 90.0 },
        { 200.0, 0.5, 100.0 },
        { 10.0, 1.0, 20.0 },
        { 150.0, -2.0, 20.0 },
        { 100.0, std::numeric_limits<double>::infinity(), 400.0 },
        // A tempo that is not a number takes the compiler's 120.
        { nan, 1.0, 120.0 },
        { std::numeric_limits<double>::infinity(), 1.0, 120.0 },
        { -std::numeric_limits<double>::infinity(), 0.5, 60.0 },
        { 0.0, std::numeric_limits<double>::infinity(), 120.0 },
    };
    for (const auto& c : cases)
    {
        AutoSettings settings;
        settings.bpm = c.bpm;
        settings.rate = c.rate;
        EXPECT_DOUBLE_EQ (settings.effectiveBpm(), c.expected) << c.bpm << " x " << c.rate;
    }
}

TEST (AutoSettings, ChopIndexIsZeroWithoutAChoice)
{
    // With fewer than two cuts there is nothing to choose, so every order and every n, negative
    // ones included, must give index 0.
    for (int count : { 0, 1 })
        for (int32_t order : { 0, 1, 2 })
            for (int64_t n : { -7LL, -1LL, 0LL, 1LL, 5LL, 1000000LL })
                EXPECT_EQ (withCuts (count, order).chopIndex (n), 0) << count << " cuts, order " << order << ", n " << n;
}

TEST (AutoSettings, ChopIndexInOrderWrapsBothWays)
{
    const struct
    {
        int64_t n;
        int32_t expected;
    } cases[] = { { 0, 0 }, { 4, 4 }, { 5, 0 }, { 7, 2 }, { -1, 4 }, { -5, 0 }, { -6, 4 }, { 1003, 3 } };

    for (int32_t order : { 0, 2 }) // "Best Cuts" is never routed here; it counts in order too
        for (const auto& c : cases)
            EXPECT_EQ (withCuts (5, order).chopIndex (c.n), c.expected) << "order " << order << ", n " << c.n;
}

TEST (AutoSettings, RandomChopOrderVisitsEveryCutOncePerBlock)
{
    for (uint32_t seed : { 1u, 0x5EEDu, 0xFFFFFFFFu })
    {
        const auto settings = withCuts (9, 1, seed);
        // Negative blocks are included so that the blocks reached by negative n must also form
        // full permutations.
        for (int64_t block : { -2, -1, 0, 1, 57 })
        {
            std::set<int32_t> seen;
            for (int64_t pos = 0; pos < 9; ++pos)
            {
                // block × 9 + pos walks the nine steps of one block. The set must end with all
                // nine indices, which makes each block a permutation.
                const int32_t index = settings.chopIndex (block * 9 + pos);
                EXPECT_GE (index, 0);
                EXPECT_LT (index, 9);
                seen.insert (index);
                // A freshly built settings object with the same seed must agree, so the order
                // depends only on the seed, block and position, not on state kept between calls.
                EXPECT_EQ (index, withCuts (9, 1, seed).chopIndex (block * 9 + pos)) << "the same seed repeats itself";
            }
            EXPECT_EQ (seen.size(), 9u) << "seed " << seed << ", block " << block;
        }
    }
}

TEST (AutoSettings, RandomChopOrderOfTwoCutsSwapsOnAnEvenHash)
{
    // With two cuts the shuffle is a single step: position 1 swaps with hash % 2.
    for (uint32_t seed : { 3u, 77u, 1234567u })
        for (int64_t block : { -1, 0, 1, 2, 3 })
        {
            // The expected swap is recomputed from hashRandom keyed by the seed, the constant
            // 1012, the block and 1. Changing that key inside chopIndex breaks this test.
            const bool swapped = hashRandom (seed, 1012, (uint64_t) block, 1) % 2 == 0;
            const auto settings = withCuts (2, 1, seed);
            // Step 2 × block and step 2 × block + 1 together take both cuts, in swapped or
            // straight order.
            EXPECT_EQ (settings.chopIndex (2 * block), swapped ? 1 : 0) << "seed " << seed << ", block " << block;
            EXPECT_EQ (settings.chopIndex (2 * block + 1), swapped ? 0 : 1);
        }
}

TEST (AutoSettings, RandomChopOrderDependsOnSeedAndBlock)
{
    // Collects one block's eight-cut order as a vector so that whole orders can be compared in a
    // set.
    auto order = [] (uint32_t seed, int64_t block) {
        std::vector<int32_t> result;
        const auto settings = withCuts (8, 1, seed);
        for (int64_t pos = 0; pos < 8; ++pos)
            result.push_back (settings.chopIndex (block * 8 + pos));
        return result;
    };

    std::set<std::vector<int32_t>> orders;
    for (uint32_t seed = 1; seed <= 4; ++seed)
        for (int64_t block = 0; block < 4; ++block)
            orders.insert (order (seed, block));
    // 16 seed and block pairs must give more than 12 distinct orders out of 8! = 40320 possible
    // ones, which leaves room for a few repeats by chance.
    EXPECT_GT (orders.size(), 12u) << "16 blocks of 8 cuts nearly always differ";
}

TEST (AutoSettings, EqualityComparesEveryField)
{
    const auto base = withCuts (3, 1, 9);
    EXPECT_TRUE (base == withCuts (3, 1, 9));

    using Change = void (*) (AutoSettings&);
    // Each change alters exactly one field of a copy, including tiny float and double steps and
    // single elements inside cuts and accents. Both == and != are checked so the two operators
    // cannot disagree.
    const Change changes[] = {
        [] (AutoSettings& s) { s.style = 4; },
        [] (AutoSettings& s) { s.routing = 2; },
        [] (AutoSettings& s) { s.chopOrder = 2; },
        [] (AutoSettings& s) { s.energy = 0.5500001f; },
        [] (AutoSettings& s) { s.variety = 0.0f; },
        [] (AutoSettings& s) { s.space = 1.0f; },
        [] (AutoSettings& s) { s.fx = 0.0f; },
        [] (AutoSettings& s) { s.phraseBars = 4; },
        [] (AutoSettings& s) { s.fillEvery = 8; },
        [] (AutoSettings& s) { s.amount = 5; },
        [] (AutoSettings& s) { s.seed = 10; },
        [] (AutoSettings& s) { s.bpm = 90.000001; },
        [] (AutoSettings& s) { s.rate = 1.06; },
        [] (AutoSettings& s) { s.sourceSeconds = 3.0; },
        [] (AutoSettings& s) { s.sounds.push_back ({ 1.0, 0.2, 0.5f, 0.5f }); },
        [] (AutoSettings& s) { s.cuts[2].attack = 0.25f; },
        [] (AutoSettings& s) { s.cuts.pop_back(); },
        [] (AutoSettings& s) { s.accents[15] = 0.5f; },
        [] (AutoSettings& s) { s.bpm = std::numeric_limits<double>::quiet_NaN(); },
    };
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        auto changed = base;
        changes[i] (changed);
        EXPECT_FALSE (changed == base) << "change " << i;
        EXPECT_TRUE (changed != base) << "change " << i;
    }
}

TEST (AutoSettings, FillBarsAreTheLastOfEveryBlock)
{
    // Each row is a bar count per phrase, a fill period, a phrase index and the expected result. A
    // phrase is a fill when the bar after its last bar is a multiple of fillEvery: with 4 bars and
    // fills every 8, phrase 1 spans bars 4 to 7, and 7 + 1 = 8 qualifies. The rows also show
    // phraseBars held to 1..4 and a fillEvery below 1 treated as 1.
    const struct
    {
        int32_t phraseBars, fillEvery;
        int64_t phrase;
        bool fill;
    } cases[] = {
        { 4, 8, 0, false }, // bars 0-3
        { 4, 8, 1, true },  // bars 4-7: bar 7
        { 4, 8, 2, false },
        { 2, 2, 0, true },  { 2, 2, 5, true }, { 4, 2, 3, true },
        { 1, 2, 0, false }, { 1, 2, 1, true }, { 1, 2, 2, false }, { 1, 2, 3, true },
        { 1, 2, -1, true },  // bar -1: -1 + 1 = 0 is a multiple of 2
        { 1, 2, -2, false },
        { 2, 4, -1, true },  // bars -2 and -1
        { 1, 0, 5, true },   // every bar ends a block of one
        { 1, -3, 0, true },
        { 9, 8, 1, true },   // 9 bars per phrase count as 4
        { 0, 4, 3, true },   // 0 bars per phrase count as 1: bar 3
        { 0, 4, 2, false },
    };
    for (const auto& c : cases)
    {
        AutoSettings settings;
        settings.phraseBars = c.phraseBars;
        settings.fillEvery = c.fillEvery;
        EXPECT_EQ (settings.isFillBar (c.phrase), c.fill) << c.phraseBars << " bars, fill every " << c.fillEvery << ", phrase " << c.phrase;
    }
}

} // namespace
} // namespace qv
