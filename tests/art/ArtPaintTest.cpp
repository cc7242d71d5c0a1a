/*
 * Tests the art layer's typefaces, text fitting and drawing helpers. Drawing is checked by
 * painting into blank ARGB images and reading chosen pixels back against palette colours and the
 * geometry worked out in the comments. Text fitting is checked with widths measured in the very
 * font under test, so the cases hold whatever the glyph widths are. The typeface set is checked
 * for being built once and for the family behind each slot.
 */
#include "art/Paint.h"
#include "art/Typefaces.h"
#include "ui/look/Palette.h"

#include "art/JuceGuiEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv
{
namespace
{
// One halftone dot as the callback reports it: its centre and radius in the area's coordinates.
struct Dot
{
    juce::Point<float> centre;
    float radius;
};

// Collects the dots forEachHalftoneDot reports, in its order, so tests can count them and index
// the first and last.
std::vector<Dot> halftoneDots (juce::Rectangle<float> area, float spacing, juce::Point<float> from,
                               juce::Point<float> to, float strength)
{
    std::vector<Dot> dots;
    forEachHalftoneDot (area, spacing, from, to, strength,
                        [&dots] (juce::Point<float> c, float r) { dots.push_back ({ c, r }); });
    return dots;
}

// An ARGB image cleared to transparent by the last argument, so any pixel with alpha above zero
// was drawn by the code under test.
juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

bool isTransparent (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha() == 0;
}

::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    // Antialiasing and blending can shift a channel by a step, so each of the four channels may
    // differ by up to tolerance, 1 by default.
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    // The failure message shows both colours with their alpha, so a mismatch can be read straight
    // from the output.
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}
} // namespace

//==============================================================================
TEST (Typefaces, AllNineFacesLoadFromTheEmbeddedFiles)
{
    const auto& set = getTypefaces();
    // Comparing addresses shows getTypefaces hands back the same set object each time.
    EXPECT_EQ (&set, &getTypefaces()) << "the set is built once";

    struct Expected { TypefaceSlot slot; const char* family; };
    const Expected expected[] = {
        { TypefaceSlot::uiSemiBold, "Barlow Condensed" }, { TypefaceSlot::uiBold, "Barlow Condensed" },
        { TypefaceSlot::mono, "Space Mono" },             { TypefaceSlot::monoBold, "Space Mono" },
        { TypefaceSlot::marker, "Permanent Marker" },     { TypefaceSlot::graffiti, "Sedgwick Ave Display" },
        { TypefaceSlot::display, "Bungee" },              { TypefaceSlot::script, "Lobster" },
        { TypefaceSlot::flourish, "Great Vibes" },
    };

    for (const auto& e : expected)
    {
        // The set is indexed by the slot's enum value, so slot order and set order must agree.
        const auto& face = set[static_cast<size_t> (e.slot)];
        ASSERT_NE (face, nullptr) << e.family;
        EXPECT_EQ (face->getName(), e.family);
        EXPECT_EQ (typefaceFor (e.slot), face);
    }

    // Differing styles show the two weights of each family are separate faces.
    EXPECT_NE (set[0]->getStyle(), set[1]->getStyle()) << "SemiBold and Bold are different faces";
    EXPECT_NE (set[2]->getStyle(), set[3]->getStyle());
}

