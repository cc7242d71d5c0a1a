// Drag to DAW under the controller: the request and its cache hits, names by format, dither left
// out, "Render again", outcomes of older requests, edits while the file is dragged out, the
// pre-render after the edits settle, a failed render, the end of a drag, and the start's pruning.

#include "app/ControllerFixture.h"

#include "app/DragCache.h"
#include "platform/Clock.h"
#include "support/EngineTestSources.h"
#include "support/MessagePump.h"

namespace qv
{
namespace
{
// The controller is built as a member with its timer stopped, so timerCallback runs only when a
// test calls it.
class AppControllerDragTest : public test::ControllerFixture
{
protected:
    AppControllerDragTest()
    {
        c.stopTimer();
        c.persistent = false;
    }

    /** A second of sine on deck A with a one-beat pattern: something to render. */
    void givePattern()
    {
        // A one-second sine on deck A and a one-beat pattern at 90 BPM give the render something
        // to work with.
        c.decks[0].source = test::makeSineSource (1.0);
        c.engine.deckPatterns[0] = test::makeStrokePattern (90.0, 1.0, 1.0);
        c.pattern.lengthBeats = 1.0;
    }

    bool waitUntilSettled()
    {
        // Pumps the message loop until the drag render has finished, with either success or
        // failure.
        return test::pumpUntil ([this] { return c.dragState != DragFileState::Rendering; });
    }

    // The owner is declared before the reference, so it is built first and c binds to a live
    // controller.
    std::unique_ptr<AppController> owner = std::make_unique<AppController>();
    AppController& c = *owner;
};

TEST_F (AppControllerDragTest, ARequestRendersOnceAndAnUnchangedOneReusesTheFile)
{
    c.requestDragFile();
    // With no source and no pattern there is nothing to render, and the state stays None.
    EXPECT_EQ (c.dragState, DragFileState::None) << "nothing to render";

    givePattern();
    c.requestDragFile();
    ASSERT_EQ (c.dragState, DragFileState::Rendering);
    const auto file = c.dragFile;
    // The default drag cache lives under the test home's .local/share folder.
    EXPECT_EQ (file.getParentDirectory(), AppController::defaultDragCacheFolder());
    EXPECT_EQ (file.getParentDirectory(), home.folder().getChildFile (".local/share/orvek/Tornadisk/DragCache"));
    // The file name is made from the export base name, the job hash and the format.
    EXPECT_EQ (file.getFileName(), dragFileName (c.exportBaseName(), c.dragJobHash, ExportFileType::Wav));
    EXPECT_TRUE (file.getFileName().contains ("_Baby_90bpm_5EED1234_")) << file.getFileName();

    // A request made while a render is running starts nothing new.
    c.requestDragFile();  // while it renders: nothing new
    EXPECT_EQ (c.dragState, DragFileState::Rendering);
    ASSERT_TRUE (waitUntilSettled());
    ASSERT_EQ (c.dragState, DragFileState::Ready);
    ASSERT_TRUE (file.existsAsFile());
    const auto written = file.getLastModificationTime();

    // An unchanged request reuses the file: no drag render is busy, and the file's modification
    // time is unchanged.
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    EXPECT_FALSE (c.renderService.isBusy (RenderRequestKind::Drag));
    EXPECT_EQ (file.getLastModificationTime(), written);

    // Dither alone changes nothing: the edit makes it stale, the request finds the same file.
    c.renderSettings.exportFormat.dither = false;
    // Saving settings marks the file Stale. Dither is not part of the hash, though, so the next
    // request lands on the same file, already Ready.
    c.saveRenderSettings();
    EXPECT_EQ (c.dragState, DragFileState::Stale);
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    EXPECT_EQ (c.dragFile, file);

    // Another format is another file.
    c.renderSettings.exportFormat.format = ExportFileType::Flac;
    c.saveRenderSettings();
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::Rendering);
    EXPECT_NE (c.dragFile, file);
    EXPECT_TRUE (c.dragFile.getFileName().endsWith (".flac"));
    ASSERT_TRUE (waitUntilSettled());
    EXPECT_EQ (c.dragState, DragFileState::Ready);

    // Back to WAV: the earlier render is still in the cache.
    c.renderSettings.exportFormat.format = ExportFileType::Wav;
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    EXPECT_EQ (c.dragFile, file);

