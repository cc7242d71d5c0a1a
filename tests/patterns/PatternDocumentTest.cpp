/*
 * Checks how a ScratchPattern is stored in a juce::ValueTree: doubleToText and varToDouble turn
 * numbers into text and back, and patternToValueTree and patternFromValueTree write and read a
 * whole pattern. Reading is the tolerant side, since any value may be text, missing, unreadable or
 * out of range, and the cases pin down the fallback or clamp for each field and which events are
 * discarded. Writing leaves out a false drop and a zero or negative echo. Round trips, directly
 * and through XML text, must rebuild an equal pattern.
 */
#include "patterns/PatternDocument.h"
#include "patterns/PatternGenerator.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv
{
namespace
{
// Events are read only from children of eventType; a child of any other type is skipped.
const juce::Identifier patternType { "Pattern" }, eventType { "Event" };

juce::ValueTree patternWith (juce::ValueTree event)
{
    juce::ValueTree tree (patternType);
    tree.appendChild (event, nullptr);
    return tree;
}

juce::ValueTree eventWith (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree e (eventType);
    for (const auto& [name, value] : properties)
        e.setProperty (juce::Identifier (name), value, nullptr);
    return e;
}

// The values are chosen to catch lossy storage: a seed with the top bit set, fractions with no
// exact decimal form and a tiny 1e-7 position.
ScratchPattern richPattern()
{
    ScratchPattern p;
    p.family = 9;
    p.seed = 0xFEDCBA98u; // above 2^31
    p.lengthBeats = 7.3;
    p.anchor = 0.1;
    p.closedLevel = 0.3f;

    PatternEvent a;
    a.start = 0.1;
    a.duration = 1.0 / 3.0;
    a.from = -0.7;
    a.to = 1e-7;
    a.pitch = 2.5;
    a.kind = PatternEventKind::Glide;
    a.cut = CutMode::Clicks;
    a.cutParam = 3.3f;
    a.accel = 0.1f;
    a.decel = 0.9f;
    a.accent = 0.77f;
    a.deckMask = 2;
    a.drop = true;
    a.echo = 0.65f;

    // b shares a's numbers but differs in kind and cut and carries the unset values drop false,
    // echo 0 and deckMask 0.
    PatternEvent b = a;
    b.start = 0.0; // out of order on purpose: the document keeps the list order
    b.kind = PatternEventKind::Hold;
    b.cut = CutMode::Transformer;
    b.drop = false;
    b.echo = 0.0f;
    b.deckMask = 0;
    p.events = { a, b };
    return p;
}

//==============================================================================
TEST (PatternDocument, DoubleToTextKeepsSeventeenDigits)
{
    struct Case { double x; const char* text; };
    // Seventeen significant digits with trailing zeros dropped is enough for every double to read
    // back exactly, so 0.1 shows as 0.10000000000000001 and 4.0 as 4.
    const Case cases[] = { { 4.0, "4" }, { 0.25, "0.25" }, { 0.1, "0.10000000000000001" }, { -2.5, "-2.5" },
                           { 1e300, "1.0000000000000001e+300" }, { 1.0 / 3.0, "0.33333333333333331" }, { 0.0, "0" } };
    for (const auto& c : cases)
        EXPECT_EQ (doubleToText (c.x), juce::String (c.text));
}

TEST (PatternDocument, VarToDoubleReadsNumbersAndLeadingNumberText)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { juce::var value; double expected; };
    // The fallback -1 is returned for void, empty, non-numeric, NaN, infinite and overflowing
    // input; leading spaces are skipped, trailing text ignored, one sign allowed and true read as
    // 1, while underflow gives a finite 0.
    const Case cases[] = {
        { juce::var(), -1.0 },           { juce::var (3), 3.0 },          { juce::var ((juce::int64) 1 << 40), 1099511627776.0 },
        { juce::var (0.25), 0.25 },      { juce::var ("0.5x"), 0.5 },     { juce::var (""), -1.0 },
        { juce::var ("abc"), -1.0 },     { juce::var ("nan"), -1.0 },     { juce::var ("inf"), -1.0 },
        { juce::var ("1e999"), -1.0 },   { juce::var ("  7.5"), 7.5 },    { juce::var ("+2"), 2.0 },
        { juce::var ("-3e2"), -300.0 },  { juce::var ("+-3"), -1.0 },     { juce::var (".5"), 0.5 },
        { juce::var (true), 1.0 },       { juce::var (nan), -1.0 },       { juce::var (inf), -1.0 },
        { juce::var ("0.10000000000000001"), 0.1 },
        // too small for a double: a standard parser gives zero, which is finite
        { juce::var ("1e-400"), 0.0 },   { juce::var (" -2.5e-330x"), 0.0 },
        { juce::var ("0." + juce::String::repeatedString ("0", 400) + "7"), 0.0 },
        { juce::var ("1e-99999999999999999999"), 0.0 },
        { juce::var ("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min() },
        // too large for a double: infinite, so the fallback
        { juce::var ("1" + juce::String::repeatedString ("0", 400)), -1.0 },
        { juce::var ("0.001e99999999999999999999"), -1.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (varToDouble (c.value, -1.0), c.expected) << c.value.toString();
}

//==============================================================================
TEST (PatternDocument, RoundTripGivesTheSamePattern)
{
    const auto p = richPattern();
    const auto tree = patternToValueTree (p);
    EXPECT_EQ (patternFromValueTree (tree), p);

    // also through XML text, where every property becomes text
    const auto xml = tree.createXml();
    ASSERT_NE (xml, nullptr);
    const auto reread = juce::ValueTree::fromXml (xml->toString());
    EXPECT_EQ (patternFromValueTree (reread), p);

    GeneratorSettings s;
    s.family = 13;
    // The seed has its top bit set, so any signed 32-bit handling would flip it.
    s.seed = 0x80000001u;
    s.randomAmount = 1.0f;
    s.humanize = 0.4f;
    const auto generated = generatePattern (s);
    EXPECT_EQ (patternFromValueTree (patternToValueTree (generated)), generated);
}

TEST (PatternDocument, WritesOnlyWhatIsSet)
{
    const auto tree = patternToValueTree (richPattern());
    // Five properties for the five fields richPattern sets; lengthBeats goes out as text,
    // closedLevel as a number and seed as an int64, so 0xFEDCBA98 stays positive.
    EXPECT_EQ (tree.getNumProperties(), 5);
    EXPECT_TRUE (tree.getProperty ("lengthBeats").isString());
    EXPECT_TRUE (tree.getProperty ("closedLevel").isDouble());
    EXPECT_EQ (static_cast<juce::int64> (tree.getProperty ("seed")), 0xFEDCBA98ll);

    const auto withExtras = tree.getChild (0);
    // The first event writes 14 properties; the second writes 12, having no drop or echo.
    EXPECT_EQ (withExtras.getNumProperties(), 14);
    EXPECT_TRUE (withExtras.getProperty ("start").isString());
    EXPECT_TRUE (withExtras.getProperty ("kind").isInt());
    EXPECT_TRUE (withExtras.getProperty ("drop").isBool());

    const auto plain = tree.getChild (1);
    EXPECT_EQ (plain.getNumProperties(), 12);
    EXPECT_FALSE (plain.hasProperty ("drop"));
    EXPECT_FALSE (plain.hasProperty ("echo"));

    auto negativeEcho = richPattern();
    negativeEcho.events[0].echo = -0.5f;
    EXPECT_FALSE (patternToValueTree (negativeEcho).getChild (0).hasProperty ("echo"));
    // A negative echo is left out on writing and so reads back as 0.
    EXPECT_EQ (patternFromValueTree (patternToValueTree (negativeEcho)).events[0].echo, 0.0f);
}

TEST (PatternDocument, EmptyOrForeignTreesGiveTheDefault)
{
    const ScratchPattern defaults;
    // A tree with no properties and no children gives the default pattern whatever its type, even
    // an invalid one.
    EXPECT_EQ (patternFromValueTree (juce::ValueTree (patternType)), defaults);
    EXPECT_EQ (patternFromValueTree (juce::ValueTree (eventType)), defaults);
    EXPECT_EQ (patternFromValueTree (juce::ValueTree()), defaults);

    auto tree = patternToValueTree (richPattern());
    juce::ValueTree foreign ("Slices");
    foreign.setProperty ("duration", 1.0, nullptr);
    // The foreign child is inserted first, yet the pattern still has only its two events.
    tree.addChild (foreign, 0, nullptr);
    EXPECT_EQ (patternFromValueTree (tree).events.size(), 2u);
}

TEST (PatternDocument, PatternValuesAreClamped)
{
    struct Case { juce::var value; double lengthBeats; };
    // lengthBeats clamps to 0.25..64 and unreadable or missing text gives 4; "1e-400" parses to 0
    // and is clamped up to 0.25.
    const Case cases[] = { { "1e9", 64.0 }, { "-3", 0.25 }, { "abc", 4.0 }, { 8, 8.0 }, { "nan", 4.0 }, { juce::var(), 4.0 },
                           { "1e-400", 0.25 } };

    for (const auto& c : cases)
    {
        juce::ValueTree tree (patternType);
        if (! c.value.isVoid())
            tree.setProperty ("lengthBeats", c.value, nullptr);
        EXPECT_EQ (patternFromValueTree (tree).lengthBeats, c.lengthBeats) << c.value.toString();
    }

    juce::ValueTree tree (patternType);
    tree.setProperty ("family", 40, nullptr);
    tree.setProperty ("anchor", "1.5", nullptr);
    tree.setProperty ("closedLevel", -2.0, nullptr);
    tree.setProperty ("seed", (juce::int64) 0x1234567890ll, nullptr);
    auto p = patternFromValueTree (tree);
    // family clamps to 13, anchor to 0..1 and closedLevel to at least 0; the seed keeps its low 32
    // bits, so 0x1234567890 becomes 0x34567890.
    EXPECT_EQ (p.family, 13);
    EXPECT_EQ (p.anchor, 1.0);
    EXPECT_EQ (p.closedLevel, 0.0f);
    EXPECT_EQ (p.seed, 0x34567890u);

    tree.setProperty ("family", 1e300, nullptr);
    tree.setProperty ("seed", "4294967295", nullptr);
    tree.setProperty ("closedLevel", "nan", nullptr);
    p = patternFromValueTree (tree);
    // Even a 1e300 family clamps rather than overflowing, text "4294967295" keeps all 32 seed
    // bits, and a NaN closedLevel gives 0.
    EXPECT_EQ (p.family, 13);
    EXPECT_EQ (p.seed, 0xFFFFFFFFu);
    EXPECT_EQ (p.closedLevel, 0.0f);
}

TEST (PatternDocument, EventsAreFilteredAndClamped)
{
    // An event needs a finite positive duration; with none, zero or infinite it is discarded.
    EXPECT_TRUE (patternFromValueTree (patternWith (eventWith ({ { "from", 1.0 } }))).events.empty());
    EXPECT_TRUE (patternFromValueTree (patternWith (eventWith ({ { "duration", "0" } }))).events.empty());
    EXPECT_TRUE (patternFromValueTree (patternWith (eventWith ({ { "duration", "inf" } }))).events.empty());

    const auto kept = patternFromValueTree (patternWith (eventWith ({ { "duration", "0.5" }, { "to", "nan" } })));
    // What survives shows the defaults for every field left unset.
    ASSERT_EQ (kept.events.size(), 1u); // an unreadable position falls back to 0
    const auto& e = kept.events[0];
    EXPECT_EQ (e.from, 0.0);
    EXPECT_EQ (e.to, 0.0);
    EXPECT_EQ (e.accel, 0.5f);
    EXPECT_EQ (e.decel, 0.5f);
    EXPECT_EQ (e.accent, 1.0f);
    EXPECT_EQ (e.deckMask, 3);
    EXPECT_FALSE (e.drop);
    EXPECT_EQ (e.echo, 0.0f);

    // kind 7 clamps to Glide, cut -1 to Open, the mask to 3, echo to 1 and cutParam to the largest
    // float; "-inf" is unreadable, so accent takes its default 1 instead of clamping to 0.
    const auto clamped = patternFromValueTree (patternWith (eventWith ({ { "duration", 1.0 }, { "kind", 7 }, { "cut", -1 },
                                                                         { "deckMask", 9 }, { "echo", 2.5 }, { "drop", true },
                                                                         { "cutParam", 1e300 }, { "accent", "-inf" } })));
    ASSERT_EQ (clamped.events.size(), 1u);
    const auto& c = clamped.events[0];
    EXPECT_EQ (c.kind, PatternEventKind::Glide);
    EXPECT_EQ (c.cut, CutMode::Open);
    EXPECT_EQ (c.deckMask, 3);
    EXPECT_EQ (c.echo, 1.0f);
    EXPECT_TRUE (c.drop);
    EXPECT_EQ (c.cutParam, std::numeric_limits<float>::max());
    EXPECT_EQ (c.accent, 1.0f);

    // Extreme values clamp without overflow: kind -1e300 gives Stroke, mask "-7" gives 0 and cut
    // 1e18 gives Clicks.
    const auto huge = patternFromValueTree (patternWith (eventWith ({ { "duration", 1.0 }, { "kind", -1e300 },
                                                                      { "deckMask", "-7" }, { "cut", 1e18 } })));
    EXPECT_EQ (huge.events[0].kind, PatternEventKind::Stroke);
    EXPECT_EQ (huge.events[0].deckMask, 0);
    EXPECT_EQ (huge.events[0].cut, CutMode::Clicks);
}

TEST (PatternDocument, ManyEventsReadInOrder)
{
    juce::ValueTree tree (patternType);
    // 20000 children all read back in document order, the last starting at beat 19999.
    constexpr int count = 20000;
    for (int i = 0; i < count; ++i)
        tree.appendChild (eventWith ({ { "start", i }, { "duration", 1 } }), nullptr);

    const auto p = patternFromValueTree (tree);
    ASSERT_EQ (p.events.size(), static_cast<std::size_t> (count));
    EXPECT_EQ (p.events[count - 1].start, count - 1.0);
}

} // namespace
} // namespace qv
