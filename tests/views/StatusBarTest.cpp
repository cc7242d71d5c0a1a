/*
 * Exercises StatusBar against a quiet controller. It covers layout beside a DeliveryStrip, the
 * typed tempo and the tap, halve, double and estimate buttons, and painting of the status message
 * and its badge. Each test builds its own bar on the fixture's controller. Every button press goes
 * through click, so queued callbacks run before the test reads the controller or the bar. Pixel
 * tests depend on the fixture's ScopedProgramLook being in force while painting.
 */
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
    // triggerClick alone may leave work queued on the message loop; pumping it briefly lets that
    // run before any check.
    void click (juce::Button& b)
    {
        b.triggerClick();
        test::pumpFor (10);
    }

    // Declared before controller, so the look is set up first and outlives the controller and
    // every bar built on it.
    test::ScopedProgramLook look;
    std::unique_ptr<AppController> controller = quietController();
};

// At 1600 wide the strip ends 12 px from the right edge (948 + 640 = 1588). The DSP area ends 12
// px before the strip (826 + 110 = 936). The tempo area ends 12 px before the DSP area (484 + 330
// = 814).
TEST_F (StatusBarTest, LayoutWithTheDeliveryStrip)
{
    StatusBar bar (*controller);
    DeliveryStrip strip (*controller, controller.get());
    bar.deliveryStrip = &strip;
    bar.addAndMakeVisible (strip);
    bar.setSize (1600, 42);
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (948, 4, 640, 34));
    EXPECT_EQ (strip.tile.getBounds(), juce::Rectangle<int> (450, 0, 190, 34));
    EXPECT_EQ (strip.rec.getBounds(), juce::Rectangle<int> (0, 2, 70, 30));
    EXPECT_EQ (bar.dspArea, juce::Rectangle<int> (826, 0, 110, 42));
    EXPECT_EQ (bar.tempoArea, juce::Rectangle<int> (484, 0, 330, 42));
    EXPECT_EQ (bar.messageArea, juce::Rectangle<int> (12, 0, 456, 42));  // 16 px short of the caption
    EXPECT_EQ (bar.tempoField.getBounds(), juce::Rectangle<int> (556, 7, 70, 28));
    EXPECT_EQ (bar.tap.getBounds(), juce::Rectangle<int> (632, 8, 46, 26));
    EXPECT_EQ (bar.est.getBounds(), juce::Rectangle<int> (766, 8, 38, 26));

    // At the window's minimum every button keeps its label, the message its least.
    for (const auto width : { 1180, 1326 })
    {
        // 1180 and 1326 are the narrow widths the window can take; every button must stay usable
        // there and the message keep at least statusMessageLeast.
        bar.setSize (width, 42);
        EXPECT_TRUE (test::buttonsUsable (bar, { &bar.tap, &bar.halve, &bar.doubleTempo, &bar.est })) << width;
        EXPECT_TRUE (test::buttonsUsable (strip, { &strip.rec, &strip.patternButton, &strip.takeButton, &strip.autoButton,
                                                   &strip.formatButton, &strip.exportButton })) << width;
        EXPECT_GE (strip.tile.getWidth(), strip.needs (strip.getHeight()).tile) << width;
        EXPECT_GE (bar.messageArea.getWidth(), statusMessageLeast) << width;
        EXPECT_GE (bar.tempoArea.getX() - bar.messageArea.getRight(), 8) << width;
        EXPECT_LE (bar.tempoField.getRight(), bar.tap.getX()) << width;
        EXPECT_LE (bar.dspArea.getRight(), strip.getX()) << width;
        EXPECT_EQ (strip.getRight(), width - 12) << width;
    }

    // A longer format text widens its button at once.
    bar.setSize (1180, 42);
    const auto before = strip.formatButton.getWidth();
    // Changing the export format only takes effect on the button after refreshFormatText, which
    // sets its text and width at once.
    controller->renderSettings.exportFormat.format = ExportFileType::Mp3;
    controller->renderSettings.exportFormat.kbps = 320;
    strip.refreshFormatText();
    EXPECT_EQ (strip.formatButton.getButtonText(), "MP3 320 kbps | auto");
    EXPECT_GT (strip.formatButton.getWidth(), before);
    EXPECT_TRUE (test::buttonsUsable (strip, { &strip.rec, &strip.patternButton, &strip.takeButton, &strip.autoButton,
                                               &strip.formatButton, &strip.exportButton }));
}

