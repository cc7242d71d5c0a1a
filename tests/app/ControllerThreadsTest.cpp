// The action ring across threads: two MIDI-like writers fill it while the message thread's
// timer drains it; and the audio callback's news of a stopped or failing device, kept on a
// device thread while the message thread takes it. Run under ThreadSanitizer in CI.

#include "app/ControllerFixture.h"

#include <thread>

namespace qv
{
namespace
{
class ControllerThreads : public test::ControllerFixture
{
};

TEST_F (ControllerThreads, TwoWritersAndTheTimerShareTheActionRing)
{
    auto cOwner = quietController();
    auto& c = *cOwner;

    struct ModeWatcher : AppController::Listener
    {
        AppController* controller = nullptr;
        int changes = 0;
        bool onlyWrittenModes = true;
        void stateChanged() override
        {
            ++changes;
            onlyWrittenModes = onlyWrittenModes && (controller->mode == AppMode::Scratch || controller->mode == AppMode::Fx);
        }
    } watcher;
    watcher.controller = &c;
    c.addListener (&watcher);

    constexpr int perWriter = 20000;
    std::atomic<int> writersDone { 0 };
    auto writer = [&] (int actionId)
    {
        for (int i = 0; i < perWriter; ++i)
        {
            // Wait for room rather than lose presses, so the total is known.
            while (c.actionWriteIndex.load() - c.actionReadIndex.load() >= AppController::actionRingSize)
                std::this_thread::yield();
            c.triggerAction (actionId, true);
            c.triggerAction (midiActionId (MidiAction::SeedLock), false);  // a release: read and ignored
        }
        writersDone.fetch_add (1);
    };

    std::thread a (writer, midiActionId (MidiAction::ScratchMode));
    std::thread b (writer, midiActionId (MidiAction::FxMode));
    while (writersDone.load() < 2)
        c.timerCallback();
    a.join();
    b.join();
    c.timerCallback();

    EXPECT_EQ (c.actionReadIndex.load(), c.actionWriteIndex.load());
    EXPECT_LE (c.actionWriteIndex.load(), (std::uint64_t) perWriter * 4);
    EXPECT_TRUE (watcher.onlyWrittenModes);
    EXPECT_FALSE (c.seedLocked) << "releases never act";
    EXPECT_GT (watcher.changes, 0);
    c.removeListener (&watcher);
}
TEST_F (ControllerThreads, ADeviceThreadsNewsReachesTheMessageThreadWhole)
{
    auto cOwner = quietController();
    auto& callback = *cOwner->deviceCallback;

    // Two messages of different lengths: whatever is taken is one of them, never a mix.
    const juce::String shortMessage ("xrun"), longMessage (juce::String::repeatedString ("device lost ", 60));
    constexpr int rounds = 20000;
    std::atomic<bool> done { false };
    std::thread device ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            callback.audioDeviceError ((i & 1) != 0 ? longMessage : shortMessage);
            if (i % 100 == 0)
                callback.audioDeviceStopped();
        }
        done.store (true);
    });

    int taken = 0, stops = 0;
    bool whole = true;
    for (bool last = false; ! last;)
    {
        last = done.load();
        if (const auto message = callback.takeError())
        {
            ++taken;
            whole = whole && (*message == shortMessage || *message == longMessage);
        }
        stops += callback.takeStopped() ? 1 : 0;
    }
    device.join();

    EXPECT_TRUE (whole);
    EXPECT_GE (taken, 1);
    EXPECT_LE (taken, rounds);
    EXPECT_GE (stops, 1);
    EXPECT_FALSE (callback.takeStopped());
}

TEST_F (ControllerThreads, AStopSeenThroughTheCallbackTimeIsAlreadyKept)
{
    // The periodic work learns of a stop from the callback time falling to 0 (the pump takes over)
    // and from the kept stop (the loss is reported): whoever sees the first must see the second.
    // The device's thread is held between the stop's two stores while the message thread looks.
    auto cOwner = quietController();
    auto& host = cOwner->engine.host();
    auto& callback = *cOwner->deviceCallback;
    std::vector<float> left (64), right (64);
    float* outputs[] { left.data(), right.data() };

    constexpr int rounds = 500;
    // Round i: 3i when it may start (the device must not run it before, or the start would
    // overwrite its answer), 3i + 1 while the device is held between the stores, 3i + 2 once
    // the message thread has looked.
    std::atomic<int> step { -1 };
    const auto waitFor = [&step] (int value)
    {
        while (step.load() != value)
            std::this_thread::yield();
    };

    std::thread device ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            waitFor (3 * i);
            host.process (outputs, 2, 64);  // nobody else takes the core lock: the block runs
            callback.keepStop ([&]
            {
                step.store (3 * i + 1);
                waitFor (3 * i + 2);
            });
        }
    });

    int missed = 0;
    for (int i = 0; i < rounds; ++i)
    {
        step.store (3 * i);
        waitFor (3 * i + 1);
        bool kept = false;
        if (host.lastCallbackTime() == 0.0)
        {
            kept = callback.takeStopped();
            missed += kept ? 0 : 1;
        }
        step.store (3 * i + 2);

        // The whole stop, taken here: none is left for the next round.
        while (host.lastCallbackTime() != 0.0)
            std::this_thread::yield();
        while (! kept && ! (kept = callback.takeStopped()))
            std::this_thread::yield();
    }
    device.join();
    EXPECT_EQ (missed, 0) << "of " << rounds << " stops";
}
} // namespace
} // namespace qv
