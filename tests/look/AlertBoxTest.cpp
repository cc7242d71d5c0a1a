// Alert windows: the icon a whole shape inside the box and the text (the title first) beside it,
// from the layout rule and in an alert window painted into an image. The painting needs a display
// for the alert window's layout (the test suite runs under Xvfb); skipped without one.

#include "ui/look/QvLookAndFeel.h"

#include "look/LookTestSupport.h"
#include "support/XvfbGui.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
TEST (AlertBox, IconWholeInsideTheBoxAndBesideTheText)
{
    // A short and a tall box, one barely taller than the icon, and one shorter than it.
    for (const auto box : { juce::Rectangle<int> (1, 1, 438, 168), juce::Rectangle<int> (1, 1, 360, 400),
                            juce::Rectangle<int> (1, 1, 350, 82), juce::Rectangle<int> (1, 1, 350, 50) })
    {
        const auto layout = alertBoxLayout (box, true, 40);
        EXPECT_FALSE (layout.icon.isEmpty()) << box.toString();
        EXPECT_TRUE (box.reduced (4).contains (layout.icon)) << box.toString() << " " << layout.icon.toString();
        EXPECT_EQ (layout.icon.getWidth(), layout.icon.getHeight());
        EXPECT_LT (layout.icon.getRight(), layout.text.getX()) << "the title starts beside the icon";
        EXPECT_EQ (layout.text.getRight(), box.getRight());

        const auto plain = alertBoxLayout (box, false, 40);
        EXPECT_TRUE (plain.icon.isEmpty());
        EXPECT_EQ (plain.text.getX(), box.getX());
        EXPECT_EQ (plain.text.getWidth(), box.getWidth());
    }
}

TEST (AlertBox, RestoreQuestionPaintsItsIconWhole)
{
    // An alert window lays itself out for the desktop's display (it paints into an image here).
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    QvLookAndFeel lnf;
    for (const auto type : { juce::MessageBoxIconType::QuestionIcon, juce::MessageBoxIconType::InfoIcon,
                             juce::MessageBoxIconType::WarningIcon })
    {
        juce::AlertWindow alert ("Restore session?", {}, type);
        alert.setLookAndFeel (&lnf);
        alert.setMessage ("orvek Tornadisk did not close properly last time.\nRestore the automatically saved session?");
        alert.addButton ("Restore", 1);
        alert.addButton ("Discard", 0);
        ASSERT_GT (alert.getHeight(), 100);
        const auto image = test::paintComponent (alert);
        alert.setLookAndFeel (nullptr);
        const auto box = alert.getLocalBounds().reduced (1);
        const auto icon = alertBoxLayout (box, true, lnf.getAlertWindowButtonHeight()).icon;
        const auto background = lnf.findColour (juce::AlertWindow::backgroundColourId);

        // The shape inside its area near the bottom corners (a circle's sides, a triangle's base),
        // the box's background all round it: nothing is cut off at the box's corner or edges.
        const auto y = icon.getBottom() - (type == juce::MessageBoxIconType::WarningIcon ? 3 : icon.getHeight() / 2);
        EXPECT_FALSE (test::sameColour (image.getPixelAt (icon.getX() + 4, y), background, 6)) << (int) type;
        EXPECT_FALSE (test::sameColour (image.getPixelAt (icon.getRight() - 5, y), background, 6)) << (int) type;
        for (const auto outside : { juce::Point<int> (icon.getX() - 3, y), juce::Point<int> (icon.getRight() + 3, y),
                                    juce::Point<int> (icon.getCentreX(), icon.getY() - 3),
                                    juce::Point<int> (icon.getCentreX(), icon.getBottom() + 3),
                                    juce::Point<int> (box.getX() + 3, box.getY() + 3) })
            EXPECT_TRUE (test::sameColour (image.getPixelAt (outside.x, outside.y), background, 0))
                << (int) type << " at " << outside.toString();
    }
}
} // namespace
} // namespace qv
