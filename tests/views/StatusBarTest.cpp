#include "ui/views/StatusBar.h"

#include "ui/views/DeliveryStrip.h"

#include "engine/SourceAnalysis.h"
#include "platform/Clock.h"
#include "support/MessagePump.h"
#include "ui/look/Palette.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
class StatusBarTest : public test::ControllerFixture
{
protected:
    void click (juce::Button& b)
    {
        b.triggerClick();
        test::pumpFor (10);
    }

    std::unique_ptr<AppController> controller = quietController();
};

TEST_F (StatusBarTest, LayoutWithTheDeliveryStrip)
{
    StatusBar bar (*controller);
    DeliveryStrip strip (*controller, controller.get());
    bar.deliveryStrip = &strip;
    bar.addAndMakeVisible (strip);
    bar.setSize (1440, 42);
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (788, 4, 640, 34));
    EXPECT_EQ (strip.tile.getBounds(), juce::Rectangle<int> (450, 0, 190, 34));
    EXPECT_EQ (strip.rec.getBounds(), juce::Rectangle<int> (0, 2, 70, 30));
    EXPECT_EQ (bar.dspArea, juce::Rectangle<int> (666, 0, 110, 42));
    EXPECT_EQ (bar.tempoArea, juce::Rectangle<int> (324, 0, 330, 42));
    EXPECT_EQ (bar.messageArea, juce::Rectangle<int> (12, 0, 312, 42));
    EXPECT_EQ (bar.tempoField.getBounds(), juce::Rectangle<int> (396, 7, 70, 28));
    EXPECT_EQ (bar.tap.getBounds(), juce::Rectangle<int> (472, 8, 46, 26));
    EXPECT_EQ (bar.est.getBounds(), juce::Rectangle<int> (606, 8, 38, 26));

    // Narrow: the strip takes half before the rest shrinks from the right.
    bar.setSize (400, 42);
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (200, 4, 188, 34));
    EXPECT_EQ (bar.dspArea, juce::Rectangle<int> (78, 0, 110, 42));
    EXPECT_EQ (bar.tempoArea.getWidth(), 54);
    EXPECT_EQ (bar.messageArea.getWidth(), 0);
}

TEST_F (StatusBarTest, TypedTempoIsTakenOrSnapsBack)
{
    StatusBar bar (*controller);
    EXPECT_EQ (bar.tempoField.getText(), "90.00");
    const struct { const char* typed; const char* shown; } cases[] = {
        { "120,5", "120.50" }, { "abc", "120.50" }, { "300", "120.50" }, { "39.9", "120.50" }, { "240", "240.00" },
    };
    for (const auto& c : cases)
    {
        bar.tempoField.setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (bar.tempoField.getText(), c.shown) << c.typed;
    }
    EXPECT_DOUBLE_EQ (controller->bpm, 240.0);
    EXPECT_TRUE (controller->bpmUserSet);
    EXPECT_FALSE (bar.est.getToggleState());
}

TEST_F (StatusBarTest, TapHalveAndDouble)
{
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    StatusBar bar (*controller);
    for (int i = 0; i < 4; ++i)
    {
        click (bar.tap);
        clock.advanceMilliseconds (500.0);
    }
    EXPECT_EQ (bar.tempoField.getText(), "120.00");

    clock.advanceMilliseconds (1501.0);  // 2001 ms after the last tap
    click (bar.tap);
    EXPECT_DOUBLE_EQ (controller->bpm, 120.0);
    EXPECT_EQ (controller->tapTimes.size(), 1u);

    controller->setTempo (60.0);
    click (bar.halve);
    EXPECT_EQ (bar.tempoField.getText(), "40.00");
    controller->setTempo (150.0);
    click (bar.doubleTempo);
    EXPECT_EQ (bar.tempoField.getText(), "240.00");
}

TEST_F (StatusBarTest, EstimateTakesTheAnalysisOrOnlyClearsTheUserFlag)
{
    StatusBar bar (*controller);
    controller->setTempo (100.0);
    EXPECT_FALSE (bar.est.getToggleState());

    click (bar.est);  // no analysis: the tempo stays
    EXPECT_DOUBLE_EQ (controller->bpm, 100.0);
    EXPECT_FALSE (controller->bpmUserSet);
    EXPECT_TRUE (bar.est.getToggleState());

    auto analysis = std::make_shared<AnalysisResult>();
    analysis->bpm = 93.5;
    analysis->firstBeatOffset = 0.25;
    controller->decks[0].analysis = analysis;
    controller->setTempo (100.0);
    click (bar.est);
    EXPECT_DOUBLE_EQ (controller->bpm, 93.5);
    EXPECT_DOUBLE_EQ (controller->gridOffset, 0.25);
    EXPECT_EQ (bar.tempoField.getText(), "93.50");
    EXPECT_TRUE (bar.est.getToggleState());
}

TEST_F (StatusBarTest, BadgeIsPaintedInTheKindsColour)
{
    StatusBar bar (*controller);
    bar.setSize (1440, 42);
    const struct { StatusKind kind; juce::Colour colour; } cases[] = {
        { StatusKind::Error, Palette::alertRed }, { StatusKind::Ready, Palette::signalGreen },
        { static_cast<StatusKind> (10), Palette::textDim },
    };
    for (const auto& c : cases)
    {
        controller->statusKind = c.kind;
        controller->statusText = "first line\nsecond line";
        const auto image = test::paintComponent (bar);
        const auto fill = Palette::bar.overlaidWith (c.colour.withAlpha (static_cast<juce::uint8> (0x29)));
        EXPECT_TRUE (test::sameColour (image.getPixelAt (16, 12), fill, 4)) << static_cast<int> (c.kind);
        EXPECT_TRUE (test::sameColour (image.getPixelAt (52, 5), Palette::bar)) << static_cast<int> (c.kind);
    }
}
} // namespace
} // namespace qv
