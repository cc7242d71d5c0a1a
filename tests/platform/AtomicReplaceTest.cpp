// The atomic replace: what a replace cut short left beside the target is cleared by the next
// one, whether it writes or finds the bytes already in place.

#include "platform/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::platform
{
namespace
{
TEST (AtomicReplace, WhatAReplaceCutShortLeftIsClearedByTheNext)
{
    const test::TempFolder temp;
    const auto target = temp / "Tornadisk.settings";
    const auto leftover = temp / (juce::String ("Tornadisk.settings") + replacementSuffix);
    const auto elsewhere = temp / "elsewhere";

    struct Case
    {
        const char* what;
        std::function<void()> leave;
        bool cleared;
    };
    const Case leftovers[] = {
        { "half a file", [&] { ASSERT_TRUE (leftover.replaceWithText ("<PROPERTIES><VAL")); }, true },
        { "a link", [&] { ASSERT_TRUE (elsewhere.createSymbolicLink (leftover, true)); }, true },
        { "a folder", [&] { ASSERT_TRUE (leftover.createDirectory()); }, false },
    };

    for (const auto& c : leftovers)
    {
        for (const bool same : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (same ? ", the bytes already in place" : ", new bytes"));
            ASSERT_TRUE (removeTree (leftover));
            ASSERT_TRUE (elsewhere.replaceWithText ("kept"));
            ASSERT_TRUE (replaceFileAtomically (target, "old", 0644));
            c.leave();
            EXPECT_TRUE (hasReplacementLeftover (target));

            const juce::String text = same ? "old" : "new";
            EXPECT_EQ (replaceFileAtomically (target, text, 0644), c.cleared || same);
            EXPECT_EQ (target.loadFileAsString(), c.cleared ? text : "old");
            EXPECT_EQ (hasReplacementLeftover (target), ! c.cleared);
            EXPECT_EQ (elsewhere.loadFileAsString(), "kept") << "a link is removed, never followed";
        }
    }

    ASSERT_TRUE (removeTree (leftover));
    EXPECT_FALSE (hasReplacementLeftover (target));
}
} // namespace
} // namespace qv::platform