TEST (Typefaces, MakeFontUsesTheFaceOrFallsBackToTheDefault)
{
    const auto marker = makeFont (TypefaceSlot::marker, 21.5f);
    EXPECT_EQ (marker.getTypefacePtr(), typefaceFor (TypefaceSlot::marker));
    EXPECT_FLOAT_EQ (marker.getHeight(), 21.5f);

    // A null typeface must give the default sans serif face at Regular style, and that font must
    // still measure text.
    const auto fallback = makeFont (juce::Typeface::Ptr(), 17.0f);
    EXPECT_EQ (fallback.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (fallback.getTypefaceStyle(), "Regular");
    EXPECT_FLOAT_EQ (fallback.getHeight(), 17.0f);
    EXPECT_GT (fallback.getStringWidthFloat ("Tornadisk"), 0.0f) << "the default face still draws";
}

//==============================================================================
TEST (FittedText, AWholeTextOrItsStartWithDotsWithinTheWidth)
{
    const auto font = makeFont (TypefaceSlot::uiSemiBold, 16.74f);
    const juce::String text ("Loaded Break Beat 94 (dusty).wav - 94.00 BPM");
    const auto full = font.getStringWidthFloat (text);
    const auto dots = font.getStringWidthFloat ("...");
    const auto oneAndDots = font.getStringWidthFloat ("L...");

    struct Case { float width; const char* expected; };  // nullptr: cut, ending with "..."
    // Widths sit at the edges: exactly the full text, a little under, room for one letter and
    // dots, room for the dots only, less, zero and negative.
    const Case cases[] = {
        { full, text.toRawUTF8() },  // exactly fits
        { full + 50.0f, text.toRawUTF8() },
        { full - 1.0f, nullptr },
        { 120.0f, nullptr },
        { oneAndDots, "L..." },
        { dots, "..." },             // no character fits before the dots
        { dots - 0.5f, "" },         // not even the dots
        { 0.0f, "" },
        { -5.0f, "" },
    };
    for (const auto& c : cases)
    {
        const auto fitted = fitTextToWidth (text, font, c.width);
        // In every case the result measures no wider than the width, a negative width counting as
        // zero.
        EXPECT_LE (font.getStringWidthFloat (fitted), std::max (c.width, 0.0f)) << c.width;
        if (c.expected != nullptr)
        {
            EXPECT_EQ (fitted, juce::String (c.expected)) << c.width;
            continue;
        }
        ASSERT_TRUE (fitted.endsWith ("...")) << c.width << ": " << fitted;
        const auto start = fitted.dropLastCharacters (3);
        EXPECT_TRUE (text.startsWith (start)) << fitted;
        EXPECT_FALSE (start.endsWithChar (' ')) << "no blank before the dots: " << fitted;
        // Builds the next longer cut the fitter could have chosen, which must not fit. E.g. start
        // "Loaded" (6): next = 7, text[6] is a blank so next = 8, and longer = "Loaded B...".
        auto next = start.length() + 1;  // one more character that is no blank
        while (next < text.length() && text[next - 1] == ' ')
            ++next;
        const auto longer = text.substring (0, next) + "...";
        EXPECT_GT (font.getStringWidthFloat (longer), c.width) << "as much as fits: " << fitted;
    }

    // Empty text stays empty; a text that fits comes back unchanged, its blank included.
    EXPECT_EQ (fitTextToWidth ({}, font, 10.0f), juce::String());
    EXPECT_EQ (fitTextToWidth ("a b", font, 1000.0f), "a b");
}

TEST (FittedText, LinesWrapShrinkAndCutInsideTheirArea)
{
    const auto font = makeFont (TypefaceSlot::uiBold, 16.0f);
    const juce::String text ("1. beat on deck A   2. a vocal on deck B\n3. hit AUTO - it cuts the words on the bar");
    // One pixel more than the longer written line, so at full size neither line needs to wrap.
    const auto wide = std::max (font.getStringWidthFloat ("1. beat on deck A   2. a vocal on deck B"),
                                font.getStringWidthFloat ("3. hit AUTO - it cuts the words on the bar")) + 1.0f;
    const auto h = font.getHeight();

    // lines is the expected count, or a minimum when orMore is set; fontHeight is the height the
    // fitter must end at; cut says whether the last line ends in dots.
    struct Case { float width, height; size_t lines; bool orMore; float fontHeight; bool cut; };
    const Case cases[] = {
        { wide, 10.0f * h, 2, false, 16.0f, false },        // broken at the line break only
        { 120.0f, 20.0f * h, 3, true, 16.0f, false },       // and at blanks
        { 120.0f, 2.0f * 10.5f, 2, false, 10.5f, true },    // as small as allowed, then cut with dots
        { 30.0f, 0.5f * 10.5f, 0, false, 10.5f, false },    // no room for a line at all
    };
    for (const auto& c : cases)
    {
        const juce::Rectangle<float> area (5.0f, 7.0f, c.width, c.height);
        const auto fitted = fitLines (text, font, 10.5f, area);
        const auto where = juce::String (c.width) + " x " + juce::String (c.height);
        // Each line must lie in the area, be one font height tall, fit the width and start where
        // the previous one ends.
        for (size_t i = 0; i < fitted.lines.size(); ++i)
        {
            const auto& line = fitted.lines[i];
            EXPECT_TRUE (area.contains (line.box)) << where << ", line " << i;
            EXPECT_FLOAT_EQ (line.box.getHeight(), fitted.font.getHeight()) << where;
            EXPECT_LE (fitted.font.getStringWidthFloat (line.text), c.width) << where << ": " << line.text;
            if (i > 0)
                EXPECT_FLOAT_EQ (fitted.lines[i - 1].box.getBottom(), line.box.getY()) << where;
        }
        EXPECT_FLOAT_EQ (fitted.font.getHeight(), c.fontHeight) << where;
        // The 0.01 allowance covers float rounding when lines fill the height exactly, as two 10.5
        // lines in 21 do.
        EXPECT_LE (static_cast<float> (fitted.lines.size()) * fitted.font.getHeight(), c.height + 0.01f) << where;
        if (c.orMore)
            EXPECT_GE (fitted.lines.size(), c.lines) << where;
        else
            EXPECT_EQ (fitted.lines.size(), c.lines) << where;
        if (! fitted.lines.empty())
            EXPECT_EQ (fitted.lines.back().text.endsWith ("..."), c.cut) << where << ": " << fitted.lines.back().text;
    }

    // Wrapped at blanks, every word whole and in order; blanks inside a line kept as written.
    const auto wrapped = fitLines (text, font, 10.5f, { 0.0f, 0.0f, 120.0f, 20.0f * h });
    // Splitting on single blanks leaves empty tokens for runs of blanks; they are removed, and the
    // expected text has the break and the triple blank collapsed to match.
    juce::StringArray words;
    for (const auto& line : wrapped.lines)
        words.addTokens (line.text, " ", "");
    words.removeEmptyStrings();
    EXPECT_EQ (words.joinIntoString (" "), text.replace ("\n", " ").replace ("   ", " "));
    // At the wide width the first line is not wrapped, so its three blanks survive as written.
    EXPECT_TRUE (fitLines (text, font, 10.5f, { 0.0f, 0.0f, wide, 10.0f * h }).lines[0].text.contains ("deck A   2."));

    // Two lines in one and a half line heights: the font shrinks until both fit.
    const auto shrunk = fitLines (text, font, 10.5f, { 0.0f, 0.0f, 1000.0f, 1.5f * h });
    // At 1000 wide only the line break splits the text; the font shrinks until two heights fit in
    // 1.5 h, and half a unit taller would not fit.
    EXPECT_EQ (shrunk.lines.size(), 2u);
    EXPECT_LE (2.0f * shrunk.font.getHeight(), 1.5f * h);
    EXPECT_GT (2.0f * (shrunk.font.getHeight() + 0.5f), 1.5f * h);  // the largest that fits

    // A word wider than its line never goes on to the next line.
    for (const auto& line : fitLines ("Supercalifragilistic", font, 16.0f, { 0.0f, 0.0f, 40.0f, 10.0f * h }).lines)
        EXPECT_TRUE (line.text == "Supercalifragilistic" || line.text.endsWith ("...")) << line.text;
}

TEST (FittedText, WordsStayWholeUntilTheSmallestFontThenEndWithDots)
{
    const auto font = makeFont (TypefaceSlot::uiBold, 16.0f);
    // Measures text at a given height of the same face, so the case widths follow that face's own
    // glyphs.
    const auto at = [&font] (float height, const char* text) { return font.withHeight (height).getStringWidthFloat (text); };
    const auto h = font.getHeight();

    struct Case
    {
        const char* text;
        float width, height, smallest;
        std::vector<const char*> lines;  // a line ending in "*": its start, cut with "..."
    };
    // Widths are measured text plus a margin: FORWARD at 12, Super... at 10 with 20 spare, the
    // first three words and dots at 16; heights allow many lines or only one.
    const Case cases[] = {
        // A word too wide for the line: smaller until it fits, not broken.
        { "FORWARD FOLLOW", at (12.0f, "FORWARD") + 0.5f, 10.0f * h, 10.0f, { "FORWARD", "FOLLOW" } },
        // Still too wide at the smallest height: that word alone is cut with dots, the next word
        // starts the next line.
        { "Supercalifragilistic is here", at (10.0f, "Super...") + 20.0f, 10.0f * h, 10.0f, { "Super*", "is here" } },
        // No room for every line: the last one keeps whole words before its dots.
        { "one two three fourteen five", at (16.0f, "one two three...") + 1.0f, h + 1.0f, 16.0f, { "one two three..." } },
        // A single word on the last line is cut inside.
        { "Supercalifragilistic", at (16.0f, "Super..."), h, 16.0f, { "Super..." } },
    };
    for (const auto& c : cases)
    {
        // smallest is the lowest height the fitter may shrink to before it cuts words.
        const auto fitted = fitLines (c.text, font, c.smallest, { 0.0f, 0.0f, c.width, c.height });
        ASSERT_EQ (fitted.lines.size(), c.lines.size()) << c.text;
        for (size_t i = 0; i < c.lines.size(); ++i)
        {
            const auto& line = fitted.lines[i].text;
            const juce::String expected (c.lines[i]);
            EXPECT_LE (fitted.font.getStringWidthFloat (line), c.width) << c.text << ": " << line;
            // A trailing star means only the line's start and closing dots are checked, as the
            // exact cut depends on glyph widths.
            if (expected.endsWithChar ('*'))
                EXPECT_TRUE (line.startsWith (expected.dropLastCharacters (1)) && line.endsWith ("...")) << c.text << ": " << line;
            else
                EXPECT_EQ (line, expected) << c.text;
        }
    }

    // The largest height at which the word fits.
    const auto shrunk = fitLines ("FORWARD FOLLOW", font, 10.0f, { 0.0f, 0.0f, at (12.0f, "FORWARD") + 0.5f, 10.0f * h });
    // FORWARD fits at 12 with half a pixel to spare, so the chosen height is at least 12 and under
    // 12.5.
    EXPECT_GE (shrunk.font.getHeight(), 12.0f);
    EXPECT_LT (shrunk.font.getHeight(), 12.5f);
}

//==============================================================================
TEST (Halftone, EqualEndsGiveFullDotsOnAHexGrid)
{
    // Equal from and to points give full strength everywhere, so each dot has radius 4.8, 0.48 of
    // the spacing.
    const auto dots = halftoneDots ({ 0.0f, 0.0f, 100.0f, 100.0f }, 10.0f, { 50.0f, 50.0f }, { 50.0f, 50.0f }, 1.0f);

    // 11 rows 8.66 apart; even rows hold 10 dots from x = 5, odd rows 9 from x = 10.
    ASSERT_EQ (dots.size(), 105u);
    for (const auto& d : dots)
        EXPECT_FLOAT_EQ (d.radius, 4.8f);

    EXPECT_FLOAT_EQ (dots.front().centre.x, 5.0f);
    EXPECT_FLOAT_EQ (dots.front().centre.y, 5.0f);
    // Index 10 starts the second row: shifted half a spacing to x = 10 and one row height, 10 x
    // 0.866 = 8.66, down to y = 13.66.
    EXPECT_FLOAT_EQ (dots[10].centre.x, 10.0f);
    EXPECT_NEAR (dots[10].centre.y, 13.66f, 1e-4f);
    // The last dot ends the eleventh row, an even one: x = 95, y = 5 plus ten row heights.
    EXPECT_NEAR (dots.back().centre.x, 95.0f, 1e-4f);
    EXPECT_NEAR (dots.back().centre.y, 5.0f + 10.0f * 8.66f, 1e-3f);
}

TEST (Halftone, StrengthAndSpacingAreClamped)
{
    const juce::Rectangle<float> area (10.0f, 20.0f, 40.0f, 30.0f);
    const juce::Point<float> p (0.0f, 0.0f);

    EXPECT_TRUE (halftoneDots (area, 10.0f, p, p, 0.0f).empty());
    EXPECT_TRUE (halftoneDots (area, 10.0f, p, p, -1.0f).empty());

    // Strength above 1 is clamped, leaving the radius at 4.8 as at strength 1.
    const auto strong = halftoneDots (area, 10.0f, p, p, 3.0f);
    ASSERT_FALSE (strong.empty());
    EXPECT_FLOAT_EQ (strong.front().radius, 4.8f);

    // Spacing 0.5 gives the same dots as 2: radius 0.48 x 2 = 0.96, first centre at the area's
    // left 10 plus 1, so 11.
    const auto tiny = halftoneDots (area, 0.5f, p, p, 1.0f);
    const auto two = halftoneDots (area, 2.0f, p, p, 1.0f);
    ASSERT_EQ (tiny.size(), two.size());
    EXPECT_FLOAT_EQ (tiny.front().radius, 0.96f);
    EXPECT_FLOAT_EQ (tiny.front().centre.x, 11.0f);
}

TEST (Halftone, DotsShrinkFromOneEndAndVanishBeforeTheOther)
{
    // Along x from 0 to 100: radius = (1 - x / 100) x 4.8, dropped once it is 0.25 or less,
    // so the dot at x = 95 (radius 0.24) is gone.
    const auto dots = halftoneDots ({ 0.0f, 0.0f, 100.0f, 10.0f }, 10.0f, { 0.0f, 5.0f }, { 100.0f, 5.0f }, 1.0f);

    // Dots at x = 5, 15, ... 85 remain: nine of ten.
    ASSERT_EQ (dots.size(), 9u);
    for (const auto& d : dots)
        EXPECT_NEAR (d.radius, (1.0f - d.centre.x / 100.0f) * 4.8f, 1e-5f);

    // The area now reaches 200, yet the dots still stop before x = 95, and the last kept one is
    // above the drop threshold.
    const auto wider = halftoneDots ({ 0.0f, 0.0f, 200.0f, 10.0f }, 10.0f, { 0.0f, 5.0f }, { 100.0f, 5.0f }, 1.0f);
    EXPECT_EQ (wider.size(), 9u) << "past `to` the dots are gone";
    EXPECT_GT (wider.back().radius, 0.25f);
}

TEST (Halftone, FillDrawsDotsInTheColourAndNothingWhenEmpty)
{
    auto image = blankImage (40, 40);
    {
        juce::Graphics g (image);
        // Default from and to are equal, so the area gets full dots; (5, 5) is a dot centre, (10,
        // 0) lies between two.
        fillHalftone (g, { 0.0f, 0.0f, 40.0f, 40.0f }, Palette::accent, 10.0f, {}, {}, 1.0f);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (5, 5), Palette::accent)) << "a dot centre";
    EXPECT_TRUE (isTransparent (image, 10, 0)) << "between the dots";

    auto untouched = blankImage (40, 40);
    {
        juce::Graphics g (untouched);
        // At zero strength no pixel of the image may change.
        fillHalftone (g, { 0.0f, 0.0f, 40.0f, 40.0f }, Palette::accent, 10.0f, {}, {}, 0.0f);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_TRUE (isTransparent (untouched, x, y));
}

//==============================================================================
TEST (Panels, PanelHasFillOutlineAndTopHighlight)
{
    // An opaque grey fill, so the white highlight shows as a rise in the red channel.
    const juce::Colour fill (0xff303030u);
    auto image = blankImage (100, 40);
    {
        juce::Graphics g (image);
        drawPanel (g, { 0.0f, 0.0f, 100.0f, 40.0f }, fill, 4.0f);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (50, 20), fill));
    // The bottom row and left column carry the outline colour.
    EXPECT_TRUE (sameColour (image.getPixelAt (50, 39), Palette::outline));
    EXPECT_TRUE (sameColour (image.getPixelAt (0, 20), Palette::outline));
    // White at alpha 9 over 0x30 lifts each channel by about 7.
    EXPECT_GE (image.getPixelAt (50, 1).getRed() - fill.getRed(), 5);
}

