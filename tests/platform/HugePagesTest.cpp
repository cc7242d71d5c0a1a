#include "platform/HugePages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
TEST (HugePages, OnlyWholePagesInsideTheBlockAreAdvised)
{
    EXPECT_FALSE (qv::adviseHugePages (nullptr, 1 << 20));

    char small[64];
    EXPECT_FALSE (qv::adviseHugePages (small, sizeof (small))); // no whole page inside

    // A large block keeps its contents and stays usable whether or not the advice is taken.
    const size_t bytes = 8u << 20;
    std::vector<char> block (bytes, 7);
    qv::adviseHugePages (block.data(), bytes);
    EXPECT_EQ (block[0], 7);
    EXPECT_EQ (block[bytes - 1], 7);
    std::memset (block.data(), 3, bytes);
    EXPECT_EQ (block[bytes / 2], 3);
}
} // namespace
