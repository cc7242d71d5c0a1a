// The router between the MIDI input thread and the message thread: run under ThreadSanitizer.

#include "app/MidiRouter.h"
#include "tests/app/MidiTestTools.h"
#include "engine/AudioEngine.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv
{
namespace
{
using test::mapping;

// Relative two's-complement jog on CC 1/1, the crossfader on CC 1/2, two notes on channel 1 and a
// touch action on CC 2/3; the flood's channel-3 notes and channel-4 pitch bend have no mapping in
// this list.
std::vector<MidiMapping> floodMappings()
{
    return { mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement),
             mapping (MidiSourceKind::Cc, 1, 2, MidiTarget::parameter (ParamId::MixCrossfader)),
             mapping (MidiSourceKind::Note, 1, 60, MidiTarget::action (MidiAction::RecordTake)),
             mapping (MidiSourceKind::Note, 1, 61, MidiTarget::parameter (ParamId::DeckAReverse)),
             mapping (MidiSourceKind::Cc, 2, 3, MidiTarget::action (MidiAction::PlatterTouchB)) };
}

/** The i-th message of a flood: jogs, controllers, buttons, slicer notes and pitch bend. */
juce::MidiMessage floodMessage (int i)
{
    // Eight kinds in turn, so any eight consecutive indices cover all of them. For example i = 16
    // is case 0 with value 1, a step of +1 under two's complement, and i = 8 gives 127, a step of
    // -1.
    switch (i % 8)
    {
        case 0:  return juce::MidiMessage::controllerEvent (1, 1, i % 16 == 0 ? 1 : 127);
        case 1:  return juce::MidiMessage::controllerEvent (1, 2, i % 128);
        case 2:  return juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        case 3:  return juce::MidiMessage::noteOff (1, 60);
        case 4:  return juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90);
        case 5:  return juce::MidiMessage::noteOn (3, 36 + i % 16, (juce::uint8) 64);
        // i is 6 more than a multiple of 8 here, so i = 6 and 14 send 127 and i = 22 and 30 send
        // 0: touches and releases arrive in pairs.
        case 6:  return juce::MidiMessage::controllerEvent (2, 3, i % 32 < 16 ? 127 : 0);
        // i % 16384 keeps the value inside the 14-bit pitch-wheel range 0..16383.
        default: return juce::MidiMessage::pitchWheel (4, i % 16384);
    }
}

/** Counts what the router does; the store is real. Safe on any thread. */
struct CountingOutput final : MidiRouter::Output
{
    // Every command is counted, and a PlatterTouch with arg 0 is also counted as a release.
    // Returning true tells the router that every post was accepted.
    bool postCommand (const EngineCommand& c) override
    {
        commands.fetch_add (1, std::memory_order_relaxed);
        if (c.type == EngineCommandType::PlatterTouch && c.arg == 0)
            releases.fetch_add (1, std::memory_order_relaxed);
        return true;
    }
    void triggerAction (int, bool) override  { actions.fetch_add (1, std::memory_order_relaxed); }
    ParameterStore& parameters() override    { return store; }

    ParameterStore store;
    // Relaxed atomics: both the flooding thread and the ticking thread can reach the output, and
    // the counts are only read after join.
    std::atomic<int> commands { 0 }, releases { 0 }, actions { 0 };
};

