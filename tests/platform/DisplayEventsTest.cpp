// Events the X library has already read from the connection, in a window that paints nothing:
// the framework's loop alone leaves them waiting, dispatchQueuedDisplayEvents delivers them.
// Needs a display (the test suite runs under Xvfb); skipped without one.

// GoogleTest before the X11 headers, whose macros (None) would break its templates; the
// framework's X11 declarations, asked for before its header is first included.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/DisplayEvents.h"

#include "art/JuceGuiEnvironment.h"
#include "support/MessagePump.h"
#include "support/XvfbGui.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
namespace
{
/** A window that counts its paints and paints nothing unasked. */
struct QuietWindow final : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        ++paints;
    }

    int paints = 0;
};

TEST (DisplayEvents, WhatTheXLibraryAlreadyReadIsDeliveredOnTheNextCall)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    QuietWindow window;
    window.setBounds (40, 40, 200, 120);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (test::pumpUntil ([&] { return window.paints > 0; }, 5000));
    test::pumpFor (300);  // every first event handled

    // The server sends an expose to the window and answers a sync after it: reading the answer,
    // the X library puts the expose into its own queue, and the socket has nothing more to say.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    const auto queueExpose = [&]
    {
        XEvent event {};
        event.xexpose.type = Expose;
        event.xexpose.window = (::Window) window.getWindowHandle();
        event.xexpose.width = 10;
        event.xexpose.height = 10;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11->xSendEvent (display, event.xexpose.window, False, ExposureMask, &event);
        x11->xSync (display, False);
    };
    const auto quietFor = [&] (double ms)
    {
        const auto paints = window.paints;
        test::pumpFor (ms);
        return window.paints == paints;
    };

    // Anything else the server sends wakes the framework's loop, which then takes the queued
    // expose along: on a loaded machine the window's first events may still be arriving, and the
    // display is shared with other test programs, whose windows send real exposes. Such a try
    // shows nothing and is made again; the loop never delivering the expose is what is asserted.
    auto leftWaiting = false;
    for (int attempt = 0; attempt < 10 && ! leftWaiting; ++attempt)
    {
        queueExpose();
        leftWaiting = quietFor (300);
    }
    ASSERT_TRUE (leftWaiting) << "the framework's loop alone leaves the expose waiting";

    const auto before = window.paints;
    platform::dispatchQueuedDisplayEvents();
    EXPECT_TRUE (test::pumpUntil ([&] { return window.paints > before; }, 2000));

    // With nothing queued it does nothing (a try that another window disturbed is made again).
    auto quiet = false;
    for (int attempt = 0; attempt < 10 && ! quiet; ++attempt)
    {
        platform::dispatchQueuedDisplayEvents();
        quiet = quietFor (100);
    }
    EXPECT_TRUE (quiet);
}
} // namespace
} // namespace qv
