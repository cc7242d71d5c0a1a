// Glyphs of installed faces beside the built-in faces: which face draws a character when the
// listed one cannot, how big and heavy its glyphs are drawn, and what one glyph may cost.
#include "art/FallbackTypeface.h"
#include "art/FreeTypeFace.h"
#include "art/Typefaces.h"
#include "platform/SystemFonts.h"

#include "FontFiles.h"
#include "art/TinyTrueType.h"
#include "support/PrivateFontConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace qv
{
namespace
{
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** The main interface face, drawing what it lacks with the given installed glyphs. */
juce::Typeface::Ptr interfaceFace (std::shared_ptr<InstalledGlyphs> installed)
{
    return FallbackTypeface::create (FontFiles::BarlowCondensedBold_ttf,
                                     static_cast<size_t> (FontFiles::BarlowCondensedBold_ttfSize), std::move (installed));
}

/** The interface face's missing-glyph box. */
juce::Rectangle<float> missingGlyphBox()
{
    const auto face = FreeTypeFace::open (FontFiles::BarlowCondensedBold_ttf,
                                          static_cast<size_t> (FontFiles::BarlowCondensedBold_ttfSize));
    const auto box = face != nullptr ? face->glyph (0) : std::nullopt;
    return box ? box->outline.getBounds() : juce::Rectangle<float>();
}

struct LaidGlyph
{
    juce::juce_wchar character;
    int glyph;
    juce::Path outline;
};

/** The glyphs a face lays the text out in, one per character. */
std::vector<LaidGlyph> layOut (juce::Typeface& face, const juce::String& s)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (s, glyphs, offsets);

    std::vector<LaidGlyph> laid;
    for (int i = 0; i < glyphs.size() && i < s.length(); ++i)
    {
        LaidGlyph g { s[i], glyphs[i], {} };
        face.getOutlineForGlyph (g.glyph, g.outline);
        laid.push_back (std::move (g));
    }
    return laid;
}

juce::Rectangle<float> outlineOf (juce::Typeface& face, juce::juce_wchar c)
{
    const auto laid = layOut (face, juce::String::charToString (c));
    return laid.size() == 1 ? laid[0].outline.getBounds() : juce::Rectangle<float>();
}
} // namespace

// Fontconfig's cache lists the faces its folders held when it was made. A face listed first that
// has since been cut to nothing, or whose collection now holds fewer faces, is passed over for
// the next face that has the character.
TEST (InstalledGlyphs, AListedFaceThatCannotBeOpenedGivesWayToTheNextWithTheCharacter)
{
    const test::PrivateFontConfig config ({ "DejaVu Sans", "WenQuanYi Micro Hei Mono", "DejaVu Sans Mono", "WenQuanYi Micro Hei" });
    const auto cut = config.add (test::installedFont ("dejavu/DejaVuSans.ttf"), "sans.ttf");
    ASSERT_TRUE (config.add (test::installedFont ("dejavu/DejaVuSansMono.ttf"), "mono.ttf").existsAsFile());
    const auto collection = config.add (test::installedFont ("wqy/wqy-microhei.ttc"), "cjk.ttc");
    ASSERT_FALSE (platform::SystemFontList (config.file()).facesFor (0x416).empty()) << "the cache is made";

    ASSERT_TRUE (test::truncateInPlace (cut, 0));
    ASSERT_TRUE (test::overwriteInPlace (collection, 8, juce::MemoryBlock ("\0\0\0\1", 4)));  // one face, not two

    const auto list = std::make_shared<platform::SystemFontList> (config.file());
    ASSERT_EQ (list->facesFor (0x416).front().file, cut.getFullPathName()) << "still listed first";
    ASSERT_EQ (list->facesFor (0x30c6).front().index, 1) << "the face no longer in the collection is listed first";
    ASSERT_EQ (FreeTypeFace::open (list->facesFor (0x30c6).front()), nullptr);

    const auto face = interfaceFace (makeInstalledGlyphs ([list] (juce::juce_wchar c) { return list->facesFor (c); }));
    const auto box = missingGlyphBox();

    for (const auto* name : { "Привет мир", "テスト録音.wav" })
        for (const auto& g : layOut (*face, text (name)))
        {
            SCOPED_TRACE (juce::String (name) + " " + juce::String::toHexString (static_cast<int> (g.character)));
            if (g.character < 0x80)
                continue;

            EXPECT_GT (g.glyph, invisibleGlyph) << "an installed face's glyph";
            EXPECT_FALSE (g.outline.isEmpty());
            EXPECT_NE (g.outline.getBounds(), box);
        }
}

