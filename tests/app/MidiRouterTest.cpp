/*
 * Drives MidiRouter with JUCE messages and checks what reaches its Output: values in a real
 * ParameterStore, posted EngineCommands, and action ids with their press state. The fixture
 * installs a manual clock override before it builds the router, so jog timestamps come from a
 * clock the tests move by hand. map replaces the router's whole mapping set. The tests cover
 * absolute and relative controllers, toggles and held state per channel-and-number slot, jog touch
 * and idle release timing, transport and other actions, slicer fallback for unmapped input, MIDI
 * learn, and message counting.
 */
#include "app/MidiRouter.h"
#include "tests/app/MidiTestTools.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <utility>

namespace qv
{
namespace
{
using test::mapping;

/** Records what the router does, against a real parameter store. */
struct RecordingOutput final : MidiRouter::Output
{
    // Always accepts, so routing in these tests never meets a refused command.
    bool postCommand (const EngineCommand& c) override  { commands.push_back (c); return true; }
    void triggerAction (int id, bool pressed) override  { actions.emplace_back (id, pressed); }
    ParameterStore& parameters() override               { return store; }

    ParameterStore store;
    std::vector<EngineCommand> commands;
    std::vector<std::pair<int, bool>> actions;
};

// Thin factories over JUCE's constructors; channels here are 1 to 16 as JUCE takes them.
juce::MidiMessage cc (int channel, int number, int value)  { return juce::MidiMessage::controllerEvent (channel, number, value); }
juce::MidiMessage noteOn (int channel, int note, int velocity)  { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity); }
juce::MidiMessage noteOff (int channel, int note)  { return juce::MidiMessage::noteOff (channel, note); }
juce::MidiMessage bend (int channel, int value)  { return juce::MidiMessage::pitchWheel (channel, value); }

class MidiRouterTest : public ::testing::Test
{
protected:
    MidiRouterTest()
    {
        clock.setTicks (1'000'000'000); // 1000 ms
    }

    void map (std::vector<MidiMapping> m)  { router.setMappings (std::move (m)); }
    void send (const juce::MidiMessage& m)  { router.handleIncomingMidiMessage (nullptr, m); }
    float value (ParamId id) const  { return out.store.get (id); }
    void set (ParamId id, float v)  { out.store.set (id, v); }

    // std::exchange hands back the commands recorded so far and leaves the list empty. Each check
    // therefore sees only what was posted since the previous take.
    std::vector<EngineCommand> takeCommands()  { return std::exchange (out.commands, {}); }

    // Members are built in declaration order: clock, then the override that installs it, then the
    // output, then the router that refers to the output. Reordering them would let the router see
    // the wrong clock or an unbuilt output.
    platform::ManualClock clock;
    platform::ScopedClockOverride clockOverride { clock };
    RecordingOutput out;
    MidiRouter router { out };
};

// Compares all four fields. amount defaults to 0 for commands that carry none.
void expectCommand (const EngineCommand& c, EngineCommandType type, int deck, int arg, double amount = 0.0)
{
    EXPECT_EQ (c.type, type);
    EXPECT_EQ (c.deck, deck);
    EXPECT_EQ (c.arg, arg);
    EXPECT_DOUBLE_EQ (c.amount, amount);
}

//==============================================================================
TEST_F (MidiRouterTest, AbsoluteControllersAndPitchBendSetTheirRangeAndInvertRunsItBackwards)
{
    // An absolute CC spreads 0..127 over the parameter's whole range, so the inverted crossfader
    // reads 1 at 0 and -1 at 127. The channel 0 pitch bend mapping accepts any channel and spreads
    // 0..16383 over the level's 0..1. Parameter targets write the store directly and post no
    // commands.
    map ({ mapping (MidiSourceKind::Cc, 1, 7, MidiTarget::parameter (ParamId::MixCrossfader), MidiCcMode::Absolute, true),
           mapping (MidiSourceKind::PitchBend, 0, 0, MidiTarget::parameter (ParamId::DeckALevel)) });

    send (cc (1, 7, 0));
    EXPECT_FLOAT_EQ (value (ParamId::MixCrossfader), 1.0f);
    send (cc (1, 7, 127));
    EXPECT_FLOAT_EQ (value (ParamId::MixCrossfader), -1.0f);
    send (cc (2, 7, 0)); // another channel
    EXPECT_FLOAT_EQ (value (ParamId::MixCrossfader), -1.0f);

    send (bend (9, 16383));
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 1.0f);
    send (bend (3, 0));
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 0.0f);
    EXPECT_TRUE (out.commands.empty());
}

