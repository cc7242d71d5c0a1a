#pragma once

// What every window test with a controller needs: a display (the test is skipped without one),
// the program's look and feel, a temporary home, JACK pointed at a server of this process's own,
// the log written into the home, and a controller that writes nothing and whose timer the test
// runs by hand. A derived SetUp calls this one first and returns when the test was skipped.

#include "app/AppController.h"
#include "app/Log.h"
#include "support/DummyJackServer.h"
#include "support/TempHome.h"
#include "support/XvfbGui.h"
#include "ui/look/QvLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qv::test
{
class WindowControllerFixture : public ::testing::Test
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
    }

    void TearDown() override
    {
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
