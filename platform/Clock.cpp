/*
 * Holds the process's clock in one atomic pointer that clock() reads, starting at the framework's
 * high-resolution counter. Each override swaps its source in, and its destruction stores back the
 * one it replaced, so nested overrides must end in reverse order.
 */
#include "platform/Clock.h"

#include <atomic>
#include <juce_core/juce_core.h>

namespace qv::platform
{
namespace
{
    struct SystemClock final : ClockSource
    {
        std::int64_t ticks() const noexcept override          { return juce::Time::getHighResolutionTicks(); }
        std::int64_t ticksPerSecond() const noexcept override { return juce::Time::getHighResolutionTicksPerSecond(); }
        double milliseconds() const noexcept override         { return juce::Time::getMillisecondCounterHiRes(); }
    };

    const SystemClock systemClock;
    std::atomic<const ClockSource*> current { &systemClock };
}

const ClockSource& clock() noexcept
{
    return *current.load (std::memory_order_acquire);
}

// The exchange returns the clock that was current, which the destructor puts back.
ScopedClockOverride::ScopedClockOverride (const ClockSource& source) noexcept
    : previous (current.exchange (&source, std::memory_order_acq_rel))
{
}

ScopedClockOverride::~ScopedClockOverride()
{
    current.store (previous, std::memory_order_release);
}
} // namespace qv::platform
