// File names in scripts the built-in fonts lack, as the deck and the status bar draw them: in
// glyphs of installed faces, never the built-in face's missing-glyph box.
#include "ui/views/DeckComponent.h"
#include "ui/views/StatusBar.h"

#include "app/ControllerFixture.h"
#include "art/FallbackTypeface.h"
#include "engine/SourceLoader.h"
#include "views/GlyphRecorder.h"

#include <gtest/gtest.h>

namespace qv
{
namespace
{
/** How many of the glyphs are installed faces' glyphs, and how many are the built-in face's
    glyphs for one of the given characters (which it lacks, so they would be its box). */
std::pair<int, int> installedAndBoxes (const std::vector<test::DrawnGlyph>& glyphs, const juce::String& lacked)
{
    int installed = 0, boxes = 0;
    for (const auto& g : glyphs)
    {
        installed += g.glyph > invisibleGlyph && ! g.ink.isEmpty() ? 1 : 0;
        boxes += g.glyph < systemGlyphBase && lacked.containsChar (static_cast<juce::juce_wchar> (g.glyph)) ? 1 : 0;
    }
    return { installed, boxes };
}
} // namespace

class ScriptNamesTest : public test::ControllerFixture
{
};

TEST_F (ScriptNamesTest, AJapaneseFileNameIsDrawnInGlyphsOnTheDeckAndInTheStatusBar)
{
    const auto japanese = juce::String::fromUTF8 ("テスト");
    const auto c = quietController();

    SourceLoader::Result loaded;
    loaded.deck = 0;
    loaded.path = "/music/" + japanese + ".wav";
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    loaded.source = SourceAudio::build (silence, 48000.0, japanese, loaded.path).source;
    c->handleSourceDecoded (loaded);

    DeckComponent deck (*c, 0, c.get());
    deck.setSize (535, 398);
    deck.tick();
    ASSERT_EQ (deck.recordName(), japanese);
    const auto [onDeck, boxesOnDeck] = installedAndBoxes (
        test::recordGlyphs (deck.getWidth(), deck.getHeight(), [&deck] (juce::Graphics& g) { deck.paint (g); }), japanese);
    EXPECT_EQ (onDeck, 3) << "the record's name";
    EXPECT_EQ (boxesOnDeck, 0);

    StatusBar bar (*c);
    bar.setSize (1440, 42);
    ASSERT_TRUE (c->statusText.contains (japanese)) << c->statusText;
    const auto [inBar, boxesInBar] = installedAndBoxes (
        test::recordGlyphs (bar.getWidth(), bar.getHeight(), [&bar] (juce::Graphics& g) { bar.paint (g); }), japanese);
    EXPECT_EQ (inBar, 3) << "the file's name in the status message";
    EXPECT_EQ (boxesInBar, 0);
}
} // namespace qv
