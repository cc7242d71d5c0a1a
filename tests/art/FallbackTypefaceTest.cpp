/*
 * Checks that the fallback faces of the embedded font slots give each character of names in many
 * scripts exactly one real glyph. Characters the embedded font has come from it unchanged, and the
 * rest come from installed faces, never as the embedded font's missing-glyph box. Each embedded
 * font is also opened on its own from the same bytes, to serve as the reference for its own glyphs
 * and as the source of the box. Single characters are painted with both faces and their pixels
 * compared. The last two tests cover which format characters are treated as invisible, and opening
 * one face of a collection file by its index.
 */
#include "art/FallbackTypeface.h"
#include "art/FreeTypeFace.h"
#include "art/Typefaces.h"
#include "platform/SystemFonts.h"

#include "FontFiles.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
struct NameCase
{
    // Only a label for trace messages; the name itself is in utf8.
    const char* script;
    const char* utf8;
};

// Names as a user's files, presets, projects and devices may carry them.
const NameCase names[] = {
    { "Japanese", "テスト録音.wav" },  { "Chinese", "中文歌曲 01" },     { "Korean", "한국어 비트" },
    { "Cyrillic", "Привет мир" },      { "Greek", "Ελληνικά αβγ" },     { "Arabic", "مرحبا بالعالم" },
    { "emoji", "Beat 🎧🔥" },
};

// Decodes as UTF-8, so the non-ASCII literals become their characters rather than one character
// per byte.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** A slot's embedded font, opened on its own, as the plain framework face draws it. */
struct EmbeddedFont
{
    TypefaceSlot slot;
    const char* const* file;  // the generator's pointers are set when their own file starts
    int size;

    // Reads through the stored address on every call, so the static table never holds a copy of a
    // pointer that may not be set yet when embeddedFonts is initialised.
    const char* data() const { return *file; }
    size_t bytes() const { return static_cast<size_t> (size); }
};

// Every test either loops over all three entries or takes entry 0, the uiBold face.
const EmbeddedFont embeddedFonts[] = {
    { TypefaceSlot::uiBold, &FontFiles::BarlowCondensedBold_ttf, FontFiles::BarlowCondensedBold_ttfSize },
    { TypefaceSlot::mono, &FontFiles::SpaceMonoRegular_ttf, FontFiles::SpaceMonoRegular_ttfSize },
    { TypefaceSlot::display, &FontFiles::BungeeRegular_ttf, FontFiles::BungeeRegular_ttfSize },
};

/** The embedded font's missing-glyph box, as an outline in the typefaces' units. */
juce::Path missingGlyphBox (const EmbeddedFont& font)
{
    const auto face = FreeTypeFace::open (font.data(), font.bytes());
    // Glyph 0 is a TrueType font's missing-glyph glyph. If the face fails to open or the glyph
    // can't be read, the result is an empty path, which the first test rejects with an assertion.
    const auto box = face != nullptr ? face->glyph (0) : std::nullopt;
    return box ? box->outline : juce::Path();
}

/** The text painted white on nothing. Laid out here rather than by Graphics' text calls, whose
    cache of laid-out lines takes fonts of one name, style and height for the same font. */
juce::Image paint (const juce::Font& font, const juce::String& s, int width = 200, int height = 60)
{
    // A single-channel image cleared to zero, so only what the line draws has any alpha.
    juce::Image image (juce::Image::SingleChannel, width, height, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    juce::GlyphArrangement line;
    // The text starts 10 pixels in, with its baseline at three quarters of the height; at the
    // default 60 that is y = 45.
    line.addLineOfText (font, s, 10.0f, static_cast<float> (height * 3 / 4));
    line.draw (g);
    return image;
}

/** The pixels painted in one image but not the other, and those painted in either. */
std::pair<int, int> difference (const juce::Image& a, const juce::Image& b)
{
    int differ = 0, inked = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // A pixel counts as inked when its coverage is over half, that is alpha above 127.
            // Both images are read over a's size, so they must be the same size, as paint's
            // defaults make them.
            const bool inA = a.getPixelAt (x, y).getAlpha() > 127, inB = b.getPixelAt (x, y).getAlpha() > 127;
            differ += inA != inB ? 1 : 0;
            inked += inA || inB ? 1 : 0;
        }
    return { differ, inked };
}
} // namespace