TEST_F (MidiRouterTest, RelativeControllersStepAndNotesCycle)
{
    // A stepped parameter (echo time tops out at 6 here) moves one step per relative unit and
    // stops at the ends. A note-on advances one step and wraps from the top back to 0, and
    // note-off does nothing. The continuous level moves 1/128 of its range per unit: one up gives
    // 0.5 + 1/128, two 127s (each -1) bring it to 0.5 - 1/128, and three 63s overshoot and clamp
    // at 1. An on/off parameter flips on every note-on.
    map ({ mapping (MidiSourceKind::Cc, 1, 20, MidiTarget::parameter (ParamId::FxEchoTime), MidiCcMode::RelativeOffset64),
           mapping (MidiSourceKind::Note, 1, 40, MidiTarget::parameter (ParamId::FxEchoTime)),
           mapping (MidiSourceKind::Cc, 1, 21, MidiTarget::parameter (ParamId::DeckALevel), MidiCcMode::RelativeTwosComplement),
           mapping (MidiSourceKind::Cc, 1, 22, MidiTarget::parameter (ParamId::DeckALevel), MidiCcMode::RelativeSignBit, true),
           mapping (MidiSourceKind::Cc, 1, 23, MidiTarget::parameter (ParamId::FxEchoTime), MidiCcMode::RelativeOffset64, true),
           mapping (MidiSourceKind::Note, 1, 41, MidiTarget::parameter (ParamId::DeckAReverse)),
           mapping (MidiSourceKind::Note, 1, 42, MidiTarget::parameter (ParamId::DeckALevel)) });

    set (ParamId::FxEchoTime, 6.0f);
    send (cc (1, 20, 65));
    EXPECT_EQ (value (ParamId::FxEchoTime), 6.0f);  // clamped, no wrap
    send (cc (1, 20, 63));
    EXPECT_EQ (value (ParamId::FxEchoTime), 5.0f);
    send (cc (1, 20, 64));
    EXPECT_EQ (value (ParamId::FxEchoTime), 5.0f);  // no step
    send (cc (1, 23, 65));                          // inverted: a step up goes down
    EXPECT_EQ (value (ParamId::FxEchoTime), 4.0f);

    set (ParamId::FxEchoTime, 6.0f);
    send (noteOn (1, 40, 90));
    EXPECT_EQ (value (ParamId::FxEchoTime), 0.0f);  // wraps
    send (noteOn (1, 40, 90));
    EXPECT_EQ (value (ParamId::FxEchoTime), 1.0f);
    send (noteOff (1, 40));
    EXPECT_EQ (value (ParamId::FxEchoTime), 1.0f);

    set (ParamId::DeckALevel, 0.5f);
    send (cc (1, 21, 1));
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 0.5f + 1.0f / 128.0f);
    send (cc (1, 21, 127));
    send (cc (1, 21, 127));
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 0.5f - 1.0f / 128.0f);
    send (cc (1, 22, 65));                          // sign bit -1, inverted: +1
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 0.5f);
    send (cc (1, 21, 63));
    send (cc (1, 21, 63));
    send (cc (1, 21, 63));
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 1.0f);  // clamped at the top

    send (noteOn (1, 41, 1));
    EXPECT_EQ (value (ParamId::DeckAReverse), 1.0f);
    send (noteOn (1, 41, 1));
    EXPECT_EQ (value (ParamId::DeckAReverse), 0.0f);

    send (noteOn (1, 42, 127));
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 1.0f);
    send (noteOn (1, 42, 0));                       // a note-on of velocity 0 is a note-off
    EXPECT_FLOAT_EQ (value (ParamId::DeckALevel), 1.0f);
    EXPECT_TRUE (out.commands.empty());
}

