// The controller's MIDI part: learn, jog release, the MIDI inputs and the MIDI settings.

#include "app/ControllerFixture.h"

#include "app/MidiRouter.h"
#include "platform/Clock.h"
#include "tests/app/MidiTestTools.h"

#include <thread>

namespace qv
{
namespace
{
using test::mapping;

/** MIDI inputs a test plugs in and pulls out, and the inputs the controller switched. */
struct FakeInputs
{
    // The device list the controller's lister hook hands back, in plug order; the controller reads
    // it at start and on each connection poll.
    juce::Array<juce::MidiDeviceInfo> devices;
    // Every (identifier, on) call the controller made through its switch hook, in call order, so
    // tests can check which inputs were opened or closed and how often.
    std::vector<std::pair<juce::String, bool>> switched;

    // Appends without checking for an existing identifier, so plugging the same id twice lists it
    // twice.
    void plug (const juce::String& name, const juce::String& id)  { devices.add ({ name, id }); }
    void unplug (const juce::String& id)
    {
        // Removes every device whose identifier matches, not only the first one.
        devices.removeIf ([&id] (const juce::MidiDeviceInfo& d) { return d.identifier == id; });
    }
};

class ControllerMidiTest : public test::ControllerFixture
{
protected:
    /** A controller on the fake inputs, started, ticked by hand. */
    AppController& start()
    {
        // A fresh controller each call; callers that replace one must first detach the listener
        // from the old one, as the later tests do.
        controller = std::make_unique<AppController>();
        // The timer is stopped so that nothing runs unless a test calls timerCallback, which keeps
        // capture, jog release and queue draining in the test's hands.
        controller->stopTimer();
        // Both hooks are set before startDevices, so the start itself already lists and switches
        // the fake inputs.
        controller->midiInputLister = [this] { return inputs.devices; };
        controller->midiInputSwitch = [this] (const juce::String& id, bool on) { inputs.switched.emplace_back (id, on); };
        controller->startDevices();
        // The listener is attached after the start, so the counts in seen cover only what happens
        // after the start.
        controller->addListener (&seen);
        return *controller;
    }

    // Members are destroyed after this body in reverse order, so seen goes before controller;
    // detaching here keeps the controller from holding a pointer to a destroyed listener.
    ~ControllerMidiTest() override
    {
        if (controller != nullptr)
            controller->removeListener (&seen);
    }

    // Runs the router on the calling thread with no source device, the same entry point the flood
    // test calls from a second thread.
    void send (const juce::MidiMessage& m)  { controller->midiRouter.handleIncomingMidiMessage (nullptr, m); }

