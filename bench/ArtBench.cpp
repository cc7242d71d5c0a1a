// Cost of the procedural artwork. Goal: a 512 px record in under 40 ms on one core, since the
// platter redraws it whenever a deck view is resized. Laying out a line the embedded face has
// whole: about what the plain face costs.

#include "art/Logo.h"
#include "art/RecordArt.h"
#include "art/Typefaces.h"

#include "FontFiles.h"

#include <benchmark/benchmark.h>

namespace
{
void recordImage (benchmark::State& state, int vinyl)
{
    const auto size = static_cast<int> (state.range (0));
    const qv::RecordLook look { vinyl, qv::GraffitiLabel };
    qv::getTypefaces();  // built once per process, not part of the record's cost

    for (auto _ : state)
        benchmark::DoNotOptimize (qv::renderRecordImage (size, 1.0f, 0, look, "Side Cut"));
}

void BM_RecordClassicBlack (benchmark::State& state) { recordImage (state, qv::ClassicBlack); }
void BM_RecordBoneMarble (benchmark::State& state)   { recordImage (state, qv::BoneMarble); }
void BM_RecordSplatter (benchmark::State& state)     { recordImage (state, qv::Splatter); }

BENCHMARK (BM_RecordClassicBlack)->Arg (256)->Arg (512)->Arg (1024)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RecordBoneMarble)->Arg (256)->Arg (512)->Arg (1024)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RecordSplatter)->Arg (256)->Arg (512)->Arg (1024)->Unit (benchmark::kMillisecond);

void BM_SheenImage (benchmark::State& state)
{
    const auto size = static_cast<int> (state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (qv::renderSheenImage (size, {}));
}
BENCHMARK (BM_SheenImage)->Arg (512)->Arg (1024)->Unit (benchmark::kMillisecond);

void BM_LogoImage (benchmark::State& state)
{
    qv::getTypefaces();
    for (auto _ : state)
        benchmark::DoNotOptimize (qv::renderLogoImage (512));
}
BENCHMARK (BM_LogoImage)->Unit (benchmark::kMillisecond);

// What the first call of getTypefaces costs: turning the nine embedded files into faces.
void BM_BuildTypefaceSet (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (qv::createTypefaceSet());
}
BENCHMARK (BM_BuildTypefaceSet)->Unit (benchmark::kMillisecond);

// Laying out a line of text with the interface face: all Latin (every character the embedded
// face's own, the common case, which should cost next to nothing more than the plain face), and
// a Japanese name whose glyphs come from an installed face (after their first use).
void layOutLine (benchmark::State& state, const juce::Typeface::Ptr& face, const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;

    for (auto _ : state)
    {
        glyphs.clearQuick();
        offsets.clearQuick();
        face->getGlyphPositions (text, glyphs, offsets);
        benchmark::DoNotOptimize (offsets.getLast());
    }
}

const juce::String latinLine ("Ready - Hook Cuts - Chirp Answers.wav | 124.54 BPM");

void BM_LayOutLatinWithFallback (benchmark::State& state)
{
    layOutLine (state, qv::typefaceFor (qv::TypefaceSlot::uiBold), latinLine);
}
BENCHMARK (BM_LayOutLatinWithFallback);

void BM_LayOutLatinPlainFace (benchmark::State& state)
{
    // The same face as the framework makes it, without characters from installed faces.
    static const auto plain = juce::Typeface::createSystemTypefaceFor (FontFiles::BarlowCondensedBold_ttf,
                                                                       static_cast<size_t> (FontFiles::BarlowCondensedBold_ttfSize));
    layOutLine (state, plain, latinLine);
}
BENCHMARK (BM_LayOutLatinPlainFace);

void BM_LayOutJapaneseName (benchmark::State& state)
{
    layOutLine (state, qv::typefaceFor (qv::TypefaceSlot::uiBold),
                juce::String::fromUTF8 ("Ready - テスト録音 中文歌曲 한국어.wav"));
}
BENCHMARK (BM_LayOutJapaneseName);
} // namespace