TEST_F (MidiRouterTest, ControllerTogglesFlipOncePerRiseThroughTheMiddle)
{
    // A CC on an on/off parameter flips only when the value rises from below the middle to above
    // it. In the sequence, 0 to 100 flips, 127 stays high, 30 drops, and 90 rises and flips back:
    // two flips ending at 0. The channel 0 mapping takes messages from channel 5.
    map ({ mapping (MidiSourceKind::Cc, 0, 30, MidiTarget::parameter (ParamId::DeckAReverse)),
           mapping (MidiSourceKind::Cc, 16, 31, MidiTarget::parameter (ParamId::DeckBReverse)) });

    int flips = 0;
    float last = value (ParamId::DeckAReverse);
    for (int v : { 0, 100, 127, 30, 90 })
    {
        send (cc (5, 30, v));
        flips += value (ParamId::DeckAReverse) != last ? 1 : 0;
        last = value (ParamId::DeckAReverse);
    }
    EXPECT_EQ (flips, 2);
    EXPECT_EQ (last, 0.0f);

    // Channel 16 number 31 has a slot of its own: channel 1 controller 31 does not reach it.
    send (cc (16, 31, 127));
    EXPECT_EQ (value (ParamId::DeckBReverse), 1.0f);
    // This fall touches slot (1, 31) only, so the next 100 on channel 16 is not a fresh rise.
    send (cc (1, 31, 0));
    send (cc (16, 31, 100));
    EXPECT_EQ (value (ParamId::DeckBReverse), 1.0f);  // still held high on channel 16
}

TEST_F (MidiRouterTest, AnyChannelMappingsShareChannelOnesSlots)
{
    // slotOf packs channel and number as (channel - 1) * 128 + number, treating channel 0 as 1 and
    // clamping the number to 127. Channel 2, number 0 gives 128, and channel 16 with number 127 or
    // 200 gives 2047.
    EXPECT_EQ (MidiRouter::slotOf (0, 5), 5);
    EXPECT_EQ (MidiRouter::slotOf (1, 5), 5);
    EXPECT_EQ (MidiRouter::slotOf (16, 127), 2047);
    EXPECT_EQ (MidiRouter::slotOf (16, 200), 2047);
    EXPECT_EQ (MidiRouter::slotOf (2, 0), 128);

    // A button held on channel 1 and an any-channel button of the same number share one state.
    map ({ mapping (MidiSourceKind::Cc, 0, 9, MidiTarget::action (MidiAction::RecordTake)),
           mapping (MidiSourceKind::Cc, 1, 9, MidiTarget::action (MidiAction::Render)) });
    // Both mappings read one shared slot that sees a single rise, so exactly one press, of action
    // 60, is reported.
    send (cc (1, 9, 127));
    EXPECT_EQ (out.actions, (std::vector<std::pair<int, bool>> { { 60, true } }));
}

TEST_F (MidiRouterTest, AbsoluteJogsMoveByTheChangeOfPosition)
{
    // An absolute jog moves by the change since the last value it saw. Going from 0 to 127 touches
    // deck 0's platter (arg 1) and then posts a move of 0.9. Repeating a value gives no change and
    // posts nothing.
    map ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA)) });

    send (cc (1, 1, 0));
    EXPECT_TRUE (out.commands.empty());  // the first message after a mapping change only sets the position

    send (cc (1, 1, 127));
    auto c = takeCommands();
    ASSERT_EQ (c.size(), 2u);
    expectCommand (c[0], EngineCommandType::PlatterTouch, 0, 1);
    expectCommand (c[1], EngineCommandType::PlatterMove, 0, 0, 0.9);

    send (cc (1, 1, 127));
    EXPECT_TRUE (out.commands.empty());  // no movement

    map ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA)) });
    send (cc (1, 1, 0));
    EXPECT_TRUE (out.commands.empty());  // a mapping change forgets the position
}

