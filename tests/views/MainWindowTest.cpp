// The main window in a real window under Xvfb, which has no window manager: at every interface
// size the window carries size hints that hold the minimum in logical pixels, and a resize below
// them, as a window manager that ignored them would make, grows back to the minimum (once: the
// same size handed back again stays). Skipped without a display.

// GoogleTest before the X11 headers, whose macros (None) would break its templates; the
// framework's X11 declarations, asked for before its header is first included.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_gui_basics/juce_gui_basics.h>

#undef None  // X11's, a name the program's own enumerations use

#include "support/NormalHints.h"
#include "support/ViewWindowFixture.h"
#include "ui/views/MainComponent.h"
#include "ui/views/TornadiskApplication.h"

#include <optional>

namespace qv
{
namespace
{
using test::pumpFor;
using test::pumpUntil;

/** The minimum and maximum of a window's WM_NORMAL_HINTS, read with Xlib. */
std::optional<platform::WindowSizeLimits> sizeHintsOf (juce::Component& window)
{
    const auto hints = test::normalHintsOf (window);
    if (hints.size() >= 9 && (hints[0] & PMinSize) != 0 && (hints[0] & PMaxSize) != 0)
        return platform::WindowSizeLimits { (int) hints[5], (int) hints[6], (int) hints[7], (int) hints[8] };
    return std::nullopt;
}

/** A window manager's resize: the X window changes, the program hears of it afterwards. */
void resizeAsWindowManager (juce::Component& window, int physicalWidth, int physicalHeight)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x11->xResizeWindow (display, (::Window) window.getWindowHandle(), (unsigned) physicalWidth, (unsigned) physicalHeight);
    x11->xSync (display, False);
}

class MainWindowTest : public test::ViewWindowFixture
{
protected:
    void closeWindows() override
    {
        mainWindow.reset();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    MainComponent& open()
    {
        mainWindow = std::make_unique<MainWindow> (std::make_unique<MainComponent> (*controller, controller.get(), true));
        auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent());
        EXPECT_NE (main, nullptr);
        EXPECT_TRUE (pumpUntil ([&] { return main->isShowing() && mainWindow->getPeer() != nullptr; }, 5000));
        pumpFor (200);
        return *main;
    }

    /** The window's logical size reaches at least the minimum within a while. */
    bool holdsTheMinimum (const MainComponent& main)
    {
        return pumpUntil ([&] { return main.getWidth() >= minimumWindowWidth && main.getHeight() >= minimumWindowHeight; },
                          3000);
    }

    std::unique_ptr<MainWindow> mainWindow;
};

TEST_F (MainWindowTest, EveryInterfaceSizeHoldsTheMinimumForTheWindowManager)
{
    // Started at 130 %, as a stored interface size starts it, then every size the menu offers.
    auto& desktop = juce::Desktop::getInstance();
    desktop.setGlobalScaleFactor (interfaceScaleForMenuId (230));
    auto& main = open();

    for (const int id : { 230, 185, 200, 215, 230, 185 })  // 130 %, 85 %, 100 %, 115 %, ...
    {
        main.helpMenuItemChosen (id);
        pumpFor (300);
        const auto scale = desktop.getGlobalScaleFactor();
        ASSERT_FLOAT_EQ (scale, interfaceScaleForMenuId (id));

        // The hints are in the display's pixels (Xvfb's scale is 1): the least a window manager
        // allows comes back as the minimum in logical pixels, and a pixel less would not.
        const auto hints = sizeHintsOf (*mainWindow);
        ASSERT_TRUE (hints.has_value()) << id;
        EXPECT_GE (juce::roundToInt ((float) hints->minWidth / scale), minimumWindowWidth) << id;
        EXPECT_GE (juce::roundToInt ((float) hints->minHeight / scale), minimumWindowHeight) << id;
        EXPECT_LT (juce::roundToInt ((float) (hints->minWidth - 1) / scale), minimumWindowWidth) << id;
        EXPECT_GE (hints->maxWidth, hints->minWidth) << id;

        // A resize to the hints' minimum, as a window manager's corner drag ends: the views keep
        // their minimum.
        resizeAsWindowManager (*mainWindow, hints->minWidth, hints->minHeight);
        pumpFor (200);
        EXPECT_TRUE (holdsTheMinimum (main)) << id << ": " << main.getWidth() << " x " << main.getHeight();

        // Below them, as a window manager that ignores hints might: the window grows back.
        resizeAsWindowManager (*mainWindow, hints->minWidth - 150, hints->minHeight - 90);
        pumpFor (200);
        EXPECT_TRUE (holdsTheMinimum (main)) << id << ": " << main.getWidth() << " x " << main.getHeight();
        EXPECT_GE (mainWindow->getPeer()->getBounds().getWidth(), hints->minWidth) << id;
    }

    // A window system that hands the refused size back again (a tiling one) keeps it: the two do
    // not trade sizes for good.
    const auto small = juce::Point<int> (900, 600);
    resizeAsWindowManager (*mainWindow, small.x, small.y);
    pumpFor (200);
    EXPECT_TRUE (holdsTheMinimum (main));
    EXPECT_GT (mainWindow->getPeer()->getBounds().getWidth(), small.x);
    resizeAsWindowManager (*mainWindow, small.x, small.y);
    EXPECT_TRUE (pumpUntil ([&] { return mainWindow->getPeer()->getBounds().getWidth() == small.x; }, 3000));
    pumpFor (300);
    EXPECT_EQ (mainWindow->getPeer()->getBounds().getWidth(), small.x);
    EXPECT_EQ (mainWindow->getPeer()->getBounds().getHeight(), small.y);
}
} // namespace
} // namespace qv
