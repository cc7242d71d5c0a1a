/*
 * Tests for the card overlay, its buttons and its text helpers, each painted into a blank image
 * and read back at single pixels against palette colours. paintCardButton calls paintButton
 * directly so a test can force any highlight and press pair without a mouse, while the disabled
 * checks paint the whole component through paintComponent. The expected card bounds, button widths
 * and probe points are worked out from the sizes each test sets.
 */
#include "ui/look/CardWidgets.h"

#include "ui/look/Palette.h"

#include "art/JuceGuiEnvironment.h"
#include "look/LookTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv
{
namespace
{
using test::blankImage;
using test::paintComponent;
using test::sameColour;

// Paints only the button's face into an image of the button's own size, so the button must be
// sized before this is called.
juce::Image paintCardButton (CardButton& button, bool highlighted, bool down)
{
    auto image = blankImage (button.getWidth(), button.getHeight());
    juce::Graphics g (image);
    button.paintButton (g, highlighted, down);
    return image;
}
} // namespace

TEST (OverlayCard, BackdropCardAndHeader)
{
    OverlayCard card ("UPDATE AVAILABLE");
    card.setSize (1000, 800);
    const auto image = paintComponent (card);

    EXPECT_TRUE (sameColour (image.getPixelAt (5, 5), juce::Colour (0xb8000000u), 0)) << "backdrop alpha 0xb8";
    // The 680 x 460 card is centred in the 1000 x 800 component: (1000 - 680) / 2 = 160 and (800 -
    // 460) / 2 = 170.
    EXPECT_EQ (card.cardBounds(), juce::Rectangle<float> (160.0f, 170.0f, 680.0f, 460.0f));

    // y = 171 is one pixel inside the card's top edge at 170, where the accent bar lies.
    EXPECT_TRUE (sameColour (image.getPixelAt (300, 171), Palette::accent, 0)) << "top bar";
    EXPECT_TRUE (sameColour (image.getPixelAt (160, 400), Palette::outline, 0)) << "outline over the halftone";
    EXPECT_TRUE (sameColour (image.getPixelAt (500, 228), Palette::outline, 0)) << "rule under the header";
    EXPECT_TRUE (sameColour (image.getPixelAt (800, 300), Palette::panel, 0)) << "no halftone in the upper right";
    // x = 159 is one pixel left of the card's left edge at 160, so only the backdrop shows there.
    EXPECT_TRUE (sameColour (image.getPixelAt (159, 400), juce::Colour (0xb8000000u), 0)) << "left of the card";

    // The halftone grows towards the lower-left corner: it darkens nothing but lightens the panel there.
    int dots = 0;
    // A 68 x 68 patch just inside the card's lower-left corner (the card spans x 160 to 840 and y
    // 170 to 630); more than 100 pixels of that one exact colour means halftone dots are present
    // there.
    for (int y = 560; y < 628; ++y)
        for (int x = 162; x < 230; ++x)
            dots += image.getPixelAt (x, y) == juce::Colour (0xff1c1b19u) ? 1 : 0;
    EXPECT_GT (dots, 100);
}

TEST (OverlayCard, CentredAlsoInASmallerWindow)
{
    OverlayCard card ("UPDATE");
    card.cardWidth = 700.0f;
    card.cardHeight = 520.0f;
    card.backdropAlpha = 0.5f;
    card.setSize (400, 300);

    // Centring holds even when the card is larger than the component: (400 - 700) / 2 = -150 and
    // (300 - 520) / 2 = -110, so the card overhangs every edge instead of being clamped.
    EXPECT_EQ (card.cardBounds(), juce::Rectangle<float> (-150.0f, -110.0f, 700.0f, 520.0f));

    const auto image = paintComponent (card);
    // Each corner lies inside the overhanging card, so its pixel is fully opaque although the
    // backdrop alpha is only 0.5.
    for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (399, 0), juce::Point<int> (0, 299),
                           juce::Point<int> (399, 299) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 255) << "the card covers the corner " << p.toString();
}

