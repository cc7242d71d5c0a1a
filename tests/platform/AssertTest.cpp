#include <gtest/gtest.h>

// The macro is on in this file whatever the build says.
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
} // namespace
} // namespace qv
