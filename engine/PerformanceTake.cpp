/*
 * Constructs a take around a fresh engine core that serves as its snapshot buffer, keeps its
 * objects alive and reserves room for commands. Also computes the ten-minute sample limit for a
 * take.
 */
#include "engine/PerformanceTake.h"

#include "engine/EngineCore.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace qv
{
PerformanceTake::PerformanceTake (double rate, std::vector<std::shared_ptr<const void>> objects)
    : snapshot (std::make_unique<EngineCore>()),
      keepAlive (std::move (objects)),
      sampleRate (rate),
      created (juce::Time::currentTimeMillis())
{
    commands.reserve (reservedCommands);
}

PerformanceTake::~PerformanceTake() = default;

void* PerformanceTake::snapshotBuffer() noexcept
{
    return snapshot.get();
}

std::int64_t takeLimitSamples (double sampleRate) noexcept
{
    // Zero, negative, NaN and infinite rates give 0; a rate of 48000 gives 28,800,000.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;
    return (std::int64_t) std::floor (sampleRate * 600.0);
}
} // namespace qv