TEST (FallbackTypeface, EveryCharacterOfEveryScriptGetsARealGlyph)
{
    for (const auto& font : embeddedFonts)
    {
        auto& face = *typefaceFor (font.slot);
        // Built from the same bytes as the slot's face, this face shows what the embedded font
        // alone draws.
        const auto plain = juce::Typeface::createSystemTypefaceFor (font.data(), font.bytes());
        const auto box = missingGlyphBox (font);
        ASSERT_FALSE (box.isEmpty()) << face.getName();

        for (const auto& name : names)
        {
            SCOPED_TRACE (face.getName() + " " + face.getStyle() + ": " + name.script);
            const auto s = text (name.utf8);
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            face.getGlyphPositions (s, glyphs, offsets);

            // Exactly one glyph per character, so fallback neither merges nor drops characters;
            // offsets then hold one more entry than glyphs, and the last entry is the line's
            // width.
            ASSERT_EQ (glyphs.size(), s.length()) << "one glyph per character";
            ASSERT_EQ (offsets.size(), s.length() + 1);
            EXPECT_FLOAT_EQ (face.getStringWidth (s), offsets.getLast());

            int fromInstalled = 0;
            for (int i = 0; i < s.length(); ++i)
            {
                const auto c = s[i];
                const auto glyph = glyphs[i];
                juce::Path outline;
                ASSERT_TRUE (face.getOutlineForGlyph (glyph, outline)) << std::hex << static_cast<int> (c);
                EXPECT_LE (offsets[i], offsets[i + 1]) << "left to right";

                auto* fallback = dynamic_cast<FallbackTypeface*> (&face);
                ASSERT_NE (fallback, nullptr);

                // For a character the embedded face has, the glyph number must be the character
                // code itself, and its outline must match the plain face's outline under the same
                // number.
                if (fallback->hasOwnGlyph (c))
                {
                    EXPECT_EQ (glyph, static_cast<int> (c)) << "the embedded face's own glyph for " << std::hex << static_cast<int> (c);
                    juce::Path own;
                    plain->getOutlineForGlyph (static_cast<int> (c), own);
                    EXPECT_EQ (outline.getBounds(), own.getBounds()) << std::hex << static_cast<int> (c);
                    continue;
                }

                ++fromInstalled;
                // Glyphs from installed faces are numbered above invisibleGlyph. The advance check
                // below requires more than 0.1 of the typeface's units, so the glyph takes real
                // room.
                EXPECT_GT (glyph, invisibleGlyph) << "an installed face's glyph for " << std::hex << static_cast<int> (c);
                EXPECT_FALSE (outline.isEmpty()) << std::hex << static_cast<int> (c);
                EXPECT_NE (outline.getBounds(), box.getBounds()) << "not the missing-glyph box: " << std::hex << static_cast<int> (c);
                EXPECT_GT (offsets[i + 1] - offsets[i], 0.1f) << std::hex << static_cast<int> (c);
            }

            // Every name in the list mixes in characters the embedded faces lack, so each must
            // draw at least one glyph from an installed face.
            EXPECT_GT (fromInstalled, 0) << "the name needs installed faces";
        }
    }
}

TEST (FallbackTypeface, CharactersTheEmbeddedFaceHasStillComeFromIt)
{
    // Barlow Condensed has Latin, the Omega sign and a few other Greek letters, but not alpha.
    auto& face = *typefaceFor (TypefaceSlot::uiBold);
    const auto plain = juce::Typeface::createSystemTypefaceFor (FontFiles::BarlowCondensedBold_ttf,
                                                                static_cast<size_t> (FontFiles::BarlowCondensedBold_ttfSize));
    const auto s = text ("AVΩ テ.wav");

    juce::Array<int> glyphs, plainGlyphs;
    juce::Array<float> offsets, plainOffsets;
    face.getGlyphPositions (s, glyphs, offsets);
    plain->getGlyphPositions (s, plainGlyphs, plainOffsets);

    // The characters are A V Ω space テ . w a v, so index 4 is the installed glyph, and the space
    // at index 3 is left out of this comparison.
    for (const int i : { 0, 1, 2, 5, 6, 7, 8 })
        EXPECT_EQ (glyphs[i], plainGlyphs[i]) << i;
    EXPECT_GE (glyphs[4], systemGlyphBase);

    // The run before the installed glyph keeps the embedded face's spacing and kerning (A-V).
    for (const int i : { 1, 2, 3, 4 })
        EXPECT_FLOAT_EQ (offsets[i], plainOffsets[i]) << i;

    // Text the embedded face has whole is laid out exactly as by the plain face.
    const auto latin = juce::String ("LOAD AUDIO - Beat_01.wav");
    glyphs.clear(); offsets.clear(); plainGlyphs.clear(); plainOffsets.clear();
    face.getGlyphPositions (latin, glyphs, offsets);
    plain->getGlyphPositions (latin, plainGlyphs, plainOffsets);
    EXPECT_EQ (glyphs, plainGlyphs);
    EXPECT_EQ (offsets, plainOffsets);
    EXPECT_FLOAT_EQ (face.getStringWidth (latin), plain->getStringWidth (latin));
    EXPECT_FLOAT_EQ (face.getAscent(), plain->getAscent());
    EXPECT_FLOAT_EQ (face.getDescent(), plain->getDescent());
}

