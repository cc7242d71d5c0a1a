#include "art/FallbackTypeface.h"
#include "art/Typefaces.h"

#include "art/JuceGuiEnvironment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv
{
namespace
{
/** What a face makes of some names: glyph numbers, positions, outline bounds and edge tables'
    bounds, in one list of numbers. */
std::vector<float> layOut (const TypefaceSet& faces, const juce::StringArray& names)
{
    std::vector<float> result;

    for (const auto& face : faces)
        for (const auto& name : names)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            face->getGlyphPositions (name, glyphs, offsets);
            result.push_back (face->getStringWidth (name));

            for (int i = 0; i < glyphs.size(); ++i)
            {
                juce::Path outline;
                face->getOutlineForGlyph (glyphs[i], outline);
                const std::unique_ptr<juce::EdgeTable> edges (
                    face->getEdgeTableForGlyph (glyphs[i], juce::AffineTransform::scale (20.0f), 20.0f));
                const auto b = outline.getBounds();
                const auto e = edges != nullptr ? edges->getMaximumBounds() : juce::Rectangle<int>();
                result.insert (result.end(), { static_cast<float> (glyphs[i]), offsets[i + 1], b.getX(), b.getY(),
                                               b.getWidth(), b.getHeight(), static_cast<float> (e.getWidth()),
                                               static_cast<float> (e.getHeight()) });
            }
        }

    return result;
}
} // namespace

// Faces are shared by every thread that lays out text: threads that meet characters neither the
// embedded faces nor the installed ones have read yet, at the same time, all get the same glyphs.
TEST (FallbackTypefaceThreads, ThreadsMeetingNewCharactersAtOnceGetTheSameGlyphs)
{
    const juce::StringArray names {
        juce::String::fromUTF8 ("テスト録音.wav"), juce::String::fromUTF8 ("中文歌曲 01"),
        juce::String::fromUTF8 ("한국어 비트"),    juce::String::fromUTF8 ("Привет мир"),
        juce::String::fromUTF8 ("Ελληνικά αβγ"),   juce::String::fromUTF8 ("مرحبا بالعالم"),
        juce::String::fromUTF8 ("Beat 🎧🔥"),      "Plain Latin - Beat_01.wav",
    };

    const auto faces = createTypefaceSet();  // no glyph read yet
    constexpr int threadCount = 6;
    std::vector<std::vector<float>> results (threadCount);
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&results, &names, &faces, t]
        {
            // Each thread starts at another name, so different characters are first met at once.
            juce::StringArray rotated;
            for (int i = 0; i < names.size(); ++i)
                rotated.add (names[(i + t) % names.size()]);

            layOut (faces, rotated);
            results[static_cast<size_t> (t)] = layOut (faces, names);
        });

    for (auto& t : threads)
        t.join();

    const auto reference = layOut (createTypefaceSet(), names);
    for (size_t t = 0; t < results.size(); ++t)
        EXPECT_EQ (results[t], reference) << "thread " << t;
}
} // namespace qv
