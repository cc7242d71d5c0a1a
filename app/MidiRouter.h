#pragma once

#include "app/MidiMapping.h"
#include "engine/EngineCommand.h"
#include "engine/ParameterStore.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv
{
/** Applies the MIDI mappings to incoming messages on the MIDI input thread: mapped parameters
    are written straight into the parameter store, deck and platter actions become engine
    commands, the other actions are queued for the controller's timer, and unmapped notes, pitch
    bend and the all-notes-off controllers play the slicer. While learn is armed it captures the
    next message instead of routing it.

    Lock order: `lock` first, then whatever the output takes (the command ring's or the action
    ring's lock); nothing takes `lock` while holding one of those. */
class MidiRouter : public juce::MidiInputCallback
{
public:
    /** How the router acts; the controller implements it. */
    class Output
    {
    public:
        virtual ~Output() = default;

        /** Posts a command to the engine; false when the command ring is full and it was dropped.
            MIDI input thread and message thread. */
        virtual bool postCommand (const EngineCommand& command) = 0;

        /** Queues an action for the controller's timer; dropped silently when the queue is full.
            MIDI input thread. */
        virtual void triggerAction (int actionId, bool pressed) = 0;

        /** The parameter store the mappings write. Any thread. */
        virtual ParameterStore& parameters() = 0;
    };

    static constexpr int slotCount = 2048;
    static constexpr double jogReleaseMs = 90.0;
    static constexpr int defaultJogTicks = 256;

    explicit MidiRouter (Output& output) noexcept;
    ~MidiRouter() override = default;

    MidiRouter (const MidiRouter&) = delete;
    MidiRouter& operator= (const MidiRouter&) = delete;

    /** MIDI input thread. The input is not used. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

    /** The caller holds `lock`: recomputes which platters have a Platter Touch mapping and forgets
        the last absolute jog positions (button states are kept). */
    void mappingsChanged() noexcept;

    /** Replaces every mapping. Message thread. */
    void setMappings (std::vector<MidiMapping> newMappings);

    /** Arms learn for the target, or disarms it for None; either way discards a capture not yet
        taken. Message thread. */
    void setLearnTarget (MidiTarget target);

    /** The capture made while learning, once: empty when there is none. Message thread. */
    std::optional<MidiMapping> takeLearned();

    /** Adds a learnt mapping in place of every mapping of the same source (kind, channel and,
        except for pitch bend, number), whatever their targets. Message thread. */
    void addLearnedMapping (const MidiMapping& mapping);

    /** Removes every mapping of the target, keeping the order of the others. Message thread. */
    void removeMappingsOf (MidiTarget target);

    /** The source texts of the target's mappings joined with ", ". Message thread. */
    juce::String mappingSummary (MidiTarget target) const;

    /** A copy of the mappings. Message thread. */
    std::vector<MidiMapping> copyMappings() const;

    /** The text of the last message received. Message thread. */
    juce::String lastMessage() const;

    /** Takes the hand off each platter the router put under it for a jog when the last jog
        message is more than 90 ms older than nowMs; once per jog. Message thread (the timer). */
    void releaseIdleJogs (double nowMs);

    /** The slot of a channel (0..16, 0 sharing channel 1's) and number: 0..2047. */
    static int slotOf (int channel, int number) noexcept;

    //==============================================================================
    // Read and written by the controller and the MIDI settings panel: under `lock` except the atomics.
    juce::SpinLock lock;
    std::vector<MidiMapping> mappings;
    MidiTarget learnTarget;
    MidiMapping learned;
    bool learnedReady = false;
    std::atomic<int> noteChannel { 0 };                  // 0..16, 0 = every channel
    std::atomic<int> jogTicks { defaultJogTicks };       // 16..4096 relative steps per revolution
    std::atomic<int> messageCount { 0 };
    juce::String lastMessageText;

    // The router's own jog state. lastJogMs is stored before jogTouching is set (release), and
    // the timer reads the flag before the time (acquire), so it never pairs a fresh flag with the
    // previous jog's time.
    std::array<std::atomic<double>, 2> lastJogMs { 0.0, 0.0 };
    std::array<std::atomic<bool>, 2> jogTouching { false, false };

private:
    struct Incoming;

    bool route (const Incoming& in);
    bool routeToParameter (const MidiMapping& m, const Incoming& in, int slot, float v);
    void routeToAction (const MidiMapping& m, const Incoming& in, int slot, float v);
    void jog (int deck, double seconds);
    void playSlicer (const Incoming& in);
    bool post (const EngineCommand& command) { return output.postCommand (command); }

    Output& output;
    std::array<std::int32_t, slotCount> lastValue {};    // under `lock`; -1 = none
    std::array<std::uint8_t, slotCount> buttonState {};  // under `lock`
    std::array<bool, 2> touchMapped { false, false };    // under `lock`

    static_assert (std::atomic<double>::is_always_lock_free);
};
} // namespace qv
