/*
 * Tests QvLookAndFeel and the free drawing helpers used with it, by painting into blank images and
 * checking chosen pixels, colours, fonts and bounds. The knob helpers locate pixels on the knob's
 * track ring from a radius and a track thickness computed here, so a change to the knob's geometry
 * has to be mirrored in them. ButtonFixture attaches one look-and-feel to one TextButton and calls
 * drawButtonBackground directly; the button's toggle state, enabled flag and its "ledHint" and
 * "big" properties steer each case. The test that installs a default look-and-feel and clears the
 * typeface cache resets both before it ends.
 */
#include "ui/look/QvLookAndFeel.h"

#include "art/FallbackTypeface.h"
#include "art/Typefaces.h"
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
using test::pixelAt;
using test::sameColour;

constexpr float pi = juce::MathConstants<float>::pi;
// The ring's colour where the value arc does not cover it.
const juce::Colour trackColour { 0xff232220u };

// The image is the knob's size truncated to whole pixels, while drawKnob keeps the float size.
juce::Image knobImage (float size, float position, bool bipolar, bool enabled)
{
    const auto px = static_cast<int> (size);
    auto image = blankImage (px, px);
    juce::Graphics g (image);
    drawKnob (g, { 0.0f, 0.0f, size, size }, position, bipolar, Palette::accent, enabled);
    return image;
}

// The pixel on the knob's track circle at an angle (0 at twelve o'clock, clockwise). The halftone shadow
// is drawn over the lower right of the track, so the checks stay on the left and near the top.
juce::Colour trackPixel (const juce::Image& image, float size, float angle)
{
    // Radius 1 px inside half the size, track thickness 7 % of the size but at least 2 px, and a
    // probe on the track's middle: for size 100, radius 49, t 7 and r 45.5. x uses sin and y uses
    // -cos, so angle 0 points straight up and angles grow clockwise.
    const auto radius = size / 2.0f - 1.0f;
    const auto t = std::max (0.07f * size, 2.0f);
    const auto r = radius - t / 2.0f;
    return pixelAt (image, size / 2.0f + r * std::sin (angle), size / 2.0f - r * std::cos (angle));
}

// Pixels painted further from the centre than the knob's radius: only the halftone shadow reaches there.
int pixelsOutsideKnob (const juce::Image& image, float size)
{
    // Pixel centres sit at +0.5, and the 1.5 px margin beyond the radius keeps the antialiased rim
    // of the knob from being counted.
    const auto radius = size / 2.0f - 1.0f;
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto dx = static_cast<float> (x) + 0.5f - size / 2.0f;
            const auto dy = static_cast<float> (y) + 0.5f - size / 2.0f;
            if (std::sqrt (dx * dx + dy * dy) > radius + 1.5f && image.getPixelAt (x, y).getAlpha() > 0)
                ++count;
        }
    return count;
}

struct ButtonFixture : public ::testing::Test
{
    ButtonFixture()
    {
        button.setLookAndFeel (&lnf);
        button.setBounds (0, 0, 100, 30);
    }
    // Clears the button's pointer to lnf before the members are destroyed.
    ~ButtonFixture() override { button.setLookAndFeel (nullptr); }

    juce::Image background (bool highlighted, bool down)
    {
        auto image = blankImage (100, 30);
        juce::Graphics g (image);
        // The red passed in appears in none of the expected colours below: the fill comes from the
        // palette and the button's LED colour.
        lnf.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return image;
    }

    QvLookAndFeel lnf;
    juce::TextButton button { "GO" };
};
} // namespace

//==============================================================================
TEST (LookAndFeel, ColourTableSurvivesTheSchemeAssignment)
{
    QvLookAndFeel lnf;

    struct Expected { int id; juce::uint32 argb; };
    const Expected table[] = {
        { juce::TextButton::buttonColourId, 0xff1c1c1bu },  // initialiseColours would set the scheme's colour
        { juce::ResizableWindow::backgroundColourId, 0xff090909u },
        { juce::PopupMenu::backgroundColourId, 0xff0f0f0eu },
        { juce::PopupMenu::highlightedTextColourId, 0xff0a0a0au },
        { juce::Label::backgroundColourId, 0x00000000u },
        { juce::TextEditor::highlightColourId, 0x59ffd21fu },
        { juce::TooltipWindow::backgroundColourId, 0xff141413u },
        { juce::ScrollBar::thumbColourId, 0xff2c2b29u },
        { juce::GroupComponent::textColourId, 0xffc2bcaeu },
        { juce::ToggleButton::tickDisabledColourId, 0xff8a8478u },
    };
    // std::hex prints the failing colour id in hex.
    for (const auto& e : table)
        EXPECT_EQ (lnf.findColour (e.id).getARGB(), e.argb) << std::hex << e.id;

    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    // The current colour scheme must equal these nine colours, in this order.
    const Scheme expected (Palette::panel, Palette::well, juce::Colour (0xff0f0f0eu), Palette::outlineStrong,
                           Palette::text, Palette::accent, Palette::ink, Palette::accent, Palette::text);
    EXPECT_TRUE (lnf.getCurrentColourScheme() == expected);
}

