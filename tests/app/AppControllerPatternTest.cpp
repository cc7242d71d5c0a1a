// Pattern control under the controller: regeneration only on a changed record, target decks
// and the engine's remembered patterns, the seed and RANDOMIZE with undo, family steps, the
// decks' tempo posts, and the grid division table.

#include "app/ControllerFixture.h"
#include "support/EngineTestSources.h"

namespace qv
{
namespace
{
using test::CountingListener;

// Fixture for the pattern tests: each test gets a quiet controller with a counting listener
// attached, so a test can compare `seen.patterns` before and after a call to tell whether a
// pattern was regenerated.
class AppControllerPatternTest : public test::ControllerFixture
{
protected:
    AppControllerPatternTest()
    {
        c = quietController();
        c->addListener (&seen);
    }

    // The listener is removed before `c` is destroyed, since members are destroyed in reverse
    // order and `seen` would otherwise die first while still registered.
    ~AppControllerPatternTest() override  { c->removeListener (&seen); }

    /** Puts a decoded and analysed source on deck d without the loader. */
    void giveSource (int d, double seconds, double analysedBpm = 0.0, int onsets = 0)
    {
        SourceLoader::Result r;
        r.deck = d;
        r.path = home.folder().getChildFile (d == 0 ? "a.wav" : "b.wav").getFullPathName();
        r.source = test::makeSineSource (seconds);
        // Deck B is switched to its own source before its decode result arrives; in the other mode
        // deck B mirrors deck A and the source given here would not become deck B's.
        if (d == 1)
            c->setDeckBMode (1);
        c->handleSourceDecoded (r);
        // The decode and the analysis come in two steps, as from the loader, with the same result
        // reused. The analysis always carries a first beat offset of 0.2, which later shows up as
        // deck B's grid offset.
        r.analysis = std::make_shared<AnalysisResult>();
        r.analysis->bpm = analysedBpm;
        r.analysis->firstBeatOffset = 0.2;
        // Onsets are spaced 10 ms apart from 0: with 100 onsets the last is at 0.99 s, and the
        // generator record keeps only the first 64.
        for (int i = 0; i < onsets; ++i)
            r.analysis->onsets.push_back ({ 0.01 * i, 1.0f });
        c->handleSourceAnalysed (r);
    }

    /** Applies what was posted, as the pump does without a device. */
    void apply()  { c->engine.pump(); }