// The built-in face and the installed faces are all drawn at the font's height, but their
// letters are not the same size within it: installed glyphs are scaled to the built-in face's
// cap height, and drawn with the weight of the installed family nearest the built-in face's.
// Measured on the capital I beside the Cyrillic capital I, the same letter; in the interface
// faces and DejaVu both are plain bars, whose width is their stem.
TEST (InstalledGlyphs, InstalledGlyphsTakeTheBuiltInFacesCapHeightAndWeight)
{
    struct Case
    {
        TypefaceSlot slot;
        bool barStems;
    };
    const Case cases[] = {
        { TypefaceSlot::uiBold, true }, { TypefaceSlot::uiSemiBold, true }, { TypefaceSlot::mono, false },
        { TypefaceSlot::monoBold, false }, { TypefaceSlot::display, false },
    };

    for (const auto& c : cases)
    {
        auto& face = dynamic_cast<FallbackTypeface&> (*typefaceFor (c.slot));
        SCOPED_TRACE (face.getName() + " " + face.getStyle());
        ASSERT_TRUE (face.hasOwnGlyph ('I'));
        ASSERT_FALSE (face.hasOwnGlyph (0x406)) << "the Cyrillic I comes from an installed face";

        const auto latin = outlineOf (face, 'I'), cyrillic = outlineOf (face, 0x406);
        ASSERT_LT (latin.getY(), 0.0f);
        EXPECT_NEAR (cyrillic.getY() / latin.getY(), 1.0f, 0.015f) << "cap height";
        EXPECT_NEAR (cyrillic.getBottom(), latin.getBottom(), 0.005f) << "on the baseline";

        if (c.barStems)
        {
            const auto weight = cyrillic.getWidth() / latin.getWidth();
            EXPECT_GT (weight, 0.8f) << "stem";
            EXPECT_LT (weight, 1.25f) << "stem";
        }
    }
}