TEST (Panels, NoHighlightWhenTheCornersMeet)
{
    const juce::Colour fill (0xff303030u);
    auto image = blankImage (100, 40);
    {
        juce::Graphics g (image);
        // A corner size of 50 on a panel 40 high makes the corners meet, so row 1 stays the plain
        // fill.
        drawPanel (g, { 0.0f, 0.0f, 100.0f, 40.0f }, fill, 50.0f);
    }
    EXPECT_TRUE (sameColour (image.getPixelAt (50, 1), fill, 2));
}

TEST (Panels, HighlightSitsOnTheTruncatedTopEdge)
{
    const juce::Colour fill (0xff303030u);
    const juce::Rectangle<float> area (0.0f, 10.7f, 100.0f, 25.0f);
    auto panel = blankImage (100, 40);
    auto plain = blankImage (100, 40);
    {
        juce::Graphics g (panel);
        drawPanel (g, area, fill, 2.0f);
    }
    {
        juce::Graphics g (plain);  // the same panel without its highlight
        g.setColour (fill);
        g.fillRoundedRectangle (area, 2.0f);
        g.setColour (Palette::outline);
        // A one pixel outline drawn half a pixel inside the area, with width and height one less.
        g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, 99.0f, 24.0f, 2.0f, 1.0f);
    }
    // The top 10.7 truncates to 10, so only the row at y = 11 is lifted.
    EXPECT_GE (panel.getPixelAt (50, 11).getRed() - plain.getPixelAt (50, 11).getRed(), 5);
    // Rows 10 and 12 match the plain drawing exactly, so the highlight is the one row between
    // them.
    EXPECT_EQ (panel.getPixelAt (50, 10), plain.getPixelAt (50, 10));
    EXPECT_EQ (panel.getPixelAt (50, 12), plain.getPixelAt (50, 12));
}

