/*
 * Lists MIDI inputs and watches them: the watcher takes a sorted snapshot of input identifiers
 * when it is built, and each timer tick compares a fresh snapshot with it, replacing it and
 * calling onChange only when the two differ.
 */
#include "platform/MidiDeviceWatcher.h"

namespace qv::platform
{
juce::Array<juce::MidiDeviceInfo> systemMidiInputs()
{
    // Without a sequencer device ALSA would print an error for every look at the list.
    if (! juce::File ("/dev/snd/seq").exists())
        return {};

    return juce::MidiInput::getAvailableDevices();
}

MidiDeviceWatcher::MidiDeviceWatcher (std::function<void()> changed, MidiInputLister inputs, int intervalMs)
    : onChange (std::move (changed)),
      lister (std::move (inputs))
{
    // Taken before the timer starts, so the first tick compares against the inputs present at
    // construction and reports nothing for them.
    lastSeen = listIdentifiers();
    startTimer (intervalMs);
}

MidiDeviceWatcher::~MidiDeviceWatcher()
{
    stopTimer();
}

juce::StringArray MidiDeviceWatcher::listIdentifiers() const
{
    juce::StringArray ids;
    // A null lister gives an empty list, so such a watcher never reports a change.
    if (lister)
        for (const auto& device : lister())
            ids.add (device.identifier);

    // Sorted case-sensitively, so a mere reordering by the framework compares equal and is not
    // reported.
    ids.sort (false);
    return ids;
}

bool MidiDeviceWatcher::poll()
{
    auto now = listIdentifiers();
    if (now == lastSeen)
        return false;

    lastSeen.swapWith (now);
    if (onChange)
        onChange();
    return true;
}
} // namespace qv::platform
