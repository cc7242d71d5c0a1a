#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace qv::platform
{
/** Lists the MIDI inputs present now, in the framework's order. */
using MidiInputLister = std::function<juce::Array<juce::MidiDeviceInfo>()>;

/** The system's MIDI inputs (ALSA sequencer ports); empty, without asking ALSA, when there is no
    sequencer device (/dev/snd/seq). */
juce::Array<juce::MidiDeviceInfo> systemMidiInputs();

/** Follows the set of MIDI inputs: polls the lister about once a second on the message thread and
    calls onChange when the set of identifiers differs from the last one seen (order aside).
    The list seen at construction is the starting point, so nothing is reported for it. */
class MidiDeviceWatcher : private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 1000;

    /** Message thread. Starts polling at once. */
    explicit MidiDeviceWatcher (std::function<void()> onChange, MidiInputLister lister = systemMidiInputs,
                                int intervalMs = pollIntervalMs);
    ~MidiDeviceWatcher() override;

    MidiDeviceWatcher (const MidiDeviceWatcher&) = delete;
    MidiDeviceWatcher& operator= (const MidiDeviceWatcher&) = delete;

    /** Lists the inputs now and calls onChange when the set changed; true when it did.
        Message thread; the timer calls it, and tests may call it directly. */
    bool poll();

    /** The identifiers last seen, sorted. */
    const juce::StringArray& identifiers() const noexcept  { return lastSeen; }

private:
    void timerCallback() override  { poll(); }
    juce::StringArray listIdentifiers() const;

    std::function<void()> onChange;
    MidiInputLister lister;
    juce::StringArray lastSeen;
};
} // namespace qv::platform
