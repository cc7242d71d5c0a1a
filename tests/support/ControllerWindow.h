#pragma once

// For window tests that drive views of a controller under Xvfb: the program's look and feel,
// a temporary home, a quiet controller (no JACK server of its own, the log in a file), and a
// component put on the desktop with the keyboard focus. Skips the test without a display.

#include "app/AppController.h"
#include "app/Log.h"
#include "support/DummyJackServer.h"
#include "support/MessagePump.h"
#include "support/TempHome.h"
#include "support/XvfbGui.h"
#include "ui/look/QvLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qv::test
{
class ControllerWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
        juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
        DummyJackServer::useServer (DummyJackServer::defaultName());
        logger() = std::make_unique<juce::FileLogger> (home.folder().getChildFile ("test.log"), "test log", 0);
        controller = std::make_unique<AppController>();
        controller->persistent = false;
        controller->stopTimer();
        juce::Desktop::setMousePosition ({ 600, 440 });  // the pointer waits outside the windows
    }

    /** Puts the component on the desktop at its bounds and gives it the keyboard focus. */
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

    /** Closes what is still modal; call it first in a TearDown that removes its own views. */
    static void closeModals()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpFor (30);
    }

    void TearDown() override
    {
        closeModals();
        controller.reset();
        logger().reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    TempHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    QvLookAndFeel lnf;
    std::unique_ptr<AppController> controller;
};
} // namespace qv::test
