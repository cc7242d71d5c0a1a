#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace qv
{
/** Glyph numbers from this one up name glyphs of installed faces; those below are the built-in
    face's (its glyph numbers are the characters themselves, all below 0x110000). */
inline constexpr int systemGlyphBase = 0x200000;

/** The glyph number of an invisible formatting character no face has: it draws nothing and
    takes no room. */
inline constexpr int invisibleGlyph = systemGlyphBase;

/** True for the formatting characters that are never drawn (joiners, direction marks, variation
    selectors, tags, the byte-order mark, the soft hyphen), which a face may lack without a box
    being shown for them. Pure. */
bool isInvisibleFormatCharacter (juce::juce_wchar character) noexcept;

/** An embedded font's face that draws each character it has itself and each character it lacks
    with the installed face fontconfig names for it (platform/SystemFonts.h), preferring bold
    faces when the embedded face's style is bold; a character no installed face has either is
    drawn as the embedded face's missing-glyph box (or, when invisible, not at all). Ascent,
    descent and the kerning between neighbouring characters of the embedded face are its own;
    glyphs of installed faces are scaled so that their ascender-to-descender height is the
    font's height, on the same baseline. Glyph numbers below systemGlyphBase are the embedded
    face's own.

    An installed face is opened once and each of its glyphs read once, kept for the program's
    life and shared by all these typefaces; what face draws a character is asked once per
    character and weight. A text whose characters are all the embedded face's costs one look-up
    in a table per character and one lock more than the plain face. Any thread: calls into the embedded face
    are serialised per typeface, and the shared glyphs have one lock. */
class FallbackTypeface : public juce::Typeface
{
public:
    /** The face made from a font file's bytes, which must stay valid while it exists; the plain
        framework face when FreeType cannot read which characters the bytes hold. */
    static juce::Typeface::Ptr create (const void* data, size_t size);

    /** A framework face (one of the system's, whose characters FreeType is not asked about) made
        to draw every character an installed face has with that face, in the order of preference
        above, and only the rest with itself. Null stays null; a FallbackTypeface is returned as
        it is. */
    static juce::Typeface::Ptr around (juce::Typeface::Ptr face);

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;

    /** True when the embedded face has a glyph of its own for the character. */
    bool hasOwnGlyph (juce::juce_wchar character) const noexcept;

private:
    FallbackTypeface (juce::Typeface::Ptr embeddedFace, const std::vector<juce::juce_wchar>& characters);

    bool allOwn (const juce::String& text) const noexcept;

    const juce::Typeface::Ptr embedded;
    std::mutex embeddedLock;
    std::vector<std::uint64_t> ownCharacters;  // one bit per character up to the highest one
    const bool bold;

    JUCE_DECLARE_NON_COPYABLE (FallbackTypeface)
};
} // namespace qv