TEST_F (MidiRouterTest, RelativeJogsTouchThePlatterAndTheTimerReleasesItOnce)
{
    // A relative jog touches the platter only when deck is not already touching, then moves by
    // delta divided by jogTicks times a fixed factor. The default divisor here is 256; with
    // jogTicks set to 16, the inverted +2 on deck B becomes -2/16 of the factor. lastJogMs keeps
    // the clock time of each deck's latest jog.
    map ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement),
           mapping (MidiSourceKind::Cc, 1, 2, MidiTarget::action (MidiAction::PlatterScratchB), MidiCcMode::RelativeOffset64, true) });
    const double now = clock.milliseconds();

    send (cc (1, 1, 1));
    auto c = takeCommands();
    ASSERT_EQ (c.size(), 2u);
    expectCommand (c[0], EngineCommandType::PlatterTouch, 0, 1);
    expectCommand (c[1], EngineCommandType::PlatterMove, 0, 0, 1.7999999999999998 / 256.0);
    EXPECT_TRUE (router.jogTouching[0]);
    EXPECT_EQ (router.lastJogMs[0].load(), now);

    router.jogTicks = 16;
    send (cc (1, 2, 66));  // +2, inverted
    c = takeCommands();
    ASSERT_EQ (c.size(), 2u);
    expectCommand (c[0], EngineCommandType::PlatterTouch, 1, 1);
    expectCommand (c[1], EngineCommandType::PlatterMove, 1, 0, -2.0 / 16.0 * 1.7999999999999998);

    clock.advanceMilliseconds (50);
    send (cc (1, 1, 1));  // still under the hand: only a move
    c = takeCommands();
    ASSERT_EQ (c.size(), 1u);
    expectCommand (c[0], EngineCommandType::PlatterMove, 0, 0, 1.7999999999999998 / 16.0);

    // Release needs strictly more than 90 ms since the deck's last jog. Deck B jogged at now, so
    // ticks up to now+90 release nothing and now+91 releases it. Deck A jogged at now+50, so
    // now+140 keeps it and now+140.5 releases it. Each release posts one touch-off and clears
    // jogTouching, so later ticks post nothing.
    for (double t = 16; t <= 90; t += 16)
    {
        router.releaseIdleJogs (now + t);
        EXPECT_TRUE (out.commands.empty()) << t;
    }

    router.releaseIdleJogs (now + 91);  // deck B's last jog is 91 ms old
    c = takeCommands();
    ASSERT_EQ (c.size(), 1u);
    expectCommand (c[0], EngineCommandType::PlatterTouch, 1, 0);

    router.releaseIdleJogs (now + 50 + 90);
    EXPECT_TRUE (out.commands.empty());
    router.releaseIdleJogs (now + 50 + 90.5);
    c = takeCommands();
    ASSERT_EQ (c.size(), 1u);
    expectCommand (c[0], EngineCommandType::PlatterTouch, 0, 0);

    router.releaseIdleJogs (now + 1000);
    EXPECT_TRUE (out.commands.empty());  // once only
    EXPECT_FALSE (router.jogTouching[0]);
    EXPECT_FALSE (router.jogTouching[1]);
}

TEST_F (MidiRouterTest, ANewJogIsNeverReleasedWithinItsFirstNinetyMilliseconds)
{
    map ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement) });

    // On each pass deck A may still be touching from the previous jog 500 ms earlier. If the tick
    // runs first, the old touch is released and the new jog touches again. If the jog comes first,
    // it refreshes the timestamp and the tick releases nothing. Either way the 90 ms window counts
    // from the new jog.
    for (bool tickFirst : { true, false })
    {
        send (cc (1, 1, 1));
        clock.advanceMilliseconds (500);  // the jog before ended long ago, unreleased so far
        const double start = clock.milliseconds();

        if (tickFirst)
            router.releaseIdleJogs (start);
        send (cc (1, 1, 1));
        if (! tickFirst)
            router.releaseIdleJogs (start);

        // Either the old jog was released before the new one touched again, or not at all.
        const auto c = takeCommands();
        ASSERT_FALSE (c.empty());
        expectCommand (c.back(), EngineCommandType::PlatterMove, 0, 0, 1.7999999999999998 / 256.0);
        EXPECT_TRUE (router.jogTouching[0]);

        // Ticks every 5 ms up to exactly 90 ms release nothing, and 90.25 ms does.
        for (double t = 0; t <= 90; t += 5)
            router.releaseIdleJogs (start + t);
        EXPECT_TRUE (out.commands.empty());

        router.releaseIdleJogs (start + 90.25);
        const auto released = takeCommands();
        ASSERT_EQ (released.size(), 1u);
        expectCommand (released[0], EngineCommandType::PlatterTouch, 0, 0);
        clock.advanceMilliseconds (200);
    }
}

