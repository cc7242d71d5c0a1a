#pragma once

#include <cstdint>

namespace qv
{

namespace keyed
{
inline constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t mix1 = 0xBF58476D1CE4E5B9ull;
inline constexpr std::uint64_t mix2 = 0x94D049BB133111EBull;
inline constexpr std::uint64_t firstIndex = 0x632BE59BD9B4E019ull;
inline constexpr std::uint64_t secondIndex = 0x85EBCA77C2B2AE63ull;

/** The SplitMix64 finaliser. */
constexpr std::uint64_t mix (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * mix1;
    z = (z ^ (z >> 27)) * mix2;
    return z ^ (z >> 31);
}
} // namespace keyed

/** The one source of randomness of pattern generation and AUTO planning: a stateless hash
    of a seed, a dimension number naming the decision and two indexes naming what it is for.
    Signed indexes are passed sign-extended. */
constexpr std::uint64_t hashRandom (std::uint64_t seed, std::uint64_t dimension, std::uint64_t i, std::uint64_t j) noexcept
{
    using namespace keyed;
    std::uint64_t h = mix (seed + golden);
    h = mix ((h ^ dimension) + golden);
    h = mix ((h ^ (i * firstIndex)) + golden);
    h = mix ((h ^ (j * secondIndex)) + golden);
    return h;
}

/** A uniform draw in [0, 1) from the top 53 bits of hashRandom. */
constexpr double hashUniform (std::uint64_t seed, std::uint64_t dimension, std::uint64_t i, std::uint64_t j) noexcept
{
    return static_cast<double> (hashRandom (seed, dimension, i, j) >> 11) * 0x1.0p-53;
}

/** The seed made from a wall-clock time in milliseconds and a high-resolution counter value; never 0. */
std::uint32_t seedFromClocks (std::uint64_t wallMilliseconds, std::uint64_t counter) noexcept;

/** A new seed from the clock; never 0. */
std::uint32_t freshSeed() noexcept;

} // namespace qv
