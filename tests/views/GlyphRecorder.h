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
/** The lines a run of glyphs spells, read back through the characters of `alphabet` in each
    glyph's own font ('?' for a glyph none of them gives). Blanks draw no glyph, so a line reads
    without them; a glyph left of the one before it, or below the line so far (the dots after a
    hyphen stay on its line), starts the next line. */
inline juce::StringArray readGlyphLines (const std::vector<DrawnGlyph>& glyphs, const juce::String& alphabet)
{
    const auto letters = alphabet.removeCharacters (" \n") + ".";  // and the dots of a cut
    juce::StringArray lines;
    const DrawnGlyph* previous = nullptr;
    auto lineBottom = 0.0f;
    for (const auto& g : glyphs)
    {
        juce::Array<int> ids;
        juce::Array<float> xs;
        g.font.getGlyphPositions (letters, ids, xs);
        juce::juce_wchar character = '?';
        for (int i = 0; i < ids.size() && i < letters.length(); ++i)
            if (ids[i] == g.glyph)
            {
                character = letters[i];
                break;
            }

        if (previous == nullptr || g.ink.getX() < previous->ink.getX() || g.ink.getCentreY() > lineBottom)
        {
            lines.add ({});
            lineBottom = g.ink.getBottom();
        }
        lines.getReference (lines.size() - 1) += juce::String::charToString (character);
        lineBottom = std::max (lineBottom, g.ink.getBottom());
        previous = &g;
    }
    return lines;
}

/** Whether lines read back from glyphs (readGlyphLines) show text's words in their order, each
    whole on one line, except where the text was cut: a line may end with "..." after whole words
    (the words after them left out), or be the start of a word alone on its line and "...", and the
    next line, if any, starts with the word after it. `whole` tells whether every word was shown
    and nothing cut. */
inline ::testing::AssertionResult keepsItsWords (const juce::StringArray& lines, const juce::String& text, bool* whole = nullptr)
{
    juce::StringArray words;
    words.addTokens (text.replace ("\n", " "), " ", "");
    words.removeEmptyStrings();

    auto next = 0;
    auto cut = false;
    for (const auto& line : lines)
    {
        auto rest = line;
        while (next < words.size() && rest.startsWith (words[next]))
            rest = rest.substring (words[next++].length());
        if (rest.isEmpty())
            continue;
        const auto cutAlone = rest == line || rest == "...";
        if (! cutAlone || ! rest.endsWith ("...") || next >= words.size() || ! words[next].startsWith (rest.dropLastCharacters (3)))
            return ::testing::AssertionFailure() << "\"" << line << "\" breaks a word, or cuts one beside whole words, of \"" << text << "\" (read: "
                                                 << lines.joinIntoString (" / ") << ")";
        ++next;
        cut = true;
    }
    if (next < words.size() && ! cut)
        return ::testing::AssertionFailure() << "\"" << text << "\" stops without dots (read: " << lines.joinIntoString (" / ") << ")";
    if (whole != nullptr)
        *whole = ! cut && next == words.size();
    return ::testing::AssertionSuccess() << lines.joinIntoString (" / ");
}
} // namespace qv::test
