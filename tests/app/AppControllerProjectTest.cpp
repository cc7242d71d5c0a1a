// The controller's projects: the session as a document, saving, and the autosave's timing.

#include "app/ControllerFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/ParamTable.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "support/EngineTestSources.h"
#include "support/ChildProgram.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <thread>
#include "support/MessagePump.h"

namespace qv
{
namespace
{
// Fixture for project tests, with a Projects folder inside the test's home folder. Tests create
// that folder themselves when they need it.
class AppControllerProjectTest : public test::ControllerFixture
{
protected:
    /** A decoded source on the deck's own slot, as the loader leaves it. */
    static void giveSource (AppController& c, int deck, const juce::String& path)
    {
        // Writes the deck slot directly and skips the loader, so no decoding or analysis runs. The
        // source is 4800 silent frames at 48 kHz, which is 0.1 s.
        auto& slot = c.deckSlot (deck);
        slot.state = DeckLoadState::Loaded;
        slot.path = path;
        slot.source = SourceAudio::build (juce::AudioBuffer<float> (2, 4800), 48000.0,
                                          juce::File (path).getFileNameWithoutExtension(), path).source;
    }

    /** A stereo 48 kHz 16-bit WAV of a quiet tone. */
    juce::File writeWav (const juce::String& relativePath, double seconds)
    {
        const auto file = home.folder().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        // Seconds are rounded to whole frames: 1.0 s gives 48000 frames and 0.5 s gives 24000.
        const int frames = (int) std::lround (seconds * 48000.0);
        juce::AudioBuffer<float> buffer (2, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, 0.25f * (float) std::sin (i * 0.05)), buffer.setSample (1, i, 0.25f * (float) std::sin (i * 0.05));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
        // Only EXPECT is used, because ASSERT cannot return from a function that returns a value.
        // The test goes on and the file is still returned.
        EXPECT_NE (writer, nullptr);
        // The WAV header is completed when `writer` is destroyed at the end of this function, so
        // the file is whole only after the return.
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    static bool isReady (const AppController& c, int deck)
    {
        // A deck counts as ready only once it is loaded and its analysis has also finished. Loaded
        // alone may still leave analysis running.
        return c.deckSlot (deck).state == DeckLoadState::Loaded && ! c.deckSlot (deck).analysing;
    }

    /** A WAV that does not decode, a text file the loader refuses and a good WAV, in the home's
        Music folder; the projects folder made. */
    std::array<juce::File, 3> deckAFiles()
    {
        const auto broken = home.folder().getChildFile ("Music/broken.wav");
        broken.getParentDirectory().createDirectory();
        EXPECT_TRUE (broken.replaceWithText ("not audio at all"));
        const auto notes = home.folder().getChildFile ("Music/notes.txt");
        EXPECT_TRUE (notes.replaceWithText ("not audio either"));
        projects.createDirectory();
        // The three files cover a decode failure, a loader refusal and a good load.
        return { broken, notes, writeWav ("Music/good.wav", 1.0) };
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
    // Deck A's path is absolute and outside the home folder, so the document holds no relative
    // path for it.
    EXPECT_EQ (d.sources[0].path, "/music/beat.wav");
    EXPECT_EQ (d.sources[0].name, "beat");
    EXPECT_EQ (d.sources[0].hash, c.deckSlot (0).source->contentHash);
    EXPECT_TRUE (d.sources[0].relative.isEmpty());
    EXPECT_FALSE (d.sources[1].isSet());
    // The mode is saved as a number, with Slicer stored as 1.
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
    // Every parameter is stored by name, one property each, with deck A's pitch first.
    ASSERT_EQ (d.parameters.getNumProperties(), paramCount);
    EXPECT_EQ (d.parameters.getPropertyName (0).toString(), "deckA.pitch");
    EXPECT_EQ ((double) d.parameters["deckA.pitch"], (double) c.parameters().get (ParamId::DeckAPitch));
    EXPECT_EQ (d.pattern.family, 4);
    EXPECT_TRUE (d.slices.hasType ("Slices"));
    EXPECT_EQ (d.render.loops, 7);
    EXPECT_EQ (d.folder, c.exportFolder.getFullPathName());
    // The document carries generator version 2 and format version 1, and in this test build no
    // application version text.
    EXPECT_EQ (d.generatorVersion, 2);
    EXPECT_EQ (d.formatVersion, 1);
    EXPECT_TRUE (d.appVersion.isEmpty());

    // Once deck B has its own source (mode 1), its path is saved as well.
    c.deckBMode = 1;
    d = c.buildProjectDocument();
    EXPECT_EQ (d.sources[1].path, "/music/ahh.wav");
    EXPECT_EQ (d.deckBMode, 1);

    // Without a source in deck A's slot, the document leaves deck A's entry unset.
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

    // Names without the project extension get it appended: "Live set 1.5" is not cut at its dot. A
    // name that already ends in the extension, in any case, is kept as given.
    const std::pair<const char*, const char*> names[] = {
        { "set", "set.tornadisk" }, { "Live set 1.5", "Live set 1.5.tornadisk" }, { "live.TORNADISK", "live.TORNADISK" }
    };

    for (const auto& [given, written] : names)
    {
        // Each successful save raises the change counter by exactly one and sends the listener one
        // state notice, which makes three for the three names.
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
    // Neither the bare given name nor a name with its last dot part replaced may appear on disk.
    EXPECT_FALSE (projects.getChildFile ("Live set 1.5").exists());
    EXPECT_FALSE (projects.getChildFile ("Live set 1.tornadisk").exists());
    EXPECT_EQ (listener.states, 3);

    // A folder that is a file: nothing written, the project file kept.
    const auto blocker = home.folder().getChildFile ("blocker");
    // A plain file stands where a folder of the target path should be, so the write cannot create
    // the file.
    ASSERT_TRUE (blocker.replaceWithText ("file"));
    const auto before = c.projectFile;
    const auto counted = c.changeCounter;
    EXPECT_FALSE (c.saveProject (blocker.getChildFile ("set.tornadisk")));
    const auto error = "Could not write " + blocker.getChildFile ("set.tornadisk").getFullPathName()
                     + ": a part of its path is a file, not a folder";
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "Could not save the project: " + error);
    EXPECT_TRUE (logText().contains ("ERROR    Project save failed: " + error));
    // A failed save leaves the project file, the change counter and hence the autosave state as
    // they were.
    EXPECT_EQ (c.projectFile, before);
    EXPECT_EQ (c.changeCounter, counted);

    c.removeListener (&listener);
}

TEST_F (AppControllerProjectTest, ASaveToANamedFileNeverReplacesAnotherFileUnasked)
{
    // A save dialog asked about the name it gave; the file written under another name is only
    // replaced once the caller has asked too.
    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    ASSERT_TRUE (projects.createDirectory());
    const auto existing = projects.getChildFile ("Live set 1.tornadisk");
    const auto early = projects.getChildFile ("old.tornadisk");

    // Each case names a file as a save dialog would. The result says whether the controller wrote
    // it or would replace a file under a different name.
    const struct
    {
        const char* named;
        ProjectSaveResult result;
        const char* written;  // the file saved, or the one left alone
    } cases[] = {
        { "Live set 1.5", ProjectSaveResult::saved, "Live set 1.5.tornadisk" },
        { "Live set 1", ProjectSaveResult::wouldReplace, "Live set 1.tornadisk" },
        { "Live set 1.", ProjectSaveResult::wouldReplace, "Live set 1.tornadisk" },
        { "old.qvtornadisk", ProjectSaveResult::wouldReplace, "old.tornadisk" },
        { "Live set 1.tornadisk", ProjectSaveResult::saved, "Live set 1.tornadisk" },  // the name asked about
        { "new set", ProjectSaveResult::saved, "new set.tornadisk" },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.named);
        // Both existing files are rewritten before each case, so a case cannot depend on what the
        // one before it saved.
        for (const auto& f : { existing, early })
            ASSERT_TRUE (f.replaceWithText ("someone's project"));
        c.projectFile = juce::File();
        c.setStatus (StatusKind::Ready, "Ready");
        const auto counted = c.changeCounter;

        // In the wouldReplace branch nothing at all changes: not the file on disk, the project
        // file, the status or the change counter.
        EXPECT_EQ (c.saveNamedProject (projects.getChildFile (k.named)), k.result);
        const auto target = projects.getChildFile (k.written);
        if (k.result == ProjectSaveResult::saved)
        {
            EXPECT_EQ (c.projectFile, target);
            EXPECT_EQ (c.statusText, "Project saved: " + target.getFileName());
            EXPECT_TRUE (target.loadFileAsString().contains ("<QVTornadiskProject "));
        }
        else
        {
            EXPECT_EQ (target.loadFileAsString(), "someone's project");
            EXPECT_EQ (c.projectFile, juce::File());
            EXPECT_EQ (c.statusText, "Ready");
            EXPECT_EQ (c.changeCounter, counted);
        }
        // The existing file is overwritten in exactly one case, the one that names it directly.
        EXPECT_EQ (existing.loadFileAsString() == "someone's project", juce::String (k.named) != "Live set 1.tornadisk");
    }

    // What the caller does once the user has said yes.
    ASSERT_TRUE (existing.replaceWithText ("someone's project"));
    ASSERT_TRUE (c.saveProject (existing));
    EXPECT_TRUE (existing.loadFileAsString().contains ("<QVTornadiskProject "));

    // A folder under the name written is asked about as well, and left.
    const auto folder = projects.getChildFile ("folder set.tornadisk");
    ASSERT_TRUE (folder.createDirectory());
    // "folder set" would be written as "folder set.tornadisk", which is a folder. That also counts
    // as a replacement to ask about, and the folder is left standing.
    EXPECT_EQ (c.saveNamedProject (projects.getChildFile ("folder set")), ProjectSaveResult::wouldReplace);
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (AppControllerProjectTest, AProjectKeptAsALinkIsSavedThroughItAndTheLinkStays)
{
    // A project kept in a synchronised folder, reached through a link in the projects folder.
    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    const auto link = projects.getChildFile ("Live set.tornadisk");
    const auto synced = home.folder().getChildFile ("Sync/sets");
    const auto real = synced.getChildFile ("Live set 2.tornadisk");
    const auto middle = synced.getChildFile ("current.tornadisk");
    struct Case
    {
        const char* what;
        juce::String link, middleLink;  // what the links hold (a chain has a second link)
    };
    // Three link shapes: an absolute target, a target relative to the projects folder, and a
    // relative link to a second link that names the real file.
    const Case cases[] = {
        { "absolute", real.getFullPathName(), {} },
        { "relative", real.getRelativePathFrom (projects), {} },
        { "a chain of two", middle.getRelativePathFrom (projects), real.getFileName() },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        ASSERT_TRUE (projects.deleteRecursively() && projects.createDirectory());
        ASSERT_TRUE (synced.deleteRecursively() && synced.createDirectory());
        ASSERT_TRUE (real.replaceWithText ("an earlier save"));
        // The link is created with its target text first and the link's own path second.
        ASSERT_TRUE (test::makeSymbolicLink (k.link, link));
        if (k.middleLink.isNotEmpty())
            ASSERT_TRUE (test::makeSymbolicLink (k.middleLink, middle));

        // Named in a dialog, it is there already: the caller asks first, then saves over it.
        EXPECT_EQ (c.saveNamedProject (projects.getChildFile ("Live set")), ProjectSaveResult::wouldReplace);
        c.bpm = 123.0;
        // The save goes to the link's path, but the text lands in the real file the chain ends at.
        ASSERT_TRUE (c.saveProject (link)) << c.statusText;
        EXPECT_EQ (c.statusText, "Project saved: Live set.tornadisk");
        EXPECT_EQ (c.projectFile, link);
        EXPECT_TRUE (real.loadFileAsString().contains ("<QVTornadiskProject ")) << real.loadFileAsString();
        EXPECT_EQ (test::linkText (link), k.link) << "the link stays";
        if (k.middleLink.isNotEmpty())
            EXPECT_EQ (test::linkText (middle), k.middleLink);
        // The projects folder holds only the link afterwards, so no temporary file or replacement
        // is left beside it.
        EXPECT_EQ (test::entryNames (projects), juce::StringArray ("Live set.tornadisk"));
        EXPECT_EQ (test::entryNames (synced).size(), k.middleLink.isNotEmpty() ? 2 : 1) << test::entryNames (synced).joinIntoString (", ");

        c.bpm = 100.0;
        // Reopening through the link reads back the 123 BPM saved through it, after the tempo was
        // set to 100 to show the change.
        ASSERT_TRUE (c.openProject (link)) << c.statusText;
        EXPECT_EQ (c.bpm, 123.0);
    }

    // A link that leads to no file: nothing is written, where it leads stays as it was, and the
    // status says why.
    ASSERT_TRUE (synced.deleteRecursively() && synced.createDirectory());
    ASSERT_TRUE (synced.getChildFile ("other.tornadisk").replaceWithText ("another set"));
    // A dangling link and a link to a folder both fail with the same message. Neither the link nor
    // the folder's contents are touched.
    for (const auto& [what, to] : { std::pair<const char*, juce::File> { "to nothing", real }, { "to a folder", synced } })
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (projects.deleteRecursively() && projects.createDirectory());
        ASSERT_TRUE (test::makeSymbolicLink (to.getFullPathName(), link));
        c.projectFile = juce::File();

        EXPECT_FALSE (c.saveProject (link));
        const auto error = "Could not write " + link.getFullPathName() + ": it is a symbolic link that does not lead to a file";
        EXPECT_EQ (c.statusKind, StatusKind::Error);
        EXPECT_EQ (c.statusText, "Could not save the project: " + error);
        EXPECT_TRUE (logText().contains ("ERROR    Project save failed: " + error));
        EXPECT_EQ (c.projectFile, juce::File());
        EXPECT_EQ (test::linkText (link), to.getFullPathName()) << "the link stays";
        EXPECT_EQ (test::entryNames (synced), juce::StringArray ("other.tornadisk"));
        EXPECT_EQ (synced.getChildFile ("other.tornadisk").loadFileAsString(), "another set");
    }
}

TEST_F (AppControllerProjectTest, TheAutosaveFollowsChangesAtMostEvery30Seconds)
{
    platform::ManualClock clock;
    clock.setTicks (3'600'000'000'000); // an hour after the computer started
    platform::ScopedClockOverride useClock { clock };

    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    // The autosave sits in an Autosave folder under the application data folder.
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
        // Returns -1 when the autosave is missing or cannot be read, so absence and a stored seed
        // can be told apart.
        return readProjectFile (file, d, error, warnings) ? (std::int64_t) d.seed : -1;
    };

