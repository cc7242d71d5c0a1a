// The delivery strip without a window: its layout, the source buttons and the format text, REC's
// running time, the drag tile's colours per state, a drag out through a stand-in for the
// desktop's drag, and EXPORT writing the file the render settings describe.

#include "ui/views/DeliveryStrip.h"

#include "app/DragCache.h"
#include "app/ExportFileTools.h"
#include "support/MessagePump.h"
#include "ui/look/Palette.h"
#include "ui/views/RenderSettingsPanel.h"
#include "views/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace qv
{
namespace
{
// Builds a DeliveryStrip for a quiet controller at 640×34 and drives it by calling its children's
// handlers, triggerClick, tick() and the message pump, with no window. Drag and export tests first
// give deck A an analysed source and pump until the controller's background render finishes. Drags
// go through platform::ScopedFileDragOutOverride, so a RecordingFileDrag collects the dragged
// paths and its ended() stands for the drop. The strip is built from the controller and declared
// after it, so it is destroyed first.
class DeliveryStripTest : public test::ControllerFixture
{
protected:
    DeliveryStripTest()
    {
        // Sizing the strip lays out its children at the bounds the Layout test checks.
        strip->setSize (640, 34);
    }

    /** A source on deck A and a ready drag file for it, rendered by the controller. */
    void readyDragFile()
    {
        giveAnalysedSource (*controller, "beat.wav", 2.0, true);
        controller->requestDragFile();
        // Waits up to 30000 for the render to leave Rendering; the status text is printed if it
        // ends anywhere but Ready.
        ASSERT_TRUE (test::pumpUntil ([this] { return controller->dragState != DragFileState::Rendering; }, 30000));
        ASSERT_EQ (controller->dragState, DragFileState::Ready) << controller->statusText;
        ASSERT_TRUE (controller->dragFile.existsAsFile());
    }

    /** A press on the tile and a drag of `distance` px to the right. */
    void dragTile (float distance)
    {
        // Presses at (20, 10) and drags straight right by distance px.
        test::pressAndDrag (strip->tile, { 20.0f, 10.0f }, { 20.0f + distance, 10.0f });
    }

    test::ScopedProgramLook look;
    std::unique_ptr<AppController> controller = quietController();
    std::unique_ptr<DeliveryStrip> strip = std::make_unique<DeliveryStrip> (*controller, controller.get());
};

TEST_F (DeliveryStripTest, Layout)
{
    // Laid out right to left: the 190 px tile sits flush with the 640 px edge, the export, format
    // and auto buttons leave 6 px gaps (374 + 70 = 444, tile at 450), take and pattern abut, and
    // rec ends 6 px before pattern.
    const struct { juce::Component* child; juce::Rectangle<int> bounds; } cases[] = {
        { &strip->tile, { 450, 0, 190, 34 } },        { &strip->exportButton, { 374, 2, 70, 30 } },
        { &strip->formatButton, { 256, 2, 112, 30 } }, { &strip->autoButton, { 198, 2, 52, 30 } },
        { &strip->takeButton, { 146, 2, 52, 30 } },    { &strip->patternButton, { 76, 2, 70, 30 } },
        { &strip->rec, { 0, 2, 70, 30 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.child->getBounds(), c.bounds) << c.bounds.toString();

    // Far too narrow: every child keeps a part of what there is, side by side.
    strip->setSize (150, 20);
    juce::Component* row[] = { &strip->rec, &strip->patternButton, &strip->takeButton, &strip->autoButton,
                               &strip->formatButton, &strip->exportButton, &strip->tile };
    // Each child keeps a positive width, and none overlaps the one to its left.
    for (size_t i = 0; i < std::size (row); ++i)
    {
        EXPECT_GT (row[i]->getWidth(), 0) << i;
        if (i > 0)
            EXPECT_LE (row[i - 1]->getRight(), row[i]->getX()) << i;
    }
    EXPECT_EQ (strip->tile.getRight(), 150);
}

TEST_F (DeliveryStripTest, SourceButtonsAndTheFormatText)
{
    EXPECT_EQ (strip->formatButton.getButtonText(), "WAV 24 | auto");
    EXPECT_TRUE (strip->patternButton.getToggleState());
    EXPECT_FALSE (strip->takeButton.isEnabled()) << "no take yet";
    // The REC LED colour is stored in a component property as the palette colour's ARGB value.
    EXPECT_EQ (static_cast<int> (strip->rec.getProperties()["led"]), static_cast<int> (Palette::hotRed.getARGB()));

    test::CountingListener counter;
    controller->addListener (&counter);
    // A ready drag file is set directly so the change of source has one to make stale.
    controller->dragState = DragFileState::Ready;
    strip->autoButton.triggerClick();
    test::pumpFor (10);
    EXPECT_EQ (controller->renderSettings.source, RenderSource::Auto);
    EXPECT_TRUE (strip->autoButton.getToggleState());
    EXPECT_FALSE (strip->patternButton.getToggleState());
    EXPECT_EQ (controller->dragState, DragFileState::Stale) << "the drag file no longer fits";
    // The change of source is reported once to listeners.
    EXPECT_EQ (counter.states, 1);

    // Clicking a lit source leaves it lit: the buttons do not toggle themselves.
    strip->autoButton.triggerClick();
    // After the second click auto stays lit.
    test::pumpFor (10);
    EXPECT_TRUE (strip->autoButton.getToggleState());
    controller->removeListener (&counter);

    // Settings changed directly show up only after notifyChanged().
    controller->renderSettings.exportFormat = { ExportFileType::Aiff, 16 };
    controller->renderSettings.sampleRate = 44100.0;
    controller->notifyChanged();
    EXPECT_EQ (strip->formatButton.getButtonText(), "AIFF 16 | 44.1k");
}

TEST_F (DeliveryStripTest, RecCountsInTenthsAndTheTakeEnablesTake)
{
    giveAnalysedSource (*controller, "beat.wav", 4.0, true);
    auto& host = controller->engine.host();
    // At 48 kHz each 480-frame block is 10 ms of recording time.
    host.prepareForDevice (48000.0);
    const auto block = [&host] (int blocks)
    {
        std::array<float, 2 * 480> out {};
        // Both channels point into one zeroed array of two blocks.
        float* channels[] = { out.data(), out.data() + 480 };
        for (int i = 0; i < blocks; ++i)
            host.process (channels, 2, 480);
    };

    // The press alone starts the take; no release is sent.
    strip->rec.mouseDown (test::mouseEventOn (strip->rec, { 5.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier));
    ASSERT_NE (controller->recordingTake(), nullptr) << controller->statusText;
    block (1);
    strip->tick();
    EXPECT_EQ (strip->rec.getButtonText(), "REC 0.0");
    EXPECT_TRUE (strip->rec.getToggleState());

    // Block counts add up: after 10 blocks the label still reads 0.0, after 12 it reads 0.1, after
    // 21 still 0.1, after 23 0.2.
    const struct { int blocks; const char* label; } steps[] = {
        { 9, "REC 0.0" },   // less than 0.1 s on: unchanged
        { 2, "REC 0.1" },
        { 9, "REC 0.1" },
        { 2, "REC 0.2" },
    };
    for (const auto& s : steps)
    {
        block (s.blocks);
        strip->tick();
        EXPECT_EQ (strip->rec.getButtonText(), s.label);
    }

    // Stopping, one block and an engine pump hand the finished take to the controller.
    controller->toggleRecording();
    block (1);
    controller->engine.pump();
    ASSERT_NE (controller->lastTake(), nullptr);
    strip->tick();
    EXPECT_EQ (strip->rec.getButtonText(), "REC");
    EXPECT_FALSE (strip->rec.getToggleState());
    // The finished take enables the take button and selects it.
    EXPECT_TRUE (strip->takeButton.isEnabled());
    EXPECT_TRUE (strip->takeButton.getToggleState());
}

TEST_F (DeliveryStripTest, TileColoursFollowTheDragState)
{
    auto& tile = strip->tile;
    // Stale draws like None; only Failed changes the outline and only Ready changes all three
    // colours.
    const struct { DragFileState state; juce::Colour body, outline, icon; } cases[] = {
        { DragFileState::None, Palette::button, Palette::outlineStrong, Palette::text },
        { DragFileState::Stale, Palette::button, Palette::outlineStrong, Palette::text },
        { DragFileState::Ready, Palette::accent, Palette::accent, Palette::ink },
        { DragFileState::Failed, Palette::button, Palette::alertRed, Palette::text },
    };
    for (const auto& c : cases)
    {
        controller->dragState = c.state;
        strip->tick();
        // tick() copies the controller's drag state into the tile.
        EXPECT_EQ (tile.lastState, static_cast<int> (c.state));
        const auto image = test::paintComponent (tile);
        const auto at = [&image] (int x, int y) { return image.getPixelAt (x, y); };
        // Sample points: (60, 3) lies on the body, (1, 17) on the left outline, (11, 17) on the
        // icon, checked with a tolerance of 8.
        EXPECT_TRUE (test::sameColour (at (60, 3), c.body)) << static_cast<int> (c.state);
        EXPECT_TRUE (test::sameColour (at (1, 17), c.outline)) << static_cast<int> (c.state);
        EXPECT_TRUE (test::sameColour (at (11, 17), c.icon, 8)) << static_cast<int> (c.state);
    }

    // Ready: halftone dots darken the bottom-right corner only.
    controller->dragState = DragFileState::Ready;
    const auto image = test::paintComponent (tile);
    int dotted = 0;
    // Scans x 176–187, y 26–32 of the 190×34 tile, counting pixels darker than the accent by more
    // than 0.02.
    for (int y = 26; y < 33; ++y)
        for (int x = 176; x < 188; ++x)
            dotted += image.getPixelAt (x, y).getBrightness() < Palette::accent.getBrightness() - 0.02f ? 1 : 0;
    EXPECT_GT (dotted, 0);
}

TEST_F (DeliveryStripTest, DragOutThroughTheSeam)
{
    readyDragFile();
    test::RecordingFileDrag drag;
    const platform::ScopedFileDragOutOverride useDrag (drag);

    dragTile (3.0f);
    // The drag threshold lies between 3 and 4 px: 3 px starts nothing and writes no index, 4 px
    // starts the drag.
    EXPECT_TRUE (drag.paths.isEmpty()) << "3 px is not a drag yet";
    EXPECT_FALSE (controller->dragBusy);
    EXPECT_FALSE (controller->dragCacheFolder.getChildFile (draggedIndexName).exists());

    // The index records the drag time in milliseconds, so it must fall between this moment and the
    // check below.
    const auto before = juce::Time::currentTimeMillis();
    dragTile (4.0f);
    ASSERT_EQ (drag.paths, juce::StringArray (controller->dragFile.getFullPathName()));
    EXPECT_TRUE (controller->dragBusy);
    EXPECT_EQ (controller->statusKind, StatusKind::Dragging);
    EXPECT_EQ (controller->statusText, "Dragging " + controller->dragFile.getFileName() + " - drop it onto a track in your DAW");
    EXPECT_TRUE (logText().contains ("INFO     Drag to DAW started: " + controller->dragFile.getFullPathName())) << logText();
    const auto index = readDraggedIndex (controller->dragCacheFolder);
    ASSERT_TRUE (index.contains (controller->dragFile.getFileName()));
    const auto when = index.find (controller->dragFile.getFileName())->asWhole();
    EXPECT_GE (when, before);
    EXPECT_LE (when, juce::Time::currentTimeMillis());

    // Further drag events of the same gesture start nothing more.
    strip->tile.mouseDrag (test::mouseEventOn (strip->tile, { 60.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier,
                                               juce::Point<float> (20.0f, 10.0f)));
    // The drag event later in the same gesture added no second path.
    EXPECT_EQ (drag.paths.size(), 1);

    // Dropped: delivered, and the file may be re-rendered again.
    drag.ended();
    // The drop clears the busy flag and reports delivery with where the file is kept.
    EXPECT_FALSE (controller->dragBusy);
    EXPECT_EQ (controller->statusKind, StatusKind::Ready);
    EXPECT_TRUE (controller->statusText.startsWith ("Delivered " + controller->dragFile.getFileName() + "  (kept in "));

    // A completion that comes after the tile has gone changes nothing.
    dragTile (10.0f);
    // A second drag starts; the strip is then destroyed before its drop arrives.
    ASSERT_EQ (drag.paths.size(), 2);
    ASSERT_TRUE (controller->dragBusy);
    strip.reset();
    drag.ended();
    // The late completion is dropped: the controller stays busy and still reports dragging.
    EXPECT_TRUE (controller->dragBusy);
    EXPECT_EQ (controller->statusKind, StatusKind::Dragging);
}

TEST_F (DeliveryStripTest, AnUnreadableIndexIsKeptAsideAndTheDragRecordedInANewOne)
{
    readyDragFile();
    const auto indexFile = controller->dragCacheFolder.getChildFile (draggedIndexName);
    // A truncated JSON index that cannot be read.
    ASSERT_TRUE (indexFile.replaceWithText ("{ \"kept.wav\": 12"));  // cut short
    test::RecordingFileDrag drag;
    const platform::ScopedFileDragOutOverride useDrag (drag);

    dragTile (8.0f);
    EXPECT_EQ (drag.paths.size(), 1) << "the drag goes ahead";
    // The unreadable index is renamed aside, byte for byte, and a new index holding the drag
    // replaces it.
    const auto kept = controller->dragCacheFolder.findChildFiles (juce::File::findFiles, false, "dragged.json.damaged-*");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (kept[0].loadFileAsString(), "{ \"kept.wav\": 12");
    EXPECT_TRUE (readDraggedIndex (controller->dragCacheFolder).contains (controller->dragFile.getFileName()));
}

TEST_F (DeliveryStripTest, NoDragWhileTheFileIsNotReady)
{
    test::RecordingFileDrag drag;
    const platform::ScopedFileDragOutOverride useDrag (drag);
    // No drag state changes and no path is dragged, so the tile never counts a drag as started.
    dragTile (20.0f);  // no audio: the press asks for a file, the state stays none
    EXPECT_EQ (controller->dragState, DragFileState::None);
    EXPECT_TRUE (drag.paths.isEmpty());
    EXPECT_FALSE (strip->tile.dragStarted);
}

TEST_F (DeliveryStripTest, ExportWritesWhatTheRenderSettingsDescribe)
{
    giveAnalysedSource (*controller, "beat.wav", 2.0, true);
    RenderSettingsPanel panel (*controller);
    const struct { int format, bits, rate; const char* codec; const char* sampleRate; const char* bitsKey; const char* bitsValue; } cases[] = {
        { 1, 2, 2, "pcm_s24le", "44100", "bits_per_sample", "24" },  // WAV 24-bit, 44.1 kHz
        { 3, 1, 3, "flac", "48000", "bits_per_raw_sample", "16" },    // FLAC 16-bit, 48 kHz
    };
    for (const auto& c : cases)
    {
        panel.format.setSelectedId (c.format, juce::sendNotificationSync);
        panel.bitDepth.setSelectedId (c.bits, juce::sendNotificationSync);
        panel.sampleRate.setSelectedId (c.rate, juce::sendNotificationSync);
        // Emptying the export folder leaves exactly one file to probe per case.
        controller->exportFolder.deleteRecursively();

        test::pressOn (strip->exportButton);
        // The press starts rendering at once; the wait allows up to 30000 for it to finish as
        // Exported.
        ASSERT_EQ (controller->statusKind, StatusKind::Rendering) << controller->statusText;
        ASSERT_TRUE (test::pumpUntil ([this] { return controller->statusKind != StatusKind::Rendering; }, 30000));
        ASSERT_EQ (controller->statusKind, StatusKind::Exported) << controller->statusText;

        const auto files = controller->exportFolder.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (files.size(), 1);
        const auto probe = test::probeStream (files[0]);
        EXPECT_EQ (probe["codec_name"], c.codec) << files[0].getFullPathName();
        EXPECT_EQ (probe["sample_rate"], c.sampleRate);
        // The bit depth is read from a different stream property per codec.
        EXPECT_EQ (probe[c.bitsKey], c.bitsValue);
    }
}
} // namespace
} // namespace qv
