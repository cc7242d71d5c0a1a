/*
 * Checks the clock functions on the system clock, then on a ManualClock installed by
 * ScopedClockOverride, which sends clock() back to the system clock when it leaves scope.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace qv::platform
{
TEST (Clock, SystemClockIsMonotonicAndScaled)
{
    const auto a = highResolutionTicks();
    const auto b = highResolutionTicks();
    EXPECT_LE (a, b);
    EXPECT_GT (highResolutionTicksPerSecond(), 0);
    EXPECT_GT (millisecondCounterHiRes(), 0.0);
}

TEST (Clock, OverrideIsScopedAndRestored)
{
    const auto& system = clock();
    {
        ManualClock manual;
        ScopedClockOverride use (manual);
        EXPECT_EQ (&clock(), &manual);
        manual.advanceMilliseconds (200.0);
        // 200 ms plus one tick: 200.000001 ms is 200'000'001 ticks of a nanosecond.
        EXPECT_DOUBLE_EQ (millisecondCounterHiRes(), 200.000001);
        EXPECT_EQ (highResolutionTicks(), 200'000'001);
    }
    EXPECT_EQ (&clock(), &system);
}
} // namespace qv::platform
