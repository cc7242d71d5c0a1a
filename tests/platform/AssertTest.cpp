#include "engine/SourceAudio.h"

#include <gtest/gtest.h>

// Whether the build was configured with TORNADISK_ASSERTIONS=ON; this file then turns the macro
// on for its own checks whatever the build says.
#if defined(TORNADISK_ASSERTIONS) && TORNADISK_ASSERTIONS
constexpr bool assertionsBuilt = true;
#else
constexpr bool assertionsBuilt = false;
#endif
#undef TORNADISK_ASSERTIONS
#define TORNADISK_ASSERTIONS 1
#include "platform/Assert.h"

namespace qv
{
namespace
{
int half (int even)
{
    TORNADISK_ASSERT (even % 2 == 0);
    return even / 2;
}

TEST (AssertDeathTest, ABrokenInvariantAbortsWithFileLineAndCondition)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EQ (half (4), 2);
    EXPECT_DEATH (half (3), "AssertTest\\.cpp:[0-9]+: assertion failed: even % 2 == 0");
}

TEST (AssertDeathTest, TheLibrariesCheckTheirInvariantsInAnAssertingBuild)
{
    if (! assertionsBuilt)
        GTEST_SKIP() << "configured without TORNADISK_ASSERTIONS";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const juce::AudioBuffer<float> empty (1, 0);
    EXPECT_DEATH (SourceAudio::build (empty, 48000.0, "empty", "/nowhere/empty.wav"),
                  "SourceAudio\\.cpp:[0-9]+: assertion failed: decoded\\.getNumChannels\\(\\) >= 1");
}
} // namespace
} // namespace qv