TEST (CardButton, PrimaryFillsPressedAndDisabled)
{
    CardButton button ("INSTALL", 1);
    button.setSize (160, 40);
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    EXPECT_TRUE (sameColour (paintCardButton (button, false, false).getPixelAt (5, 1), Palette::accent, 0));
    // Hovering replaces the accent fill with a lighter colour of its own.
    EXPECT_TRUE (sameColour (paintCardButton (button, true, false).getPixelAt (5, 20), juce::Colour (0xffffdd4du), 0));

    const auto down = paintCardButton (button, false, true);
    // The 1 px shift leaves the top row y = 1 empty, while row 38 near the bottom still shows the
    // accent.
    EXPECT_EQ (down.getPixelAt (5, 1).getAlpha(), 0) << "the face moves down 1 px while pressed";
    EXPECT_TRUE (sameColour (down.getPixelAt (5, 38), Palette::accent, 0));

    button.setEnabled (false);
    const auto disabled = paintComponent (button);
    // The disabled button is drawn at reduced alpha; after restoring full alpha, the colour read
    // back from the premultiplied image is only within sameColour's default tolerance of the
    // accent.
    EXPECT_EQ (disabled.getPixelAt (5, 20).getAlpha(), 89);
    EXPECT_TRUE (sameColour (disabled.getPixelAt (5, 20).withAlpha (1.0f), Palette::accent)) << "premultiplied rounding";
}

TEST (CardButton, SecondaryIsOutlined)
{
    CardButton button ("LATER", 0);
    button.setSize (160, 40);

    const auto plain = paintCardButton (button, false, false);
    // x = 5 is inside the face and stays transparent, while x = 1 lies on the outline.
    EXPECT_EQ (plain.getPixelAt (5, 20).getAlpha(), 0) << "the card shows through";
    EXPECT_TRUE (sameColour (plain.getPixelAt (1, 20), Palette::text.withMultipliedAlpha (0.8f)));

    EXPECT_TRUE (sameColour (paintCardButton (button, true, false).getPixelAt (5, 20), Palette::button, 0));

    button.setEnabled (false);
    // 0.8 * 0.35 = 0.28: disabling scales the outline's alpha by 0.35, compared with a tolerance
    // of 4 for rounding.
    EXPECT_TRUE (sameColour (paintComponent (button).getPixelAt (1, 20), Palette::text.withMultipliedAlpha (0.8f * 0.35f), 4));
}

TEST (CardButton, WidthFitsTheTextButNeverUnderTheMinimum)
{
    CardButton shortText ("OK", 1);
    // "OK" measures narrower than the minimum, so the minimum of 120 is returned.
    EXPECT_EQ (cardButtonWidth (shortText, 120.0f), 120.0f);

    CardButton longText ("DOWNLOAD AND INSTALL THE NEW VERSION", 1);
    // The fitted width is the text's measured width rounded up, plus 40; the next check makes sure
    // this text really exceeds the minimum, so the fitting branch is the one tested.
    const auto expected = std::ceil (cardButtonFont().getStringWidthFloat (longText.getButtonText())) + 40.0f;
    EXPECT_GT (expected, 120.0f);
    EXPECT_EQ (cardButtonWidth (longText, 120.0f), expected);
    EXPECT_FLOAT_EQ (cardButtonFont().getExtraKerningFactor(), 0.08f);
}

TEST (CardText, HeadingAndBodyLayout)
{
    auto image = blankImage (300, 80);
    {
        juce::Graphics g (image);
        EXPECT_EQ (drawCardHeading (g, { 10.0f, 5.0f, 280.0f, 70.0f }, "what's new"), 50.0f);
    }
    // At row 42 the accent bar covers x = 12 through 49 and stops before x = 51, which stays
    // transparent.
    EXPECT_TRUE (sameColour (image.getPixelAt (12, 42), Palette::accent, 0)) << "accent bar";
    EXPECT_TRUE (sameColour (image.getPixelAt (49, 42), Palette::accent, 0));
    EXPECT_EQ (image.getPixelAt (51, 42).getAlpha(), 0);

    // Empty text lays out to zero height.
    EXPECT_EQ (layoutCardText ("", 400.0f, 15.0f, Palette::text).getHeight(), 0.0f);

    const juce::String body ("A new version of the program is ready. It brings faster loading, a new record "
                             "label and many small fixes.");
    // The same body laid out 2000 and 200 wide: one line when wide, more than two when narrow,
    // with the narrow height over twice the wide one and its width within 200.
    const auto wide = layoutCardText (body, 2000.0f, 15.0f, Palette::text);
    const auto narrow = layoutCardText (body, 200.0f, 15.0f, Palette::text);
    EXPECT_EQ (wide.getNumLines(), 1);
    EXPECT_GT (narrow.getNumLines(), 2);
    EXPECT_GT (narrow.getHeight(), wide.getHeight() * 2.0f);
    EXPECT_LE (narrow.getWidth(), 200.0f);
}
} // namespace qv