    // A change without audio on deck A: nothing.
    c.seed = 1;
    c.notifyChanged();
    // Without audio in deck A, a pending change is not autosaved at all.
    tick (16);
    EXPECT_FALSE (file.exists());

    // With audio, the pending change goes out at the next tick: the first autosave of a session
    // is not held back.
    giveSource (c, 0, "/music/beat.wav");
    // Once deck A has audio, the change still pending from before is written on the very next
    // tick.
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

TEST_F (AppControllerProjectTest, AnExportFolderThatIsNoFullPathIsNotTaken)
{
    // "~/Elsewhere" would be a home folder, "Exports" the working folder's: neither was chosen.
    ASSERT_TRUE (projects.createDirectory());
    const auto file = projects.getChildFile ("folder.tornadisk");
    // Each stored folder is relative or home-based, and the opened project must leave the
    // controller's existing export folder in place and log why.
    for (const char* stored : { "~/Elsewhere", "~", "Exports" })
    {
        ProjectDocument d;
        d.folder = stored;
        juce::String error;
        ASSERT_TRUE (writeProject (file, d, error)) << error;

        auto owned = quietController();
        auto& c = *owned;
        const auto before = c.exportFolder;
        ASSERT_TRUE (c.openProject (file)) << c.statusText;
        EXPECT_EQ (c.exportFolder, before) << stored;
        EXPECT_TRUE (logText().contains ("Project export folder is not a full path, kept " + before.getFullPathName() + ": " + stored))
            << logText();
    }
}

TEST_F (AppControllerProjectTest, ADeckStillLoadingIsSavedWithTheFileItLoads)
{
    platform::ManualClock clock;
    clock.setTicks (3'600'000'000'000);
    platform::ScopedClockOverride useClock { clock };

    const auto beat = writeWav ("Music/beat.wav", 1.0);
    const auto other = writeWav ("Music/other beat.wav", 1.0);
    const auto ahh = writeWav ("Music/ahh.wav", 0.5);
    const auto broken = home.folder().getChildFile ("Music/broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("not audio at all"));
    ASSERT_TRUE (projects.createDirectory());

    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    // The timer is stopped so that autosaves happen only when the test calls timerCallback after
    // advancing the clock.
    c.stopTimer();  // the autosave runs when the test ticks
    c.loadFile (beat, 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); })) << logText();