TEST_F (MidiRouterTest, APlatterTouchMappingKeepsJogsFromTouchingByThemselves)
{
    // With PlatterTouchA mapped, deck A's jog only moves and the idle timer never releases it.
    // Touch comes from the note alone: note-on posts touch 1 and note-off posts touch 0. Deck B
    // has no touch mapping yet, so its jog touches by itself.
    map ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement),
           mapping (MidiSourceKind::Note, 1, 60, MidiTarget::action (MidiAction::PlatterTouchA)),
           mapping (MidiSourceKind::Cc, 1, 2, MidiTarget::action (MidiAction::PlatterScratchB), MidiCcMode::RelativeTwosComplement) });

    send (cc (1, 1, 3));
    auto c = takeCommands();
    ASSERT_EQ (c.size(), 1u);
    expectCommand (c[0], EngineCommandType::PlatterMove, 0, 0, 3.0 / 256.0 * 1.7999999999999998);
    router.releaseIdleJogs (clock.milliseconds() + 1000);
    EXPECT_TRUE (out.commands.empty());

    send (noteOn (1, 60, 100));
    send (noteOff (1, 60));
    c = takeCommands();
    ASSERT_EQ (c.size(), 2u);
    expectCommand (c[0], EngineCommandType::PlatterTouch, 0, 1);
    expectCommand (c[1], EngineCommandType::PlatterTouch, 0, 0);

    // Touching by hand takes over a jog's own touch: the timer does not release it afterwards.
    send (cc (1, 2, 1));
    map ({ mapping (MidiSourceKind::Cc, 1, 3, MidiTarget::action (MidiAction::PlatterTouchB)) });
    send (cc (1, 3, 127));
    takeCommands();
    // jogTouching[1] is cleared while the hand mapping still holds the platter, and that is what
    // keeps the timer from posting a touch-off.
    EXPECT_FALSE (router.jogTouching[1]);
    router.releaseIdleJogs (clock.milliseconds() + 1000);
    EXPECT_TRUE (out.commands.empty());
}

TEST_F (MidiRouterTest, DeckButtonsPostTransportAndOtherActionsGoToTheTimer)
{
    // Deck transport actions post to the deck their action belongs to. Play/stop posts Toggle on
    // press only, and cue posts both press and release. Restart fires on the rise, so 127 then 100
    // posts once and 0 posts nothing. A full pitch bend presses brake and a return to centre 8192
    // releases it. Other actions go through triggerAction with press and release, and a CC presses
    // at 64 and releases at 63.
    map ({ mapping (MidiSourceKind::Note, 1, 36, MidiTarget::action (MidiAction::PlayStopB)),
           mapping (MidiSourceKind::Note, 1, 37, MidiTarget::action (MidiAction::CueA)),
           mapping (MidiSourceKind::Cc, 1, 38, MidiTarget::action (MidiAction::RestartB)),
           mapping (MidiSourceKind::PitchBend, 2, 0, MidiTarget::action (MidiAction::BrakeA)),
           mapping (MidiSourceKind::Note, 1, 60, MidiTarget::action (MidiAction::RecordTake)),
           mapping (MidiSourceKind::Cc, 1, 61, MidiTarget::action (999)) });

    send (noteOn (1, 36, 100));
    send (noteOff (1, 36));
    send (noteOn (1, 37, 100));
    send (noteOff (1, 37));
    send (cc (1, 38, 127));
    send (cc (1, 38, 100));  // still pressed
    send (cc (1, 38, 0));
    send (bend (2, 16383));
    send (bend (2, 8192));
    auto c = takeCommands();
    ASSERT_EQ (c.size(), 5u);
    expectCommand (c[0], EngineCommandType::Transport, 1, (int) TransportOp::Toggle);
    expectCommand (c[1], EngineCommandType::Transport, 0, (int) TransportOp::CuePress);
    expectCommand (c[2], EngineCommandType::Transport, 0, (int) TransportOp::CueRelease);
    expectCommand (c[3], EngineCommandType::Transport, 1, (int) TransportOp::Restart);
    expectCommand (c[4], EngineCommandType::Transport, 0, (int) TransportOp::Brake);

    send (noteOn (1, 60, 100));
    send (noteOff (1, 60));
    send (cc (1, 61, 64));
    send (cc (1, 61, 63));
    EXPECT_EQ (out.actions, (std::vector<std::pair<int, bool>> { { 60, true }, { 60, false }, { 999, true }, { 999, false } }));
    EXPECT_TRUE (out.commands.empty());
}

