// The size limits a window manager reads: written into the window's WM_NORMAL_HINTS beside the
// position and size the framework put there, and read back with Xlib. Needs a display (the test
// suite runs under Xvfb); skipped without one.

// GoogleTest before the X11 headers, whose macros (None) would break its templates; the
// framework's X11 declarations, asked for before its header is first included.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/WindowSizeHints.h"

#include "art/JuceGuiEnvironment.h"
#include "support/MessagePump.h"
#include "support/NormalHints.h"
#include "support/XvfbGui.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qv
{
namespace
{
using test::normalHintsOf;

TEST (WindowSizeHints, LimitsJoinTheHintsTheWindowCarries)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    juce::Component window;
    window.setBounds (30, 40, 320, 200);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    ASSERT_TRUE (test::pumpUntil ([&] { return window.isShowing(); }, 5000));
    window.setBounds (50, 60, 300, 180);  // the framework's hints: the position and size only
    test::pumpFor (100);

    auto before = normalHintsOf (window);
    ASSERT_EQ (before.size(), 18u);
    ASSERT_EQ (before[0] & (USPosition | USSize), USPosition | USSize);

    ASSERT_TRUE (platform::setWindowSizeLimits (window.getWindowHandle(), { 250, 150, 4000, 3000 }));
    auto after = normalHintsOf (window);
    ASSERT_EQ (after.size(), 18u);
    EXPECT_EQ (after[0], before[0] | PMinSize | PMaxSize);
    EXPECT_EQ (std::vector<long> (after.begin() + 1, after.begin() + 5), std::vector<long> (before.begin() + 1, before.begin() + 5));
    EXPECT_EQ (std::vector<long> (after.begin() + 5, after.begin() + 9), (std::vector<long> { 250, 150, 4000, 3000 }));

    // Again, changed: only the limits change. A maximum below the minimum becomes the minimum.
    ASSERT_TRUE (platform::setWindowSizeLimits (window.getWindowHandle(), { 260, 170, 100, 100 }));
    after = normalHintsOf (window);
    EXPECT_EQ (std::vector<long> (after.begin() + 5, after.begin() + 9), (std::vector<long> { 260, 170, 260, 170 }));

    // Without a window, nothing.
    EXPECT_FALSE (platform::setWindowSizeLimits (nullptr, { 250, 150, 4000, 3000 }));
}
} // namespace
} // namespace qv
