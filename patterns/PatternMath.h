#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace qv
{

/** Clamps x to lo..hi; a NaN becomes lo, so no NaN ever leaves a clamp. */
template <typename T>
constexpr T clampNumber (T x, T lo, T hi) noexcept
{
    if (! (x >= lo))
        return lo;

    return x > hi ? hi : x;
}

/** A double narrowed to float without overflow: limited to +-FLT_MAX first (a NaN becomes the
    lowest value, as in clampNumber). */
inline float narrowToFloat (double x) noexcept
{
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float> (clampNumber (x, -largest, largest));
}

/** Rounds to the nearest integer, a half to the even neighbour (for counts of cuts). */
inline double roundHalfToEven (double x) noexcept
{
    const double nearest = std::round (x);

    if (std::fabs (x - std::trunc (x)) == 0.5)
        return 2.0 * std::round (x / 2.0);

    return nearest;
}

/** Rounds to the nearest integer, a half away from zero. */
inline double roundHalfAwayFromZero (double x) noexcept
{
    return std::round (x);
}

/** Share of a stroke spent ramping for an acceleration or deceleration of 0..1:
    0.46 of the stroke at 0 down to 0.04 at 1. */
inline double rampShare (double amount) noexcept
{
    constexpr double slowest = 0.46;
    constexpr double fastest = 0.04;
    return slowest - (slowest - fastest) * amount;
}

/** A pick from count weighted entries for u in [0, 1): the first entry whose weight exceeds what
    is left of u x the sum of the weights once the entries before it are taken off; fallback when
    rounding leaves none (or every weight is 0). The weights are totalled in Sum (float or double,
    as each caller always has) and walked in double, so a pick never moves with the type. */
template <typename Sum, typename WeightOf>
    requires std::floating_point<Sum>
int pickCumulative (int count, double u, WeightOf&& weightOf, int fallback)
{
    Sum sum = 0;
    for (int n = 0; n < count; ++n)
        sum += weightOf (n);

    double remaining = u * (double) sum;
    for (int n = 0; n < count; ++n)
    {
        const double w = (double) weightOf (n);
        if (w > remaining)
            return n;
        remaining -= w;
    }
    return fallback;
}

} // namespace qv
