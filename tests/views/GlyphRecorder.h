#pragma once

// Where a view's text lands, without reading pixels: a software renderer that notes every glyph
// drawn through it with its ink bounds in the painted component's coordinates (paint the view
// itself, not its children, and with no transform of its own), and the checks the bar tests make
// with them.

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv::test
{
struct DrawnGlyph
{
    int glyph = 0;
    juce::Font font;
    juce::Rectangle<float> ink;
};

class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto font = getFont();
        juce::Path outline;
        if (auto typeface = font.getTypefacePtr())
            typeface->getOutlineForGlyph (glyph, outline);
        const auto toPixels = juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight());
        glyphs.push_back ({ glyph, font, outline.getBoundsTransformed (toPixels.followedBy (t)) });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    std::vector<DrawnGlyph> glyphs;
};

/** The glyphs a paint function draws into a w x h picture. */
template <typename Paint>
std::vector<DrawnGlyph> recordGlyphs (int w, int h, Paint&& paint)
{
    juce::Image image (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), true, juce::SoftwareImageType());
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        paint (g);
    }
    return recorder.glyphs;
}

/** The glyphs whose ink starts inside an area's horizontal span and overlaps it vertically. */
inline std::vector<DrawnGlyph> glyphsStartingIn (const std::vector<DrawnGlyph>& glyphs, juce::Rectangle<int> area)
{
    std::vector<DrawnGlyph> found;
    const auto a = area.toFloat();
    for (const auto& g : glyphs)
        if (g.ink.getX() >= a.getX() && g.ink.getX() < a.getRight() && g.ink.getBottom() > a.getY() && g.ink.getY() < a.getBottom())
            found.push_back (g);
    return found;
}

/** Every glyph's ink lies inside the area (by at most half a pixel of antialiasing outside). */
inline ::testing::AssertionResult allInside (const std::vector<DrawnGlyph>& glyphs, juce::Rectangle<int> area)
{
    const auto a = area.toFloat().expanded (0.5f);
    for (const auto& g : glyphs)
        if (! a.contains (g.ink))
            return ::testing::AssertionFailure() << "a glyph at " << g.ink.toString() << " reaches out of " << area.toString();
    return ::testing::AssertionSuccess();
}

/** The last three glyphs are the font's full stop: the text was cut with "...". */
inline bool endsWithEllipsis (const std::vector<DrawnGlyph>& glyphs)
{
    if (glyphs.size() < 3)
        return false;
    for (auto i = glyphs.size() - 3; i < glyphs.size(); ++i)
    {
        juce::Array<int> dot;
        juce::Array<float> xs;
        glyphs[i].font.getGlyphPositions (".", dot, xs);
        if (dot.isEmpty() || glyphs[i].glyph != dot[0])
            return false;
    }
    return true;
}
} // namespace qv::test