    const auto readBack = [] (const juce::File& file)
    {
        ProjectDocument d;
        juce::String error;
        juce::StringArray warnings;
        EXPECT_TRUE (readProjectFile (file, d, error, warnings)) << error;
        return d;
    };
    // Each call makes a change, moves the clock 40 s (past the 30 s autosave spacing), runs one
    // tick and saves under the projects folder. It then returns both documents so each expectation
    // checks the autosave and the save alike.
    const auto autosaveAndSave = [&]
    {
        c.notifyChanged();
        clock.advanceMilliseconds (40000);
        c.timerCallback();
        EXPECT_TRUE (c.saveProject (projects.getChildFile ("set.tornadisk")));
        return std::array { readBack (AppController::autosaveFile()), readBack (projects.getChildFile ("set.tornadisk")) };
    };

    // Deck B's file is loading (its result waits for the message loop): the autosave and a save
    // keep it, as a recovery must load it again.
    c.loadFile (ahh, 1);
    // Deck B's decode result has not been delivered yet, because the message loop has not been
    // pumped.
    ASSERT_EQ (c.deckSlot (1).source, nullptr);
    for (const auto& d : autosaveAndSave())
    {
        EXPECT_EQ (d.deckBMode, 1);
        EXPECT_EQ (d.sources[0].path, beat.getFullPathName());
        EXPECT_EQ (d.sources[0].hash, c.deckSlot (0).source->contentHash);
        EXPECT_EQ (d.sources[1].path, ahh.getFullPathName());
        EXPECT_EQ (d.sources[1].name, "ahh");
        // A file still loading is saved with its path and name but hash 0, since the fingerprint
        // comes from the decoded audio.
        EXPECT_EQ (d.sources[1].hash, 0u) << "not known before it is decoded";
    }

    // A new file for deck A, which still plays the old one: the new file is the deck's.
    c.loadFile (other, 0);
    for (const auto& d : autosaveAndSave())
    {
        EXPECT_EQ (d.sources[0].path, other.getFullPathName());
        EXPECT_EQ (d.sources[0].name, "other beat");
        EXPECT_EQ (d.sources[0].hash, 0u);
    }

