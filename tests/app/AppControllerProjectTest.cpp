// The controller's projects: the session as a document, saving, and the autosave's timing.

#include "app/ControllerFixture.h"

#include "engine/ParamTable.h"
#include "platform/Clock.h"
#include "support/EngineTestSources.h"

namespace qv
{
namespace
{
class AppControllerProjectTest : public test::ControllerFixture
{
protected:
    /** A decoded source on the deck's own slot, as the loader leaves it. */
    static void giveSource (AppController& c, int deck, const juce::String& path)
    {
        auto& slot = c.deckSlot (deck);
        slot.state = DeckLoadState::Loaded;
        slot.path = path;
        slot.source = SourceAudio::build (juce::AudioBuffer<float> (2, 4800), 48000.0,
                                          juce::File (path).getFileNameWithoutExtension(), path).source;
    }

    juce::File projects = home.folder().getChildFile ("Projects");
};

TEST_F (AppControllerProjectTest, TheDocumentHoldsTheSession)
{
    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    giveSource (c, 0, "/music/beat.wav");
    giveSource (c, 1, "/music/ahh.wav");
    c.mode = AppMode::Slicer;
    c.dualDeck = true;
    c.bpm = 101.5;
    c.gridOffset = 0.25;
    c.bpmUserSet = true;
    c.seed = 77;
    c.seedLocked = true;
    c.randomDimensions = 0x00FF;
    c.autoSeed = 99;
    c.autoPlayOnLoad = false;
    c.parameters().set (ParamId::DeckAPitch, 0.5f);
    c.pattern.family = 4;
    c.renderSettings.loops = 7;
    c.renderSettings.source = RenderSource::Take;
    c.exportFolder = home.folder().getChildFile ("Exports");

    // Deck B mirrors deck A: no source of its own is saved.
    auto d = c.buildProjectDocument();
    EXPECT_EQ (d.sources[0].path, "/music/beat.wav");
    EXPECT_EQ (d.sources[0].name, "beat");
    EXPECT_EQ (d.sources[0].hash, c.deckSlot (0).source->contentHash);
    EXPECT_TRUE (d.sources[0].relative.isEmpty());
    EXPECT_FALSE (d.sources[1].isSet());
    EXPECT_EQ (d.mode, 1);
    EXPECT_TRUE (d.dualDeck);
    EXPECT_EQ (d.bpm, 101.5);
    EXPECT_EQ (d.gridOffset, 0.25);
    EXPECT_TRUE (d.bpmUserSet);
    EXPECT_EQ (d.seed, 77u);
    EXPECT_TRUE (d.seedLocked);
    EXPECT_EQ (d.randomDimensions, 0x00FFu);
    EXPECT_EQ (d.autoSeed, 99u);
    EXPECT_FALSE (d.autoPlayOnLoad);
    ASSERT_EQ (d.parameters.getNumProperties(), paramCount);
    EXPECT_EQ (d.parameters.getPropertyName (0).toString(), "deckA.pitch");
    EXPECT_EQ ((double) d.parameters["deckA.pitch"], (double) c.parameters().get (ParamId::DeckAPitch));
    EXPECT_EQ (d.pattern.family, 4);
    EXPECT_TRUE (d.slices.hasType ("Slices"));
    EXPECT_EQ (d.render.loops, 7);
    EXPECT_EQ (d.folder, c.exportFolder.getFullPathName());
    EXPECT_EQ (d.generatorVersion, 2);
    EXPECT_EQ (d.formatVersion, 1);
    EXPECT_TRUE (d.appVersion.isEmpty());

    c.deckBMode = 1;
    d = c.buildProjectDocument();
    EXPECT_EQ (d.sources[1].path, "/music/ahh.wav");
    EXPECT_EQ (d.deckBMode, 1);

    c.deckSlot (0).source = nullptr;
    EXPECT_FALSE (c.buildProjectDocument().sources[0].isSet());
}

TEST_F (AppControllerProjectTest, SavingNamesTheFileAndReports)
{
    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    ASSERT_TRUE (projects.createDirectory());
    test::CountingListener listener;
    c.addListener (&listener);

    const std::pair<const char*, const char*> names[] = {
        { "set", "set.tornadisk" }, { "set.xml", "set.tornadisk" }, { "live.TORNADISK", "live.TORNADISK" }
    };

    for (const auto& [given, written] : names)
    {
        const auto counted = c.changeCounter;
        ASSERT_TRUE (c.saveProject (projects.getChildFile (given))) << given;
        const auto target = projects.getChildFile (written);
        EXPECT_TRUE (target.existsAsFile()) << written;
        EXPECT_EQ (c.projectFile, target);
        EXPECT_EQ (c.statusKind, StatusKind::Info);
        EXPECT_EQ (c.statusText, "Project saved: " + juce::String (written));
        EXPECT_TRUE (logText().contains ("INFO     Project saved: " + target.getFullPathName()));
        EXPECT_EQ (c.changeCounter, counted + 1);
    }
    EXPECT_FALSE (projects.getChildFile ("set.xml").exists());
    EXPECT_EQ (listener.states, 3);

    // A folder that is a file: nothing written, the project file kept.
    const auto blocker = home.folder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("file"));
    const auto before = c.projectFile;
    const auto counted = c.changeCounter;
    EXPECT_FALSE (c.saveProject (blocker.getChildFile ("set.tornadisk")));
    const auto error = "Could not write " + blocker.getChildFile ("set.tornadisk").getFullPathName() + " (is the folder writable?)";
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "Could not save the project: " + error);
    EXPECT_TRUE (logText().contains ("ERROR    Project save failed: " + error));
    EXPECT_EQ (c.projectFile, before);
    EXPECT_EQ (c.changeCounter, counted);

