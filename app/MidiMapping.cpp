/*
 * Converts MIDI bindings between their in-memory form, ValueTree storage and display text, and
 * decodes relative controller steps. A target is stored as "param:" plus its parameter's id text,
 * or as "action:" plus a decimal id. fromString turns any text it cannot resolve into a None
 * target, and the list readers and writers drop None targets, so an unresolvable binding is lost
 * on load. The tree readers clamp each number into its field's range, so a damaged tree still
 * yields declared enum values.
 */
#include "app/MidiMapping.h"

#include "patterns/PatternDocument.h"

#include <algorithm>
#include <limits>

namespace qv
{
namespace
{
namespace ids
{
// The property and type names of stored mapping trees. The readers look properties up by these, so
// renaming one makes trees saved with the old name read as defaults.
const juce::Identifier midiMappings { "MidiMappings" };
const juce::Identifier mapping { "Mapping" };
const juce::Identifier source { "source" };
const juce::Identifier channel { "channel" };
const juce::Identifier number { "number" };
const juce::Identifier mode { "mode" };
const juce::Identifier target { "target" };
const juce::Identifier invert { "invert" };
} // namespace ids

// fromString matches these case-sensitively with startsWith and toString writes them; the id text
// starts after the first colon.
const char* const paramPrefix = "param:";
const char* const actionPrefix = "action:";

struct ActionName
{
    MidiAction action;
    const char* name;
};

// midiTargetName searches these display names in order. An action id with no entry here is still
// named as "Action " and the id.
constexpr ActionName actionNames[] = {
    { MidiAction::None, "None" },
    { MidiAction::PlayStopA, "Play/Stop A" },
    { MidiAction::PlayStopB, "Play/Stop B" },
    { MidiAction::CueA, "Cue A" },
    { MidiAction::CueB, "Cue B" },
    { MidiAction::RestartA, "Restart A" },
    { MidiAction::RestartB, "Restart B" },
    { MidiAction::BrakeA, "Brake A" },
    { MidiAction::BrakeB, "Brake B" },
    { MidiAction::PlatterScratchA, "Platter Scratch A" },
    { MidiAction::PlatterScratchB, "Platter Scratch B" },
    { MidiAction::PlatterTouchA, "Platter Touch A" },
    { MidiAction::PlatterTouchB, "Platter Touch B" },
    { MidiAction::NudgeA, "Nudge A" },
    { MidiAction::NudgeB, "Nudge B" },
    { MidiAction::Randomize, "Randomize" },
    { MidiAction::NextPattern, "Next Pattern" },
    { MidiAction::PreviousPattern, "Previous Pattern" },
    { MidiAction::PatternSelect, "Pattern Select" },
    { MidiAction::PlayPatternA, "Play Pattern A" },
    { MidiAction::PlayPatternB, "Play Pattern B" },
    { MidiAction::SeedLock, "Seed Lock" },
    { MidiAction::RecordTake, "Record Take" },
    { MidiAction::Render, "Render" },
    { MidiAction::ScratchMode, "Scratch Mode" },
    { MidiAction::SlicerMode, "Slicer Mode" },
    { MidiAction::AutoMode, "Auto Mode" },
    { MidiAction::FxMode, "FX Mode" },
    { MidiAction::AutoStartStop, "Auto Start/Stop" },
    { MidiAction::AutoNewTake, "Auto New Take" },
    { MidiAction::AutoNextStyle, "Auto Next Style" },
    { MidiAction::Rpm3345A, "33/45 RPM A" },
    { MidiAction::Rpm3345B, "33/45 RPM B" },
};

/** The leading decimal digits of text (after an optional sign), saturating at the 32-bit limits;
    0 when there are none. */
std::int32_t leadingInteger (juce::String::CharPointerType p) noexcept
{
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    // Clamping after each digit keeps value at most 2147483647, so value * 10 + 9 stays well
    // inside 64 bits. "99999999999" gives 2147483647, and "-99999999999" gives -2147483647.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min (limit, value * 10 + (*p - '0'));

    return static_cast<std::int32_t> (negative ? -value : value);
}

/** An integer property read as a number, clamped before it becomes an integer; missing gives 0. */
int readClampedInt (const juce::ValueTree& tree, const juce::Identifier& id, int lo, int hi)
{
    // Clamping the double first keeps out-of-range stored values from overflowing the int
    // conversion: a channel saved as 40 reads as 16, and -3 reads as 0.
    const double x = varToDouble (tree.getProperty (id), 0.0);
    return static_cast<int> (std::clamp (x, static_cast<double> (lo), static_cast<double> (hi)));
}

juce::String channelText (int channel)
{
    return " ch" + juce::String (channel);
}
} // namespace

//==============================================================================
MidiTarget MidiTarget::fromString (const juce::String& text)
{
    // "param:deckA.pitch" passes "deckA.pitch" to findParam. An id text it does not find falls
    // through, fails the action prefix and gives None.
    if (text.startsWith (paramPrefix))
        if (const auto* info = findParam (text.fromFirstOccurrenceOf (":", false, false)))
            return parameter (info->id);

    if (text.startsWith (actionPrefix))
    {
        // Only leading digits count: "action:36" and "action:36x" both give 36. "action:",
        // "action:0" and "action:-5" give 0 or less and fall through to None.
        const auto id = leadingInteger (text.fromFirstOccurrenceOf (":", false, false).getCharPointer());
        if (id > 0)
            return action (id);
    }

    return {};
}

juce::String MidiTarget::toString() const
{
    switch (kind)
    {
        case MidiTargetKind::Parameter:
            // An index outside the table gives empty text, which reads back as None, so such a
            // binding does not survive a save and load.
            return isParamIndex (id) ? paramPrefix + juce::String (paramTable()[id].idText) : juce::String();
        case MidiTargetKind::Action:
            return actionPrefix + juce::String (id);
        case MidiTargetKind::None:
            break;
    }
    return {};
}

juce::String MidiMapping::sourceText() const
{
    juce::String text;
    switch (source)
    {
        case MidiSourceKind::Cc:        text = "CC " + juce::String (number); break;
        case MidiSourceKind::Note:      text = "Note " + midiNoteName (number); break;
        case MidiSourceKind::PitchBend: text = "Pitch Bend"; break;
    }

    // Pitch bend shows no number, because matching ignores it.
    return text + (channel == 0 ? juce::String (" (any ch)") : channelText (channel));
}

//==============================================================================
int actionDeck (std::int32_t actionId) noexcept
{
    // Deck-less actions such as Randomize also fall into the default and report 0, so the result
    // only means something for deck actions.
    switch (static_cast<MidiAction> (actionId))
    {
        case MidiAction::PlayStopB:
        case MidiAction::CueB:
        case MidiAction::RestartB:
        case MidiAction::BrakeB:
        case MidiAction::PlatterScratchB:
        case MidiAction::PlatterTouchB:
        case MidiAction::NudgeB:
        case MidiAction::PlayPatternB:
            return 1;
        default:
            return 0;
    }
}

int relativeDelta (int value, MidiCcMode mode) noexcept
{
    // Only the low 7 bits count. In two's complement, 1 gives +1 and 127 gives -1. In offset 64,
    // 65 gives +1 and 63 gives -1. In sign bit, 1 gives +1, 65 gives -1 and 64 gives 0.
    const int v = value & 127;
    switch (mode)
    {
        case MidiCcMode::RelativeTwosComplement: return v < 64 ? v : v - 128;
        case MidiCcMode::RelativeOffset64:       return v - 64;
        case MidiCcMode::RelativeSignBit:        return (v & 64) != 0 ? -(v & 63) : (v & 63);
        case MidiCcMode::Absolute:               break;
    }
    return 0;
}

juce::String midiModeName (MidiCcMode mode)
{
    switch (mode)
    {
        case MidiCcMode::Absolute:               return "Absolute";
        case MidiCcMode::RelativeTwosComplement: return "Relative (2's compl.)";
        case MidiCcMode::RelativeOffset64:       return "Relative (offset 64)";
        case MidiCcMode::RelativeSignBit:        return "Relative (sign bit)";
    }
    return {};
}

juce::String midiTargetName (MidiTarget target)
{
    switch (target.kind)
    {
        case MidiTargetKind::Parameter:
            return isParamIndex (target.id) ? juce::String (paramTable()[target.id].name) : juce::String ("?");

        case MidiTargetKind::Action:
            for (const auto& entry : actionNames)
                if (midiActionId (entry.action) == target.id)
                    return entry.name;
            return "Action " + juce::String (target.id);

        case MidiTargetKind::None:
            break;
    }
    return {};
}

//==============================================================================
juce::ValueTree mappingToValueTree (const MidiMapping& mapping)
{
    // The target is stored as its text, so a parameter is kept by its id text and not by its table
    // index.
    juce::ValueTree tree (ids::mapping);
    tree.setProperty (ids::source, static_cast<int> (mapping.source), nullptr);
    tree.setProperty (ids::channel, mapping.channel, nullptr);
    tree.setProperty (ids::number, mapping.number, nullptr);
    tree.setProperty (ids::mode, static_cast<int> (mapping.mode), nullptr);
    tree.setProperty (ids::target, mapping.target.toString(), nullptr);
    tree.setProperty (ids::invert, mapping.invert, nullptr);
    return tree;
}

MidiMapping mappingFromValueTree (const juce::ValueTree& tree)
{
    MidiMapping m;
    // The clamp bounds match the enum ranges (source 0..2, mode 0..3), so every cast yields a
    // declared enumerator. A new enumerator needs its bound raised here.
    m.source = static_cast<MidiSourceKind> (readClampedInt (tree, ids::source, 0, 2));
    m.channel = readClampedInt (tree, ids::channel, 0, 16);
    m.number = readClampedInt (tree, ids::number, 0, 127);
    m.mode = static_cast<MidiCcMode> (readClampedInt (tree, ids::mode, 0, 3));
    m.target = MidiTarget::fromString (tree.getProperty (ids::target).toString());
    m.invert = static_cast<bool> (tree.getProperty (ids::invert, false));
    return m;
}

juce::ValueTree mappingsToValueTree (const std::vector<MidiMapping>& mappings)
{
    juce::ValueTree tree (ids::midiMappings);
    for (const auto& m : mappings)
        if (! m.target.isNone())
            tree.appendChild (mappingToValueTree (m), nullptr);
    return tree;
}

std::vector<MidiMapping> mappingsFromValueTree (const juce::ValueTree& tree)
{
    std::vector<MidiMapping> mappings;
    // Children are read whatever their type name. A child with no target property gets a None
    // target and is dropped.
    for (const auto& child : tree)
    {
        auto m = mappingFromValueTree (child);
        if (! m.target.isNone())
            mappings.push_back (m);
    }
    return mappings;
}

//==============================================================================
juce::String describeMidiMessage (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    // A system message (status 0xF0 and up) gets channel 0, but none of the channel checks below
    // match it, so it ends at JUCE's description.
    const int status = message.getRawDataSize() > 0 ? data[0] : 0;
    const int channel = status < 0xF0 ? (status & 15) + 1 : 0;
    const auto chText = channelText (channel);

    // isNoteOn (false) rejects velocity-0 note-ons, and isNoteOff (true) then reports them as Note
    // Off.
    if (message.isNoteOn (false))
        return "Note On " + midiNoteName (message.getNoteNumber()) + " vel " + juce::String ((int) message.getVelocity()) + chText;
    if (message.isNoteOff (true))
        return "Note Off " + midiNoteName (message.getNoteNumber()) + chText;
    if (message.isController())
        return "CC " + juce::String (message.getControllerNumber()) + " = " + juce::String (message.getControllerValue()) + chText;
    if (message.isPitchWheel())
        return "Pitch Bend " + juce::String (message.getPitchWheelValue() - 8192) + chText;
    if (message.isChannelPressure())
        return "Pressure " + juce::String (message.getChannelPressureValue()) + chText;

    return message.getDescription();
}
} // namespace qv
