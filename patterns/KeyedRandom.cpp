/*
 * Turns a wall-clock reading and a high-resolution counter into a nonzero 32-bit seed. It mixes
 * them with the SplitMix64 steps and constants from keyed, then folds the top half of the result.
 */
#include "patterns/KeyedRandom.h"

#include "platform/Clock.h"

#include <chrono>

namespace qv
{

std::uint32_t seedFromClocks (std::uint64_t wallMilliseconds, std::uint64_t counter) noexcept
{
    using namespace keyed;
    std::uint64_t z = (wallMilliseconds ^ counter) + golden;
    z = (z ^ (z >> 30)) * mix1;
    z = (z ^ (z >> 27)) * mix2;

    const auto seed = static_cast<std::uint32_t> ((z >> 32) ^ (z >> 63));
    // A fold that comes out zero falls back to a fixed nonzero seed.
    return seed != 0 ? seed : 0x5EEDu;
}

std::uint32_t freshSeed() noexcept
{
    using namespace std::chrono;
    const auto wall = duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
    return seedFromClocks (static_cast<std::uint64_t> (wall),
                           static_cast<std::uint64_t> (platform::highResolutionTicks()));
}

} // namespace qv