    c.removeListener (&listener);
}

TEST_F (AppControllerProjectTest, TheAutosaveFollowsChangesAtMostEvery30Seconds)
{
    platform::ManualClock clock;
    clock.setTicks (3'600'000'000'000); // an hour after the computer started
    platform::ScopedClockOverride useClock { clock };

    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    const auto file = AppController::autosaveFile();
    EXPECT_EQ (file, AppController::appDataFolder().getChildFile ("Autosave/autosave.tornadisk"));

    auto tick = [&] (double ms)
    {
        clock.advanceMilliseconds (ms);
        c.timerCallback();
    };
    auto savedSeed = [&]
    {
        ProjectDocument d;
        juce::String error;
        juce::StringArray warnings;
        return readProjectFile (file, d, error, warnings) ? (std::int64_t) d.seed : -1;
    };

    // A change without audio on deck A: nothing.
    c.seed = 1;
    c.notifyChanged();
    tick (16);
    EXPECT_FALSE (file.exists());

    // With audio, the pending change goes out at the next tick: the first autosave of a session
    // is not held back.
    giveSource (c, 0, "/music/beat.wav");
    tick (16);
    EXPECT_EQ (savedSeed(), 1);
    const auto projectBefore = c.projectFile;
    const auto statusBefore = c.statusText;

    // Two changes 10 s apart: the second waits until 30 s after the first autosave.
    tick (1000);
    c.seed = 2;
    c.notifyChanged();
    tick (16);
    EXPECT_EQ (savedSeed(), 1);
    tick (10000);
    c.seed = 3;
    c.notifyChanged();
    tick (16);
    tick (18000);
    EXPECT_EQ (savedSeed(), 1);
    tick (1000);
    EXPECT_EQ (savedSeed(), 3);

    // No change since: no write, however long it waits.
    ASSERT_TRUE (file.deleteFile());
    tick (120000);
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (c.projectFile, projectBefore);
    EXPECT_EQ (c.statusText, statusBefore);

    // A controller that is not persistent never autosaves.
    c.persistent = false;
    c.seed = 4;
    c.notifyChanged();
    tick (60000);
    EXPECT_FALSE (file.exists());
}

TEST_F (AppControllerProjectTest, AFailedAutosaveIsLoggedAndWaitsForTheNextChange)
{
    platform::ManualClock clock;
    clock.setTicks (3'600'000'000'000);
    platform::ScopedClockOverride useClock { clock };

    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    giveSource (c, 0, "/music/beat.wav");
    const auto folder = AppController::autosaveFile().getParentDirectory();
    folder.getParentDirectory().createDirectory();
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    c.notifyChanged();
    clock.advanceMilliseconds (16);
    c.timerCallback();
    EXPECT_TRUE (logText().contains ("WARNING  Autosave failed: Could not write " + AppController::autosaveFile().getFullPathName()));
    EXPECT_NE (c.statusKind, StatusKind::Error);

    // Repaired, it waits for a further change and another 30 s.
    ASSERT_TRUE (folder.deleteFile());
    clock.advanceMilliseconds (40000);
    c.timerCallback();
    EXPECT_FALSE (AppController::autosaveFile().exists());
    c.notifyChanged();
    clock.advanceMilliseconds (16);
    c.timerCallback();
    EXPECT_TRUE (AppController::autosaveFile().existsAsFile());
}
} // namespace
} // namespace qv