TEST (Panels, WellIsDarkWithAnOutline)
{
    auto image = blankImage (60, 30);
    {
        juce::Graphics g (image);
        drawWell (g, { 0.0f, 0.0f, 60.0f, 30.0f }, 0.0f);
    }
    // The centre is exactly the well colour; the top edge and right side carry the dark outline
    // given as a literal.
    EXPECT_EQ (image.getPixelAt (30, 15), Palette::well);
    EXPECT_TRUE (sameColour (image.getPixelAt (30, 0), juce::Colour (0xff1f1e1cu)));
    EXPECT_TRUE (sameColour (image.getPixelAt (59, 15), juce::Colour (0xff1f1e1cu)));
}

TEST (Panels, HairWideAreasStillDraw)
{
    auto image = blankImage (10, 30);
    juce::Graphics g (image);
    // Areas under a pixel wide with corners larger than themselves must draw without failing; no
    // pixels are checked.
    drawPanel (g, { 2.0f, 2.0f, 0.5f, 20.0f }, Palette::panel, 3.0f);
    drawWell (g, { 5.0f, 2.0f, 1.0f, 20.0f }, 3.0f);
    SUCCEED();
}

//==============================================================================
TEST (Heading, BadgeBoxRuleAndTitleStart)
{
    const juce::Colour badge (0xff22aa44u);
    auto image = blankImage (400, 24);
    {
        juce::Graphics g (image);
        drawHeading (g, { 0, 0, 400, 24 }, "01", "Auto DJ", badge);
    }
    // The badge box is h + 4 = 28 wide.
    EXPECT_EQ (image.getPixelAt (1, 1), badge);
    EXPECT_EQ (image.getPixelAt (27, 22), badge);
    EXPECT_NE (image.getPixelAt (28, 22), badge);
    // The rule runs at mid height ((24 - 1) / 2 = 11) to the right edge.
    EXPECT_EQ (image.getPixelAt (399, 11), Palette::outline);
    // One pixel above and below stay clear, so the rule is one pixel thick.
    EXPECT_TRUE (isTransparent (image, 399, 10));
    EXPECT_TRUE (isTransparent (image, 399, 12));
}