TEST (LookAndFeel, ColourPropertiesAndLed)
{
    juce::Component c;
    // A missing property, an empty name and a null name all return the fallback.
    EXPECT_EQ (colourProperty (c, "accent", Palette::stone), Palette::stone);
    EXPECT_EQ (colourProperty (c, "", Palette::stone), Palette::stone);
    EXPECT_EQ (colourProperty (c, nullptr, Palette::stone), Palette::stone);

    // setLed stores the colour under "led", where colourProperty finds it.
    setLed (c, Palette::accentB);
    EXPECT_EQ (colourProperty (c, "led", Palette::stone), Palette::accentB);

    // A colour stored as an int64 ARGB value is read back as that colour, here
    // Palette::signalGreen.
    c.getProperties().set ("accent", static_cast<juce::int64> (0xff9dff3c));
    EXPECT_EQ (colourProperty (c, "accent", Palette::stone), Palette::signalGreen);
}

//==============================================================================
TEST_F (ButtonFixture, LitButtonFillsWithItsLedColour)
{
    button.setToggleState (true, juce::dontSendNotification);

    // Lit and plain the fill is the accent; pressed and highlighted each change it to a colour of
    // their own.
    EXPECT_TRUE (sameColour (background (false, false).getPixelAt (50, 20), Palette::accent, 0));
    EXPECT_TRUE (sameColour (background (false, true).getPixelAt (50, 20), juce::Colour (0xffcca818u), 0));
    EXPECT_TRUE (sameColour (background (true, false).getPixelAt (50, 20), juce::Colour (0xffffd633u), 0));

    // No outline and no hint strip on a lit button.
    button.getProperties().set ("ledHint", true);
    const auto lit = background (true, false);
    EXPECT_TRUE (sameColour (lit.getPixelAt (2, 15), juce::Colour (0xffffd633u), 0));

    setLed (button, Palette::accentB);
    EXPECT_TRUE (sameColour (background (false, false).getPixelAt (50, 20), Palette::accentB, 0));
}

TEST_F (ButtonFixture, UnlitButtonFillOutlineAndHintStrip)
{
    const auto plain = background (false, false);
    EXPECT_TRUE (sameColour (plain.getPixelAt (50, 15), Palette::button, 0));
    // x = 2 lies where the hint strip is drawn when ledHint is set.
    EXPECT_TRUE (sameColour (plain.getPixelAt (2, 15), Palette::button, 0)) << "no hint strip without ledHint";
    EXPECT_TRUE (sameColour (background (false, true).getPixelAt (50, 15), juce::Colour (0xff0b0b0bu), 0));
    EXPECT_TRUE (sameColour (background (true, false).getPixelAt (50, 15), Palette::button.brighter (0.08f), 0));

    button.getProperties().set ("ledHint", true);
    const auto hinted = background (false, false);
    // The strip is the accent at alpha 0xcc over the button colour.
    const auto strip = Palette::button.overlaidWith (Palette::accent.withAlpha (static_cast<juce::uint8> (0xcc)));
    EXPECT_TRUE (sameColour (hinted.getPixelAt (2, 15), strip));
    EXPECT_TRUE (sameColour (hinted.getPixelAt (50, 15), Palette::button, 0));

    // Disabled: the base at 45 % alpha, and no strip even with ledHint.
    button.setEnabled (false);
    const auto disabled = background (true, false);
    // 0.45 * 255 = 114.75, which rounds to the alpha 115 seen at both probe points.
    EXPECT_EQ (disabled.getPixelAt (50, 15).getAlpha(), 115);
    EXPECT_EQ (disabled.getPixelAt (2, 15).getAlpha(), 115);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (background (false, false).getPixelAt (50, 15).getAlpha(), 115) << "a disabled lit button is drawn unlit";
}