    // Decoded, each is saved with its fingerprint.
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 1) && isReady (c, 0) && c.deckSlot (0).loading.isEmpty(); }))
        << logText();
    for (const auto& d : autosaveAndSave())
    {
        EXPECT_EQ (d.sources[0].path, other.getFullPathName());
        EXPECT_EQ (d.sources[0].hash, c.deckSlot (0).source->contentHash);
        EXPECT_EQ (d.sources[1].path, ahh.getFullPathName());
        EXPECT_EQ (d.sources[1].hash, c.deckSlot (1).source->contentHash);
    }

    // A load that fails leaves the deck with the file it plays.
    c.loadFile (broken, 1);
    ASSERT_TRUE (test::pumpUntil ([&] { return c.statusKind == StatusKind::Error; })) << logText();
    for (const auto& d : autosaveAndSave())
    {
        EXPECT_EQ (d.sources[1].path, ahh.getFullPathName());
        EXPECT_EQ (d.sources[1].hash, c.deckSlot (1).source->contentHash);
    }
}

TEST_F (AppControllerProjectTest, AnOpenedProjectsLayoutIsSavedWhileDeckALoads)
{
    const auto beat = writeWav ("Music/beat.wav", 1.0);
    ProjectDocument d;
    d.sources[0].path = beat.getFullPathName();
    SlicerModel slicer;
    slicer.duration = 1.0;
    // The layout has two boundaries (0.25 s and 0.5 s) and three pads, of which only the middle
    // pad is set.
    slicer.applyLayout ({ { 0.25, 0.5 }, { {}, { -6.0f, 3.0f, true, 2 }, {} } });
    d.slices = slicer.toValueTree();
    ASSERT_TRUE (projects.createDirectory());
    const auto project = projects.getChildFile ("sliced.tornadisk");
    juce::String error;
    ASSERT_TRUE (writeProject (project, d, error)) << error;

    auto owned = quietController();
    auto& c = *owned;
    // The controller's own layout, with one boundary at 0.75, differs from the project's, so a
    // saved layout of 0.25 and 0.5 can only have come from the project.
    c.slicerModel.setLayout ({ { 0.75 }, {} }, true);
    ASSERT_TRUE (c.openProject (project));
    // A non-empty `loading` shows deck A is still loading, so the project's layout is pending
    // rather than applied.
    ASSERT_NE (c.deckSlot (0).loading, juce::String());

    // Until deck A's analysis applies it, the project's layout is the session's.
    const auto savedLayout = [&c]
    {
        double duration = 0.0;
        return restoredSliceLayout (c.buildProjectDocument().slices, duration);
    };
    EXPECT_EQ (savedLayout(), slicer.layout);
    EXPECT_EQ (c.buildProjectDocument().sources[0].path, beat.getFullPathName());

    // Once deck A is analysed, the pending slices are applied and cleared, and the saved layout
    // stays the same.
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0) && ! c.pendingSlices.isValid(); })) << logText();
    EXPECT_EQ (c.slicerModel.layout, slicer.layout);
    EXPECT_EQ (savedLayout(), slicer.layout);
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
    // A plain file stands where the Autosave folder belongs, so the autosave write cannot create
    // its file.
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    c.notifyChanged();
    clock.advanceMilliseconds (16);
    c.timerCallback();
    EXPECT_TRUE (logText().contains ("WARNING  Autosave failed: Could not write " + AppController::autosaveFile().getFullPathName()));
    // An autosave failure is logged as a warning only and does not turn the status into an error.
    EXPECT_NE (c.statusKind, StatusKind::Error);

    // Repaired, it waits for a further change and another 30 s.
    ASSERT_TRUE (folder.deleteFile());
    // After the repair, 40 s with no new change writes nothing. The failed attempt consumed the
    // pending change.
    clock.advanceMilliseconds (40000);
    c.timerCallback();
    EXPECT_FALSE (AppController::autosaveFile().exists());
    c.notifyChanged();
    clock.advanceMilliseconds (16);
    c.timerCallback();
    EXPECT_TRUE (AppController::autosaveFile().existsAsFile());
}

TEST_F (AppControllerProjectTest, ASessionTooLargeToOpenAgainIsNeitherSavedNorAutosaved)
{
    platform::ManualClock clock;
    clock.setTicks (3'600'000'000'000);
    platform::ScopedClockOverride useClock { clock };

    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    giveSource (c, 0, "/music/beat.wav");
    ASSERT_TRUE (projects.createDirectory());
    const auto saved = projects.getChildFile ("set.tornadisk");
    ASSERT_TRUE (c.saveProject (saved));
    const auto autosave = AppController::autosaveFile();
    c.notifyChanged();
    clock.advanceMilliseconds (16);
    c.timerCallback();
    ASSERT_TRUE (autosave.existsAsFile());
    const auto savedText = saved.loadFileAsString();
    const auto autosavedText = autosave.loadFileAsString();

    // A mapping list the router takes, but whose project would be larger than the reader's limit.
    MidiMapping mapping;
    mapping.target = MidiTarget::parameter (static_cast<ParamId> (0));
    // 100000 copies of one mapping are accepted by the router but push the project text over the
    // size a project file may hold.
    c.midiRouter.setMappings (std::vector<MidiMapping> (100000, mapping));

    const auto counted = c.changeCounter;
    EXPECT_FALSE (c.saveProject (saved));
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    // The message states the size it would take, the limit, and that the existing file is left
    // unchanged. Only the fixed start and end are checked here.
    EXPECT_TRUE (c.statusText.startsWith ("Could not save the project: it would take ")) << c.statusText;
    EXPECT_TRUE (c.statusText.endsWith (" a project file may hold; " + saved.getFullPathName() + " is left as it was"))
        << c.statusText;
    EXPECT_TRUE (logText().contains ("ERROR    Project save failed: it would take "));
    EXPECT_EQ (saved.loadFileAsString(), savedText);
    EXPECT_EQ (c.projectFile, saved);
    EXPECT_EQ (c.changeCounter, counted);

    c.notifyChanged();
    clock.advanceMilliseconds (40000);
    c.timerCallback();
    EXPECT_TRUE (logText().contains ("WARNING  Autosave failed: it would take ")) << logText();
    // The earlier autosave stays byte for byte as it was, so a recovery still finds a readable
    // session.
    EXPECT_EQ (autosave.loadFileAsString(), autosavedText);

    // Both files still open.
    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    EXPECT_TRUE (readProjectFile (saved, d, error, warnings)) << error;
    EXPECT_TRUE (readProjectFile (autosave, d, error, warnings)) << error;
}