    /** The number of log lines holding the text. */
    int logLines (const juce::String& text) const
    {
        // Counts lines rather than occurrences, so a line that holds the text twice still adds
        // one.
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (logText()))
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    FakeInputs inputs;
    std::unique_ptr<AppController> controller;
    test::CountingListener seen;
};

// Shared targets; the stored form shows nudgeB as "action:36" and levelA as "param:deckA.level".
const auto nudgeB = MidiTarget::action (MidiAction::NudgeB);
const auto levelA = MidiTarget::parameter (ParamId::DeckALevel);

//==============================================================================
TEST_F (ControllerMidiTest, LearningAControllerMapsItSavesItAndSaysSo)
{
    auto& c = start();

    // Learn puts up an Info status naming the target, and only that exact target reports learning.
    c.beginLearn (nudgeB);
    EXPECT_EQ (c.statusKind, StatusKind::Info);
    EXPECT_EQ (c.statusText, "MIDI Learn: move a control on your MIDI device for \"Nudge B\"  (Esc cancels)");
    EXPECT_TRUE (c.isLearning (nudgeB));
    EXPECT_FALSE (c.isLearning (MidiTarget::action (MidiAction::NudgeA)));
    // An action and a parameter with the same number are different targets, so learning the action
    // does not make parameter 36 report learning.
    EXPECT_FALSE (c.isLearning (MidiTarget::parameter (static_cast<ParamId> (36))));

    // CC 10 on channel 2 with value 65; the learnt mapping comes out as relative with offset 64,
    // as the status below shows.
    send (juce::MidiMessage::controllerEvent (2, 10, 65));
    EXPECT_TRUE (c.isLearning (nudgeB));  // captured; the timer completes it
    // The captured message only becomes a mapping when the timer runs, which also ends learning,
    // updates the status, logs the mapping and writes the settings.
    c.timerCallback();
    EXPECT_FALSE (c.isLearning (nudgeB));

    EXPECT_EQ (c.mappingSummary (nudgeB), "CC 10 ch2");
    EXPECT_EQ (c.statusText, "MIDI mapped: CC 10 ch2  ->  Nudge B  (Relative (offset 64))");
    // The log line uses single spaces around the arrow and has no mode suffix, while the status
    // text uses double spaces; both forms are pinned.
    EXPECT_EQ (logLines ("INFO     MIDI mapped: CC 10 ch2 -> Nudge B"), 1) << logText();

    // As written; the settings file keeps it as an element and gives it back on one line.
    EXPECT_EQ (c.settings->getValue ("midiMappings"),
               "<MidiMappings><Mapping source=\"0\" channel=\"2\" number=\"10\" mode=\"2\" target=\"action:36\" invert=\"0\"/></MidiMappings>");
    // A fresh read of the stored settings, parsed back into mappings, checks that the write
    // reached storage and round-trips to the same single mapping.
    EXPECT_EQ (mappingsFromValueTree (juce::ValueTree::fromXml (readSettings()->getValue ("midiMappings"))),
               (std::vector<MidiMapping> { mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeOffset64) }));

    // The same source learnt for another target moves there.
    c.beginLearn (levelA);
    // The same CC source now learnt for a parameter; the status below carries no mode suffix,
    // unlike the relative action mapping above.
    send (juce::MidiMessage::controllerEvent (2, 10, 3));
    c.timerCallback();
    // The source left its old target, and the stored XML no longer holds the old action target at
    // all.
    EXPECT_EQ (c.mappingSummary (nudgeB), "");
    EXPECT_EQ (c.mappingSummary (levelA), "CC 10 ch2");
    EXPECT_EQ (c.statusText, "MIDI mapped: CC 10 ch2  ->  Level A");
    EXPECT_TRUE (readSettings()->getValue ("midiMappings").contains ("target=\"param:deckA.level\""));
    EXPECT_FALSE (readSettings()->getValue ("midiMappings").contains ("action:36"));
}

TEST_F (ControllerMidiTest, LearnCanBeReTargetedCancelledAndCleared)
{
    auto& c = start();

    c.beginLearn (nudgeB);
    // A second beginLearn without cancelling moves learning to the new target and drops the old
    // one.
    c.beginLearn (levelA);  // re-targets
    EXPECT_FALSE (c.isLearning (nudgeB));
    EXPECT_TRUE (c.isLearning (levelA));
    // A note-off is not taken as a capture; the note-on that follows is, giving note 40 on channel
    // 1, shown as "Note E1 ch1".
    send (juce::MidiMessage::noteOff (1, 40));  // ignored while learning
    send (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90));
    c.timerCallback();
    EXPECT_EQ (c.mappingSummary (levelA), "Note E1 ch1");
    EXPECT_EQ (c.mappingSummary (nudgeB), "");

    // A capture not yet taken is discarded by a cancel.
    c.beginLearn (nudgeB);
    send (juce::MidiMessage::controllerEvent (3, 1, 1));
    // The status count is taken after the capture arrives and before the cancel, so the step below
    // measures exactly the notifications the cancel sends.
    const int statuses = seen.statuses;
    c.cancelLearn();
    // One cancel sends exactly one status notification.
    EXPECT_EQ (seen.statuses, statuses + 1);
    EXPECT_EQ (c.statusText, "MIDI Learn cancelled");
    EXPECT_FALSE (c.isLearning (nudgeB));
    // A tick after the cancel must not apply the capture that was waiting, so nudgeB stays
    // unmapped.
    c.timerCallback();
    EXPECT_EQ (c.mappingSummary (nudgeB), "");