TEST_F (StatusBarTest, TypedTempoIsTakenOrSnapsBack)
{
    StatusBar bar (*controller);
    EXPECT_EQ (bar.tempoField.getText(), "90.00");
    // Each row types into a field that already shows the previous accepted value. A comma is taken
    // as a decimal point. Rejected text ("abc", 300, 39.9) snaps the field back to the last
    // accepted value, 120.50, while 240 is taken.
    const struct { const char* typed; const char* shown; } cases[] = {
        { "120,5", "120.50" }, { "abc", "120.50" }, { "300", "120.50" }, { "39.9", "120.50" }, { "240", "240.00" },
    };
    for (const auto& c : cases)
    {
        bar.tempoField.setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (bar.tempoField.getText(), c.shown) << c.typed;
    }
    // A typed tempo marks the tempo as user-set and leaves the estimate toggle off.
    EXPECT_DOUBLE_EQ (controller->bpm, 240.0);
    EXPECT_TRUE (controller->bpmUserSet);
    EXPECT_FALSE (bar.est.getToggleState());
}

TEST_F (StatusBarTest, TapHalveAndDouble)
{
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock (clock);
    StatusBar bar (*controller);
    // Four taps 500 ms apart give 60000 / 500 = 120 BPM.
    for (int i = 0; i < 4; ++i)
    {
        click (bar.tap);
        clock.advanceMilliseconds (500.0);
    }
    EXPECT_EQ (bar.tempoField.getText(), "120.00");

    // A tap 2001 ms after the last starts a new series: only that tap is kept, and the tempo stays
    // at 120.
    clock.advanceMilliseconds (1501.0);  // 2001 ms after the last tap
    click (bar.tap);
    EXPECT_DOUBLE_EQ (controller->bpm, 120.0);
    EXPECT_EQ (controller->tapTimes.size(), 1u);

    // Halving 60 shows 40.00, not 30, and doubling 150 shows 240.00, not 300. This matches the
    // typed limits above, where 39.9 and 300 were refused.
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

    // Without an analysis on deck 0, the estimate button only clears bpmUserSet and turns itself
    // on; the tempo is not changed.
    click (bar.est);  // no analysis: the tempo stays
    EXPECT_DOUBLE_EQ (controller->bpm, 100.0);
    EXPECT_FALSE (controller->bpmUserSet);
    EXPECT_TRUE (bar.est.getToggleState());

    // With an analysis, the estimate takes both its tempo and its first-beat offset, which becomes
    // the grid offset.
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

TEST_F (StatusBarTest, ALongMessageEndsInsideItsOwnAreaWellBeforeTheTempoCaption)
{
    StatusBar bar (*controller);
    DeliveryStrip strip (*controller, controller.get());
    bar.deliveryStrip = &strip;
    bar.addAndMakeVisible (strip);
    controller->bpmUserSet = false;  // the wider caption, "BPM (EST.)"
    controller->statusKind = StatusKind::Error;  // the message in alertRed, a colour nothing else here has
    controller->statusText = "Ready - loop.wav | 124.54 BPM (estimated, low confidence - pick the tempo by ear "
                             "with TAP or type it in) and a good deal more words than any bar could hold";
    for (const auto width : { 1180, 1326, 1600, 1920 })
    {
        bar.setSize (width, 42);
        ASSERT_GE (bar.tempoArea.getX() - bar.messageArea.getRight(), 8) << width;
        ASSERT_EQ (bar.textArea().getRight(), bar.messageArea.getRight()) << width;
        const auto image = test::paintComponent (bar);
        int inside = 0, outside = 0;
        // Scans from just right of the badge to the caption's right edge. Each alertRed pixel
        // counts as inside when left of the text area's right edge, and outside otherwise.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = bar.badgeArea().getRight() + 1; x < bar.captionArea.getRight(); ++x)
                if (test::sameColour (image.getPixelAt (x, y), Palette::alertRed, 40))
                    ++(x < bar.textArea().getRight() ? inside : outside);
        EXPECT_GT (inside, 100) << width;  // the message is there
        EXPECT_EQ (outside, 0) << width;   // and none of it right of its area
    }
}

TEST_F (StatusBarTest, BadgeIsPaintedInTheKindsColour)
{
    StatusBar bar (*controller);
    bar.setSize (1440, 42);
    // A kind outside the named ones, here 10, is expected to fall back to textDim.
    const struct { StatusKind kind; juce::Colour colour; } cases[] = {
        { StatusKind::Error, Palette::alertRed }, { StatusKind::Ready, Palette::signalGreen },
        { static_cast<StatusKind> (10), Palette::textDim },
    };
    for (const auto& c : cases)
    {
        controller->statusKind = c.kind;
        controller->statusText = "first line\nsecond line";
        const auto image = test::paintComponent (bar);
        // The badge fill is the bar colour overlaid with the kind's colour at alpha 0x29. The
        // pixel at (16, 12) lies in the badge, and the one at (52, 5) lies in plain bar.
        const auto fill = Palette::bar.overlaidWith (c.colour.withAlpha (static_cast<juce::uint8> (0x29)));
        EXPECT_TRUE (test::sameColour (image.getPixelAt (16, 12), fill, 4)) << static_cast<int> (c.kind);
        EXPECT_TRUE (test::sameColour (image.getPixelAt (52, 5), Palette::bar)) << static_cast<int> (c.kind);
    }
}
} // namespace
} // namespace qv