    std::unique_ptr<AppController> c;
    CountingListener seen;
};

TEST_F (AppControllerPatternTest, AnUnchangedRecordRegeneratesOnce)
{
    // The first call may regenerate, since nothing is cached yet. Only the count after it is the
    // baseline: a second call and a change notice with the same record must add nothing.
    c->regeneratePattern (false);
    const auto patterns = seen.patterns;
    c->regeneratePattern (false);
    c->notifyChanged();
    EXPECT_EQ (seen.patterns, patterns);

    c->bpm = 120.0;  // the tempo is part of the record
    c->regeneratePattern (false);
    EXPECT_EQ (seen.patterns, patterns + 1);
    EXPECT_EQ (c->generatorCache.bpm, 120.0);

    // Passing true forces a regeneration even though the record is unchanged since the previous
    // call.
    c->regeneratePattern (true);
    EXPECT_EQ (seen.patterns, patterns + 2);
}

TEST_F (AppControllerPatternTest, TargetDecksGetThePatternAndADroppedTargetIsStoppedOnce)
{
    giveSource (0, 4.0);
    auto& p = c->parameters();

    // Target 2 means both decks, held as the mask 3 (deck A bit 1, deck B bit 2). Target 0 is deck
    // A only, mask 1.
    p.set (ParamId::GenTargetDeck, 2.0f);
    c->regeneratePattern (false);
    EXPECT_NE (c->engine.deckPatterns[0], nullptr);
    EXPECT_NE (c->engine.deckPatterns[1], nullptr) << "deck B mirrors deck A's source";
    EXPECT_EQ (c->patternTargets, 3);

    c->setPatternPlaying (true);
    apply();
    EXPECT_TRUE (c->deckStatus (1).patternPlaying.load());

    // Narrowing the target from both decks to deck A clears deck B's pattern and posts a stop for
    // it. The stop only shows after `apply()` pumps the engine.
    p.set (ParamId::GenTargetDeck, 0.0f);
    c->regeneratePattern (false);
    EXPECT_NE (c->engine.deckPatterns[0], nullptr);
    EXPECT_EQ (c->engine.deckPatterns[1], nullptr);
    apply();
    EXPECT_FALSE (c->deckStatus (1).patternPlaying.load()) << "deck B was stopped";
    EXPECT_TRUE (c->deckStatus (0).patternPlaying.load());
    EXPECT_EQ (c->patternTargets, 1);

    p.set (ParamId::GenTargetDeck, 2.0f);
    c->regeneratePattern (false);
    EXPECT_NE (c->engine.deckPatterns[1], nullptr);
    EXPECT_TRUE (c->isPatternPlaying()) << "target 2: either deck";
}

TEST_F (AppControllerPatternTest, TheRecordComesFromTheReferenceDeck)
{
    giveSource (0, 3.0, 0.0, 100);
    c->parameters().set (ParamId::GenTargetDeck, 1.0f);
    const auto s = c->buildGeneratorSettings();
    EXPECT_EQ (s.sourceSeconds, 3.0) << "deck B mirrors: deck A's source";
    EXPECT_EQ (s.transients.size(), 64u) << "the first 64 only";
    EXPECT_EQ (s.transients.front(), 0.0);
    EXPECT_EQ (s.targetDeck, 1);
    EXPECT_EQ (s.seed, c->seed);
    EXPECT_EQ (s.randomDimensions, 0x7FFFu);
    EXPECT_EQ (s.bpm, c->bpm);

    giveSource (1, 5.0);
    EXPECT_EQ (c->buildGeneratorSettings().sourceSeconds, 5.0);
    EXPECT_TRUE (c->buildGeneratorSettings().transients.empty());
}

TEST_F (AppControllerPatternTest, SeedsRandomizeAndUndo)
{
    // A seed of zero is stored as 1, with or without an undo step.
    c->setSeed (0, false);
    EXPECT_EQ (c->seed, 1u);

    c->setSeed (0, true);
    EXPECT_EQ (c->seed, 1u);
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Set seed");

    c->setSeed (77, true);
    EXPECT_EQ (c->seed, 77u);
    EXPECT_EQ (c->pattern.seed, c->generatorCache.seed);

    giveSource (0, 4.0);
    c->undoManager.clearUndoHistory();
    c->randomize();
    EXPECT_NE (c->seed, 77u);
    EXPECT_EQ (c->undoManager.getUndoDescription(), "Randomize");
    apply();
    EXPECT_TRUE (c->isPatternPlaying()) << "RANDOMIZE starts the pattern";
    c->undoManager.undo();
    EXPECT_EQ (c->seed, 77u);
    EXPECT_EQ (c->generatorCache.seed, 77u);

    // With the seed locked, RANDOMIZE keeps the seed but still regenerates once. It records no
    // undo step, so the redo left by the undo above stays available.
    c->seedLocked = true;
    const auto patterns = seen.patterns;
    c->randomize();
    EXPECT_EQ (c->seed, 77u);
    EXPECT_EQ (seen.patterns, patterns + 1);
    EXPECT_TRUE (c->undoManager.canRedo()) << "a locked RANDOMIZE adds no undo step";
}

TEST_F (AppControllerPatternTest, FamilyStepsWrap)
{
    // Families run from 0 to 13 and stepping wraps: 0 - 1 gives 13 and 13 + 1 gives 0.
    struct { int from, delta, to; } cases[] = { { 0, -1, 13 }, { 13, 1, 0 }, { 5, 1, 6 }, { 5, -1, 4 } };
    for (auto k : cases)
    {
        c->setPatternFamily (k.from);
        c->stepPatternFamily (k.delta);
        EXPECT_EQ (c->parameters().get (ParamId::GenFamily), (float) k.to) << k.from << " " << k.delta;
    }
    // Setting a family directly clamps instead of wrapping: 40 becomes 13.
    c->setPatternFamily (40);
    EXPECT_EQ (c->parameters().get (ParamId::GenFamily), 13.0f);

    // Next and Previous Pattern through the action ring; the tick regenerates.
    c->setPatternFamily (0);
    c->triggerAction (midiActionId (MidiAction::PreviousPattern), true);
    c->timerCallback();
    EXPECT_EQ (c->generatorCache.family, 13);
}

TEST_F (AppControllerPatternTest, TempoIsPostedOnlyWhenItChanges)
{
    // No tempo has been posted yet, so -1 is reported. Forcing the sync posts the default 90 BPM
    // to both decks, and deck B's grid offset is 0 while it mirrors deck A.
    EXPECT_EQ (c->deckTempo (0), -1.0);
    c->syncTempo (true);
    EXPECT_EQ (c->deckTempo (0), 90.0);
    EXPECT_EQ (c->deckTempo (1), 90.0);
    EXPECT_EQ (c->deckGridOffset (1), 0.0);

    giveSource (0, 4.0);
    giveSource (1, 4.0, 98.0);
    c->bpm = 120.0;
    c->gridOffset = 0.5;
    c->syncTempo (false);
    EXPECT_EQ (c->deckTempo (0), 120.0);
    EXPECT_EQ (c->deckGridOffset (0), 0.5);
    EXPECT_EQ (c->deckTempo (1), 98.0) << "deck B's own analysed tempo";
    EXPECT_EQ (c->deckGridOffset (1), 0.2);

    c->setDeckBMode (0);
    c->syncTempo (false);
    EXPECT_EQ (c->deckTempo (1), 120.0);
    EXPECT_EQ (c->deckGridOffset (1), 0.5);
}

TEST_F (AppControllerPatternTest, SoundsAndCutsFollowTheEffectiveSlot)
{
    EXPECT_TRUE (c->deckSounds (0).empty());
    SourceLoader::Result r;
    r.deck = 0;
    r.path = "/music/a.wav";
    r.source = test::makeSineSource (2.0);
    c->handleSourceDecoded (r);
    r.analysis = std::make_shared<AnalysisResult>();
    r.analysis->sounds.push_back ({ 0.5, 0.25, 0.9f, 0.8f, 0.3f, 0.7f });
    r.analysis->cuts.push_back ({ 1.0, 0.1, 0.5f, 0.4f, 0.2f, 0.6f });
    c->handleSourceAnalysed (r);

    // Deck B mirrors deck A here, so its markers are deck A's. Each marker keeps the analysis
    // entry's first, second, fifth and sixth values: { 0.5, 0.25, 0.9, 0.8, 0.3, 0.7 } becomes {
    // 0.5, 0.25, 0.3, 0.7 }.
    const auto sounds = c->deckSounds (1);
    ASSERT_EQ (sounds.size(), 1u);
    EXPECT_EQ (sounds[0], (SourceMarker { 0.5, 0.25, 0.3f, 0.7f }));
    ASSERT_EQ (c->deckCuts (0).size(), 1u);
    EXPECT_EQ (c->deckCuts (0)[0], (SourceMarker { 1.0, 0.1, 0.2f, 0.6f }));

    c->setDeckBMode (1);
    EXPECT_TRUE (c->deckSounds (1).empty());
}

TEST (AppControllerRules, GridDivisions)
{
    // Division indices are clamped to 0..6 and each step doubles the length: index 0 is 1/16 beat,
    // index 3 is 0.0625 × 2³ = 0.5, and index 9 clamps to 6, which is 4 beats.
    struct { int index; double beats; } cases[] = {
        { -1, 0.0625 }, { 0, 0.0625 }, { 1, 0.125 }, { 2, 0.25 }, { 3, 0.5 }, { 4, 1.0 }, { 5, 2.0 }, { 6, 4.0 }, { 9, 4.0 },
    };
    for (auto k : cases)
        EXPECT_EQ (gridDivisionBeats (k.index), k.beats) << k.index;
}
} // namespace
} // namespace qv