    // With nothing being learnt, cancel changes no status and notifies no one.
    c.cancelLearn();  // idle: nothing at all
    EXPECT_EQ (seen.statuses, statuses + 1);

    c.clearMapping (levelA);
    EXPECT_EQ (c.mappingSummary (levelA), "");
    EXPECT_EQ (c.statusText, "MIDI mapping cleared: Level A");
    // Clearing the only mapping leaves no Mapping element in the stored settings.
    EXPECT_FALSE (readSettings()->getValue ("midiMappings").contains ("<Mapping"));
    // Only the learn at the top logged "MIDI mapped:"; clearing logs no such line.
    EXPECT_EQ (logLines ("MIDI mapped:"), 1);
}

TEST_F (ControllerMidiTest, MappingsAndMidiSettingsComeBackAtTheNextStart)
{
    // Stored values before the first start: two mappings, a device list with mixed line endings
    // and a trailing newline, a note channel above range and jog ticks below range.
    writeSettings ({ { "midiMappings", mappingsToValueTree ({ mapping (MidiSourceKind::Cc, 2, 10, nudgeB, MidiCcMode::RelativeOffset64),
                                                               mapping (MidiSourceKind::Note, 0, 36, levelA) }).toXmlString() },
                     { "midiEnabledDevices", "hw:1\r\nhw:2\r\rhw:9\n" },
                     { "midiNoteChannel", "40" },
                     { "midiJogTicks", "2" } });
    auto& c = start();

    EXPECT_EQ (c.midiRouter.copyMappings().size(), 2u);
    // A mapping stored with channel 0 is summarised as "any ch".
    EXPECT_EQ (c.mappingSummary (levelA), "Note C1 (any ch)");
    EXPECT_EQ (c.enabledMidiDevices, juce::StringArray ({ "hw:1", "hw:2", "hw:9" }));
    // A stored note channel of 40 comes back as 16, and jog ticks of 2 come back as 16, so both
    // are held to bounds rather than rejected.
    EXPECT_EQ (c.midiRouter.noteChannel.load(), 16);
    EXPECT_EQ (c.midiRouter.jogTicks.load(), 16);

    // Saving writes the held values, so the device list comes back joined with plain newlines and
    // the clamped numbers replace the stored ones.
    c.saveMidiSettings();
    auto saved = readSettings();
    EXPECT_EQ (saved->getValue ("midiEnabledDevices"), "hw:1\nhw:2\nhw:9");
    EXPECT_EQ (saved->getValue ("midiNoteChannel"), "16");
    EXPECT_EQ (saved->getValue ("midiJogTicks"), "16");
    EXPECT_EQ (mappingsFromValueTree (juce::ValueTree::fromXml (saved->getValue ("midiMappings"))), c.midiRouter.copyMappings());

    // Each case gives stored texts and the values the router must end up with: "-5" and "x" give
    // channel 0, "99999999999" ticks give 4096, an empty ticks text gives 16, and with neither key
    // stored the result is channel 0 and 256 ticks.
    struct Case { const char* channel; const char* ticks; int noteChannel; int jogTicks; };
    for (const auto& k : { Case { "-5", "99999999999", 0, 4096 }, Case { "3", "512", 3, 512 }, Case { "x", "", 0, 16 },
                           Case { nullptr, nullptr, 0, 256 } })
    {
        // Detached before the reset, since start puts a new controller in the same member.
        controller->removeListener (&seen);
        controller.reset();
        // The null case stores only an unreadable mappings value and no channel or ticks key, so
        // the router keeps what it uses when those keys are missing.
        if (k.channel != nullptr)
            writeSettings ({ { "midiNoteChannel", k.channel }, { "midiJogTicks", k.ticks }, { "midiMappings", "<MidiMappings" } });
        else
            writeSettings ({ { "midiMappings", "not xml" } });
        auto& again = start();
        EXPECT_EQ (again.midiRouter.noteChannel.load(), k.noteChannel) << (k.channel != nullptr ? k.channel : "missing");
        EXPECT_EQ (again.midiRouter.jogTicks.load(), k.jogTicks) << (k.ticks != nullptr ? k.ticks : "missing");
        // Every case stores mappings text that cannot be parsed, so each start comes up with no
        // mappings.
        EXPECT_TRUE (again.midiRouter.copyMappings().empty());
    }
}

