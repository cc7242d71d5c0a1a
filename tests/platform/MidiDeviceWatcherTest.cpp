/*
 * Each test drives a MidiDeviceWatcher with a lister that returns an array the test edits by hand,
 * so plugging or pulling out a device is just an array change. The watcher reports through its
 * callback and through poll's result only when the set of input identifiers differs from the last
 * one it saw. The order of inputs and their names do not count. The last test uses the default
 * system lister and expects an unchanged machine to report nothing.
 */
#include "platform/MidiDeviceWatcher.h"

#include <gtest/gtest.h>

namespace juce
{
// Declared here so the test can dispatch one message at a time and stop as soon as the callback
// has run, without running a full message loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qv::platform
{
namespace
{
/** MIDI inputs that a test plugs in and pulls out. */
struct FakeInputs
{
    juce::Array<juce::MidiDeviceInfo> devices;

    void plug (const juce::String& name, const juce::String& id)  { devices.add ({ name, id }); }
    void unplug (const juce::String& id)
    {
        devices.removeIf ([&id] (const juce::MidiDeviceInfo& d) { return d.identifier == id; });
    }
    // The returned lister captures this, so the FakeInputs must outlive the watcher, and each call
    // returns the array as it stands at that moment.
    MidiInputLister lister()  { return [this] { return devices; }; }
};

TEST (MidiDeviceWatcher, ReportsEveryChangeOfTheSetOfInputsOnce)
{
    juce::ScopedJuceInitialiser_GUI juce;
    FakeInputs inputs;
    inputs.plug ("Pads", "hw:1");
    int changes = 0;
    MidiDeviceWatcher watcher ([&] { ++changes; }, inputs.lister());

    EXPECT_FALSE (watcher.poll());  // the inputs present at the start are not news
    EXPECT_EQ (watcher.identifiers(), juce::StringArray ("hw:1"));

    inputs.plug ("Jog", "hw:2");
    EXPECT_TRUE (watcher.poll());
    EXPECT_FALSE (watcher.poll());
    // Two true polls so far, but only the second changed the set of inputs, so the callback has
    // run exactly once.
    EXPECT_EQ (changes, 1);

    inputs.unplug ("hw:1");
    EXPECT_TRUE (watcher.poll());
    inputs.plug ("Pads", "hw:1");  // replugged: listed after the other one now
    EXPECT_TRUE (watcher.poll());
    EXPECT_EQ (changes, 3);

    std::swap (inputs.devices.getReference (0), inputs.devices.getReference (1));
    EXPECT_FALSE (watcher.poll());  // the same set in another order

    inputs.devices.getReference (0).name = "Renamed";
    EXPECT_FALSE (watcher.poll());  // identifiers count, not names

    inputs.unplug ("hw:1");
    // The count of inputs stays at two, but the set of identifiers goes from {hw:1, hw:2} to
    // {hw:2, hw:3}, so this counts as one change and changes goes from 3 to 4.
    inputs.plug ("Pads", "hw:3");   // one out, one in, between two polls
    EXPECT_TRUE (watcher.poll());
    EXPECT_EQ (changes, 4);
}

TEST (MidiDeviceWatcher, PollsOnTheMessageThreadByItself)
{
    juce::ScopedJuceInitialiser_GUI juce;
    FakeInputs inputs;
    int changes = 0;
    MidiDeviceWatcher watcher ([&] { ++changes; }, inputs.lister(), 5);

    inputs.plug ("Pads", "hw:1");
    const double end = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    // With true, dispatch returns false at once when nothing is pending, and the 1 ms sleep keeps
    // this wait from spinning until the watcher's own poll posts the change or 5 s pass.
    while (changes == 0 && juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    EXPECT_EQ (changes, 1);
}

TEST (MidiDeviceWatcher, TheSystemListerReportsNothingWithoutChanges)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int changes = 0;
    MidiDeviceWatcher watcher ([&] { ++changes; });
    // Only the counts are compared because the system's inputs vary between machines; the rest
    // assumes nothing is plugged in or out while the test runs.
    EXPECT_EQ (watcher.identifiers().size(), systemMidiInputs().size());
    EXPECT_FALSE (watcher.poll());
    EXPECT_EQ (changes, 0);
}
} // namespace
} // namespace qv::platform
