// Cost of the first drawing of a name in glyphs of installed faces, with the faces opened and
// their glyphs read anew. Goal: a nine-letter Cyrillic name whose preferred installed face has
// glyphs sixteen thousand times its height costs about what the same name costs without that
// face (a few milliseconds, a few megabytes), since such glyphs are never read.

#include "art/FallbackTypeface.h"

#include "FontFiles.h"
#include "art/TinyTrueType.h"
#include "support/PrivateFontConfig.h"

#include <benchmark/benchmark.h>

namespace
{
const qv::platform::SystemFontFace dejaVuSans { qv::test::installedFont ("dejavu/DejaVuSans.ttf").getFullPathName(), 0,
                                                "DejaVu Sans", true };

/** A face whose Cyrillic letters reach 16,000 face heights from their origin, in a file. */
const qv::platform::SystemFontFace& oversizedFace()
{
    static const qv::test::TempFolder folder;
    static const auto face = []
    {
        qv::test::TinyFont font;
        font.family = "Oversized";
        font.unitsPerEm = 16;
        font.ascender = 1;
        font.descender = -1;
        font.glyphs = { qv::test::tinyBox (-32000, -32000, 32000, 32000, 16) };
        for (juce::juce_wchar c = 0x410; c <= 0x44f; ++c)
            font.characters[c] = 0;

        const auto file = folder / "oversized.ttf";
        const auto bytes = qv::test::tinyTrueType (font);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return qv::platform::SystemFontFace { file.getFullPathName(), 0, "Oversized", true };
    }();
    return face;
}

void paintName (benchmark::State& state, const std::vector<qv::platform::SystemFontFace>& faces)
{
    const auto name = juce::String::fromUTF8 ("Дискотека");
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    int round = 0;

    for (auto _ : state)
    {
        const auto face = qv::FallbackTypeface::create (FontFiles::BarlowCondensedBold_ttf,
                                                        static_cast<size_t> (FontFiles::BarlowCondensedBold_ttfSize),
                                                        qv::makeInstalledGlyphs ([&faces] (juce::juce_wchar) { return faces; }));

        // Laid out here, and at a height of its own each round: the renderer keeps the glyphs
        // it drew by the font's name, style and height.
        const auto height = 14.0f + 0.001f * static_cast<float> (round++ % 1000);
        juce::GlyphArrangement line;
        line.addLineOfText (juce::Font (face).withHeight (height), name, 4.0f, 28.0f);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        line.draw (g);
    }
}

void BM_PaintNameInInstalledFace (benchmark::State& state)
{
    paintName (state, { dejaVuSans });
}
BENCHMARK (BM_PaintNameInInstalledFace)->Unit (benchmark::kMillisecond);

void BM_PaintNameAfterAnOversizedFace (benchmark::State& state)
{
    paintName (state, { oversizedFace(), dejaVuSans });
}
BENCHMARK (BM_PaintNameAfterAnOversizedFace)->Unit (benchmark::kMillisecond);
} // namespace