    // "Render again": the file is deleted and the same hash renders anew.
    ASSERT_TRUE (file.deleteFile());
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::Rendering);
    ASSERT_TRUE (waitUntilSettled());
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (AppControllerDragTest, OnlyTheLatestRequestsOutcomeCounts)
{
    givePattern();
    c.requestDragFile();
    ASSERT_TRUE (waitUntilSettled());
    ASSERT_EQ (c.dragState, DragFileState::Ready);

    RenderService::Outcome old;
    old.kind = RenderRequestKind::Drag;
    old.error = "disk full";
    // Flipping the low bit gives a hash other than the current one, so the outcome belongs to an
    // older request.
    old.hash = c.dragJobHash ^ 1;
    c.handleDragOutcome (old);
    EXPECT_EQ (c.dragState, DragFileState::Ready) << "an older request's outcome is ignored";

    old.hash = c.dragJobHash;
    // A cancelled outcome of the current request marks the file Stale, not Failed.
    old.cancelled = true;
    c.handleDragOutcome (old);
    EXPECT_EQ (c.dragState, DragFileState::Stale);

    old.cancelled = false;
    // An error in the current request marks it Failed and shows the error in both the status and
    // the log.
    c.handleDragOutcome (old);
    EXPECT_EQ (c.dragState, DragFileState::Failed);
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "Render for Drag to DAW failed: disk full");
    EXPECT_TRUE (logText().contains ("ERROR    Drag render failed: disk full\r\n")) << logText();
}

TEST_F (AppControllerDragTest, ARenderThatCannotBeWrittenFails)
{
    givePattern();
    const auto blocker = home.folder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // The cache folder would have to be created beneath a plain file, which cannot be done, so the
    // render fails.
    c.dragCacheFolder = blocker.getChildFile ("cache");
    c.requestDragFile();
    ASSERT_TRUE (waitUntilSettled());
    EXPECT_EQ (c.dragState, DragFileState::Failed);
    EXPECT_TRUE (c.statusText.startsWith ("Render for Drag to DAW failed: ")) << c.statusText;
}

TEST_F (AppControllerDragTest, EditsWhileDraggingOutWaitAndThePreRenderFollowsTheLastEditBy600Ms)
{
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock (clock);
    clock.advanceMilliseconds (10000.0);

    givePattern();
    c.requestDragFile();
    ASSERT_TRUE (waitUntilSettled());
    ASSERT_EQ (c.dragState, DragFileState::Ready);

    // Marks a drag out as in progress: edits must not make the file being dragged stale.
    c.dragBusy = true;
    c.markEdited();
    EXPECT_EQ (c.dragState, DragFileState::Ready) << "the file being dragged stays ready";
    // The format change made during the drag is held back; it is picked up by the pre-render after
    // the drag ends.
    c.renderSettings.exportFormat.format = ExportFileType::Aiff;
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    clock.advanceMilliseconds (1000.0);
    c.timerCallback();
    EXPECT_EQ (c.dragState, DragFileState::Ready) << "no pre-render during a drag out";
    EXPECT_FALSE (c.dragFile.getFileName().endsWith (".aif"));

    // A drag that did not deliver shows no Delivered status.
    c.dragFinished (false);
    EXPECT_FALSE (c.dragBusy);
    EXPECT_NE (c.statusText.substring (0, 9), "Delivered");

    c.markEdited();
    EXPECT_EQ (c.dragState, DragFileState::Stale);
    // The pre-render waits 600 ms after the last edit: at 599 ms the file is still Stale, and at
    // 600 ms it starts rendering in the AIFF format chosen during the drag.
    clock.advanceMilliseconds (599.0);
    c.timerCallback();
    EXPECT_EQ (c.dragState, DragFileState::Stale);
    clock.advanceMilliseconds (1.0);
    c.timerCallback();
    EXPECT_EQ (c.dragState, DragFileState::Rendering);
    EXPECT_TRUE (c.dragFile.getFileName().endsWith (".aif"));
    // Starting the pre-render resets the edit time to -1, so no second pre-render is pending.
    EXPECT_EQ (c.lastEditMs, -1.0);
    ASSERT_TRUE (waitUntilSettled());

    c.dragBusy = true;
    // A delivered drag names the file and the cache folder that keeps it.
    c.dragFinished (true);
    EXPECT_FALSE (c.dragBusy);
    EXPECT_EQ (c.statusKind, StatusKind::Ready);
    EXPECT_EQ (c.statusText, "Delivered " + c.dragFile.getFileName() + "  (kept in "
                                 + c.dragCacheFolder.getFullPathName() + ")");
}

