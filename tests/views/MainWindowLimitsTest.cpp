// The main window's limits in the window system's pixels: at every interface scale the peer
// length comes back as at least the logical one, and no shorter length does; the frame the
// framework takes off is added back.

#include "ui/views/MainWindowLimits.h"

#include "ui/views/MainComponent.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (MainWindowLimitRules, PeerLengthsHoldTheLogicalLengthAtEveryScale)
{
    // The interface sizes the help menu offers, the clamped ends of a stored scale, and a few
    // in between whose products are not whole numbers.
    for (const float scale : { 0.75f, 0.85f, 0.9f, 1.0f, 1.1f, 1.15f, 1.25f, 1.3f, 1.33f, 1.5f })
        for (const int logical : { 1, 2, 3, 760, 761, 1180, 1181, 4096, 8192 })
        {
            const auto peer = peerLengthHolding (logical, scale);
            EXPECT_GE (juce::roundToInt ((float) peer / scale), logical) << scale << " " << logical;
            if (peer > 1)
                EXPECT_LT (juce::roundToInt ((float) (peer - 1) / scale), logical) << scale << " " << logical;
        }

    struct Row { int logical; float scale; int peer; };
    for (const auto& row : { Row { 1180, 1.0f, 1180 }, Row { 760, 1.0f, 760 }, Row { 1180, 1.3f, 1534 },
                             Row { 760, 1.3f, 988 }, Row { 1180, 0.85f, 1003 }, Row { 1180, 1.15f, 1357 }, Row { 8192, 1.3f, 10649 } })
        EXPECT_EQ (peerLengthHolding (row.logical, row.scale), row.peer) << row.logical << " at " << row.scale;

    // Nonsense scales leave the length as it is.
    EXPECT_EQ (peerLengthHolding (1180, 0.0f), 1180);
    EXPECT_EQ (peerLengthHolding (1180, std::numeric_limits<float>::quiet_NaN()), 1180);
}

TEST (MainWindowLimitRules, TheWindowSystemGetsTheContentsLimitsWhateverTheFrame)
{
    juce::ComponentBoundsConstrainer logical;
    logical.setSizeLimits (minimumWindowWidth, minimumWindowHeight, maximumWindowWidth, maximumWindowHeight);

    const auto peer = peerSizeLimits (logical, 1.3f, {});
    EXPECT_EQ (peer, (platform::WindowSizeLimits { 1534, 988, 10649, 5325 }));
    EXPECT_EQ (windowSystemSizeLimits (peer, 1.0, {}), peer);

    // The framework takes a known frame off the limits it hands on; the content keeps its size.
    const juce::BorderSize<int> frame { 30, 4, 6, 4 };
    const auto framed = peerSizeLimits (logical, 1.3f, frame);
    EXPECT_EQ (framed.minWidth, 1534 + 8);
    EXPECT_EQ (framed.minHeight, 988 + 36);
    EXPECT_EQ (windowSystemSizeLimits (framed, 1.0, frame), peer);

    // On a display of twice the density, twice the pixels.
    const auto dense = windowSystemSizeLimits (peer, 2.0, {});
    EXPECT_EQ (dense.minWidth, 2 * 1534);
    EXPECT_EQ (dense.minHeight, 2 * 988);
}
} // namespace
} // namespace qv