TEST_F (ButtonFixture, TextColourFollowsTheLedBrightness)
{
    // Unlit, the text takes the normal text colour.
    EXPECT_EQ (buttonTextColour (button), Palette::text);

    button.setToggleState (true, juce::dontSendNotification);
    // Lit, the text turns to ink on a bright fill but stays the text colour on a dark LED, so the
    // choice depends on the LED colour's brightness.
    EXPECT_EQ (buttonTextColour (button), Palette::ink) << "bright accent";
    setLed (button, juce::Colour (0xff303060u));
    EXPECT_EQ (buttonTextColour (button), Palette::text) << "dark led";
    setLed (button, Palette::accentB);
    EXPECT_EQ (buttonTextColour (button), Palette::ink) << "deck B's orange is bright enough";

    button.setEnabled (false);
    // Disabled, the text is dim whatever the LED.
    EXPECT_EQ (buttonTextColour (button), Palette::textDim);
}

TEST (LookAndFeel, ALabelShrinksToFitBeforeItIsCut)
{
    // The factor is available / needed, kept between 0.75 and 1: 60 / 80 = 0.75, 63 / 70 = 0.9, 60
    // / 200 = 0.3 raised to 0.75, zero space gives 0.75, and 0 needed in 0 gives 1.
    const struct { float needed, available, factor; } cases[] {
        { 50.0f, 60.0f, 1.0f },   // fits
        { 60.0f, 60.0f, 1.0f },   // just fits
        { 80.0f, 60.0f, 0.75f },  // shrinks to fit
        { 70.0f, 63.0f, 0.9f },
        { 200.0f, 60.0f, 0.75f }, // no smaller than three quarters; then squeezed and cut
        { 10.0f, 0.0f, 0.75f },
        { 0.0f, 0.0f, 1.0f },
    };
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ (labelShrinkToFit (k.needed, k.available), k.factor) << k.needed << " in " << k.available;
}

TEST_F (ButtonFixture, ButtonFonts)
{
    // The height follows the button's height: 20 gives 10.4 and 60 gives 14, both times
    // uiFaceScale, with 0.05 extra kerning.
    const auto small = lnf.getTextButtonFont (button, 20);
    EXPECT_FLOAT_EQ (small.getHeight(), 10.4f * uiFaceScale);
    EXPECT_FLOAT_EQ (small.getExtraKerningFactor(), 0.05f);
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 60).getHeight(), 14.0f * uiFaceScale);

    // "big" switches to the display typeface at a fixed 19, without uiFaceScale.
    button.getProperties().set ("big", true);
    const auto big = lnf.getTextButtonFont (button, 60);
    EXPECT_EQ (big.getTypefacePtr(), typefaceFor (TypefaceSlot::display));
    EXPECT_FLOAT_EQ (big.getHeight(), 19.0f);
}

// An alert window's texts and its text fields (the name typed for a preset) are in the
// framework's own face, which lacks Japanese: installed faces draw it.
TEST (LookAndFeel, TheFrameworksOwnFacesDrawWhatTheyLackWithInstalledFaces)
{
    QvLookAndFeel lnf;
    juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
    // Clearing the cache makes the typefaces resolve afresh under this look-and-feel.
    juce::Typeface::clearTypefaceCache();

    const auto name = juce::String::fromUTF8 ("マイプリセット");
    for (const auto& font : { lnf.getAlertWindowMessageFont(), lnf.getAlertWindowTitleFont() })
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions (name, glyphs, offsets);
        // One glyph per character: none dropped or merged.
        ASSERT_EQ (glyphs.size(), name.length());
        for (const auto glyph : glyphs)
            EXPECT_GT (glyph, invisibleGlyph) << "an installed face's glyph";
        // The string has to average at least half the font height per character, so no character
        // collapses to zero width.
        EXPECT_GT (font.getStringWidth (name), font.getHeight() * 0.5f * static_cast<float> (name.length()));
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
}