TEST_F (AppControllerProjectTest, AProjectComesBackInANewController)
{
    const auto beat = writeWav ("Music/beat.wav", 1.5);
    const auto sample = writeWav ("Music/sample.wav", 1.0);
    const auto project = projects.getChildFile ("set.tornadisk");
    ASSERT_TRUE (projects.createDirectory());

    MidiMapping mapping;
    mapping.channel = 2;
    mapping.number = 21;
    mapping.target = MidiTarget::parameter (ParamId::MixCrossfader);
    SliceLayout layout { { 0.25, 0.5 }, { {}, { -6.0f, 3.0f, true, 2 }, {} } };

    {
        auto owned = quietController();
        auto& c = *owned;
        c.loadFile (beat, 0);
        c.loadFile (sample, 1);
        ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0) && isReady (c, 1); })) << logText();

        c.mode = AppMode::Slicer;
        c.dualDeck = true;
        c.setTempo (123.45);
        c.gridOffset = 0.3;
        c.seed = 0xabc;
        c.seedLocked = true;
        c.randomDimensions = 0x0F0F;
        c.autoSeed = 0x1234;
        c.parameters().set (ParamId::DeckAPitch, 0.5f);
        c.midiRouter.setMappings ({ mapping });
        c.slicerModel.setLayout (layout, true);
        c.renderSettings.loops = 5;
        c.renderSettings.source = RenderSource::Take;
        c.renderSettings.normaliseDb = -6.0f;
        c.exportFolder = home.folder().getChildFile ("Exports");
        ASSERT_TRUE (c.saveProject (project));
    }

    auto owned = quietController();
    auto& c = *owned;
    c.renderSettings.source = RenderSource::Auto;
    // This layout change leaves an undo step. Opening a project must clear the undo history, as
    // checked after openProject.
    c.slicerModel.setLayout ({ { 0.75 }, {} }, true);
    ASSERT_TRUE (c.undoManager.canUndo());

    ASSERT_TRUE (c.openProject (project)) << c.statusText;
    EXPECT_EQ (c.projectFile, project);
    EXPECT_EQ (c.mode, AppMode::Slicer);
    EXPECT_TRUE (c.dualDeck);
    EXPECT_EQ (c.deckBMode, 1);
    EXPECT_EQ (c.bpm, 123.45);
    EXPECT_TRUE (c.bpmUserSet);
    EXPECT_EQ (c.seed, 0xabcu);
    EXPECT_TRUE (c.seedLocked);
    EXPECT_EQ (c.randomDimensions, 0x0F0Fu);
    EXPECT_EQ (c.autoSeed, 0x1234u);
    // The parameter comes back sanitised through its parameter info, so the expected value is
    // whatever sanitising 0.5 gives.
    EXPECT_EQ (c.parameters().get (ParamId::DeckAPitch), paramInfo (ParamId::DeckAPitch).sanitise (0.5f));
    EXPECT_EQ (c.midiRouter.copyMappings(), std::vector<MidiMapping> { mapping });
    // Render source and normalise level come back as Pattern and -0.3 dB, not as the Take and -6
    // dB set before saving.
    EXPECT_EQ (c.renderSettings.source, RenderSource::Pattern);
    EXPECT_EQ (c.renderSettings.loops, 5);
    EXPECT_EQ (c.renderSettings.normaliseDb, -0.3f);
    EXPECT_EQ (c.exportFolder, home.folder().getChildFile ("Exports"));
    EXPECT_FALSE (c.undoManager.canUndo());
    EXPECT_TRUE (logText().contains ("INFO     Project opened: " + project.getFullPathName()));

    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0) && isReady (c, 1); })) << logText();
    EXPECT_EQ (c.deckSlot (0).path, beat.getFullPathName());
    EXPECT_EQ (c.deckSlot (1).path, sample.getFullPathName());

    // The layout waited for deck A's analysis; the tempo and the grid offset are the user's.
    EXPECT_EQ (c.slicerModel.layout, layout);
    EXPECT_FALSE (c.pendingSlices.isValid());
    EXPECT_FALSE (c.undoManager.canUndo());
    EXPECT_EQ (c.bpm, 123.45);
    EXPECT_EQ (c.gridOffset, 0.3);

    // Neither deck starts on its own when a project opens, deck B decoding after deck A included.
    c.timerCallback();
    EXPECT_FALSE (c.deckStatus (0).playing.load());
    EXPECT_FALSE (c.deckStatus (1).playing.load());

    // The opening is over: the next load starts as usual.
    const auto before = c.deckSlot (1).source;
    // Loading the same file again is an ordinary load, so the deck starts playing on the next
    // tick.
    c.loadFile (sample, 1);
    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 1) && c.deckSlot (1).source != before; }));
    c.timerCallback();
    EXPECT_TRUE (c.deckStatus (1).playing.load());
}

TEST_F (AppControllerProjectTest, AProjectWithoutMappingsKeepsTheCurrentOnes)
{
    auto owned = quietController();
    auto& c = *owned;
    MidiMapping mine;
    mine.number = 9;
    mine.target = MidiTarget::action (1);
    c.midiRouter.setMappings ({ mine });

    const auto project = projects.getChildFile ("plain.tornadisk");
    projects.createDirectory();
    ProjectDocument d;
    juce::String error;
    ASSERT_TRUE (writeProject (project, d, error));
    ASSERT_TRUE (c.openProject (project));
    EXPECT_EQ (c.midiRouter.copyMappings(), std::vector<MidiMapping> { mine });
    EXPECT_FALSE (c.pendingSlices.isValid());
}