// The test thread plays the message thread while a second thread floods. Each pass releases idle
// jogs, moves learn through arm, disarm, re-arm and take, and reads summaries. Under
// ThreadSanitizer the checks are that no race shows and that every message is counted.
TEST (MidiRouterThreads, FloodingWhileTheTimerTicksAndLearnIsArmedAndCancelled)
{
    CountingOutput out;
    MidiRouter router (out);
    router.setMappings (floodMappings());

    constexpr int messages = 40000;
    std::atomic<bool> done { false };
    // Plays the MIDI input thread and passes a null source device.
    std::thread midi ([&]
    {
        for (int i = 0; i < messages; ++i)
            router.handleIncomingMidiMessage (nullptr, floodMessage (i));
        done = true;
    });

    int learnt = 0;
    // Runs until the flood ends, so the number of ticks depends on scheduling rather than on a
    // fixed count.
    for (int tick = 0; ! done.load(); ++tick)
    {
        // Every third tick moves the clock 100 ms ahead, so jogs are released as if they had been
        // idle that long; the other ticks use the present time.
        router.releaseIdleJogs (juce::Time::getMillisecondCounterHiRes() + (tick % 3 == 0 ? 100.0 : 0.0));

        switch (tick % 4)
        {
            case 0: router.setLearnTarget (MidiTarget::parameter (ParamId::DeckALevel)); break;
            case 1: router.setLearnTarget ({}); break;
            case 2: router.setLearnTarget (MidiTarget::action (MidiAction::NudgeB)); break;
            default:
                if (const auto m = router.takeLearned())
                {
                    ++learnt;
                    router.addLearnedMapping (*m);
                    // Putting the flood's mappings back drops the learnt one, so RecordTake's
                    // summary below reads "Note C3 ch1" on every tick.
                    router.setMappings (floodMappings());  // keep the flood mapped as it was
                }
                break;
        }

        EXPECT_EQ (router.mappingSummary (MidiTarget::action (MidiAction::RecordTake)), "Note C3 ch1");
        router.lastMessage();
        // These are written from this thread while the flood runs, so the sanitizer reports any
        // access to them that isn't synchronised.
        router.noteChannel = tick % 2 == 0 ? 0 : 3;
        router.jogTicks = 16 + tick % 100;
        std::this_thread::yield();
    }

    midi.join();
    router.setLearnTarget ({});
    // Each handled message is counted, mapped or not: 40000 go in and 40000 are counted.
    EXPECT_EQ (router.messageCount.load(), messages);
    EXPECT_GT (out.commands.load(), 0);
    EXPECT_GT (out.actions.load(), 0);
    (void) learnt;
}

// Sends 10000 messages at 5000 a second into a real engine's command queue while the main thread
// pumps it every 16 ms, and checks that no post is refused and no command is dropped.
TEST (MidiRouterThreads, AFloodAtFiveThousandMessagesASecondDropsNoCommand)
{
    ParameterStore store;
    AudioEngine engine (store.valueData());

    struct EngineOutput final : MidiRouter::Output
    {
        EngineOutput (AudioEngine& e, ParameterStore& s) : engine (e), store (s) {}
        bool postCommand (const EngineCommand& c) override
        {
            // Gives the command to the engine host's queue; a false return is counted as refused
            // and passed back to the router.
            const bool ok = engine.host().post (c);
            (ok ? posted : refused).fetch_add (1, std::memory_order_relaxed);
            return ok;
        }
        void triggerAction (int, bool) override {}
        ParameterStore& parameters() override  { return store; }

        AudioEngine& engine;
        ParameterStore& store;
        std::atomic<int> posted { 0 }, refused { 0 };
    } out (engine, store);

    MidiRouter router (out);
    router.setMappings (floodMappings());

    constexpr int perSecond = 5000;
    constexpr int messages = 2 * perSecond;
    std::atomic<bool> done { false };
    std::thread midi ([&]
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < messages; ++i)
        {
            // Each message has its own due time 0.2 ms after the one before, so message 5000 is
            // due 1000 ms after start. Sleeping 200 µs at a time keeps the pace without spinning.
            const double due = start + 1000.0 * i / perSecond;
            while (juce::Time::getMillisecondCounterHiRes() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            router.handleIncomingMidiMessage (nullptr, floodMessage (i));
        }
        done = true;
    });

    while (! done.load())
    {
        // About 60 pumps a second, so roughly 80 messages arrive between two pumps at this rate.
        engine.pump();
        router.releaseIdleJogs (juce::Time::getMillisecondCounterHiRes());
        std::this_thread::sleep_for (std::chrono::milliseconds (16));
    }
    midi.join();
    // One last pump drains whatever arrived after the loop's final pass.
    engine.pump();

    EXPECT_EQ (router.messageCount.load(), messages);
    EXPECT_GT (out.posted.load(), messages / 2);
    EXPECT_EQ (out.refused.load(), 0);
    EXPECT_EQ (engine.host().droppedCommands(), 0);
}
} // namespace
} // namespace qv
