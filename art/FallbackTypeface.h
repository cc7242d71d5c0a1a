#pragma once

#include "platform/SystemFonts.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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

/** True for the characters whose glyph rightly draws nothing: the spaces and separators of
    Unicode's White_Space, the blank fillers (Hangul fillers, the blank Braille pattern), the
    controls, and the invisible formatting characters. An installed face's empty glyph for any
    other character is no glyph (a face whose glyph table was cut short has empty glyphs past its
    end), and the next face draws it. Pure. */
bool isBlankCharacter (juce::juce_wchar character) noexcept;

/** A face's proportions, read from its capital I in face heights (ascender to descender): its
    cap height (the I's top above the baseline) and its stem (the width of the I's stroke halfway
    up, which tells the face's weight). */
struct LetterProportions
{
    float capHeight = 0.0f;
    float stem = 0.0f;
};

/** The proportions of a capital I's outline (in face heights, y down, baseline at 0): the first
    stroke a line halfway up the letter crosses. Empty when the outline does not rise above the
    baseline or that line crosses no stroke. Pure. */
std::optional<LetterProportions> proportionsOfCapitalI (const juce::Path& outline);

/** The scale of an installed face's glyphs beside an embedded face: the one that gives them the
    embedded face's cap height at the same font height, held between 1/2 and 2 (a face whose I is
    odd cannot shrink or blow up its glyphs); 1, the ascender-to-descender height of both, when
    either face's proportions are unknown. Pure. */
float installedGlyphScale (const std::optional<LetterProportions>& embedded,
                           const std::optional<LetterProportions>& installed) noexcept;

/** How far apart two weights are: the ratio of the stems, as a distance (0 when equal; 2 times
    and half as thick are equally far). Pure. */
float weightDistance (float embeddedStem, float installedStem) noexcept;

/** The faces that may draw a character, most preferred first
    (platform::SystemFontList::facesFor). Called once per character. */
using InstalledFaceList = std::function<std::vector<platform::SystemFontFace> (juce::juce_wchar)>;

/** The installed faces' glyphs that FallbackTypefaces draw with, shared by them: the faces a list
    offers for each character, each face opened once and each of its glyphs read once, kept for
    the object's life. Any thread: one lock. */
class InstalledGlyphs;

/** Glyphs of the faces the list offers (for instance those of a font configuration of one's own). */
std::shared_ptr<InstalledGlyphs> makeInstalledGlyphs (InstalledFaceList faces);

/** The program's glyphs: those of the faces of fontconfig's own configuration
    (platform::systemFonts). */
const std::shared_ptr<InstalledGlyphs>& programInstalledGlyphs();

/** An embedded font's face that draws each character it has itself and each character it lacks
    with an installed face; a character no installed face can draw is drawn as the embedded
    face's missing-glyph box (or, when invisible, not at all). Ascent, descent and the kerning
    between neighbouring characters of the embedded face are its own. Glyph numbers below
    systemGlyphBase are the embedded face's own.

    Which installed face draws a character: the first face on the list that opens, has a glyph
    for the character, and can draw it at a bounded cost (isAffordableGlyph); a face the list
    names that cannot (a file cut short or replaced since fontconfig's cache was made, a face
    index no longer in its collection) is passed over for the next. Then, of that face's family,
    the upright face that draws the character with the weight nearest the embedded face's: the
    installed glyphs are scaled so that their cap height is the embedded face's at the same font
    height (installedGlyphScale), and of the family's faces the one whose stem, so scaled, is
    nearest the embedded face's stem (weightDistance), the earlier on the list when two are as
    near. When the embedded face's or the installed face's proportions are unknown (no capital
    I), the glyphs keep the font's ascender-to-descender height and the first face is taken.

    What draws a character is worked out once per character and typeface, from faces and glyphs
    read once for all typefaces sharing the installed glyphs. A text whose characters are all the
    embedded face's costs one look-up in a table per character and one lock more than the plain
    face. Any thread: calls into the embedded face are serialised per typeface, as are its
    choices of installed glyphs, and the shared glyphs have one lock. */
class FallbackTypeface : public juce::Typeface
{
public:
    /** The face made from a font file's bytes, which must stay valid while it exists, drawing
        with the given installed glyphs; the plain framework face when FreeType cannot read
        which characters the bytes hold. */
    static juce::Typeface::Ptr create (const void* data, size_t size,
                                       std::shared_ptr<InstalledGlyphs> installed = programInstalledGlyphs());

    /** A framework face (one of the system's, whose characters FreeType is not asked about) made
        to draw every character an installed face has with that face, chosen as above, and only
        the rest with itself. Null stays null; a FallbackTypeface is returned as it is. */
    static juce::Typeface::Ptr around (juce::Typeface::Ptr face,
                                       std::shared_ptr<InstalledGlyphs> installed = programInstalledGlyphs());

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;

    /** True when the embedded face has a glyph of its own for the character. */
    bool hasOwnGlyph (juce::juce_wchar character) const noexcept;

    /** The embedded face's proportions; empty when it has no capital I. */
    const std::optional<LetterProportions>& embeddedProportions() const noexcept { return proportions; }

private:
    FallbackTypeface (juce::Typeface::Ptr embeddedFace, const std::vector<juce::juce_wchar>& characters,
                      std::shared_ptr<InstalledGlyphs> installedGlyphs);

    bool allOwn (const juce::String& text) const noexcept;

    /** An installed glyph, placed: its number and its advance at this face's scale. */
    struct Placed
    {
        int number;
        float advance;
    };

    std::optional<Placed> place (juce::juce_wchar character);
    float scaleOfGlyph (int glyphNumber);

    const juce::Typeface::Ptr embedded;
    std::mutex embeddedLock;
    std::vector<std::uint64_t> ownCharacters;  // one bit per character up to the highest one
    std::optional<LetterProportions> proportions;

    const std::shared_ptr<InstalledGlyphs> installed;
    std::mutex placedLock;
    std::unordered_map<juce::juce_wchar, std::optional<Placed>> placed;
    std::unordered_map<int, float> faceScales;  // by installed face number

    JUCE_DECLARE_NON_COPYABLE (FallbackTypeface)
};
} // namespace qv