TEST_F (ControllerMidiTest, StoredMappingsThatCannotBeReadAreIgnoredWithAWarning)
{
    // Unreadable in different ways: not XML, an unclosed tag, a document type declaration, and an
    // undefined entity.
    for (const auto* stored : { "not xml", "<MidiMappings", "<!DOCTYPE MidiMappings><MidiMappings/>", "<MidiMappings>&bogus;</MidiMappings>" })
    {
        SCOPED_TRACE (stored);
        if (controller != nullptr)
            controller->removeListener (&seen);
        controller.reset();
        // A new log file per case, so each case counts only its own warning.
        logPath().deleteFile();
        logger() = std::make_unique<juce::FileLogger> (logPath(), "test log", 0);

        writeSettings ({ { "midiMappings", stored }, { "midiNoteChannel", "3" } });
        auto& c = start();
        EXPECT_TRUE (c.midiRouter.copyMappings().empty());
        // An unreadable mappings value does not discard the other MIDI settings read at the same
        // start.
        EXPECT_EQ (c.midiRouter.noteChannel.load(), 3) << "the other settings are kept";
        EXPECT_EQ (logLines ("WARNING  Settings value \"midiMappings\" could not be read; it is ignored"), 1);
    }
}

TEST_F (ControllerMidiTest, ANonPersistentControllerWritesNoMidiSettings)
{
    auto& c = start();
    // With persistence off, learn and clear still change the mappings in memory but must write
    // nothing to the settings file.
    c.persistent = false;
    c.beginLearn (nudgeB);
    send (juce::MidiMessage::controllerEvent (2, 10, 65));
    c.timerCallback();
    c.clearMapping (nudgeB);
    EXPECT_FALSE (readSettings()->containsKey ("midiMappings"));
}

//==============================================================================
// Jog release, on the controller's timer.

class ControllerJogTest : public ControllerMidiTest
{
protected:
    void tickAt (double ms)
    {
        // The clock is set in nanoseconds, so 1090.5 ms becomes 1,090,500,000 ticks; the
        // controller then runs one tick at that time.
        clock.setTicks ((std::int64_t) (ms * 1.0e6));
        controller->timerCallback();
    }

    // The router's touch flag for deck A, which changes as soon as the timer decides.
    bool routerTouching() const  { return controller->midiRouter.jogTouching[0].load(); }
    // The engine's touch flag for deck A, which lags the router by one pump of commands to the
    // engine.
    bool engineTouching() const  { return controller->deckStatus (0).touching.load(); }

    // The clock is declared before the override so it is built before the override refers to it.
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock { clock };
};

TEST_F (ControllerJogTest, AJogIsReleasedOnceAtTheFirstTickPastNinetyMilliseconds)
{
    auto& c = start();
    c.midiRouter.setMappings ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA),
                                          MidiCcMode::RelativeTwosComplement) });

    // The tick at 1000 ms sets the clock, so the jog sent next is stamped at 1000 ms.
    tickAt (1000);
    send (juce::MidiMessage::controllerEvent (1, 1, 1));
    // Ticks at 1016, 1032, 1048, 1064 and 1080 ms are all within 90 ms of the jog, so both flags
    // stay on.
    for (double t = 1016; t < 1090; t += 16)
    {
        tickAt (t);
        EXPECT_TRUE (routerTouching()) << t;
        EXPECT_TRUE (engineTouching()) << t;
    }

    // 90.5 ms after the jog, the first tick past the limit drops the router's touch.
    tickAt (1090.5);
    EXPECT_FALSE (routerTouching());
    tickAt (1106);  // the release reaches the engine with the next pump
    EXPECT_FALSE (engineTouching());

    // If the timer kept sending releases, later ticks would drop commands; an unchanged drop count
    // over the next 24 ticks, together with touch staying off, shows nothing piles up.
    const auto dropped = c.engine.host().droppedCommands();
    for (double t = 1122; t < 1500; t += 16)
        tickAt (t);
    EXPECT_FALSE (engineTouching());
    EXPECT_EQ (c.engine.host().droppedCommands(), dropped);
}