TEST_F (AppControllerProjectTest, AFailedOrRefusedDeckALoadEndsTheOpening)
{
    const auto [broken, notes, good] = deckAFiles();

    // A failed decode, and a file the loader refuses outright: both end the opening.
    for (const auto& named : { broken, notes })
    {
        SCOPED_TRACE (named.getFileName());
        ProjectDocument d;
        d.sources[0].path = named.getFullPathName();
        d.bpm = 100.0;
        d.bpmUserSet = true;
        d.gridOffset = 0.3;
        SlicerModel slicer;
        slicer.duration = 1.0;
        slicer.applyLayout ({ { 0.4 }, {} });
        d.slices = slicer.toValueTree();
        const auto project = projects.getChildFile (named.getFileNameWithoutExtension() + ".tornadisk");
        juce::String error;
        ASSERT_TRUE (writeProject (project, d, error));

        auto owned = quietController();
        auto& c = *owned;
        ASSERT_TRUE (c.autoPlayOnLoad);
        ASSERT_TRUE (c.openProject (project));
        // The wait ends on either a failed slot (the decode) or an ended opening (the refusal,
        // which may never reach the slot).
        ASSERT_TRUE (test::pumpUntil ([&] { return c.deckSlot (0).state == DeckLoadState::Failed || ! c.projectOpening[0]; }));
        EXPECT_EQ (c.statusKind, StatusKind::Error);
        EXPECT_FALSE (c.pendingSlices.isValid());
        EXPECT_FALSE (c.projectOpening[0]);
        // The project's grid offset of 0.3 survives the failed load, because no audio from deck A
        // has replaced it.
        EXPECT_EQ (c.gridOffset, 0.3) << "the project's offset stays until deck A's audio replaces it";

        // The next load is the user's own: it starts as asked, on its own grid, with its own layout.
        ASSERT_TRUE (c.loadFile (good, 0));
        ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); }));
        c.timerCallback();
        EXPECT_TRUE (c.deckStatus (0).playing.load());
        // After a normal load, deck A's own analysis sets the grid offset to 0 and a new layout
        // without the project's 0.4 boundary.
        EXPECT_EQ (c.gridOffset, 0.0);
        EXPECT_NE (c.slicerModel.layout.boundaries, std::vector<double> { 0.4 });
    }
}

TEST_F (AppControllerProjectTest, DeckBFollowsTheOpenedModeWhateverBecomesOfDeckA)
{
    const auto [broken, notes, good] = deckAFiles();

    struct Row
    {
        const char* what;
        int modeBefore, projectMode;
        juce::String deckA;
        bool reachesTheLoader;
    };
    // Rows cover deck A missing, refused, undecodable and loadable, each switching deck B from its
    // own source to mirroring, plus one row switching the other way with both paths missing.
    const Row rows[] = {
        { "deck A missing, deck B mirrors", 1, 0, "/nowhere/beat.wav", false },
        { "deck A refused, deck B mirrors", 1, 0, notes.getFullPathName(), false },
        { "deck A undecodable, deck B mirrors", 1, 0, broken.getFullPathName(), true },
        { "deck A loads, deck B mirrors", 1, 0, good.getFullPathName(), true },
        { "deck A and deck B missing, deck B its own", 0, 1, "/nowhere/beat.wav", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto owned = quietController();
        auto& c = *owned;
        giveSource (c, 0, "/music/old a.wav");
        giveSource (c, 1, "/music/old b.wav");
        c.deckBMode = row.modeBefore;
        // The engine is brought in line with the slots before opening, so any later disagreement
        // comes from the opening.
        c.syncDeckSources();
        const auto oldA = c.deckSlot (0).source;
        test::CountingListener seen;
        c.addListener (&seen);

        ProjectDocument d;
        d.sources[0].path = row.deckA;
        d.sources[1].path = "/nowhere/b.wav";
        d.deckBMode = row.projectMode;
        const auto project = projects.getChildFile ("decks.tornadisk");
        juce::String error;
        ASSERT_TRUE (writeProject (project, d, error));

        ASSERT_TRUE (c.openProject (project));
        EXPECT_EQ (c.deckBMode, row.projectMode);
        // Right after opening, the engine's deck B source must already match the controller's,
        // with at least one source-change notice sent for deck B.
        EXPECT_EQ (c.engine.deckSources[1].get(), c.deckSource (1).get()) << "at once";
        EXPECT_GE (seen.sourceChanges[1], 1);

        // Whatever deck A's load comes to, the two still agree afterwards.
        ASSERT_TRUE (test::pumpUntil ([&]
        {
            // Rows whose file never reaches the loader need no wait. The others wait for an error
            // or for a new ready source in deck A.
            return ! row.reachesTheLoader || c.deckSlot (0).error.isNotEmpty() || (c.deckSlot (0).source != oldA && isReady (c, 0));
        }));
        EXPECT_EQ (c.engine.deckSources[1].get(), c.deckSource (1).get()) << "afterwards";
        EXPECT_EQ (c.engine.deckSources[0].get(), c.deckSource (0).get());
        c.removeListener (&seen);
    }
}

TEST_F (AppControllerProjectTest, OpeningFailuresChangeNothing)
{
    projects.createDirectory();
    const auto notXml = projects.getChildFile ("words.tornadisk");
    notXml.replaceWithText ("words");
    const auto notProject = projects.getChildFile ("preset.tornadisk");
    notProject.replaceWithText ("<Preset/>");
    const auto missing = projects.getChildFile ("missing.tornadisk");

    // A missing path and a folder both read "not found". Non-XML text is called damaged, and XML
    // with the wrong root is not a project.
    const std::pair<juce::File, juce::String> rows[] = {
        { missing, "Project not found: " + missing.getFullPathName() },
        { projects, "Project not found: " + projects.getFullPathName() },
        { notXml, "This project file is damaged or not an orvek Tornadisk project." },
        { notProject, "This is not an orvek Tornadisk project." },
    };

    auto owned = quietController();
    auto& c = *owned;
    c.projectFile = home.folder().getChildFile ("earlier.tornadisk");
    c.bpm = 100.0;

    // The same controller is reused for every row, so each failure must leave the earlier project
    // file and the 100 BPM in place for the next one.
    for (const auto& [file, error] : rows)
    {
        EXPECT_FALSE (c.openProject (file));
        EXPECT_EQ (c.statusKind, StatusKind::Error);
        EXPECT_EQ (c.statusText, error);
        EXPECT_TRUE (logText().contains ("ERROR    Project open failed: " + error)) << error;
        EXPECT_EQ (c.projectFile, home.folder().getChildFile ("earlier.tornadisk"));
        EXPECT_EQ (c.bpm, 100.0);
    }
}

TEST_F (AppControllerProjectTest, MissingAudioAndNoticesOnOpening)
{
    projects.createDirectory();
    auto owned = quietController();
    auto& c = *owned;

    // Deck A's audio is gone: the opening succeeds, says so, and drops the layout.
    ProjectDocument d;
    d.sources[0].path = "/nowhere/beat.wav";
    d.sources[1].path = "/nowhere/b.wav";
    d.deckBMode = 1;
    d.generatorVersion = 3;
    d.slices = juce::ValueTree ("Slices");
    const auto project = projects.getChildFile ("gone.tornadisk");
    juce::String error;
    ASSERT_TRUE (writeProject (project, d, error));
    // The format version is raised by editing the written text, since the writer always stores
    // version 1.
    auto text = project.loadFileAsString().replace ("formatVersion=\"1\"", "formatVersion=\"2\"");
    project.replaceWithText (text);

    ASSERT_TRUE (c.openProject (project));
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, juce::String ("Source not found: /nowhere/beat.wav  -  use LOAD AUDIO to locate it"));
    EXPECT_FALSE (c.pendingSlices.isValid());
    const auto log = logText();
    // Only deck A's missing path is reported. Deck B's own missing path stays out of the log.
    EXPECT_TRUE (log.contains ("WARNING  Project source not found: /nowhere/beat.wav"));
    EXPECT_FALSE (log.contains ("/nowhere/b.wav"));
    EXPECT_TRUE (log.contains ("WARNING  Project generated with pattern generator v3; the pattern is regenerated with v2"));
    EXPECT_TRUE (log.contains ("WARNING  Project gone.tornadisk: This project was saved by a newer orvek Tornadisk (1.0.0). Some settings may not be restored."));

    // Without an ERROR showing, the warnings show as an INFO status.
    c.setStatus (StatusKind::Ready, "Ready");
    // A project with nothing but a newer format version: with no error showing, the notice becomes
    // the INFO status.
    ProjectDocument plain;
    const auto newer = projects.getChildFile ("newer.tornadisk");
    ASSERT_TRUE (writeProject (newer, plain, error));
    newer.replaceWithText (newer.loadFileAsString().replace ("formatVersion=\"1\"", "formatVersion=\"2\""));
    ASSERT_TRUE (c.openProject (newer));
    EXPECT_EQ (c.statusKind, StatusKind::Info);
    EXPECT_EQ (c.statusText, "This project was saved by a newer orvek Tornadisk (1.0.0). Some settings may not be restored.");
}

