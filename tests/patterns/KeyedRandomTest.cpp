#include "patterns/KeyedRandom.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (KeyedRandom, KnownHashValues)
{
    struct Case { std::uint64_t seed, dimension, i, j, expected; };
    const Case cases[] = {
        { 0, 0, 0, 0, 0x2130748AAAC80268ull },
        { 1, 2, 3, 4, 0xAE44D2308C8CCEE3ull },
        { 1, 2, static_cast<std::uint64_t> (std::int64_t { -1 }), 0, 0xF935EEB6621CA848ull },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hashRandom (c.seed, c.dimension, c.i, c.j), c.expected);

    static_assert (hashRandom (0, 0, 0, 0) == 0x2130748AAAC80268ull, "usable at compile time");
}

TEST (KeyedRandom, KnownUniformDraws)
{
    EXPECT_EQ (hashUniform (0, 0, 0, 0), 0.1296456182997474);
    EXPECT_EQ (hashUniform (0x5EED1234, 1, 1, 0), 0.5648501116103425);
    EXPECT_EQ (hashUniform (0x5EED1234, 12, 1, 0), 0.9279637843039226);
}

TEST (KeyedRandom, IndexesAreNotInterchangeable)
{
    EXPECT_NE (hashRandom (7, 3, 1, 2), hashRandom (7, 3, 2, 1));
    EXPECT_NE (hashRandom (7, 3, 1, 2), hashRandom (7, 4, 1, 2));
    EXPECT_NE (hashRandom (7, 3, 1, 2), hashRandom (8, 3, 1, 2));
}

TEST (KeyedRandom, UniformStaysBelowOne)
{
    double lowest = 1.0, highest = 0.0;
    for (std::uint64_t i = 0; i < 20000; ++i)
    {
        const double u = hashUniform (99, 5, i, 0);
        lowest = std::min (lowest, u);
        highest = std::max (highest, u);
    }
    EXPECT_GE (lowest, 0.0);
    EXPECT_LT (highest, 1.0);
    EXPECT_LT (lowest, 0.001);
    EXPECT_GT (highest, 0.999);
}

//==============================================================================
// Undoes the clock mixing so a test can pick the mixed value and find the clock input that gives it.
std::uint64_t inverseOfOdd (std::uint64_t a)
{
    std::uint64_t x = a; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}

std::uint64_t undoXorShift (std::uint64_t y, int shift)
{
    std::uint64_t x = y;
    for (int i = 0; i < 64 / shift + 1; ++i)
        x = y ^ (x >> shift);
    return x;
}

std::uint64_t clockInputFor (std::uint64_t mixed)
{
    std::uint64_t z = undoXorShift (mixed * inverseOfOdd (0x94D049BB133111EBull), 27);
    z = undoXorShift (z * inverseOfOdd (0xBF58476D1CE4E5B9ull), 30);
    return z - 0x9E3779B97F4A7C15ull;
}

TEST (KeyedRandom, SeedFromClocksTakesTheHighHalfAndNeverZero)
{
    // The seed is the high half of the mixed clock value, folded with its top bit.
    EXPECT_EQ (seedFromClocks (clockInputFor (0x12345678'00000000ull), 0), 0x12345678u);
    EXPECT_EQ (seedFromClocks (clockInputFor (0x92345678'00000000ull), 0), 0x92345678u ^ 1u);
    EXPECT_EQ (seedFromClocks (0, clockInputFor (0x00000000'DEADBEEFull)), 0x5EEDu);
    EXPECT_EQ (seedFromClocks (clockInputFor (0x00000000'00000000ull) ^ 77, 77), 0x5EEDu);
}

TEST (KeyedRandom, FreshSeedReadsTheCounter)
{
    platform::ManualClock clock;
    platform::ScopedClockOverride use (clock);

    for (std::int64_t t = 1; t < 2000; t += 37)
    {
        clock.setTicks (t);
        EXPECT_NE (freshSeed(), 0u);
    }

    // Two counter values that differ only in bits the wall clock cannot reach in one run
    // give different seeds.
    clock.setTicks (std::int64_t { 1 } << 60);
    const auto a = freshSeed();
    clock.setTicks (std::int64_t { 1 } << 61);
    EXPECT_NE (a, freshSeed());
}

} // namespace
} // namespace qv
