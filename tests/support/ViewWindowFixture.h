#pragma once

// What every window test of the views needs: a display (the suite is skipped without one), the
// program's look and feel as the default, JUCE's GUI environment, a temporary home, the log in it,
// an ALSA configuration of the test's own (empty: the AUDIO window scans ALSA), and a controller
// that starts no audio server, runs no timer and writes nothing. A derived fixture calls SetUp
// first (and returns when it skipped or failed), and closes its windows in closeWindows, which
// runs before the controller goes.

#include "app/AppController.h"
#include "app/Log.h"
#include "support/AlsaConfiguration.h"
#include "support/DummyJackServer.h"
#include "support/MessagePump.h"
#include "support/QuietController.h"
#include "support/TempHome.h"
#include "support/XvfbGui.h"
#include "ui/look/QvLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qv::test
{
class ViewWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        if (display.isEmpty())
            GTEST_SKIP() << "no display";
        // A display named but not opened (a test before left DISPLAY pointing nowhere) lists no
        // screens, and the framework's windows take the first listed one unchecked.
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
            << "the display " << display << " cannot be opened";
        juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        DummyJackServer::useServer (DummyJackServer::defaultName());
        logger() = std::make_unique<juce::FileLogger> (home.folder().getChildFile ("test.log"), "test log", 0);
        controller = quietController();
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpFor (30);
        closeWindows();
        controller.reset();
        logger().reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Puts a component on the desktop at its bounds, waits until it shows and gives it the
        keyboard focus. */
    static void showWithFocus (juce::Component& c)
    {
        c.addToDesktop (0);
        c.setVisible (true);
        pumpUntil ([&c] { return c.isShowing(); });
        c.setWantsKeyboardFocus (true);
        c.grabKeyboardFocus();
        pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 1000);
        pumpFor (100);
    }

    /** A key pressed on a window (a menu, a dialog), and a moment for what it does. */
    static void press (juce::Component* c, int key)
    {
        ASSERT_NE (c, nullptr);
        c->keyPressed (juce::KeyPress (key));
        pumpFor (30);
    }

    /** Destroys the test's windows; called before the controller is destroyed. */
    virtual void closeWindows() {}

    TempHome home;
    AlsaConfiguration alsa;
    juce::ScopedJuceInitialiser_GUI juce;
    QvLookAndFeel lnf;
    std::unique_ptr<AppController> controller;
};

/** A view that counts its paints: a repaint of any of its children paints the view beneath it too. */
template <typename View>
struct PaintCounting : View
{
    using View::View;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        View::paint (g);
    }
    int paints = 0;
};

/** Ticks the view and pumps messages until a stretch of 150 ms passes without a paint (at most
    about 3 s), so that what the set-up started is painted before a test counts paints; a slow
    (sanitizer) build may still be busy with it. Returns the paint count then. */
template <typename View>
int settlePaints (View& view)
{
    int painted = -1;
    for (int i = 0; i < 20 && painted != view.paints; ++i)
    {
        painted = view.paints;
        view.tick();
        pumpFor (150);
    }
    return view.paints;
}
} // namespace qv::test