TEST (Heading, NarrowAreaIsAllBadge)
{
    const juce::Colour badge (0xff22aa44u);
    auto image = blankImage (30, 24);
    {
        juce::Graphics g (image);
        // The area is 20 wide, under the 28 the badge needs, so the badge ends at x = 19 and
        // nothing is drawn beyond it.
        drawHeading (g, { 0, 0, 20, 24 }, "01", "Auto DJ", badge);
    }
    EXPECT_EQ (image.getPixelAt (19, 1), badge);
    EXPECT_TRUE (isTransparent (image, 20, 1));
    EXPECT_TRUE (isTransparent (image, 25, 11)) << "no room for a title or rule";
}

TEST (Heading, RuleNeedsMoreThanEightPixels)
{
    // Title width worked out the way drawHeading is expected to: 0.86 of the 24 height times
    // uiFaceScale, kerned, measured on the uppercase text, plus two pixels.
    const auto titleFont = makeFont (TypefaceSlot::uiBold, 24.0f * 0.86f * uiFaceScale).withExtraKerningFactor (0.16f);
    const auto titleWidth = static_cast<int> (std::ceil (titleFont.getStringWidthFloat ("SCRATCH"))) + 2;

    for (const auto& [extra, ruled] : { std::pair { 8, false }, std::pair { 9, true } })
    {
        // After the title and a 10 pixel gap, 8 more pixels leave no rule at the right edge; 9
        // give one.
        const auto width = titleWidth + 10 + extra;
        auto image = blankImage (width, 24);
        {
            juce::Graphics g (image);
            drawHeading (g, { 0, 0, width, 24 }, {}, "scratch", Palette::accent);
        }
        EXPECT_EQ (image.getPixelAt (width - 1, 11) == Palette::outline, ruled) << "room " << extra;
    }
}

