// REC under the controller, with the test playing the audio thread through EngineHost::process:
// the source check, starting, finishing and a full command ring, the finished take's log line,
// status and render source, a full take ring, and the tempo of a take in the drag file's name.

#include "app/ControllerFixture.h"

#include "support/EngineTestSources.h"

#include <array>

namespace qv
{
namespace
{
// Fixture for REC in which the test itself plays the audio thread. Stopping the timer leaves the
// engine pump and every tick to the test. Preparing the host for 48 kHz fixes how samples turn
// into seconds: 96000 samples are 2.0 s.
class AppControllerTakesTest : public test::ControllerFixture
{
protected:
    AppControllerTakesTest()
    {
        c.stopTimer();
        c.engine.host().prepareForDevice (48000.0);
    }

    /** One audio block of n samples, as the device callback would ask for it. */
    void block (int n)
    {
        // One buffer holds both channels: 480 floats for the left, then 480 for the right. So n
        // must not exceed 480, or process would write past the half it was given.
        std::array<float, 2 * 480> out {};
        float* channels[] = { out.data(), out.data() + 480 };
        c.engine.host().process (channels, 2, n);
    }

    /** REC, `samples` of audio in blocks of 480 with a nudge posted before each, REC, the block
        that applies the stop, and the pump that hands the take over. */
    void recordTake (int samples)
    {
        // The first toggle posts the TakeStart. The loop runs one 480-sample block for each 480
        // samples asked for, rounded up: 9600 samples make 20 blocks. The nudge posted before each
        // block gives the take commands to keep.
        c.toggleRecording();
        ASSERT_NE (c.recordingTake(), nullptr) << c.statusText;
        for (int done = 0; done < samples; done += 480)
        {
            c.engine.host().post (EngineCommand::nudge (0, 0.001));
            block (480);
        }
        // The second toggle only requests the stop. The block after it lets the engine apply the
        // TakeStop, and only the pump then hands the finished take to the controller.
        c.toggleRecording();
        block (480);
        c.engine.pump();
        ASSERT_NE (c.lastTake(), nullptr);
    }

    // owner is declared before c, so it is built first and c can bind to the controller it owns.
    // Swapping the two declarations would bind c to a controller not yet made.
    std::unique_ptr<AppController> owner = std::make_unique<AppController>();
    AppController& c = *owner;
};

TEST_F (AppControllerTakesTest, RecNeedsASourceOfDeckAsOrOfDeckBsOwn)
{
    // While deckBMode is 0, deck B plays deck A's audio, so a source put on deck B alone does not
    // count and REC is refused.
    c.decks[1].source = test::makeSineSource (1.0);  // while deck B mirrors deck A it is not deck B's own
    c.toggleRecording();
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "Load audio before recording a take.");
    EXPECT_EQ (c.recordingTake(), nullptr);