TEST_F (AppControllerProjectTest, RecoveryAfterAnUncleanExit)
{
    const auto wav = writeWav ("Music/beat.wav", 1.5);

    {
        // The child program builds a session from the WAV, prints "saved" once it has autosaved,
        // and is killed without shutting down.
        test::ChildProgram child ("Project", { "session", wav.getFullPathName() });
        ASSERT_TRUE (child.isRunning());
        ASSERT_EQ (child.readLine (90000), "saved");
        child.kill();
    }

    const auto autosave = AppController::autosaveFile();
    ProjectDocument saved;
    juce::String error;
    juce::StringArray warnings;
    ASSERT_TRUE (readProjectFile (autosave, saved, error, warnings)) << error;

    auto owned = std::make_unique<AppController>();
    auto& c = *owned;
    c.startDevices();
    EXPECT_TRUE (c.previousSessionUnclean);
    EXPECT_TRUE (logText().contains ("WARNING  The previous session did not shut down cleanly"));

    // The crashed session is offered as it stands; this one autosaves elsewhere.
    EXPECT_EQ (c.offeredSession(), std::optional<juce::File> (autosave));
    // Since the crashed session's slot still holds its autosave, this session writes to slot 2
    // until a restore moves it.
    EXPECT_EQ (c.sessionAutosaveFile(), autosave.getSiblingFile ("autosave-2.tornadisk"));
    ProjectDocument offered;
    ASSERT_TRUE (readProjectFile (autosave, offered, error, warnings)) << error;
    EXPECT_EQ (offered.pattern, saved.pattern);

    // What the recovery prompt does when the user restores: the session comes back, and this
    // session goes on as that one, in its slot: its autosave and its lock, held, while the lock
    // this session started with goes.
    ASSERT_EQ (c.restoreOfferedSession(), SessionRestore::here) << c.statusText;
    c.previousSessionUnclean = false;
    c.projectFile = juce::File();
    EXPECT_EQ (c.sessionAutosaveFile(), autosave);
    EXPECT_TRUE (autosave.existsAsFile());
    // After the restore, this session holds the first slot's lock, and the lock file for slot 2 it
    // started with is gone.
    EXPECT_EQ (platform::takeStandingLockFile (AppController::sessionLockFile()).state, platform::LockFileClaim::State::held);
    EXPECT_FALSE (autosave.getParentDirectory().getSiblingFile ("session-2.lock").exists());
    EXPECT_EQ (c.offeredSession(), std::nullopt);

    ASSERT_TRUE (test::pumpUntil ([&] { return isReady (c, 0); })) << logText();
    // Without an output device, the status after loading names the missing output instead of
    // READY.
    EXPECT_EQ (c.statusText, noAudioOutputText ("no output device was found")) << "no output plays here: READY waits for one";
    EXPECT_EQ (c.deckSlot (0).path, wav.getFullPathName());
    // The values checked here (111.5 BPM, seed 0x4242, one mapping on 64, boundaries 0.3 and 0.6)
    // are those the child's session autosaved.
    EXPECT_EQ (c.bpm, 111.5);
    EXPECT_TRUE (c.bpmUserSet);
    EXPECT_EQ (c.seed, 0x4242u);
    EXPECT_EQ (c.parameters().get (ParamId::GenSwing), paramInfo (ParamId::GenSwing).sanitise (0.25f));
    ASSERT_EQ (c.midiRouter.copyMappings().size(), 1u);
    EXPECT_EQ (c.midiRouter.copyMappings()[0].number, 64);
    EXPECT_EQ (c.slicerModel.layout.boundaries, (std::vector<double> { 0.3, 0.6 }));
    EXPECT_EQ (c.slicerModel.layout.pads[1].gain, -4.0f);
    EXPECT_EQ (c.pattern, saved.pattern);
    EXPECT_FALSE (c.pattern.events.empty());
    EXPECT_EQ (c.projectFile, juce::File());
    owned.reset();

    // A clean end leaves nothing to recover, though the autosave is still there.
    {
        // A clean run exits with 0 and leaves its autosave, but the next start finds nothing
        // unclean to offer.
        test::ChildProgram child ("Project", { "clean" });
        ASSERT_EQ (child.readLine (60000), "ended");
        EXPECT_EQ (child.wait(), 0);
    }
    auto next = std::make_unique<AppController>();
    next->startDevices();
    EXPECT_FALSE (next->previousSessionUnclean);
    EXPECT_EQ (next->offeredSession(), std::nullopt);
    EXPECT_TRUE (autosave.existsAsFile());
}
TEST_F (AppControllerProjectTest, AStartKilledWhileItAnswersRestoreOffersLosesNoSession)
{
    // Two sessions crashed; a start answers Restore to none, one or both of them and is killed.
    // The next start offers both again, each as it stood.
    const auto appData = AppController::appDataFolder();
    // Slot numbers map to autosave and lock files under the application data folder through the
    // shared helpers.
    const auto autosaveOf = [&] (int slot) { return sessionAutosaveIn (appData, slot); };
    ASSERT_TRUE (autosaveOf (1).getParentDirectory().createDirectory());
    for (const int answers : { 0, 1, 2 })
    {
        SCOPED_TRACE (juce::String (answers) + " answered");
        for (const int slot : { 1, 2 })
        {
            ProjectDocument d;
            d.bpm = 100.0 + slot;
            juce::String error;
            ASSERT_TRUE (writeProject (autosaveOf (slot), d, error)) << error;
            // Each slot gets a lock file holding a timestamp text, so both sessions look crashed
            // to the next start.
            ASSERT_TRUE (sessionLockIn (appData, slot).replaceWithText ("2020-01-01T00:00:00.000Z"));
        }
        {
            // The child answers Restore to the given number of offered sessions, prints
            // "answered", and is then killed.
            test::ChildProgram child ("Project", { "restore", juce::String (answers) });
            ASSERT_EQ (child.readLine (60000), "answered");
            child.kill();
        }

        auto next = std::make_unique<AppController>();
        next->startDevices();
        for (const int slot : { 1, 2 })
        {
            // Sessions are offered in slot order, and discarding one moves the offer on to the
            // next. Each autosave still holds its own 100 + slot BPM.
            ASSERT_EQ (next->offeredSession(), std::optional<juce::File> (autosaveOf (slot)));
            EXPECT_DOUBLE_EQ (bpmIn (autosaveOf (slot)), 100.0 + slot);
            next->discardOfferedSession();
        }
        EXPECT_EQ (next->offeredSession(), std::nullopt);
    }
}
} // namespace
} // namespace qv

