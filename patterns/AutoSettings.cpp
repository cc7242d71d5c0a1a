/*
 * Answers the AUTO planner's questions from its settings: the heard tempo, which cut each chop
 * uses, and whether a phrase holds a fill bar; both counters may be negative and are mapped onto
 * repeating cycles.
 */
#include "patterns/AutoSettings.h"

#include "patterns/KeyedRandom.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv
{

namespace
{

constexpr uint64_t randomChopDimension = 1012;

int64_t floorDivide (int64_t n, int64_t d)
{
    const int64_t q = n / d;
    // Rounds toward negative infinity where C++ division truncates: floorDivide (-1, 3) is -1, not
    // 0. d must not be zero.
    return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}

} // namespace

double AutoSettings::effectiveBpm() const
{
    // A tempo that is not a number takes the compiler's default, so nothing sized from it overflows.
    const double tempo = std::isfinite (bpm) ? bpm : 120.0;
    // Example: bpm 90 at rate 1 hears 90; at rate 0.1 it hears 9, clamped to 20. A NaN rate counts
    // as the 0.05 floor.
    const double heardRate = std::isnan (rate) ? 0.05 : std::max (rate, 0.05);
    const double heard = tempo * heardRate;
    return std::isnan (heard) ? 120.0 : std::clamp (heard, 20.0, 400.0);
}

int32_t AutoSettings::chopIndex (int64_t n) const
{
    const auto count = (int64_t) cuts.size();
    if (count <= 1)
        return 0;

    const int64_t cycle = floorDivide (n, count);
    // pos always lies in 0..count-1, even for negative n: with 3 cuts, n = -1 gives cycle -1 and
    // pos 2.
    const auto pos = (size_t) (n - cycle * count);
    if (chopOrder != 1)
        return (int32_t) pos;

    // Random: a Fisher-Yates shuffle from the back, keyed by the block number.
    std::vector<int32_t> order ((size_t) count);
    std::iota (order.begin(), order.end(), 0);
    // Each cycle of count chops gets its own permutation, so every cut is used once per cycle.
    for (int64_t i = count - 1; i >= 1; --i)
    {
        const uint64_t h = hashRandom (seed, randomChopDimension, (uint64_t) cycle, (uint64_t) i);
        std::swap (order[(size_t) i], order[(size_t) (h % (uint64_t) (i + 1))]);
    }
    return order[pos];
}

bool AutoSettings::isFillBar (int64_t phrase) const
{
    const int32_t bars = phraseLengthBars (*this);
    // Example: with 2-bar phrases and fillEvery 4, phrase 1 tests bars 2 and 3; bar 3 is a fill
    // bar, so the result is true.
    for (int32_t i = 0; i < bars; ++i)
        if (isFillBarNumber (phrase * bars + i, fillEvery))
            return true;
    return false;
}

bool operator== (const AutoSettings& a, const AutoSettings& b) noexcept
{
    return a.style == b.style && a.routing == b.routing && a.chopOrder == b.chopOrder
           && a.energy == b.energy && a.variety == b.variety && a.space == b.space && a.fx == b.fx
           && a.phraseBars == b.phraseBars && a.fillEvery == b.fillEvery && a.amount == b.amount
           && a.seed == b.seed && a.bpm == b.bpm && a.rate == b.rate && a.sourceSeconds == b.sourceSeconds
           && a.sounds == b.sounds && a.cuts == b.cuts && a.accents == b.accents;
}

int32_t phraseLengthBars (const AutoSettings& settings)
{
    return std::clamp (settings.phraseBars, 1, 4);
}

bool isFillBarNumber (int64_t bar, int32_t fillEvery)
{
    // A fillEvery of 0 or below counts as 1, making every bar a fill bar.
    const int64_t every = std::max (fillEvery, 1);
    return (bar + 1) % every == 0;
}

} // namespace qv