TEST_F (MidiRouterTest, NudgesAndPatternSelect)
{
    // Relative nudges post delta * 0.003 on the action's deck: sign-bit 66 is -2, and offset-64 61
    // is -3, inverted to +3. An absolute CC or a note mapped to a nudge posts nothing.
    map ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::NudgeA), MidiCcMode::RelativeSignBit),
           mapping (MidiSourceKind::Cc, 1, 2, MidiTarget::action (MidiAction::NudgeB), MidiCcMode::RelativeOffset64, true),
           mapping (MidiSourceKind::Cc, 1, 3, MidiTarget::action (MidiAction::NudgeA)),
           mapping (MidiSourceKind::Note, 1, 3, MidiTarget::action (MidiAction::NudgeA)),
           mapping (MidiSourceKind::Cc, 1, 4, MidiTarget::action (MidiAction::PatternSelect)) });

    send (cc (1, 1, 66));
    send (cc (1, 2, 61));
    send (cc (1, 3, 127));
    send (noteOn (1, 3, 127));
    const auto c = takeCommands();
    ASSERT_EQ (c.size(), 2u);
    expectCommand (c[0], EngineCommandType::Nudge, 0, 0, -2 * 0.003);
    expectCommand (c[1], EngineCommandType::Nudge, 1, 0, 3 * 0.003);

    struct Case { int value; float family; };
    // Pattern select spreads 0..127 over families 0..13, rounding to nearest. 127 gives 13; 64
    // gives 64 * 13 / 127, about 6.55, so 7; 5 gives about 0.51, so 1; 4 gives about 0.41, so 0.
    for (const auto& k : { Case { 0, 0.0f }, Case { 127, 13.0f }, Case { 64, 7.0f }, Case { 5, 1.0f }, Case { 4, 0.0f } })
    {
        send (cc (1, 4, k.value));
        EXPECT_EQ (value (ParamId::GenFamily), k.family) << k.value;
    }
    EXPECT_TRUE (out.actions.empty());
}

TEST_F (MidiRouterTest, UnmappedMessagesPlayTheSlicerOnItsChannel)
{
    // Unmapped input plays the slicer when noteChannel is 0 or equals the message's channel, so
    // noteChannel 1 ignores channel 10. Note-on carries the note in arg and the velocity in flag,
    // and note-off sets flag to 1. CC 123 and CC 120 each post SlicerAllOff while CC 121 posts
    // nothing. Pitch bend scales to -1..1, so 0, 16383 and 8192 give -1, 1 and 0.
    router.noteChannel = 1;
    send (noteOn (10, 36, 100));
    EXPECT_TRUE (out.commands.empty());

    router.noteChannel = 0;
    send (noteOn (10, 36, 100));
    send (noteOff (10, 36));
    send (cc (1, 123, 0));
    send (cc (1, 120, 0));
    send (cc (1, 121, 0));
    send (bend (1, 0));
    send (bend (1, 16383));
    send (bend (1, 8192));
    const auto c = takeCommands();
    ASSERT_EQ (c.size(), 7u);
    EXPECT_EQ (c[0].type, EngineCommandType::SlicerNoteOn);
    EXPECT_EQ (c[0].arg, 36);
    EXPECT_EQ (c[0].flag, 100);
    EXPECT_EQ (c[1].type, EngineCommandType::SlicerNoteOff);
    EXPECT_EQ (c[1].arg, 36);
    EXPECT_EQ (c[1].flag, 1);
    EXPECT_EQ (c[2].type, EngineCommandType::SlicerAllOff);
    EXPECT_EQ (c[3].type, EngineCommandType::SlicerAllOff);
    EXPECT_EQ (c[4].type, EngineCommandType::SlicerPitchBend);
    EXPECT_EQ (c[4].value, -1.0f);
    EXPECT_EQ (c[5].value, 1.0f);
    EXPECT_EQ (c[6].value, 0.0f);

    router.noteChannel = 16;
    send (noteOn (16, 37, 1));
    ASSERT_EQ (out.commands.size(), 1u);
    EXPECT_EQ (out.commands[0].arg, 37);
}