TEST_F (ControllerJogTest, ANewJogIsNeverReleasedWithinNinetyMillisecondsWhateverTheOrder)
{
    start();
    controller->midiRouter.setMappings ({ mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA),
                                                    MidiCcMode::RelativeTwosComplement) });

    double t = 1000;
    // Each round sends an old jog, moves the clock 400 ms on and sends a second jog, with the tick
    // at that moment either before or after the second jog.
    for (bool tickFirst : { true, false, true })
    {
        send (juce::MidiMessage::controllerEvent (1, 1, 1));
        t += 400;
        // The clock moves before the second jog, so that jog is stamped at t whatever the tick
        // order.
        clock.setTicks ((std::int64_t) (t * 1.0e6));
        // When the tick comes first it sees only the jog from 400 ms ago, so the second jog must
        // start a full 90 ms hold of its own.
        if (tickFirst)
            tickAt (t);
        send (juce::MidiMessage::controllerEvent (1, 1, 1));
        if (! tickFirst)
            tickAt (t);

        // Ticks at t+16, t+32, t+48, t+64 and t+80 ms must all keep touch on, counting from the
        // second jog rather than the first.
        for (double dt = 16; dt <= 90; dt += 16)
        {
            tickAt (t + dt);
            EXPECT_TRUE (routerTouching()) << dt;
            EXPECT_TRUE (engineTouching()) << dt;
        }
        tickAt (t + 96);
        EXPECT_FALSE (routerTouching());
        // A further 200 ms gap before the next round, so each round's old jog is stale when the
        // next begins.
        t += 200;
        tickAt (t);
    }
}

TEST_F (ControllerJogTest, WithAPlatterTouchMappingJogsNeverTouchByThemselves)
{
    start();
    controller->midiRouter.setMappings ({
        mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement),
        mapping (MidiSourceKind::Note, 1, 60, MidiTarget::action (MidiAction::PlatterTouchA)) });

    tickAt (1000);
    // The touch note comes first and the jog after it; with a touch mapping present the jog sets
    // no touch of its own.
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    send (juce::MidiMessage::controllerEvent (1, 1, 1));
    // Ticks keep running well past 90 ms after the jog and touch stays on, so no timed release
    // applies to it.
    for (double t = 1016; t < 1500; t += 16)
    {
        tickAt (t);
        EXPECT_TRUE (engineTouching()) << t;  // held by the touch control, not released by the timer
    }
    // The router's jog touch flag was never set, so the engine's touch comes from the note alone.
    EXPECT_FALSE (routerTouching());

    // Releasing the note ends touch by the next pump.
    send (juce::MidiMessage::noteOff (1, 60));
    tickAt (1516);
    EXPECT_FALSE (engineTouching());
}

//==============================================================================
// MIDI inputs.

TEST_F (ControllerMidiTest, AFirstStartEnablesEveryInputPresent)
{
    // No enabled list is stored here, so the first start turns on every input the lister returns,
    // in lister order, and logs each by name.
    inputs.plug ("Pads", "hw:1");
    inputs.plug ("Jog Wheel", "hw:2");
    auto& c = start();

    EXPECT_EQ (inputs.switched, (std::vector<std::pair<juce::String, bool>> { { "hw:1", true }, { "hw:2", true } }));
    EXPECT_EQ (c.enabledMidiDevices, juce::StringArray ({ "hw:1", "hw:2" }));
    // Present inputs are recorded as known as well as enabled.
    EXPECT_EQ (c.knownMidiDevices, juce::StringArray ({ "hw:1", "hw:2" }));
    EXPECT_EQ (logLines ("INFO     MIDI input enabled: Pads"), 1);
    EXPECT_EQ (logLines ("INFO     MIDI input enabled: Jog Wheel"), 1);

    c.saveMidiSettings();
    EXPECT_EQ (readSettings()->getValue ("midiEnabledDevices"), "hw:1\nhw:2");
}