namespace qv
{
namespace
{
TEST_F (AppControllerProjectTest, AKilledAutosaveLeavesAWholeProject)
{
    // Ten controllers at a time, each with a configuration folder of its own, each killed at its
    // own random moment while it autosaves two large sessions in turn: 100 kills in ten rounds.
    constexpr int writers = 10;
    // A fixed seed makes the kill moments repeat from run to run.
    std::mt19937 random (21);
    int seen[2] = {};

    auto autosaveIn = [&] (int w)
    {
        return home.folder().getChildFile ("config" + juce::String (w)).getChildFile ("orvek/Tornadisk/Autosave/autosave.tornadisk");
    };

    for (int round = 0; round < 10; ++round)
    {
        std::vector<std::unique_ptr<test::ChildProgram>> children;

        for (int w = 0; w < writers; ++w)
        {
            const auto config = home.folder().getChildFile ("config" + juce::String (w)).getFullPathName().toStdString();
            // XDG_CONFIG_HOME gives each child its own configuration folder, so the ten autosaves
            // never share a file.
            children.push_back (std::make_unique<test::ChildProgram> ("Project", juce::StringArray { "autosave" },
                                                                      std::vector<std::pair<std::string, std::string>> { { "XDG_CONFIG_HOME", config } }));
            ASSERT_TRUE (children.back()->isRunning());
        }

        ASSERT_TRUE (test::killAtRandomMoments (children, "written", random, 120));

        for (int w = 0; w < writers; ++w)
        {
            ProjectDocument d;
            juce::String error;
            juce::StringArray warnings;
            ASSERT_TRUE (readProjectFile (autosaveIn (w), d, error, warnings)) << "round " << round << ": " << error;
            // A whole project holds one of the two sessions complete: seed 0xaaaa with 100 BPM or
            // 0xbbbb with 120 BPM, never a mix, with all 128 mappings and the slices.
            ASSERT_TRUE ((d.seed == 0xaaaa && d.bpm == 100.0) || (d.seed == 0xbbbb && d.bpm == 120.0)) << "round " << round;
            EXPECT_EQ (d.midiMappings.size(), 128u);
            EXPECT_TRUE (d.slices.isValid());
            ++seen[d.seed == 0xaaaa ? 0 : 1];

            // What a killed autosave left is hidden and opened by nothing.
            for (const auto& name : test::entryNames (autosaveIn (w).getParentDirectory()))
                EXPECT_TRUE (name == "autosave.tornadisk" || platform::isTemporaryFileName (name)) << "round " << round << ": " << name;
        }
    }

    // Over the ten rounds, both sessions must have been found at least once, so kills landed
    // during both writes.
    EXPECT_GT (seen[0], 0);
    EXPECT_GT (seen[1], 0);
}
} // namespace
} // namespace qv

namespace qv
{
namespace
{
TEST_F (AppControllerProjectTest, OpeningNeverReadsFilesADocumentTypeNames)
{
    projects.createDirectory();
    const juce::String secret = "TOP-SECRET-TEXT";
    // The entity file holds a marker text that must never reach the status, the log or a rebuilt
    // document.
    projects.getChildFile ("secret.dtd").replaceWithText ("<!ENTITY leak \"" + secret + "\">");
    const auto crafted = projects.getChildFile ("crafted.tornadisk");
    // The document declares an external parameter entity naming secret.dtd and uses &leak; inside
    // a source path. Opening may fail, but it must not read the named file.
    crafted.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE QVTornadiskProject [<!ENTITY % ext SYSTEM \"secret.dtd\"> %ext;]>\n"
                             "<QVTornadiskProject formatVersion=\"1\"><Sources><Source deck=\"A\" path=\"/x/&leak;.wav\"/></Sources>"
                             "</QVTornadiskProject>");

    auto owned = quietController();
    auto& c = *owned;
    c.openProject (crafted);
    EXPECT_FALSE (c.statusText.contains (secret));
    EXPECT_FALSE (logText().contains (secret));
    // The document rebuilt after opening is serialised too, so a path holding the text would show
    // here even if it reached neither status nor log.
    EXPECT_FALSE (projectToValueTree (c.buildProjectDocument(), {}).toXmlString().contains (secret));
}
} // namespace
} // namespace qv