//==============================================================================
TEST (Knob, ValueArcAtChosenAngles)
{
    constexpr float size = 100.0f;
    struct Case { float position; bool bipolar; bool enabled; float angle; juce::Colour expected; const char* what; };
    // Angles run clockwise from twelve o'clock and are written past 2 pi so the sweep reads as one
    // range: just after 1.25 pi is the arc's start, 2 pi the top (position 0.5), 2.2 pi past the
    // top. Bipolar arcs start at the top and run towards the position.
    const Case cases[] = {
        { 0.0f, false, true, 1.25f * pi + 0.3f, trackColour, "at position 0 there is no arc" },
        { 0.0f, false, true, 2.0f * pi, trackColour, "" },
        { 1.0f, false, true, 1.25f * pi + 0.3f, Palette::accent, "full arc from the start" },
        { 1.0f, false, true, 2.2f * pi, Palette::accent, "" },
        { 0.5f, false, true, 1.8f * pi, Palette::accent, "half arc" },
        { 0.5f, false, true, 2.2f * pi, trackColour, "" },
        { 0.5f, true, true, 1.9f * pi, trackColour, "a centred bipolar knob has no arc" },
        { 0.5f, true, true, 2.1f * pi, trackColour, "" },
        { 0.75f, true, true, 2.2f * pi, Palette::accent, "bipolar arc runs right from the top" },
        { 0.75f, true, true, 1.8f * pi, trackColour, "" },
        { 0.25f, true, true, 1.8f * pi, Palette::accent, "bipolar arc runs left from the top" },
        { 0.25f, true, true, 2.2f * pi, trackColour, "" },
        { 1.0f, false, false, 2.0f * pi, Palette::textDim, "disabled arcs are dim" },
        { 2.0f, false, true, 2.2f * pi, Palette::accent, "positions are clamped" },
        { -1.0f, false, true, 1.6f * pi, trackColour, "" },
    };

    for (const auto& c : cases)
    {
        const auto image = knobImage (size, c.position, c.bipolar, c.enabled);
        // A tolerance of 3 allows for antialiasing on the ring.
        EXPECT_TRUE (sameColour (trackPixel (image, size, c.angle), c.expected, 3))
            << c.what << " (position " << c.position << ", angle " << c.angle / pi << " pi)";
    }
}

TEST (Knob, HalftoneShadowOnlyAbove34Pixels)
{
    // 24 and 34 px knobs paint nothing beyond the radius while 36 and 64 px knobs do, so the
    // shadow starts between 34 and 36 px.
    EXPECT_EQ (pixelsOutsideKnob (knobImage (24.0f, 0.3f, false, true), 24.0f), 0);
    EXPECT_EQ (pixelsOutsideKnob (knobImage (34.0f, 0.3f, false, true), 34.0f), 0);
    EXPECT_GT (pixelsOutsideKnob (knobImage (36.0f, 0.3f, false, true), 36.0f), 0);
    EXPECT_GT (pixelsOutsideKnob (knobImage (64.0f, 0.3f, false, true), 64.0f), 0);
}

TEST (Knob, PointerAndBodyColours)
{
    constexpr float size = 100.0f;
    // Position 0.5 points straight up: the pointer runs from 0.2 R to 0.7 R above the centre.
    const auto enabled = knobImage (size, 0.5f, false, true);
    // For size 100, R = 49; 0.45 R above the centre lies halfway between the pointer's ends at 0.2
    // R and 0.7 R, and the same distance below shows only the cap.
    EXPECT_TRUE (sameColour (pixelAt (enabled, 50.0f, 50.0f - 0.45f * 49.0f), Palette::text, 3));
    EXPECT_TRUE (sameColour (pixelAt (enabled, 50.0f, 50.0f + 0.45f * 49.0f), juce::Colour (0xff111110u), 3))
        << "below the centre only the cap";

    const auto disabled = knobImage (size, 0.5f, false, false);
    EXPECT_TRUE (sameColour (pixelAt (disabled, 50.0f, 50.0f - 0.45f * 49.0f), Palette::textDim, 3));
}

//==============================================================================
TEST (Fader, CapsAreNeverUnder14Pixels)
{
    QvLookAndFeel lnf;

    // Vertical fader 20 px wide: the cap is 14 px high.
    {
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        auto image = blankImage (20, 200);
        juce::Graphics g (image);
        // The slider position is 110 in a 200 px tall area.
        lnf.drawLinearSlider (g, 0, 0, 20, 200, 110.0f, 0.0f, 200.0f, juce::Slider::LinearVertical, slider);

        int opaque = 0;
        // Counting fully opaque pixels over rows 101 to 119 around position 110 measures the cap's
        // height.
        for (int y = 101; y < 120; ++y)
            opaque += image.getPixelAt (17, y).getAlpha() == 255 ? 1 : 0;
        EXPECT_EQ (opaque, 14);
        EXPECT_TRUE (sameColour (image.getPixelAt (10, 110), Palette::accent, 0)) << "accent stripe across the cap";
    }

    // Horizontal fader 20 px high: the cap is 14 px wide.
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // The accent is stored as an int ARGB value, and the stripe takes it instead of the
        // default accent.
        slider.getProperties().set ("accent", static_cast<int> (Palette::accentB.getARGB()));
        auto image = blankImage (200, 20);
        juce::Graphics g (image);
        lnf.drawLinearSlider (g, 0, 0, 200, 20, 110.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);

        int opaque = 0;
        for (int x = 101; x < 120; ++x)
            opaque += image.getPixelAt (x, 17).getAlpha() == 255 ? 1 : 0;
        EXPECT_EQ (opaque, 14);
        EXPECT_TRUE (sameColour (image.getPixelAt (110, 10), Palette::accentB, 0));
    }
}

