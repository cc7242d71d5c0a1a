#include "platform/HugePages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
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

TEST (HugePages, PrefetchingNeverChangesWhatTheOwnerWrites)
{
    // Two stripes, like the channels of a stereo buffer, filled from their starts while the
    // pages are being set up behind and ahead of the writer.
    const size_t bytes = 64u << 20, stripe = bytes / 2;
    std::unique_ptr<char[]> block (new char[bytes]);
    {
        const qv::PagePrefetcher prefetch (block.get(), bytes, 2);
        for (size_t i = 0; i < stripe; i += 512)
        {
            block[i] = (char) (i >> 9);
            block[stripe + i] = (char) ~(i >> 9);
        }
    }

    for (size_t i = 0; i < stripe; i += 512)
    {
        ASSERT_EQ (block[i], (char) (i >> 9)) << i;
        ASSERT_EQ (block[stripe + i], (char) ~(i >> 9)) << i;
    }

    // Blocks too small to be worth a thread, and none at all, are left alone.
    char small[64] = {};
    { const qv::PagePrefetcher none (small, sizeof (small)); }
    { const qv::PagePrefetcher none (nullptr, bytes); }
    EXPECT_EQ (small[0], 0);
}
} // namespace