TEST (Heading, EmptyBadgeStartsTheTitleAtTheLeftEdge)
{
    auto withBadge = blankImage (300, 24);
    auto without = blankImage (300, 24);
    {
        juce::Graphics g1 (withBadge), g2 (without);
        drawHeading (g1, { 0, 0, 300, 24 }, "7", "Mix", Palette::accent);
        drawHeading (g2, { 0, 0, 300, 24 }, {}, "Mix", Palette::accent);
    }
    // Returns the first column, left to right, holding any non-transparent pixel, or -1 for a
    // blank image.
    auto leftmostInk = [] (const juce::Image& image)
    {
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return x;
        return -1;
    };
    EXPECT_EQ (leftmostInk (withBadge), 0);
    const auto titleStart = leftmostInk (without);
    EXPECT_GE (titleStart, 0);
    // Without a badge the title's first ink falls within the first six columns.
    EXPECT_LT (titleStart, 6);
}

//==============================================================================
TEST (TapeLabel, PaperWithNotchedEdgesAndShadow)
{
    const juce::Colour paperColour (0xffe9dfc3u);
    auto image = blankImage (140, 60);
    {
        juce::Graphics g (image);
        drawTapeLabel (g, { 20.0f, 10.0f, 100.0f, 40.0f }, {}, 0.0f);
    }
    // u = 8: the first notch is deepest at y = 14, the edge is back at x = 120 by y = 18.
    EXPECT_EQ (image.getPixelAt (60, 30), paperColour);
    // Inside a notch the pixel is partly or wholly transparent; (118, 22) between notches is full
    // paper.
    EXPECT_EQ (image.getPixelAt (118, 14).getAlpha() < 255, true) << "inside the notch";
    EXPECT_EQ (image.getPixelAt (118, 22), paperColour);
    EXPECT_EQ (image.getPixelAt (21, 14).getAlpha() < 255, true);
    // The shadow shows below the tape: black at alpha 0x59.
    EXPECT_TRUE (sameColour (image.getPixelAt (60, 50), juce::Colours::black.withAlpha ((juce::uint8) 0x59), 2));
    // The strip ends at y = 50, so three pixels lower is past the shadow.
    EXPECT_TRUE (isTransparent (image, 60, 53));
}