TEST (Fader, CentreDetentOnlyWhenAsked)
{
    QvLookAndFeel lnf;
    juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);

    const auto paint = [&]
    {
        auto image = blankImage (40, 200);
        juce::Graphics g (image);
        // Position 30 keeps the cap well away from the middle rows 99 and 100.
        lnf.drawLinearSlider (g, 0, 0, 40, 200, 30.0f, 0.0f, 200.0f, juce::Slider::LinearVertical, slider);
        return image;
    };

    // The 1.5 px mark covers three quarters of the pixel rows 99 and 100.
    EXPECT_EQ (paint().getPixelAt (4, 100).getAlpha(), 0);
    // The detent is drawn only when this property is set, and in signal green.
    slider.getProperties().set ("centreDetent", true);
    const auto mark = paint().getPixelAt (4, 100);
    EXPECT_GT (mark.getAlpha(), 150);
    EXPECT_TRUE (sameColour (mark.withAlpha (1.0f), Palette::signalGreen));
}

//==============================================================================
TEST (Tooltip, BoundsFollowThePointerAndStayInsideTheParent)
{
    QvLookAndFeel lnf;
    const auto font = tooltipFont();
    const juce::String text ("Pitch A\nDrag up/down  |  SHIFT: fine");
    // Width is the widest line plus 24; height is 2 lines at 15.66 each, truncated to 31, plus 10,
    // which gives 41.
    const auto w = static_cast<int> (font.getStringWidthFloat ("Drag up/down  |  SHIFT: fine")) + 24;
    const auto h = static_cast<int> (2.0f * 15.66f) + 10;
    ASSERT_EQ (h, 41);

    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    // With the pointer in the parent's upper-left half, the tip starts 18 px right of and 12 px
    // below it.
    EXPECT_EQ (lnf.getTooltipBounds (text, { 100, 100 }, parent), juce::Rectangle<int> (118, 112, w, h))
        << "upper left half: right of and below the pointer";
    // In the lower-right half, the tip ends 12 px left of and 6 px above the pointer.
    EXPECT_EQ (lnf.getTooltipBounds (text, { 900, 700 }, parent), juce::Rectangle<int> (900 - w - 12, 700 - h - 6, w, h))
        << "lower right half: left of and above the pointer";
    // The halves are those of the given parent: x = 995 lies in the right half of 500 to 1000, so
    // the tip ends 12 px left of it.
    EXPECT_EQ (lnf.getTooltipBounds (text, { 995, 10 }, { 500, 0, 500, 800 }).getRight(), 995 - 12);

    // Pushed back inside the parent.
    const auto clamped = lnf.getTooltipBounds (text, { 990, 790 }, juce::Rectangle<int> (600, 780, 400, 20));
    // A parent only 20 px tall forces the tip up to the parent's top at 780 and down to its 20 px
    // height.
    EXPECT_EQ (clamped, juce::Rectangle<int> (990 - w - 12, 780, w, 20)) << "parent lower than the tip";

    const auto tiny = lnf.getTooltipBounds (text, { 5, 5 }, juce::Rectangle<int> (0, 0, 60, 30));
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 60, 30).contains (tiny)) << tiny.toString();
    EXPECT_EQ (tiny.getHeight(), 30) << "its lines wrapped to the width take all the height there is";

    // The 440 cap and the line count: a line wider than the cap goes on over lines.
    const auto longLine = juce::String::repeatedString ("wide text ", 30).trim();
    // 416 is the 440 cap minus the 24 px padding.
    const auto wideLines = tooltipLines (longLine, font, 416.0f);
    ASSERT_GT (wideLines.size(), 1);
    const auto wide = lnf.getTooltipBounds (longLine + "\nx\ny", { 10, 10 }, parent);
    EXPECT_LE (wide.getWidth(), 440);
    EXPECT_GT (wide.getWidth(), 400);
    // Height is the wrapped lines plus the two short ones, times 15.66, truncated, plus 10.
    EXPECT_EQ (wide.getHeight(), static_cast<int> (static_cast<float> (wideLines.size() + 2) * 15.66f) + 10);
}