TEST_F (AppControllerDragTest, ANewExportFolderKeepsTheDragFileAndARenderSettingMakesItStale)
{
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock (clock);
    clock.advanceMilliseconds (10000.0);

    givePattern();
    c.timerCallback();  // the session's pattern and parameters settled, as in a running program
    c.requestDragFile();
    ASSERT_TRUE (waitUntilSettled());
    ASSERT_EQ (c.dragState, DragFileState::Ready);
    // The edit time is cleared so that only the changes below could schedule a pre-render.
    c.lastEditMs = -1.0;
    const auto file = c.dragFile;
    test::CountingListener seen;
    c.addListener (&seen);

    // Changing the export folder notifies listeners once. It does not make the drag file stale and
    // does not schedule a pre-render.
    c.setExportFolder (home.folder().getChildFile ("Elsewhere"));
    EXPECT_EQ (c.exportFolder, home.folder().getChildFile ("Elsewhere"));
    EXPECT_EQ (seen.states, 1);
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    EXPECT_EQ (c.lastEditMs, -1.0) << "no pre-render is due";
    clock.advanceMilliseconds (1000.0);
    c.timerCallback();
    EXPECT_EQ (c.dragState, DragFileState::Ready);
    EXPECT_EQ (c.dragFile, file);

    // A render setting such as loops does make the file stale, with a second listener
    // notification.
    c.renderSettings.loops = 2;
    c.renderSettingsChanged();
    EXPECT_EQ (c.dragState, DragFileState::Stale);
    EXPECT_EQ (seen.states, 2);
    c.removeListener (&seen);
}

TEST_F (AppControllerDragTest, Mp3WithoutAnEncoderIsNothingToDrag)
{
    givePattern();
    c.renderSettings.exportFormat.format = ExportFileType::Mp3;
    // The encoder check is a replaceable function; here it reports no MP3 encoder.
    c.mp3EncoderAvailable = [] { return false; };
    c.dragState = DragFileState::Ready;
    // With no MP3 encoder even a Ready file drops to None, and this is not shown as an error.
    c.requestDragFile();
    EXPECT_EQ (c.dragState, DragFileState::None);
    EXPECT_NE (c.statusKind, StatusKind::Error);
}

//==============================================================================
class DragCacheAtStartTest : public test::ControllerFixture
{
protected:
    // Writes a small file into the cache and backdates its modification time by ageMs.
    juce::File render (const juce::String& name, juce::int64 ageMs)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("audio"));
        EXPECT_TRUE (file.setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - ageMs)));
        return file;
    }

    juce::File folder = AppController::defaultDragCacheFolder();
};

TEST_F (DragCacheAtStartTest, TheStartPrunesOldRendersAndLogsHowMany)
{
    ASSERT_TRUE (folder.createDirectory());
    // Neither render is listed in any index. With dragKeepDays at 30, the 25-hour-old render is
    // still removed and the 23-hour-old one kept, so a render that was never dragged goes sooner
    // than the setting's limit.
    const auto old = render ("old.wav", 25 * 3600000LL);
    const auto kept = render ("kept.wav", 23 * 3600000LL);
    writeSettings ({ { "dragKeepDays", "30" } });

    auto c = std::make_unique<AppController>();
    c->stopTimer();
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (kept.exists());
    EXPECT_TRUE (logText().contains ("INFO     Drag cache: removed 1 old renders\r\n")) << logText();
}

TEST_F (DragCacheAtStartTest, ACorruptIndexIsKeptAsideAndEveryRenderCountsAsDraggedNow)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto dragged = render ("dragged_long_ago.wav", 40 * 24 * 3600000LL);
    const auto undragged = render ("old.wav", 25 * 3600000LL);
    const auto index = folder.getChildFile ("dragged.json");
    // The index is cut off before its closing brace, so it cannot be parsed.
    ASSERT_TRUE (index.replaceWithText ("{\"dragged_long_ago.wav\": 1"));

    const auto before = juce::Time::currentTimeMillis();
    auto c = std::make_unique<AppController>();
    c->stopTimer();
    // An unreadable index counts every render as dragged now, so nothing is pruned: not the
    // 40-day-old render, and not the 25-hour-old one.
    EXPECT_TRUE (dragged.exists());
    EXPECT_TRUE (undragged.exists());
    EXPECT_FALSE (logText().contains ("old renders"));

    // The damaged index is renamed aside with its content unchanged, and the warning names both
    // the old path and the new one.
    const auto kept = folder.findChildFiles (juce::File::findFiles, false, "dragged.json.damaged-*");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (kept[0].loadFileAsString(), "{\"dragged_long_ago.wav\": 1");
    EXPECT_TRUE (logText().contains ("WARNING  Drag cache: " + index.getFullPathName() + " could not be read: kept as "
                                     + kept[0].getFullPathName() + "; a new index counts the 2 renders in the folder as dragged now\r\n"))
        << logText();

    bool unreadable = true;
    // The rewritten index reads cleanly. It lists both renders, each with a dragged time no
    // earlier than the controller's start.
    const auto fresh = readDraggedIndex (folder, &unreadable);
    EXPECT_FALSE (unreadable);
    EXPECT_EQ (fresh.size(), 2u);
    for (const auto& file : { dragged, undragged })
    {
        ASSERT_TRUE (fresh.contains (file.getFileName())) << file.getFileName();
        EXPECT_GE (draggedTimeMs (*fresh.find (file.getFileName())).value_or (0), before) << file.getFileName();
    }
}
} // namespace
} // namespace qv
