/*
 * Checks TopBar on a quiet controller. It covers the layout at 1600 wide and at narrower widths,
 * the mode tabs, the one- and two-deck buttons, the optional button handlers, and the painting of
 * the lit tab and its pulsing dot. Tests that count state notifications add counter to the
 * controller and remove it before they end. Tests that count commands first call
 * takeQueuedCommands to empty the queue, so each later count covers only the action under test.
 */
#include "ui/views/TopBar.h"

#include "platform/Clock.h"
#include "ui/look/Palette.h"
#include "support/MessagePump.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
using test::pressOn;
using test::takeQueuedCommands;

class TopBarTest : public test::ControllerFixture
{
protected:
    test::ScopedProgramLook look;
    std::unique_ptr<AppController> controller = quietController();
    // Declared after controller, so it is destroyed first; tests remove it from the controller's
    // listeners before then.
    test::CountingListener counter;
};

TEST_F (TopBarTest, LayoutFrom1600AsItHasAlwaysBeen)
{
    TopBar bar (*controller, nullptr);
    bar.setSize (1600, 54);
    EXPECT_EQ (bar.brandArea, juce::Rectangle<int> (12, 0, 262, 51));
    // Tabs are 126 px wide and start 130 px apart, from 274 right after the brand area, leaving 4
    // px between tabs.
    const ModeTab* tabs[] = { &bar.autoTab, &bar.scratchTab, &bar.slicerTab, &bar.fxTab };
    const int xs[] = { 274, 404, 534, 664 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (tabs[i]->getBounds(), juce::Rectangle<int> (xs[i], 0, 126, 51)) << i;
    EXPECT_EQ (bar.oneDeck.getBounds(), juce::Rectangle<int> (812, 11, 72, 28));
    EXPECT_EQ (bar.twoDecks.getBounds(), juce::Rectangle<int> (888, 11, 76, 28));
    EXPECT_EQ (bar.loadAudio.getBounds(), juce::Rectangle<int> (1054, 11, 122, 28));
    EXPECT_EQ (bar.open.getBounds(), juce::Rectangle<int> (1180, 11, 54, 28));
    // The help button's right edge is 1588, 12 px inside the 1600 px bar, as the narrower widths
    // below also require.
    EXPECT_EQ (bar.help.getBounds(), juce::Rectangle<int> (1558, 11, 30, 28));
}

TEST_F (TopBarTest, EveryButtonAndTabKeepsItsLabelDownToTheWindowsMinimum)
{
    TopBar bar (*controller, nullptr);
    for (const auto width : { 1180, 1326, 1440, 1480 })
    {
        bar.setSize (width, 54);
        EXPECT_TRUE (test::buttonsUsable (bar, { &bar.autoTab, &bar.scratchTab, &bar.slicerTab, &bar.fxTab, &bar.oneDeck,
                                                 &bar.twoDecks, &bar.loadAudio, &bar.open, &bar.save, &bar.undo,
                                                 &bar.redo, &bar.midi, &bar.audio, &bar.help })) << width;
        for (const auto* tab : { &bar.autoTab, &bar.scratchTab, &bar.slicerTab, &bar.fxTab })
            EXPECT_GE (tab->getWidth(), tab->neededWidth (tab->getHeight())) << width << " " << tab->labelText;
        EXPECT_GE (bar.brandArea.getWidth(), bar.needs (54).brand) << width;
        EXPECT_LE (bar.brandArea.getRight(), bar.autoTab.getX()) << width;
        EXPECT_EQ (bar.help.getRight(), width - 12) << width;
    }
}

TEST_F (TopBarTest, TabsActOnThePressAndOnlyOnAChange)
{
    TopBar bar (*controller, nullptr);
    bar.setSize (1440, 54);
    controller->addListener (&counter);
    EXPECT_TRUE (bar.autoTab.getToggleState());

    // A press on an unlit tab changes the mode and notifies listeners once; the lit tab switches
    // from AUTO to SLICER.
    pressOn (bar.slicerTab);
    EXPECT_EQ (controller->mode, AppMode::Slicer);
    EXPECT_EQ (counter.states, 1);
    EXPECT_TRUE (bar.slicerTab.getToggleState());
    EXPECT_FALSE (bar.autoTab.getToggleState());

    // Pressing the tab already lit sends no further notification.
    pressOn (bar.slicerTab);
    EXPECT_EQ (counter.states, 1);

    const std::pair<ModeTab*, AppMode> cases[] = { { &bar.scratchTab, AppMode::Scratch }, { &bar.fxTab, AppMode::Fx },
                                                   { &bar.autoTab, AppMode::Auto } };
    for (const auto& [tab, mode] : cases)
    {
        pressOn (*tab);
        EXPECT_EQ (controller->mode, mode);
    }
    controller->removeListener (&counter);
}

TEST_F (TopBarTest, OneDeckStopsDeckBOnlyWhenLeavingTwoDecks)
{
    TopBar bar (*controller, nullptr);
    takeQueuedCommands (*controller);
    controller->addListener (&counter);

    // The bar starts in one-deck mode, so pressing One Deck queues no command and sends no
    // notification.
    bar.oneDeck.triggerClick();
    test::pumpFor (20);
    EXPECT_EQ (takeQueuedCommands (*controller), 0);
    EXPECT_EQ (counter.states, 0);

    bar.twoDecks.triggerClick();
    test::pumpFor (20);
    EXPECT_TRUE (controller->dualDeck);
    EXPECT_TRUE (bar.twoDecks.getToggleState());
    takeQueuedCommands (*controller);  // whatever the controller sends for the second deck

    // Leaving two decks queues exactly one command. The two state notifications are one for
    // entering two decks and one for leaving.
    bar.oneDeck.triggerClick();
    test::pumpFor (20);
    EXPECT_FALSE (controller->dualDeck);
    EXPECT_TRUE (bar.oneDeck.getToggleState());
    EXPECT_EQ (takeQueuedCommands (*controller), 1);  // deck B's Stop
    EXPECT_EQ (counter.states, 2);
    controller->removeListener (&counter);
}

TEST_F (TopBarTest, ButtonsRunTheirHandlersAndDoNothingWithout)
{
    TopBar bar (*controller, nullptr);
    juce::TextButton* buttons[] = { &bar.loadAudio, &bar.open, &bar.save, &bar.undo,
                                    &bar.redo, &bar.midi, &bar.audio, &bar.help };
    // Every handler starts empty, so these clicks must run nothing.
    for (auto* b : buttons)
        b->triggerClick();  // no handler: nothing happens
    test::pumpFor (20);

    int calls[8] {};
    std::function<void()>* handlers[] = { &bar.onLoadAudio, &bar.onOpen, &bar.onSave, &bar.onUndo,
                                          &bar.onRedo, &bar.onMidi, &bar.onAudio, &bar.onHelp };
    for (int i = 0; i < 8; ++i)
        *handlers[i] = [&calls, i] { ++calls[i]; };
    bar.midi.triggerClick();
    bar.help.triggerClick();
    test::pumpFor (20);
    // Only midi (index 5) and help (index 7) were clicked once their handlers were set, so only
    // those counts are 1.
    const int expected[8] { 0, 0, 0, 0, 0, 1, 0, 1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (calls[i], expected[i]) << i;
}

TEST_F (TopBarTest, PaintShowsTheLitTabAndThePulsingDot)
{
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    // sin (t * 0.006) = 1 here: the dot is fully opaque.
    clock.setTicks (static_cast<std::int64_t> (juce::MathConstants<double>::halfPi / 0.006 * 1.0e6));
    // Checking pulseAlpha first ensures the dot is painted fully opaque, so its pixel compares
    // exactly against hotRed.
    EXPECT_NEAR (ModeTab::pulseAlpha (clock.milliseconds()), 1.0f, 1.0e-3f);

    TopBar bar (*controller, nullptr);
    bar.setSize (1600, 54);
    controller->autoRunning = true;
    // autoChanged reads autoRunning and starts the AUTO tab pulsing; stateChanged below reads it
    // again and stops it.
    bar.autoChanged();
    EXPECT_TRUE (bar.autoTab.pulsing);

    const auto image = test::paintComponent (bar);
    // x = 274 + 100 lies inside the AUTO tab. x = 274 + 126 - 9 = 391, y = 9 is the dot near that
    // tab's top-right corner. y = 52, below the 51 px tabs, is the accent line.
    EXPECT_TRUE (test::sameColour (image.getPixelAt (274 + 100, 40), Palette::accent));    // the lit AUTO tab
    EXPECT_TRUE (test::sameColour (image.getPixelAt (274 + 126 - 9, 9), Palette::hotRed)); // its dot
    EXPECT_TRUE (test::sameColour (image.getPixelAt (404 + 100, 40), Palette::bar));       // an unlit tab
    EXPECT_TRUE (test::sameColour (image.getPixelAt (700, 52), Palette::accent));          // the accent line

    controller->autoRunning = false;
    bar.stateChanged();
    EXPECT_FALSE (bar.autoTab.pulsing);
    const auto after = test::paintComponent (bar);
    // Once the tab stops pulsing, the dot's pixel shows the lit tab's accent colour.
    EXPECT_TRUE (test::sameColour (after.getPixelAt (274 + 126 - 9, 9), Palette::accent));
}
} // namespace
} // namespace qv