TEST (Tooltip, ALongLineOrPathIsShownWholeOverLines)
{
    const auto font = tooltipFont();
    struct Case
    {
        const char* what;
        juce::String text;
        float width;
    };
    const auto folder = juce::String ("/home/someone/") + juce::String::repeatedString ("Exports of the night/", 6) + "end";
    const auto noSlash = juce::String::repeatedString ("x", 200);
    const Case cases[] = {
        { "words", juce::String::repeatedString ("wide text ", 30).trim(), 416.0f },
        { "a path with blanks", folder, 396.0f },
        { "a path without blanks", folder.replaceCharacter (' ', '_'), 396.0f },
        { "a word without a slash", noSlash, 200.0f },
        { "a width narrower than a character", "abc", 1.0f },
    };
    // Rebuilds the text from its lines: a break at a blank drops that blank, so it is put back
    // unless the line ended at a slash.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto lines = tooltipLines (c.text, font, c.width);
        ASSERT_GT (lines.size(), 1);
        juce::String joined;
        for (int i = 0; i < lines.size(); ++i)
        {
            // A width under 10 px cannot hold one character, so the width check is skipped for
            // that case.
            if (c.width > 10.0f)
                EXPECT_LE (font.getStringWidthFloat (lines[i]), c.width) << lines[i];
            // The character of the original text at the joined length shows whether a blank was
            // removed at this break.
            const auto broken = i > 0 && ! joined.endsWithChar ('/') && c.text[joined.length()] == ' ';
            joined << (broken ? " " : "") << lines[i];
        }
        EXPECT_EQ (joined, c.text) << "nothing is left out";
    }

    // A path breaks between its folders.
    for (const auto& line : tooltipLines (folder.replaceCharacter (' ', '_'), font, 396.0f))
        EXPECT_TRUE (line.endsWithChar ('/') || line.endsWith ("end")) << line;

    // What fits stays one line, its blanks as they are.
    EXPECT_EQ (tooltipLines ("Drag up/down  |  SHIFT: fine", font, 416.0f), juce::StringArray ("Drag up/down  |  SHIFT: fine"));
    // An explicit newline always splits, even when both parts would fit on one line.
    EXPECT_EQ (tooltipLines ("Pitch A\nDrag", font, 416.0f), juce::StringArray ("Pitch A", "Drag"));
}

TEST (Tooltip, PaintsBackgroundStripAndOutline)
{
    QvLookAndFeel lnf;
    auto image = blankImage (200, 40);
    {
        juce::Graphics g (image);
        // Empty text, so only the background, the strip and the outline are painted.
        lnf.drawTooltip (g, "", 200, 40);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (1, 20), Palette::accent, 0));
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 20), juce::Colour (0xff141413u), 0));
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 0), Palette::outline, 0));
}

TEST (LookAndFeel, ComboBoxAndMenuBackground)
{
    QvLookAndFeel lnf;
    juce::ComboBox box;
    box.setSize (120, 24);

    auto image = blankImage (120, 24);
    {
        juce::Graphics g (image);
        lnf.drawComboBox (g, 120, 24, false, 0, 0, 120, 24, box);
    }
    // The arrow is probed at x = 11 + 120 - 22 = 109, y = 11; the well colour fills the box's
    // body.
    EXPECT_TRUE (sameColour (image.getPixelAt (11 + 120 - 22, 11), Palette::accent, 0)) << "arrow";
    EXPECT_TRUE (sameColour (image.getPixelAt (40, 12), Palette::well, 0));

    box.setEnabled (false);
    {
        juce::Graphics g (image);
        lnf.drawComboBox (g, 120, 24, false, 0, 0, 120, 24, box);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (11 + 120 - 22, 11), Palette::textDim, 0));

    auto menu = blankImage (80, 60);
    {
        juce::Graphics g (menu);
        lnf.drawPopupMenuBackground (g, 80, 60);
    }
    // The menu background has an accent edge at x = 0 over its own dark fill.
    EXPECT_TRUE (sameColour (menu.getPixelAt (0, 30), Palette::accent, 0));
    EXPECT_TRUE (sameColour (menu.getPixelAt (40, 30), juce::Colour (0xff0f0f0eu), 0));
    // The popup menu font has a fixed height of 17.28.
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 17.28f);
}
} // namespace qv
