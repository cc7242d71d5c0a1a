#pragma once

#include <cstdint>

namespace qv::platform
{
/** The high-resolution counter: seeds, timing rules and CPU load read time through here.
    Tests install a fake source with ScopedClockOverride so timing rules can be checked exactly. */
struct ClockSource
{
    virtual ~ClockSource() = default;
    virtual std::int64_t ticks() const noexcept = 0;          // monotonic counter
    virtual std::int64_t ticksPerSecond() const noexcept = 0;  // its frequency
    virtual double milliseconds() const noexcept = 0;          // monotonic milliseconds, sub-ms precision
};

/** The counter in use: the system's, or a test's override. */
const ClockSource& clock() noexcept;

inline std::int64_t highResolutionTicks() noexcept          { return clock().ticks(); }
inline std::int64_t highResolutionTicksPerSecond() noexcept { return clock().ticksPerSecond(); }
inline double millisecondCounterHiRes() noexcept            { return clock().milliseconds(); }

/** Replaces the clock for the lifetime of this object (test use only; not thread-safe to swap). */
class ScopedClockOverride
{
public:
    explicit ScopedClockOverride (const ClockSource& source) noexcept;
    ~ScopedClockOverride();
    ScopedClockOverride (const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator= (const ScopedClockOverride&) = delete;

private:
    const ClockSource* previous;
};

/** A manual clock for tests: time moves only when the test says so. */
class ManualClock final : public ClockSource
{
public:
    std::int64_t ticks() const noexcept override          { return now; }
    std::int64_t ticksPerSecond() const noexcept override { return 1'000'000'000; }
    double milliseconds() const noexcept override         { return (double) now / 1.0e6; }

    void advanceNanoseconds (std::int64_t ns) noexcept    { now += ns; }
    void advanceMilliseconds (double ms) noexcept         { now += (std::int64_t) (ms * 1.0e6); }
    void setTicks (std::int64_t t) noexcept               { now = t; }

private:
    std::int64_t now = 1;
};
} // namespace qv::platform