TEST_F (MidiRouterTest, OnlyHandledMessagesStayAwayFromTheSlicer)
{
    // A message counts as handled when a mapping with a usable target matches its source. Handled
    // messages never reach the slicer, even when they change nothing. The parameter 99 mapping
    // does not count, so note 36 falls through. Note 37 on channel 1 misses the channel 2 mapping
    // and also falls through. The bend is taken by the SlicerGain mapping, so no SlicerPitchBend
    // is posted.
    map ({ mapping (MidiSourceKind::Note, 0, 36, { MidiTargetKind::Parameter, 99 }),
           mapping (MidiSourceKind::Note, 2, 37, MidiTarget::parameter (ParamId::DeckALevel)),
           mapping (MidiSourceKind::PitchBend, 1, 0, MidiTarget::parameter (ParamId::SlicerGain)) });

    send (noteOn (1, 36, 100));  // a parameter beyond the table is not handled
    send (noteOn (1, 37, 100));  // mapped on channel 2 only
    send (noteOn (2, 37, 100));  // handled
    send (noteOff (2, 37));      // handled (does nothing)
    send (bend (1, 0));          // handled
    const auto c = takeCommands();
    ASSERT_EQ (c.size(), 2u);
    EXPECT_EQ (c[0].type, EngineCommandType::SlicerNoteOn);
    EXPECT_EQ (c[0].arg, 36);
    EXPECT_EQ (c[1].type, EngineCommandType::SlicerNoteOn);
    EXPECT_EQ (c[1].arg, 37);
}

TEST_F (MidiRouterTest, LearnCapturesTheNextMessageInsteadOfRoutingIt)
{
    struct Case { MidiTarget target; juce::MidiMessage first; MidiMapping expected; };
    const auto nudgeB = MidiTarget::action (MidiAction::NudgeB);
    const auto jogA = MidiTarget::action (MidiAction::PlatterScratchA);
    const auto level = MidiTarget::parameter (ParamId::DeckALevel);
    // With a learn target set, the next note-on, CC or bend becomes a mapping instead of being
    // routed, and a note-off is skipped. For nudge and jog targets the first CC value picks the
    // mode: 60, 65 and 68 read as offset 64, while 1, 64 and 127 read as two's complement. The
    // level parameter gets Absolute whatever the value. A pitch bend is captured with number 0.
    const Case cases[] = {
        { nudgeB, cc (2, 10, 65), mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeOffset64) },
        { nudgeB, cc (2, 10, 60), mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeOffset64) },
        { nudgeB, cc (2, 10, 68), mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeOffset64) },
        { nudgeB, cc (2, 10, 1), mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeTwosComplement) },
        { nudgeB, cc (2, 10, 64), mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeTwosComplement) },
        { jogA, cc (1, 11, 127), mapping (MidiSourceKind::Cc, 1, 11, jogA, MidiCcMode::RelativeTwosComplement) },
        { level, cc (1, 7, 65), mapping (MidiSourceKind::Cc, 1, 7, level) },
        { jogA, noteOn (3, 40, 10), mapping (MidiSourceKind::Note, 3, 40, jogA) },
        { level, bend (4, 100), mapping (MidiSourceKind::PitchBend, 4, 0, level) },
    };

    for (const auto& c : cases)
    {
        router.setLearnTarget (c.target);
        send (noteOff (1, 50));  // ignored: learning goes on
        EXPECT_FALSE (router.takeLearned().has_value());
        send (c.first);
        // The capture disarms learning, and takeLearned hands the mapping out only once.
        EXPECT_TRUE (router.learnTarget.isNone());
        const auto learnt = router.takeLearned();
        ASSERT_TRUE (learnt.has_value());
        EXPECT_EQ (*learnt, c.expected) << describeMidiMessage (c.first);
        EXPECT_FALSE (router.takeLearned().has_value());
    }

    // Nothing sent during learning was routed: no commands, and the level still holds its default.
    EXPECT_TRUE (out.commands.empty());
    EXPECT_EQ (value (ParamId::DeckALevel), paramInfo (ParamId::DeckALevel).defaultValue);

    // Disarming discards a capture not yet taken.
    router.setLearnTarget (level);
    send (cc (1, 7, 1));
    router.setLearnTarget ({});
    EXPECT_FALSE (router.takeLearned().has_value());
}