    // Mode 1 gives deck B a source of its own, and REC now starts with the sample rate the host
    // was prepared with.
    c.deckBMode = 1;
    c.toggleRecording();
    EXPECT_EQ (c.statusKind, StatusKind::Recording);
    EXPECT_EQ (c.statusText, "Recording take - scratch, trigger slices, play patterns; press REC again to stop");
    ASSERT_NE (c.recordingTake(), nullptr);
    EXPECT_EQ (c.recordingTake()->sampleRate, 48000.0);
    EXPECT_FALSE (c.engine.isStopRequested());
}

TEST_F (AppControllerTakesTest, TheMidiActionsRecordTakeAndRenderReachRecAndExport)
{
    // The MIDI actions only enter the action ring; the timer tick applies them. With no audio
    // loaded, each lands on the same refusal that its button gives.
    c.triggerAction (midiActionId (MidiAction::RecordTake), true);
    c.timerCallback();
    EXPECT_EQ (c.statusText, "Load audio before recording a take.");

    c.triggerAction (midiActionId (MidiAction::Render), true);
    c.timerCallback();
    EXPECT_EQ (c.statusText, "Nothing to render yet: load audio first (the pattern is generated automatically).");
}

TEST_F (AppControllerTakesTest, AFullCommandRingRefusesTheStart)
{
    c.decks[0].source = test::makeSineSource (1.0);
    // Posting until post returns false leaves the command ring with no free slot, so the TakeStart
    // that REC needs cannot be posted.
    while (c.engine.host().post (EngineCommand::nudge (0, 0.0)))
    {
    }
    c.toggleRecording();
    EXPECT_EQ (c.statusKind, StatusKind::Error);
    EXPECT_EQ (c.statusText, "Could not start recording (engine busy) - try again.");
    EXPECT_EQ (c.recordingTake(), nullptr);
}

TEST_F (AppControllerTakesTest, RecTwiceAsksOnceToFinishAndTheFinishedTakeIsReported)
{
    c.decks[0].source = test::makeSineSource (3.0);
    c.renderSettings.source = RenderSource::Auto;
    test::CountingListener counts;
    c.addListener (&counts);

    c.toggleRecording();
    ASSERT_NE (c.recordingTake(), nullptr);
    // 200 blocks of 480 samples are 96000 samples, which is 2.0 s at 48 kHz. Together with one
    // nudge per block, this gives the length and the event count checked below.
    for (int i = 0; i < 200; ++i)
    {
        c.engine.host().post (EngineCommand::nudge (0, 0.001));
        block (480);
    }

    c.toggleRecording();
    EXPECT_EQ (c.statusKind, StatusKind::Info);
    EXPECT_EQ (c.statusText, "Finishing take...");
    EXPECT_TRUE (c.engine.isStopRequested());

    // The stop is still pending, so this REC posts no second TakeStop and the status stays as it
    // was.
    c.toggleRecording();  // before the engine has applied the stop
    EXPECT_EQ (c.statusText, "Finishing take...");
    // A short block is enough to apply the stop. The expected length of 96000 equals the 200
    // blocks before it, so the 16 samples of this block are not counted in the take.
    block (16);

    c.engine.pump();
    c.removeListener (&counts);

    const auto& take = c.lastTake();
    ASSERT_NE (take, nullptr);
    EXPECT_EQ (c.recordingTake(), nullptr);
    EXPECT_EQ (take->length, 96000) << "from the TakeStart to the block that applied the TakeStop";
    EXPECT_EQ (take->dropped, 0);
    // Each of the 200 nudges is recorded, so the take holds at least 200 events. It can hold more,
    // and the log line uses the exact count.
    const auto events = (int) take->commands.size();
    EXPECT_GE (events, 200);

    EXPECT_EQ (c.statusKind, StatusKind::Ready);
    EXPECT_EQ (c.statusText, "Take recorded (2.0 s) - RENDER, EXPORT and DRAG TO DAW now use this take");
    const auto line = "INFO     Take recorded: 2.00 s, " + juce::String (events) + " events\r\n";
    EXPECT_TRUE (logText().contains (line)) << logText();
    EXPECT_FALSE (logText().contains ("dropped"));

    // Finishing a take switches an Auto render source to Take. The stored setting records that
    // choice as 1.
    EXPECT_EQ (c.renderSettings.source, RenderSource::Take);
    EXPECT_EQ (readSettings()->getIntValue ("renderSource", -1), 1);
    EXPECT_GE (counts.states, 1);
    EXPECT_GT (c.lastEditMs, 0.0) << "the drag file is due again";

    juce::String message;
    EXPECT_TRUE (c.checkRenderable (&message)) << message;
    // The take's length in beats is seconds times BPM over 60: 2 s × 90 / 60 = 3 beats.
    EXPECT_EQ (c.jobSettings (c.buildRenderJob()).exportFormat.lengthBeats, 3.0) << "2 s at 90 BPM";
}

TEST_F (AppControllerTakesTest, ARecBeforeTheStopIsAppliedPostsNothingMore)
{
    c.decks[0].source = test::makeSineSource (1.0);
    c.toggleRecording();
    block (480);
    c.toggleRecording();
    c.toggleRecording();
    EXPECT_EQ (c.statusKind, StatusKind::Info);
    EXPECT_EQ (c.statusText, "Finishing take...");

    // After the stop, free slots are counted by posting until the ring is full. capacity − 1
    // successes mean exactly one slot is taken, by the single TakeStop; a second REC that posted
    // again would leave one fewer.
    std::size_t room = 0;
    while (c.engine.host().post (EngineCommand::nudge (0, 0.0)))
        ++room;
    EXPECT_EQ (room, CommandRing::capacity - 1) << "one TakeStop waits in the ring";
}

TEST_F (AppControllerTakesTest, CommandsBeyondTheTakeRingAreCountedInTheLogLine)
{
    c.decks[0].source = test::makeSineSource (1.0);
    c.toggleRecording();
    // The blocks between the bursts move the commands toward the take, but no pump runs to drain
    // it. The 9 × 4000 posts can therefore exceed the take ring and make some get dropped.
    for (int i = 0; i < 9; ++i)  // 36,000 commands before the pump drains any of the 32,768 slots
    {
        for (int k = 0; k < 4000; ++k)
            c.engine.host().post (EngineCommand::nudge (0, 0.0));
        block (32);
    }
    c.toggleRecording();
    block (32);
    c.engine.pump();

    const auto& take = c.lastTake();
    ASSERT_NE (take, nullptr);
    ASSERT_GT (take->dropped, 0);
    // How many events are dropped depends on the sizes of the rings, so the expected line is built
    // from the take's own length, event count and drop count.
    const auto line = "Take recorded: " + juce::String ((double) take->length / 48000.0, 2) + " s, "
                      + juce::String ((int) take->commands.size()) + " events, " + juce::String (take->dropped)
                      + " events dropped\r\n";
    EXPECT_TRUE (logText().contains (line)) << line << "\n" << logText();
}

TEST_F (AppControllerTakesTest, ATakesDragFileFollowsTheSessionTempo)
{
    // A controller that is not persistent writes no settings during this test.
    c.persistent = false;
    c.decks[0].source = test::makeSineSource (2.0);
    // 9600 samples are 20 blocks, or 0.2 s at 48 kHz.
    recordTake (9600);

    c.requestDragFile();
    ASSERT_EQ (c.dragState, DragFileState::Rendering);
    const auto first = c.dragFile;

    // A new tempo changes the name asked for, so a second request starts rendering a new file
    // instead of reusing the first.
    c.setTempo (120.0);
    c.requestDragFile();
    EXPECT_NE (c.dragFile, first) << "another tempo is written into the file, so it is another file";
    EXPECT_EQ (c.dragState, DragFileState::Rendering);
}
} // namespace
} // namespace qv