TEST (FallbackTypeface, PaintedNamesAreGlyphsNotBoxes)
{
    const auto& font = embeddedFonts[0];
    const auto plain = juce::Typeface::createSystemTypefaceFor (font.data(), font.bytes());
    const auto withFallback = makeFont (font.slot, 36.0f);
    const auto boxes = juce::Font (plain).withHeight (36.0f);

    for (const auto& name : names)
    {
        const auto s = text (name.utf8);
        for (int i = 0; i < s.length(); ++i)
        {
            const auto c = juce::String::charToString (s[i]);
            // Spaces paint nothing with either face, and characters the embedded face has paint
            // the same with both, so neither can tell a glyph from a box.
            if (c.containsOnly (" ") || dynamic_cast<FallbackTypeface&> (*typefaceFor (font.slot)).hasOwnGlyph (s[i]))
                continue;

            SCOPED_TRACE (juce::String (name.script) + " " + juce::String::toHexString (static_cast<int> (s[i])));
            const auto glyph = paint (withFallback, c), box = paint (boxes, c);
            const auto [differ, inked] = difference (glyph, box);
            EXPECT_GT (inked, 30) << "the box and the glyph cover pixels";
            // More than a quarter of the inked pixels must differ. For example, with 200 inked
            // pixels, differ must exceed 50.
            EXPECT_GT (differ * 4, inked) << "the glyph's pixels are not the box's";
        }
    }
}

TEST (FallbackTypeface, InvisibleFormatCharactersTakeNoRoomAndDrawNoBox)
{
    struct Case { juce::juce_wchar c; bool invisible; };
    // Characters expected to be invisible are listed beside visible neighbours, to check both
    // sides of the rule.
    const Case cases[] = {
        { 0x200d, true },  { 0x200b, true },  { 0xfe0f, true },  { 0xfeff, true },   { 0x202e, true },
        { 0xe0067, true }, { 0xad, true },    { 0x20, false },   { 0x41, false },    { 0x30c6, false },
        { 0x1f525, false }, { 0x2764, false }, { 0x200a, false }, { 0xfe10, false },
    };
    for (const auto& t : cases)
        EXPECT_EQ (isInvisibleFormatCharacter (t.c), t.invisible) << std::hex << static_cast<int> (t.c);

    // A heart with its emoji presentation selector: two characters, the selector drawn as nothing
    // when no installed face has it.
    auto& face = *typefaceFor (TypefaceSlot::uiBold);
    const auto s = text ("❤️");
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (s, glyphs, offsets);
    ASSERT_EQ (glyphs.size(), 2);
    EXPECT_GT (glyphs[0], invisibleGlyph);
    // Either an installed face's glyph or invisibleGlyph passes this check; only invisibleGlyph
    // must add no width.
    EXPECT_GE (glyphs[1], systemGlyphBase) << "never the embedded face's box";
    if (glyphs[1] == invisibleGlyph)
        EXPECT_FLOAT_EQ (offsets[2], offsets[1]);
}

TEST (FallbackTypeface, AFaceOfACollectionIsOpenedAtItsIndex)
{
    // The Japanese face the set-up installs is a collection of two faces (proportional and
    // monospaced): each index opens its own face.
    const auto faces = platform::systemFonts().facesFor (0x30c6);
    ASSERT_FALSE (faces.empty());
    const auto where = &faces.front();
    const auto first = FreeTypeFace::open (platform::SystemFontFace { where->file, 0, {}, true });
    const auto second = FreeTypeFace::open (platform::SystemFontFace { where->file, 1, {}, true });
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr) << where->file << " is not a collection";
    EXPECT_NE (first->family(), second->family());
    // An index past the collection's faces, and a file that doesn't exist, both give a null face
    // rather than failing some other way.
    EXPECT_EQ (FreeTypeFace::open (platform::SystemFontFace { where->file, 99, {}, true }), nullptr);
    EXPECT_EQ (FreeTypeFace::open (platform::SystemFontFace { "/nonexistent/font.ttf", 0, {}, true }), nullptr);

    EXPECT_NE (first->glyphIndexFor (0x30c6), 0u);
    // A character with no glyph in the face maps to index 0.
    EXPECT_EQ (first->glyphIndexFor (0xffff), 0u) << "its missing-glyph";
    const auto glyph = first->glyph (first->glyphIndexFor (0x30c6));
    ASSERT_TRUE (glyph.has_value());
    // Advances are in face heights, and y grows downward, so a negative top is above the baseline.
    EXPECT_GT (glyph->advance, 0.5f) << "a full-width glyph, scaled to the face's height";
    EXPECT_LT (glyph->advance, 1.2f);
    EXPECT_LT (glyph->outline.getBounds().getY(), 0.0f) << "above the baseline";
}
} // namespace qv
