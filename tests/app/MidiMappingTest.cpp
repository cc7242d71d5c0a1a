/*
 * Table-driven checks of the MIDI mapping helpers: decoding relative controller values in each
 * mode, reading and writing target text, naming sources, targets, modes, decks and messages, and
 * storing mappings in a value tree and reading them back. Each test fills a case array and
 * compares the helper's result entry by entry, streaming the failing input into the assertion
 * message. test::mapping builds a MidiMapping from source kind, channel, number and target, with
 * optional mode and invert arguments.
 */
#include "app/MidiLearnHost.h"
#include "app/MidiMapping.h"
#include "tests/app/MidiTestTools.h"

#include <gtest/gtest.h>

#include <climits>

namespace qv
{
namespace
{
using test::mapping;

// Each expected delta comes from the low 7 bits v of the value. Two's complement reads a v of 64
// or more as v - 128, so 65 gives -63. Offset 64 subtracts 64, so 0 gives -64. Sign bit takes bit
// 6 as the sign and the low six bits as the size, so 64 is a negative zero and 127 gives -63.
// Absolute, and any mode outside the enum, always give 0.
TEST (MidiMapping, RelativeDeltaReadsEveryModeAtTheTurningPoints)
{
    // A value outside the named enumerators checks the fallback path rather than a real mode.
    constexpr auto unknown = static_cast<MidiCcMode> (7);
    struct Case { int value; MidiCcMode mode; int delta; };
    const Case cases[] = {
        { 0, MidiCcMode::Absolute, 0 },   { 63, MidiCcMode::Absolute, 0 },   { 64, MidiCcMode::Absolute, 0 },
        { 65, MidiCcMode::Absolute, 0 },  { 127, MidiCcMode::Absolute, 0 },  { 5, MidiCcMode::Absolute, 0 },

        { 0, MidiCcMode::RelativeTwosComplement, 0 },    { 1, MidiCcMode::RelativeTwosComplement, 1 },
        { 63, MidiCcMode::RelativeTwosComplement, 63 },  { 64, MidiCcMode::RelativeTwosComplement, -64 },
        { 65, MidiCcMode::RelativeTwosComplement, -63 }, { 127, MidiCcMode::RelativeTwosComplement, -1 },

        { 0, MidiCcMode::RelativeOffset64, -64 },  { 63, MidiCcMode::RelativeOffset64, -1 },
        { 64, MidiCcMode::RelativeOffset64, 0 },   { 65, MidiCcMode::RelativeOffset64, 1 },
        { 127, MidiCcMode::RelativeOffset64, 63 },

        { 0, MidiCcMode::RelativeSignBit, 0 },    { 1, MidiCcMode::RelativeSignBit, 1 },
        { 63, MidiCcMode::RelativeSignBit, 63 },  { 64, MidiCcMode::RelativeSignBit, 0 },
        { 65, MidiCcMode::RelativeSignBit, -1 },  { 127, MidiCcMode::RelativeSignBit, -63 },

        { 0, unknown, 0 }, { 63, unknown, 0 }, { 64, unknown, 0 }, { 65, unknown, 0 }, { 127, unknown, 0 },

        // Only the low 7 bits count.
        { 129, MidiCcMode::RelativeTwosComplement, 1 }, { 256 + 63, MidiCcMode::RelativeOffset64, -1 },
        { -1, MidiCcMode::RelativeTwosComplement, -1 },
    };

    // The masking cases trace as follows: 129 keeps 1; 319 keeps 63, which offset 64 turns into
    // -1; and -1 keeps 127, which two's complement reads as -1.
    for (const auto& c : cases)
        EXPECT_EQ (relativeDelta (c.value, c.mode), c.delta) << "value " << c.value << " mode " << (int) c.mode;
}

// Action text needs a positive decimal after "action:". Trailing non-digits are ignored, so 12abc
// gives 12, and numbers past int saturate at INT_MAX instead of wrapping. Parameter text must
// match a parameter's name exactly, including case and trailing space. Zero, negatives, an empty
// number, an unknown prefix or no prefix all yield the default None target.
TEST (MidiMapping, TargetsAreReadFromTheirStoredText)
{
    struct Case { const char* text; MidiTarget expected; };
    const Case cases[] = {
        { "action:0", {} },
        { "action:-3", {} },
        { "action:999", MidiTarget::action (999) },
        { "action:36", MidiTarget::action (MidiAction::NudgeB) },
        { "action:12abc", MidiTarget::action (12) },
        { "action:", {} },
        { "action:99999999999", MidiTarget::action (INT_MAX) },
        { "action:2147483648", MidiTarget::action (INT_MAX) },
        { "param:nope", {} },
        { "PARAM:deckA.pitch", {} },
        { "param:deckA.pitch", MidiTarget::parameter (ParamId::DeckAPitch) },
        { "param:auto.chops", MidiTarget::parameter (ParamId::AutoChops) },
        { "param:deckA.pitch ", {} },
        { "Action:5", {} },
        { "", {} },
        { "deckA.pitch", {} },
    };

    for (const auto& c : cases)
    {
        const auto t = MidiTarget::fromString (c.text);
        EXPECT_EQ (t, c.expected) << c.text << " gave kind " << (int) t.kind << " id " << t.id;
    }

    // An action id without a name of its own still reads back and is named by its number.
    EXPECT_EQ (midiTargetName (MidiTarget::fromString ("action:999")), "Action 999");
}

// Every parameter index in the table and a spread of action ids up to INT_MAX survive toString
// followed by fromString unchanged. Targets with no text form write an empty string: parameters
// outside the table, negative ones, and the default None target. Such targets cannot be stored.
TEST (MidiMapping, EveryTargetTextReadsBackToItsTarget)
{
    for (int p = 0; p < paramCount; ++p)
    {
        const MidiTarget t { MidiTargetKind::Parameter, p };
        EXPECT_EQ (MidiTarget::fromString (t.toString()), t) << t.toString();
    }

    for (int a : { 1, 43, 81, 500, INT_MAX })
        EXPECT_EQ (MidiTarget::fromString (MidiTarget::action (a).toString()), MidiTarget::action (a));

    EXPECT_EQ (MidiTarget::parameter (ParamId::DeckAPitch).toString(), "param:deckA.pitch");
    EXPECT_EQ (MidiTarget::action (MidiAction::NudgeB).toString(), "action:36");
    EXPECT_EQ ((MidiTarget { MidiTargetKind::Parameter, 99 }).toString(), "");
    EXPECT_EQ ((MidiTarget { MidiTargetKind::Parameter, -1 }).toString(), "");
    EXPECT_EQ (MidiTarget().toString(), "");
}

// Channel 0 reads as "(any ch)". Notes are named with 60 as C3, so 36 is C1. Pitch bend ignores
// the number, and the CC mode never appears. A source kind outside the enum leaves only the
// channel suffix with its leading space.
TEST (MidiMapping, SourceTextNamesSourceAndChannelButNotTheMode)
{
    struct Case { MidiMapping mapping; const char* text; };
    const auto any = MidiTarget::action (1);
    const Case cases[] = {
        { mapping (MidiSourceKind::Cc, 1, 7, any), "CC 7 ch1" },
        { mapping (MidiSourceKind::Cc, 2, 10, any, MidiCcMode::RelativeOffset64), "CC 10 ch2" },
        { mapping (MidiSourceKind::Note, 0, 36, any), "Note C1 (any ch)" },
        { mapping (MidiSourceKind::Note, 16, 60, any), "Note C3 ch16" },
        { mapping (MidiSourceKind::PitchBend, 3, 0, any), "Pitch Bend ch3" },
        { mapping (MidiSourceKind::PitchBend, 0, 0, any), "Pitch Bend (any ch)" },
        { mapping (static_cast<MidiSourceKind> (9), 4, 1, any), " ch4" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.mapping.sourceText(), c.text);
}

// Parameters outside the table are named "?" and actions without names fall back to "Action N". A
// None target gives an empty name whatever id it carries.
TEST (MidiMapping, NamesOfTargetsModesAndDecks)
{
    struct Case { MidiTarget target; const char* name; };
    const Case cases[] = {
        { MidiTarget::parameter (ParamId::DeckAPitch), "Pitch A" },
        { MidiTarget::parameter (ParamId::MixCrossfader), "Crossfader" },
        { { MidiTargetKind::Parameter, 99 }, "?" },
        { { MidiTargetKind::Parameter, -4 }, "?" },
        { MidiTarget::action (MidiAction::None), "None" },
        { MidiTarget::action (MidiAction::PlayStopA), "Play/Stop A" },
        { MidiTarget::action (MidiAction::PlatterTouchB), "Platter Touch B" },
        { MidiTarget::action (MidiAction::NudgeB), "Nudge B" },
        { MidiTarget::action (MidiAction::FxMode), "FX Mode" },
        { MidiTarget::action (MidiAction::AutoNextStyle), "Auto Next Style" },
        { MidiTarget::action (MidiAction::Rpm3345A), "33/45 RPM A" },
        { MidiTarget::action (MidiAction::Rpm3345B), "33/45 RPM B" },
        { MidiTarget::action (9), "Action 9" },
        { MidiTarget::action (999), "Action 999" },
        { {}, "" },
        { { MidiTargetKind::None, 5 }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (midiTargetName (c.target), c.name);

    EXPECT_EQ (midiModeName (MidiCcMode::Absolute), "Absolute");
    EXPECT_EQ (midiModeName (MidiCcMode::RelativeTwosComplement), "Relative (2's compl.)");
    EXPECT_EQ (midiModeName (MidiCcMode::RelativeOffset64), "Relative (offset 64)");
    EXPECT_EQ (midiModeName (MidiCcMode::RelativeSignBit), "Relative (sign bit)");
    // A mode value past the four known ones has an empty name.
    EXPECT_EQ (midiModeName (static_cast<MidiCcMode> (4)), "");

    // actionDeck is swept from -2 to 99. The listed ids report deck 1, and every other id reports
    // deck 0, including negatives and ids past the named actions.
    for (int id = -2; id < 100; ++id)
    {
        const bool deckB = id == 2 || id == 4 || id == 6 || id == 8 || id == 21 || id == 31 || id == 36 || id == 45;
        EXPECT_EQ (actionDeck (id), deckB ? 1 : 0) << id;
    }
}

// Channel messages get the helper's own wording plus " chN". A note-on with velocity 0 is reported
// as Note Off. Pitch bend is shown centred, so 8192 reads 0, 0 reads -8192 and 16383 reads 8191.
TEST (MidiMapping, MessagesAreDescribedWithTheirChannel)
{
    const juce::uint8 sysex[] = { 0x7E, 0x7F, 0x06, 0x01 };
    struct Case { juce::MidiMessage message; juce::String text; };
    const Case cases[] = {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), "Note On C3 vel 100 ch1" },
        { juce::MidiMessage (0x93, 36, 0), "Note Off C1 ch4" },
        { juce::MidiMessage::noteOff (10, 127, (juce::uint8) 64), "Note Off G8 ch10" },
        { juce::MidiMessage::controllerEvent (2, 1, 64), "CC 1 = 64 ch2" },
        { juce::MidiMessage::pitchWheel (16, 8192), "Pitch Bend 0 ch16" },
        { juce::MidiMessage::pitchWheel (1, 0), "Pitch Bend -8192 ch1" },
        { juce::MidiMessage::pitchWheel (1, 16383), "Pitch Bend 8191 ch1" },
        { juce::MidiMessage::channelPressureChange (5, 20), "Pressure 20 ch5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeMidiMessage (c.message), c.text);

    // Messages the helper does not format itself, such as sysex and polyphonic aftertouch, fall
    // back to JUCE's getDescription with no channel suffix.
    const auto sysexMessage = juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex));
    EXPECT_EQ (describeMidiMessage (sysexMessage), sysexMessage.getDescription());
    EXPECT_FALSE (describeMidiMessage (sysexMessage).contains (" ch"));

    const auto aftertouch = juce::MidiMessage::aftertouchChange (3, 40, 90);
    EXPECT_EQ (describeMidiMessage (aftertouch), aftertouch.getDescription());
}

// Writing skips mappings whose target is None, so five mappings give four children. A parameter
// outside the table is written with empty target text, which reads back as None and is dropped.
// That leaves mappings 0, 1 and 3 in their stored order.
TEST (MidiMapping, TreesRoundTripAndDropWhatTheyCannotUse)
{
    const std::vector<MidiMapping> mappings = {
        mapping (MidiSourceKind::Cc, 2, 10, MidiTarget::action (MidiAction::NudgeB), MidiCcMode::RelativeOffset64),
        mapping (MidiSourceKind::Note, 0, 36, MidiTarget::parameter (ParamId::FxEchoTime), MidiCcMode::Absolute, true),
        mapping (MidiSourceKind::Cc, 1, 3, {}),
        mapping (MidiSourceKind::PitchBend, 16, 0, MidiTarget::action (999)),
        mapping (MidiSourceKind::Cc, 5, 5, { MidiTargetKind::Parameter, 99 }),
    };

    const auto tree = mappingsToValueTree (mappings);
    EXPECT_EQ (tree.getType().toString(), "MidiMappings");
    ASSERT_EQ (tree.getNumChildren(), 4);  // the None target is skipped
    EXPECT_EQ (tree.getChild (0).getType().toString(), "Mapping");
    EXPECT_EQ (tree.getChild (3).getProperty ("target").toString(), "");

    // Each child stores all six fields as attributes. Mode is written as its enum index, so
    // RelativeOffset64 appears as 2, and invert is written as 0 or 1.
    EXPECT_EQ (tree.getChild (0).toXmlString (juce::XmlElement::TextFormat().withoutHeader().singleLine()).trim(),
               "<Mapping source=\"0\" channel=\"2\" number=\"10\" mode=\"2\" target=\"action:36\" invert=\"0\"/>");
    EXPECT_EQ (tree.getChild (1).getProperty ("invert").toString(), "1");

    // The parameter beyond the table has no text to come back from, so it is dropped on reading.
    const auto back = mappingsFromValueTree (juce::ValueTree::fromXml (tree.toXmlString()));
    ASSERT_EQ (back.size(), 3u);
    EXPECT_EQ (back[0], mappings[0]);
    EXPECT_EQ (back[1], mappings[1]);
    EXPECT_EQ (back[2], mappings[3]);

    // A lone None target produces an empty tree, and reading a default, invalid tree yields no
    // mappings.
    EXPECT_EQ (mappingsToValueTree ({ mappings[2] }).getNumChildren(), 0);
    EXPECT_TRUE (mappingsFromValueTree ({}).empty());
}

// Reading ignores the child's type name and clamps each number into range. Source 7 becomes
// PitchBend, channels 40 and 1e300 become 16, number 300 becomes 127, mode 9 becomes
// RelativeSignBit, negatives become 0, and 12.9 truncates to 12. Children whose target reads as
// None, such as action:0 or no target attribute, are dropped. A missing invert reads as false.
TEST (MidiMapping, StoredMappingsAreClampedAndReadWhateverTheirTypeName)
{
    const auto tree = juce::ValueTree::fromXml (
        "<MidiMappings>"
        "<Binding source=\"7\" channel=\"40\" number=\"300\" mode=\"9\" target=\"param:deckA.level\" invert=\"1\"/>"
        "<Mapping source=\"-2\" channel=\"-1\" number=\"-5\" mode=\"-1\" target=\"action:7\"/>"
        "<Mapping source=\"1\" channel=\"3\" number=\"x\" target=\"action:0\"/>"
        "<Other source=\"1\" channel=\"1e300\" number=\"12.9\" target=\"action:44\" invert=\"0\"/>"
        "<Mapping/>"
        "</MidiMappings>");

    const auto mappings = mappingsFromValueTree (tree);
    ASSERT_EQ (mappings.size(), 3u);
    EXPECT_EQ (mappings[0], mapping (MidiSourceKind::PitchBend, 16, 127, MidiTarget::parameter (ParamId::DeckALevel), MidiCcMode::RelativeSignBit, true));
    EXPECT_EQ (mappings[1], mapping (MidiSourceKind::Cc, 0, 0, MidiTarget::action (MidiAction::BrakeA)));
    EXPECT_EQ (mappings[2], mapping (MidiSourceKind::Note, 16, 12, MidiTarget::action (MidiAction::PlayPatternA)));
}

// Equality compares source, channel, number, mode, target kind and id, and invert, so changing any
// single one of them makes two mappings differ.
TEST (MidiMapping, MappingsAreEqualOnlyWhenEveryFieldIs)
{
    const auto base = mapping (MidiSourceKind::Cc, 2, 10, MidiTarget::action (36), MidiCcMode::RelativeOffset64);
    EXPECT_EQ (base, base);

    auto other = base;  other.source = MidiSourceKind::Note;                 EXPECT_NE (other, base);
    other = base;       other.channel = 3;                                    EXPECT_NE (other, base);
    other = base;       other.number = 11;                                    EXPECT_NE (other, base);
    other = base;       other.mode = MidiCcMode::RelativeTwosComplement;      EXPECT_NE (other, base);
    other = base;       other.target = MidiTarget::action (35);               EXPECT_NE (other, base);
    other = base;       other.target.kind = MidiTargetKind::Parameter;        EXPECT_NE (other, base);
    other = base;       other.invert = true;                                  EXPECT_NE (other, base);
}
} // namespace
} // namespace qv
