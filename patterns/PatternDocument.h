#pragma once

#include "patterns/ScratchPattern.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace qv
{

namespace patternIds
{
inline const juce::Identifier pattern { "Pattern" };
inline const juce::Identifier event { "Event" };
inline const juce::Identifier family { "family" };
inline const juce::Identifier seed { "seed" };
inline const juce::Identifier lengthBeats { "lengthBeats" };
inline const juce::Identifier anchor { "anchor" };
inline const juce::Identifier closedLevel { "closedLevel" };
inline const juce::Identifier start { "start" };
inline const juce::Identifier duration { "duration" };
inline const juce::Identifier from { "from" };
inline const juce::Identifier to { "to" };
inline const juce::Identifier pitch { "pitch" };
inline const juce::Identifier kind { "kind" };
inline const juce::Identifier cut { "cut" };
inline const juce::Identifier cutParam { "cutParam" };
inline const juce::Identifier accel { "accel" };
inline const juce::Identifier decel { "decel" };
inline const juce::Identifier accent { "accent" };
inline const juce::Identifier deckMask { "deckMask" };
inline const juce::Identifier drop { "drop" };
inline const juce::Identifier echo { "echo" };
} // namespace patternIds

/** The text of doubleToText written into buffer (at least 32 characters); returns its length. */
int doubleToChars (char* buffer, double x) noexcept;

/** x with 17 significant digits, full stop as decimal separator, whatever the locale,
    so the number reads back unchanged. */
juce::String doubleToText (double x);

/** Reads a number stored either as a number or as text; gives fallback for a missing,
    unreadable or non-finite value. Text is read from its start: "0.5x" gives 0.5. */
double varToDouble (const juce::var& value, double fallback);

/** Builds a juce::ValueTree element by element. Document writers share this interface (begin an
    element, its properties by the type of value the tree holds, end it), so that one description
    of a format can build a tree or be written straight out as text. */
class ValueTreeWriter
{
public:
    void begin (const juce::Identifier& type);
    void text (const juce::Identifier& name, const juce::String& value);
    void number (const juce::Identifier& name, double value);        // the text of doubleToText
    void integer (const juce::Identifier& name, int value);
    void integer64 (const juce::Identifier& name, juce::int64 value);
    void real (const juce::Identifier& name, double value);          // a double-valued var
    void flag (const juce::Identifier& name, bool value);
    void properties (const juce::ValueTree& from);                   // its properties, not its children
    void tree (const juce::ValueTree& subtree);                      // a deep copy as a child
    void end();

    /** The first element begun, once it has ended. */
    const juce::ValueTree& result() const noexcept { return root; }

private:
    std::vector<juce::ValueTree> open;
    juce::ValueTree root;
};

/** The "Pattern" element of a pattern, one "Event" child per event, handed to a writer. */
template <typename Writer>
void writePattern (const ScratchPattern& pattern, Writer& w)
{
    namespace ids = patternIds;
    w.begin (ids::pattern);
    w.integer (ids::family, pattern.family);
    w.integer64 (ids::seed, static_cast<juce::int64> (pattern.seed));
    w.number (ids::lengthBeats, pattern.lengthBeats);
    w.number (ids::anchor, pattern.anchor);
    w.real (ids::closedLevel, static_cast<double> (pattern.closedLevel));

    for (const auto& e : pattern.events)
    {
        w.begin (ids::event);
        w.number (ids::start, e.start);
        w.number (ids::duration, e.duration);
        w.number (ids::from, e.from);
        w.number (ids::to, e.to);
        w.number (ids::pitch, e.pitch);
        w.integer (ids::kind, static_cast<int> (e.kind));
        w.integer (ids::cut, static_cast<int> (e.cut));
        w.real (ids::cutParam, static_cast<double> (e.cutParam));
        w.real (ids::accel, static_cast<double> (e.accel));
        w.real (ids::decel, static_cast<double> (e.decel));
        w.real (ids::accent, static_cast<double> (e.accent));
        w.integer (ids::deckMask, static_cast<int> (e.deckMask));

        if (e.drop)
            w.flag (ids::drop, true);

        if (e.echo > 0.0f)
            w.real (ids::echo, static_cast<double> (e.echo));

        w.end();
    }

    w.end();
}

/** The "Pattern" tree of a pattern, one "Event" child per event. */
juce::ValueTree patternToValueTree (const ScratchPattern& pattern);

/** Reads a "Pattern" tree; every missing or bad value gets its default and its clamp, and
    events without a positive duration or with unusable positions are left out. */
ScratchPattern patternFromValueTree (const juce::ValueTree& tree);

} // namespace qv