TEST_F (ControllerMidiTest, InputsComeAndGoAndOnlyEnabledOnesReopen)
{
    // A stored enabled list limits what opens at start: hw:1 is present but is not opened and not
    // logged.
    writeSettings ({ { "midiEnabledDevices", "hw:2" } });
    inputs.plug ("Pads", "hw:1");
    inputs.plug ("Jog Wheel", "hw:2");
    auto& c = start();
    EXPECT_EQ (inputs.switched, (std::vector<std::pair<juce::String, bool>> { { "hw:2", true } }));
    EXPECT_EQ (logLines ("MIDI input enabled: Pads"), 0);
    // Cleared so that later checks see only the switching that the polls cause.
    inputs.switched.clear();
    const auto status = c.statusText;

    inputs.plug ("Knobs", "hw:3");
    // poll returns true here because the device list changed since the last look.
    ASSERT_TRUE (c.midiDeviceConnection->poll());
    EXPECT_EQ (logLines ("INFO     MIDI device connected: Knobs"), 1);
    // The new device is logged by name but not opened, and the status text stays as it was; the
    // one state notification is the only change listeners see.
    EXPECT_TRUE (inputs.switched.empty());  // not enabled: stays closed
    EXPECT_EQ (c.statusText, status);
    EXPECT_EQ (seen.states, 1);

    inputs.unplug ("hw:2");
    ASSERT_TRUE (c.midiDeviceConnection->poll());
    // The warning for a device that is gone names its identifier, and the known list drops it.
    EXPECT_EQ (logLines ("WARNING  MIDI device disconnected: hw:2"), 1);
    EXPECT_EQ (c.knownMidiDevices, juce::StringArray ({ "hw:1", "hw:3" }));

    inputs.plug ("Jog Wheel", "hw:2");
    ASSERT_TRUE (c.midiDeviceConnection->poll());
    EXPECT_EQ (logLines ("INFO     MIDI device connected: Jog Wheel"), 1);
    // The returning enabled input is switched off and then on again, in that order, and the status
    // reports the reconnect by name.
    EXPECT_EQ (inputs.switched, (std::vector<std::pair<juce::String, bool>> { { "hw:2", false }, { "hw:2", true } }));
    EXPECT_EQ (c.statusKind, StatusKind::Info);
    EXPECT_EQ (c.statusText, "MIDI device reconnected: Jog Wheel");
    EXPECT_EQ (seen.states, 3);
    // Comings and goings leave the enabled list unchanged.
    EXPECT_EQ (c.enabledMidiDevices, juce::StringArray ("hw:2"));
}

