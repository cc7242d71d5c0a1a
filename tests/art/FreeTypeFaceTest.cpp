/*
 * Checks the limits FreeTypeFace puts on reading a glyph: isAffordableGlyph's bounds on box reach,
 * advance and point count, and that glyphs of a built test font that go past those bounds are not
 * read at all.
 */
#include "art/FreeTypeFace.h"

#include "art/TinyTrueType.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv
{
namespace
{
/** A closed zigzag of on-curve points within one em. */
test::TinyGlyph zigzag (int points)
{
    test::TinyGlyph g { {}, 600 };
    for (int i = 0; i < points; ++i)
        g.contour.push_back ({ i * 500 / points, i % 2 == 0 ? 0 : 700 });
    return g;
}
} // namespace

TEST (FreeTypeFace, AGlyphIsAffordableWithinItsReachAndPoints)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        juce::Rectangle<float> box;
        float advance;
        int points;
        bool affordable;
    };
    // Boxes and advances are in face heights. The cases put the limit at 8 either way: a box from
    // -8 to 8 or an advance of 8 passes, while 8.1 in any direction fails, and a NaN in the box or
    // the advance is rejected.
    const Case cases[] = {
        { { 0.0f, -0.7f, 0.5f, 0.9f }, 0.6f, 40, true },
        { {}, 0.3f, 0, true },                                            // a space
        { { -8.0f, -8.0f, 16.0f, 16.0f }, 8.0f, maxGlyphPoints, true },   // at the limits
        { { 0.0f, -0.7f, 8.1f, 0.9f }, 0.6f, 40, false },
        { { -8.1f, -0.7f, 1.0f, 0.9f }, 0.6f, 40, false },
        { { 0.0f, -8.1f, 0.5f, 8.0f }, 0.6f, 40, false },
        { { 0.0f, -0.7f, 0.5f, 8.8f }, 0.6f, 40, false },
        { { 0.0f, -0.7f, 0.5f, 0.9f }, 8.1f, 40, false },
        { { 0.0f, -0.7f, 0.5f, 0.9f }, -8.1f, 40, false },
        { { 0.0f, -0.7f, 0.5f, 0.9f }, 0.6f, maxGlyphPoints + 1, false },
        { { -16000.0f, -16000.0f, 32000.0f, 32000.0f }, 8.0f, 8, false },
        { { nan, -0.7f, 0.5f, 0.9f }, 0.6f, 40, false },
        { { 0.0f, -0.7f, 0.5f, 0.9f }, nan, 40, false },
    };
    for (const auto& t : cases)
        EXPECT_EQ (isAffordableGlyph (t.box, t.advance, t.points), t.affordable)
            << t.box.toString() << " advance " << t.advance << " points " << t.points;
}

// A face's glyphs that reach too far, or have too many points, are not read as outlines.
TEST (FreeTypeFace, AFaceReadsOnlyGlyphsItCanDrawAtABoundedCost)
{
    test::TinyFont font;  // 1000 units high
    // At 1000 units per face height, box b's 7900 wide with 8000 advance stays within the reach.
    // Boxes c and d go to -8200, and box e has an 8100 advance, all past it; zigzags f and g sit
    // at the point limit and one over it.
    font.glyphs = {
        test::tinyBox (0, 0, 500, 700, 600),     test::tinyBox (0, 0, 7900, 700, 8000), test::tinyBox (0, -8200, 500, 700, 600),
        test::tinyBox (-8200, 0, 500, 700, 600), test::tinyBox (0, 0, 500, 700, 8100),  zigzag (maxGlyphPoints),
        zigzag (maxGlyphPoints + 1),
    };
    const std::pair<juce::juce_wchar, bool> cases[] = {
        { 'a', true }, { 'b', true }, { 'c', false }, { 'd', false }, { 'e', false }, { 'f', true }, { 'g', false },
    };
    // Character i maps to glyph i, so each case's character picks the glyph at its own place in
    // the list.
    for (int i = 0; i < 7; ++i)
        font.characters[cases[i].first] = i;

    const auto bytes = test::tinyTrueType (font);
    const auto face = FreeTypeFace::open (bytes.getData(), bytes.getSize());
    ASSERT_NE (face, nullptr);

    for (const auto& [c, readable] : cases)
    {
        SCOPED_TRACE (juce::String::charToString (c));
        const auto index = face->glyphIndexFor (c);
        // Every character must map to a glyph, so a missing glyph below can only mean the face
        // refused to read it.
        ASSERT_NE (index, 0u);
        const auto glyph = face->glyph (index);
        ASSERT_EQ (glyph.has_value(), readable);
        if (glyph)
            EXPECT_LE (glyph->outline.getBounds().getRight(), maxGlyphReach);
    }
}
} // namespace qv
