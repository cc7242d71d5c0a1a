#pragma once

#include "engine/ParamTable.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

namespace qv
{
/** What a MIDI binding drives. */
enum class MidiTargetKind : std::uint8_t
{
    None = 0,
    Parameter = 1,
    Action = 2
};

/** The kind of MIDI message a binding listens to. */
enum class MidiSourceKind : std::uint8_t
{
    Cc = 0,
    Note = 1,
    PitchBend = 2
};

/** How the value of a control change is read. Note and pitch-bend bindings are Absolute. */
enum class MidiCcMode : std::uint8_t
{
    Absolute = 0,
    RelativeTwosComplement = 1,
    RelativeOffset64 = 2,
    RelativeSignBit = 3
};

/** The numbered actions a binding can trigger. Ids missing here are still valid targets
    ("Action " and the id) that do nothing. */
enum class MidiAction : std::int32_t
{
    None = 0,
    PlayStopA = 1,
    PlayStopB = 2,
    CueA = 3,
    CueB = 4,
    RestartA = 5,
    RestartB = 6,
    BrakeA = 7,
    BrakeB = 8,
    PlatterScratchA = 20,
    PlatterScratchB = 21,
    PlatterTouchA = 30,
    PlatterTouchB = 31,
    NudgeA = 35,
    NudgeB = 36,
    Randomize = 40,
    NextPattern = 41,
    PreviousPattern = 42,
    PatternSelect = 43,
    PlayPatternA = 44,
    PlayPatternB = 45,
    SeedLock = 46,
    RecordTake = 60,
    Render = 61,
    ScratchMode = 62,
    SlicerMode = 63,
    AutoMode = 64,
    FxMode = 65,
    AutoStartStop = 70,
    AutoNewTake = 71,
    AutoNextStyle = 72,
    Rpm3345A = 80,
    Rpm3345B = 81
};

constexpr std::int32_t midiActionId (MidiAction a) noexcept  { return static_cast<std::int32_t> (a); }

/** What a binding drives: a parameter (id = its ParamId) or an action (id = the action id).
    Passed by value; equal when kind and id are equal. */
struct MidiTarget
{
    MidiTargetKind kind = MidiTargetKind::None;
    std::int32_t id = 0;

    static constexpr MidiTarget parameter (ParamId p) noexcept  { return { MidiTargetKind::Parameter, paramIndex (p) }; }
    static constexpr MidiTarget action (MidiAction a) noexcept  { return { MidiTargetKind::Action, midiActionId (a) }; }
    static constexpr MidiTarget action (std::int32_t actionId) noexcept  { return { MidiTargetKind::Action, actionId }; }

    constexpr bool isNone() const noexcept  { return kind == MidiTargetKind::None; }

    /** "param:" and a parameter's id text, or "action:" and a positive decimal id; anything else
        (including unknown parameters, a case change in the prefix, 0 and negative ids) gives None.
        Action digits saturate at the largest 32-bit id instead of overflowing. */
    static MidiTarget fromString (const juce::String& text);

    /** The stored form that fromString reads back: "param:deckA.pitch", "action:36", or empty for
        None and for a parameter id outside the table. */
    juce::String toString() const;

    friend constexpr bool operator== (const MidiTarget&, const MidiTarget&) = default;
};

/** One binding of a MIDI message to a target. Channel 0 listens on every channel; the number is
    not compared for pitch bend (learn stores 0). Equal when every field is equal. */
struct MidiMapping
{
    MidiSourceKind source = MidiSourceKind::Cc;
    std::int32_t channel = 0;   // 1..16, or 0 for any channel
    std::int32_t number = 0;    // controller or note number, 0..127
    MidiCcMode mode = MidiCcMode::Absolute;
    MidiTarget target;
    bool invert = false;

    /** The source and channel, such as "CC 7 ch1", "Note C1 (any ch)", "Pitch Bend ch3";
        the mode is not part of it. */
    juce::String sourceText() const;

    friend bool operator== (const MidiMapping&, const MidiMapping&) = default;
};

//==============================================================================
// Pure helpers; any thread may call them.

/** The deck an action acts on: 1 (deck B) for the B actions, 0 for every other id. */
int actionDeck (std::int32_t actionId) noexcept;

/** The signed step of a relative controller value (its low 7 bits) in the given mode;
    0 for Absolute and unknown modes. */
int relativeDelta (int value, MidiCcMode mode) noexcept;

/** "Absolute", "Relative (2's compl.)", "Relative (offset 64)", "Relative (sign bit)", or "". */
juce::String midiModeName (MidiCcMode mode);

/** A parameter's display name ("?" outside the table), an action's name ("Action " and the id
    for ids without a name), or "" for None. */
juce::String midiTargetName (MidiTarget target);

/** The "Mapping" tree of one binding. */
juce::ValueTree mappingToValueTree (const MidiMapping& mapping);

/** Reads one binding from a tree of any type name; numbers are clamped into range and a target
    text that names nothing gives a None target. */
MidiMapping mappingFromValueTree (const juce::ValueTree& tree);

/** The "MidiMappings" tree: one "Mapping" child per binding, in order; None targets are skipped. */
juce::ValueTree mappingsToValueTree (const std::vector<MidiMapping>& mappings);

/** Every child of the tree read as a binding, in order, whatever its type name; bindings with a
    None target are dropped. */
std::vector<MidiMapping> mappingsFromValueTree (const juce::ValueTree& tree);

/** A short text of an incoming message: "Note On C3 vel 100 ch1", "CC 1 = 64 ch2",
    "Pitch Bend 0 ch16", "Pressure 20 ch5"; other messages get JUCE's own description. */
juce::String describeMidiMessage (const juce::MidiMessage& message);
} // namespace qv