TEST (ControllerMidiRules, EnabledInputsDropRepeatsAndKeepAtMost64AbsentOnes)
{
    juce::StringArray many;
    for (int i = 0; i < 100; ++i)
        many.add ("gone:" + juce::String (i));
    juce::StringArray firstAbsent;
    // Exactly the first maxRememberedMidiInputs absent names, in the order they are written.
    for (int i = 0; i < maxRememberedMidiInputs; ++i)
        firstAbsent.add ("gone:" + juce::String (i));

    struct Case { juce::String text; juce::StringArray present, enabled; };
    // Cases: empty text; mixed line endings with empty lines dropped; repeats dropped keeping
    // first order; 100 absent names cut to the first 64; a present name kept past that cap in the
    // order it first appears, so gone:99 comes before hw:5; and 5000 repeats or 5000 empty lines.
    const Case cases[] = {
        { "", {}, {} },
        { "hw:1\r\nhw:2\r\rhw:9\n", {}, { "hw:1", "hw:2", "hw:9" } },
        { "hw:1\nhw:1\n\nhw:2\nhw:1", { "hw:1" }, { "hw:1", "hw:2" } },
        { many.joinIntoString ("\n"), {}, firstAbsent },
        { many.joinIntoString ("\n") + "\nhw:5\ngone:99", { "hw:5", "gone:99" }, [&] { auto e = firstAbsent; e.add ("gone:99"); e.add ("hw:5"); return e; }() },
        { juce::String::repeatedString ("hw:1\n", 5000), { "hw:1" }, { "hw:1" } },
        { juce::String::repeatedString ("\n", 5000), {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (enabledMidiInputsFromText (c.text, c.present), c.enabled) << c.text.substring (0, 40);
}

TEST (ControllerMidiRules, ASavedDeviceSetupKeepsItsFirst64DistinctMidiInputs)
{
    juce::XmlElement saved ("DEVICESETUP");
    saved.setAttribute ("deviceType", "ALSA");
    saved.setAttribute ("audioOutputDeviceName", "default");
    saved.createNewChildElement ("OTHER")->setAttribute ("x", "1");
    // 300 inputs but only 100 distinct, each name and identifier repeated three times in a row by
    // i / 3.
    for (int i = 0; i < 300; ++i)
    {
        auto* input = saved.createNewChildElement ("MIDIINPUT");
        input->setAttribute ("name", "Pads " + juce::String (i / 3));
        input->setAttribute ("identifier", "hw:" + juce::String (i / 3));
    }

    // The root tag and its attributes are kept, and the result has exactly 64 children, the MIDI
    // inputs among them following the first distinct ones in order.
    const auto bounded = boundedDeviceSetup (saved);
    ASSERT_NE (bounded, nullptr);
    EXPECT_EQ (bounded->getTagName(), "DEVICESETUP");
    EXPECT_EQ (bounded->getStringAttribute ("deviceType"), "ALSA");
    EXPECT_EQ (bounded->getStringAttribute ("audioOutputDeviceName"), "default");
    EXPECT_EQ (bounded->getNumChildElements(), maxRememberedMidiInputs);
    int i = 0;
    for (auto* input : bounded->getChildWithTagNameIterator ("MIDIINPUT"))
    {
        EXPECT_EQ (input->getStringAttribute ("name"), "Pads " + juce::String (i));
        EXPECT_EQ (input->getStringAttribute ("identifier"), "hw:" + juce::String (i));
        ++i;
    }
}

TEST_F (ControllerMidiTest, ALongListOfEnabledInputsIsCutDownOnceAndForAll)
{
    // As long as the settings reader takes (a longer one makes the file count as damaged).
    juce::MemoryOutputStream text;
    // 450 names over 150 distinct absent ones, with empty lines between them, then the present
    // hw:1 written twice.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 150; ++i)
            text << "gone:" << i << "\n\n";
    text << "hw:1\nhw:1\n";
    writeSettings ({ { "midiEnabledDevices", text.toString() } });
    inputs.plug ("Pads", "hw:1");

    auto& c = start();
    // 64 absent names plus the present hw:1 are kept; 452 entries minus 65 kept gives the 387 in
    // the warning, 386 absent ones and one repeat of hw:1.
    ASSERT_EQ (c.enabledMidiDevices.size(), maxRememberedMidiInputs + 1);
    EXPECT_EQ (c.enabledMidiDevices[0], "gone:0");
    EXPECT_EQ (c.enabledMidiDevices[maxRememberedMidiInputs - 1], "gone:63");
    EXPECT_EQ (c.enabledMidiDevices[maxRememberedMidiInputs], "hw:1");
    // Only the present input is opened; the absent names stay in the list without a switch call.
    EXPECT_EQ (inputs.switched, (std::vector<std::pair<juce::String, bool>> { { "hw:1", true } }));
    EXPECT_EQ (logLines ("WARNING  MIDI settings: 387 enabled inputs ignored (named twice, or past 64 inputs not present)"), 1);

    // The settings keep the shorter list from now on.
    c.saveSettings();
    EXPECT_EQ (readSettings()->getValue ("midiEnabledDevices"), c.enabledMidiDevices.joinIntoString ("\n"));
    controller->removeListener (&seen);
    controller.reset();
    start();
    // The log is not reset between the two starts, so a single matching line shows the second
    // start found nothing to cut.
    EXPECT_EQ (logLines ("MIDI settings:"), 1) << "nothing more to cut";
}

TEST_F (ControllerMidiTest, WithoutMidiHardwareTheStartIsSilent)
{
    // No fake hooks are installed here, so the controller uses its own lister and switch.
    controller = std::make_unique<AppController>();
    controller->stopTimer();
    controller->startDevices();

    EXPECT_FALSE (logText().contains ("MIDI")) << logText();
    EXPECT_TRUE (controller->knownMidiDevices.isEmpty());
    ASSERT_NE (controller->midiDeviceConnection, nullptr);
    // A poll straight after the start reports no change.
    EXPECT_FALSE (controller->midiDeviceConnection->poll());
}

//==============================================================================
// Threads: run under ThreadSanitizer.

TEST_F (ControllerMidiTest, RouterFloodWhileTheTimerTicksAndLearnComesAndGoes)
{
    auto& c = start();
    c.persistent = false;
    // Three mappings: a relative jog, a note for an action, and a CC for the crossfader parameter.
    const std::vector<MidiMapping> mappings {
        mapping (MidiSourceKind::Cc, 1, 1, MidiTarget::action (MidiAction::PlatterScratchA), MidiCcMode::RelativeTwosComplement),
        mapping (MidiSourceKind::Note, 1, 60, MidiTarget::action (MidiAction::SeedLock)),
        mapping (MidiSourceKind::Cc, 1, 7, MidiTarget::parameter (ParamId::MixCrossfader)) };
    c.midiRouter.setMappings (mappings);

    constexpr int messages = 20000;
    std::atomic<bool> done { false };
    // Sends 20000 messages in a cycle of five; the fifth kind, a note on channel 2, matches no
    // mapping.
    std::thread midi ([&]
    {
        for (int i = 0; i < messages; ++i)
        {
            switch (i % 5)
            {
                case 0:  c.midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 1, 127)); break;
                case 1:  c.midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)); break;
                case 2:  c.midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60)); break;
                case 3:  c.midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 7, i % 128)); break;
                default: c.midiRouter.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (2, 36, (juce::uint8) 64)); break;
            }
        }
        done = true;
    });

    // The main thread keeps ticking until the sender finishes, starting learn on one tick in three
    // and cancelling on the next, so captures, mapping changes and queue draining all overlap with
    // the flood.
    for (int tick = 0; ! done.load(); ++tick)
    {
        c.timerCallback();
        if (tick % 3 == 0)
            c.beginLearn (levelA);
        else if (tick % 3 == 1)
            c.cancelLearn();
        // Results are ignored; these calls add reads of learn state and summaries alongside the
        // router's writes.
        c.isLearning (levelA);
        c.mappingSummary (levelA);
        std::this_thread::yield();
    }
    midi.join();
    // After the join, a cancel and one more tick drain whatever the flood left queued.
    c.cancelLearn();
    c.timerCallback();

    // Each handled message counts once as activity, whether it matched a mapping, was captured by
    // learn or matched nothing.
    EXPECT_EQ (c.midiActivityCount(), messages);
    EXPECT_EQ (c.actionReadIndex.load(), c.actionWriteIndex.load());

    // Nothing drains now: the 257th waiting action is dropped.
    c.midiRouter.setMappings (mappings);  // learn may have moved a source elsewhere
    // Alternating note on and off for the action mapping, with no tick in between, so every action
    // waits in the queue.
    for (int i = 0; i < 257; ++i)
        c.midiRouter.handleIncomingMidiMessage (nullptr, i % 2 == 0 ? juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)
                                                                      : juce::MidiMessage::noteOff (1, 60));
    // The indexes only grow, so their difference is how many actions are waiting; it stops at 256.
    EXPECT_EQ (c.actionWriteIndex.load() - c.actionReadIndex.load(), 256u);
}
} // namespace
} // namespace qv