TEST (InstalledGlyphs, ProportionsScaleAndWeightAreMeasuredOnTheCapitalI)
{
    // Letters in face heights, y down, on the baseline.
    juce::Path bar;
    bar.addRectangle (0.1f, -0.6f, 0.1f, 0.6f);

    juce::Path serifs;  // a slab-serif I: serifs 0.3 wide, stem 0.12
    const juce::Point<float> serifCorners[] = {
        { 0.3f, 0.0f },   { 0.3f, -0.05f }, { 0.21f, -0.05f }, { 0.21f, -0.55f }, { 0.3f, -0.55f },   { 0.3f, -0.6f },
        { 0.0f, -0.6f },  { 0.0f, -0.55f }, { 0.09f, -0.55f }, { 0.09f, -0.05f }, { 0.0f, -0.05f },
    };
    serifs.startNewSubPath (0.0f, 0.0f);
    for (const auto p : serifCorners)
        serifs.lineTo (p);
    serifs.closeSubPath();

    juce::Path twoStems (bar);
    twoStems.addRectangle (0.5f, -0.6f, 0.2f, 0.6f);

    juce::Path below;
    below.addRectangle (0.1f, 0.0f, 0.1f, 0.2f);

    struct ProportionCase
    {
        const char* name;
        const juce::Path& path;
        std::optional<LetterProportions> expected;
    };
    const ProportionCase proportionCases[] = {
        { "bar", bar, LetterProportions { 0.6f, 0.1f } },
        { "slab serifs", serifs, LetterProportions { 0.6f, 0.12f } },
        { "two stems: the first", twoStems, LetterProportions { 0.6f, 0.1f } },
        { "below the baseline", below, std::nullopt },
        { "empty", juce::Path(), std::nullopt },
    };
    for (const auto& t : proportionCases)
    {
        SCOPED_TRACE (t.name);
        const auto p = proportionsOfCapitalI (t.path);
        ASSERT_EQ (p.has_value(), t.expected.has_value());
        if (p)
        {
            EXPECT_NEAR (p->capHeight, t.expected->capHeight, 1e-4f);
            EXPECT_NEAR (p->stem, t.expected->stem, 1e-4f);
        }
    }

    struct ScaleCase
    {
        std::optional<LetterProportions> embedded, installed;
        float scale;
    };
    const ScaleCase scaleCases[] = {
        { LetterProportions { 0.583f, 0.1f }, LetterProportions { 0.627f, 0.1f }, 0.583f / 0.627f },
        { LetterProportions { 0.6f, 0.1f }, LetterProportions { 0.5f, 0.2f }, 1.2f },
        { LetterProportions { 0.6f, 0.1f }, LetterProportions { 0.1f, 0.1f }, 2.0f },
        { LetterProportions { 0.1f, 0.1f }, LetterProportions { 0.6f, 0.1f }, 0.5f },
        { std::nullopt, LetterProportions { 0.6f, 0.1f }, 1.0f },
        { LetterProportions { 0.6f, 0.1f }, std::nullopt, 1.0f },
        { LetterProportions { 0.6f, 0.1f }, LetterProportions { 0.0f, 0.1f }, 1.0f },
    };
    for (const auto& t : scaleCases)
        EXPECT_FLOAT_EQ (installedGlyphScale (t.embedded, t.installed), t.scale);

    EXPECT_FLOAT_EQ (weightDistance (0.1f, 0.1f), 0.0f);
    EXPECT_FLOAT_EQ (weightDistance (0.1f, 0.2f), weightDistance (0.1f, 0.05f)) << "twice and half as heavy are as far";
    EXPECT_LT (weightDistance (0.1f, 0.12f), weightDistance (0.1f, 0.08f));
    EXPECT_EQ (weightDistance (0.1f, 0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (weightDistance (0.0f, 0.1f), std::numeric_limits<float>::infinity());
}

// A face whose glyphs reach sixteen thousand times its height from their origin, listed first
// for Cyrillic: its glyphs are left to the next face, so a nine-letter name costs what any other
// does to draw.
TEST (InstalledGlyphs, AGlyphFarBeyondItsFaceIsLeftToTheNextFace)
{
    test::TinyFont font;
    font.family = "Oversized";
    font.unitsPerEm = 16;
    font.ascender = 1;
    font.descender = -1;
    font.glyphs = { test::tinyBox (-32000, -32000, 32000, 32000, 16) };
    for (juce::juce_wchar c = 0x410; c <= 0x44f; ++c)
        font.characters[c] = 0;

    const test::TempFolder folder;
    const auto file = folder / "oversized.ttf";
    const auto bytes = test::tinyTrueType (font);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const platform::SystemFontFace oversized { file.getFullPathName(), 0, "Oversized", true };
    {
        const auto opened = FreeTypeFace::open (oversized);
        ASSERT_NE (opened, nullptr);
        ASSERT_NE (opened->glyphIndexFor (0x414), 0u) << "the face has the letters";
    }

    const std::vector<platform::SystemFontFace> faces {
        oversized, { test::installedFont ("dejavu/DejaVuSans.ttf").getFullPathName(), 0, "DejaVu Sans", true },
    };
    const auto face = interfaceFace (makeInstalledGlyphs ([faces] (juce::juce_wchar) { return faces; }));

    for (const auto& g : layOut (*face, text ("Дискотека")))
    {
        SCOPED_TRACE (juce::String::toHexString (static_cast<int> (g.character)));
        ASSERT_GT (g.glyph, invisibleGlyph);
        const auto bounds = g.outline.getBounds();
        ASSERT_FALSE (bounds.isEmpty());
        ASSERT_LT (bounds.getWidth(), 1.0f) << "a letter, about its face's height";
        ASSERT_LT (bounds.getHeight(), 1.0f);

        const std::unique_ptr<juce::EdgeTable> edges (face->getEdgeTableForGlyph (g.glyph, juce::AffineTransform::scale (14.0f), 14.0f));
        ASSERT_NE (edges, nullptr);
        EXPECT_LE (edges->getMaximumBounds().getHeight(), 16);
    }
}
} // namespace qv

namespace qv
{
namespace
{
/** The font's bytes with its glyf table's length in the table directory set to length: the
    glyphs whose data lie past it are read as empty. */
juce::MemoryBlock withGlyfTableCutTo (juce::MemoryBlock bytes, std::uint32_t length)
{
    auto* b = static_cast<std::uint8_t*> (bytes.getData());
    const auto tables = (b[4] << 8) | b[5];
    for (int t = 0; t < tables; ++t)
    {
        auto* entry = b + 12 + 16 * t;
        if (std::memcmp (entry, "glyf", 4) == 0)
            for (int i = 0; i < 4; ++i)
                entry[12 + i] = static_cast<std::uint8_t> (length >> (24 - 8 * i));
    }
    return bytes;
}
} // namespace

// A face listed first for Cyrillic whose glyf table was cut short (a download or copy that
// stopped): FreeType opens it and gives an empty outline for every glyph past the cut. Those
// letters are drawn by the next face, and only a blank character keeps the cut face's empty glyph.
TEST (InstalledGlyphs, AnEmptyGlyphOfACharacterThatIsNotBlankIsLeftToTheNextFace)
{
    test::TinyFont font;
    font.family = "Cut Short";
    font.glyphs = { test::tinyBox (50, 0, 450, 700, 500), test::tinyBox (0, 0, 0, 0, 1000) };
    for (juce::juce_wchar c = 0x410; c <= 0x44f; ++c)
        font.characters[c] = 0;
    font.characters[0x3000] = 1;  // the ideographic space, blank in any face

    const test::TempFolder folder;
    const auto file = folder / "cut.ttf";
    const auto bytes = withGlyfTableCutTo (test::tinyTrueType (font), 0);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const platform::SystemFontFace cut { file.getFullPathName(), 0, "Cut Short", true };
    {
        const auto opened = FreeTypeFace::open (cut);
        ASSERT_NE (opened, nullptr) << "FreeType opens the cut face";
        const auto index = opened->glyphIndexFor (0x414);
        ASSERT_NE (index, 0u) << "and lists the letters";
        const auto glyph = opened->glyph (index);
        ASSERT_TRUE (glyph.has_value());
        ASSERT_TRUE (glyph->outline.isEmpty()) << "with empty outlines";
    }

    const std::vector<platform::SystemFontFace> faces {
        cut, { test::installedFont ("dejavu/DejaVuSans.ttf").getFullPathName(), 0, "DejaVu Sans", true },
    };
    const auto face = interfaceFace (makeInstalledGlyphs ([faces] (juce::juce_wchar) { return faces; }));
    const auto box = missingGlyphBox();

    for (const auto& g : layOut (*face, text ("Дискотека")))
    {
        SCOPED_TRACE (juce::String::toHexString (static_cast<int> (g.character)));
        EXPECT_GT (g.glyph, invisibleGlyph) << "an installed face's glyph";
        EXPECT_FALSE (g.outline.isEmpty()) << "drawn, not blank";
        EXPECT_NE (g.outline.getBounds(), box);
    }

    const auto space = layOut (*face, juce::String::charToString (0x3000));
    ASSERT_EQ (space.size(), 1u);
    EXPECT_GT (space[0].glyph, invisibleGlyph);
    EXPECT_TRUE (space[0].outline.isEmpty()) << "a blank character's empty glyph is its glyph";

    for (const auto c : { 0x20, 0xa0, 0x2003, 0x3000, 0x200b, 0x3164 })
        EXPECT_TRUE (isBlankCharacter (c)) << juce::String::toHexString (c);
    for (const auto c : { 0x21, 0x41, 0x414, 0x30c6, 0x2801, 0x1f600 })
        EXPECT_FALSE (isBlankCharacter (c)) << juce::String::toHexString (c);
}
} // namespace qv