TEST_F (MidiRouterTest, ALearntSourceReplacesEveryMappingOfThatSource)
{
    const auto a = MidiTarget::parameter (ParamId::DeckALevel);
    const auto b = MidiTarget::action (MidiAction::NudgeB);
    map ({ mapping (MidiSourceKind::Cc, 2, 10, a),
           mapping (MidiSourceKind::Cc, 1, 10, a),
           mapping (MidiSourceKind::PitchBend, 3, 0, a),
           mapping (MidiSourceKind::Cc, 2, 10, MidiTarget::action (5)),
           mapping (MidiSourceKind::Note, 2, 10, a) });

    // addLearnedMapping removes every mapping with the same source kind, channel and number,
    // whatever its target, then appends the new one. The same number on another channel or another
    // kind stays. Two Cc 2/10 mappings go here, and so does the old pitch bend.
    router.addLearnedMapping (mapping (MidiSourceKind::Cc, 2, 10, b, MidiCcMode::RelativeOffset64));
    router.addLearnedMapping (mapping (MidiSourceKind::PitchBend, 3, 0, b));
    const auto expected = std::vector<MidiMapping> {
        mapping (MidiSourceKind::Cc, 1, 10, a),
        mapping (MidiSourceKind::Note, 2, 10, a),
        mapping (MidiSourceKind::Cc, 2, 10, b, MidiCcMode::RelativeOffset64),
        mapping (MidiSourceKind::PitchBend, 3, 0, b),
    };
    EXPECT_EQ (router.copyMappings(), expected);
    // mappingSummary joins the target's source texts in stored order with ", " and is empty when
    // none remain. Note 10 is named A#-2 under the 60 = C3 scheme.
    EXPECT_EQ (router.mappingSummary (a), "CC 10 ch1, Note A#-2 ch2");
    EXPECT_EQ (router.mappingSummary (b), "CC 10 ch2, Pitch Bend ch3");
    EXPECT_EQ (router.mappingSummary (MidiTarget::action (5)), "");

    // Every mapping of a goes, and b's keep their order.
    router.removeMappingsOf (a);
    EXPECT_EQ (router.copyMappings(), (std::vector<MidiMapping> { expected[2], expected[3] }));

    // A learnt Platter Touch mapping counts at once.
    router.addLearnedMapping (mapping (MidiSourceKind::Note, 1, 1, MidiTarget::action (MidiAction::PlatterTouchA)));
    router.addLearnedMapping (mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement));
    send (cc (1, 1, 1));
    ASSERT_EQ (out.commands.size(), 1u);
    EXPECT_EQ (out.commands[0].type, EngineCommandType::PlatterMove);
}

TEST_F (MidiRouterTest, EveryMessageIsCountedAndDescribed)
{
    const juce::uint8 sysex[] = { 0x7E, 0x7F, 0x06, 0x01 };
    // Every message raises messageCount and replaces lastMessage. This includes sysex, which takes
    // JUCE's description, and a note captured by learning, which is still not routed.
    send (cc (2, 1, 64));
    EXPECT_EQ (router.lastMessage(), "CC 1 = 64 ch2");
    const auto sysexMessage = juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex));
    send (sysexMessage);
    EXPECT_EQ (router.lastMessage(), sysexMessage.getDescription());
    router.setLearnTarget (MidiTarget::action (1));
    send (noteOn (1, 60, 100));
    EXPECT_EQ (router.lastMessage(), "Note On C3 vel 100 ch1");
    EXPECT_EQ (router.messageCount.load(), 3);
    EXPECT_TRUE (out.commands.empty());
}
} // namespace
} // namespace qv