TEST (TapeLabel, RotationTurnsTheStripAboutItsCentre)
{
    auto image = blankImage (100, 100);
    {
        juce::Graphics g (image);
        // A quarter turn about the strip's centre (50, 50) moves its left end from (32, 50) to
        // (50, 32).
        drawTapeLabel (g, { 30.0f, 45.0f, 40.0f, 10.0f }, "CUE >", juce::MathConstants<float>::halfPi);
    }
    EXPECT_TRUE (isTransparent (image, 32, 50)) << "the left end has turned away";
    EXPECT_FALSE (isTransparent (image, 50, 32)) << "and now lies above the centre";
}

TEST (TapeLabel, LongTextStaysOnTheTape)
{
    auto image = blankImage (140, 60);
    {
        juce::Graphics g (image);
        drawTapeLabel (g, { 20.0f, 10.0f, 100.0f, 40.0f },
                       "A title far too long for any strip of masking tape", 0.0f);
    }
    // Columns 10 and 130 lie outside the strip's 20 to 120 span, so no text or shadow may reach
    // them.
    for (int y = 0; y < 60; ++y)
    {
        EXPECT_TRUE (isTransparent (image, 10, y));
        EXPECT_TRUE (isTransparent (image, 130, y));
    }
}

TEST (SectionLabel, DrawsInsideItsArea)
{
    auto image = blankImage (200, 40);
    {
        juce::Graphics g (image);
        drawSectionLabel (g, "deck a", { 10, 10, 180, 20 }, juce::Justification::centredLeft);
    }
    // Every inked pixel must fall inside the label's area, and more than 20 must be inked so the
    // label surely drew.
    int inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
            {
                ++inked;
                EXPECT_TRUE (juce::Rectangle<int> (10, 10, 180, 20).contains (x, y)) << x << "," << y;
            }
    EXPECT_GT (inked, 20);
}
} // namespace qv
