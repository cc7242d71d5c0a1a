/*
 * Converts a ScratchPattern to and from a juce::ValueTree. Writing goes through writePattern into
 * a ValueTreeWriter, which keeps a stack of open elements and appends each new element to the
 * innermost one. Numbers that must round-trip are stored as 17-digit text. Reading goes through
 * varToDouble, which accepts numeric vars or text parsed with std::from_chars. Every property gets
 * a default and a clamp before it reaches the pattern.
 */
#include "patterns/PatternDocument.h"

#include "patterns/PatternMath.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

namespace qv
{

namespace
{
namespace ids = patternIds;

bool isWhitespace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

/** For a decimal number that does not fit a double: whether its magnitude lies below 1, so it
    underflows to zero rather than overflowing. Decided from the decimal exponent of its first
    significant digit; the exponent part saturates so that absurdly long ones stay harmless. */
bool isBelowOne (const char* p, const char* end) noexcept
{
    if (p < end && (*p == '+' || *p == '-'))
        ++p;

    // leading ends as the power of ten of the first nonzero digit: "123" gives 2 and "0.005" gives
    // -3.
    std::int64_t leading = 0;
    bool significant = false;

    for (; p < end && isDigit (*p); ++p)
    {
        if (! significant && *p != '0')
        {
            significant = true;
            // Set to -1 so that the increment just below counts the first nonzero integer digit as
            // exponent 0.
            leading = -1;
        }

        if (significant)
            ++leading;
    }

    if (p < end && *p == '.')
    {
        for (++p; p < end && isDigit (*p); ++p)
        {
            if (! significant)
            {
                // Each fraction digit up to and including the first nonzero one lowers the
                // exponent by one; later digits do not change it.
                --leading;
                significant = *p != '0';
            }
        }
    }

    std::int64_t exponent = 0;

    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            ++p;

        for (; p < end && isDigit (*p); ++p)
            exponent = std::min<std::int64_t> (exponent * 10 + (*p - '0'), 1000000000);

        if (negative)
            exponent = -exponent;
    }

    // Example: "1e-400" gives 0 - 400 < 0, so it is below one; "1e400" gives 400, so it is too
    // large.
    return leading + exponent < 0;
}

double parseLeadingNumber (const juce::String& text, double fallback)
{
    // Works on the UTF-8 bytes, since from_chars needs a contiguous char range.
    const std::string utf8 = text.toStdString();
    const char* p = utf8.data();
    const char* const end = p + utf8.size();

    // from_chars does not skip whitespace itself, so leading whitespace is skipped here.
    while (p < end && isWhitespace (*p))
        ++p;

    // from_chars rejects a leading '+', so one is skipped here. A second sign right after it, as
    // in "+-5" or "++5", makes the text unreadable.
    if (p < end && *p == '+')
    {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            return fallback;
    }

    double value = 0.0;
    // from_chars stops at the first character that cannot continue the number, which is how
    // trailing text such as "0.5x" is ignored; "0x10" reads as 0.
    const auto [stop, error] = std::from_chars (p, end, value, std::chars_format::general);

    // A number too small for a double reads as zero, as a standard parser gives it.
    if (error == std::errc::result_out_of_range && stop != p && isBelowOne (p, stop))
        return *p == '-' ? -0.0 : 0.0;

    // An out-of-range magnitude above one, an empty match, and "inf" or "nan" text all give
    // fallback.
    if (error != std::errc() || stop == p || ! std::isfinite (value))
        return fallback;

    return value;
}

/** An integer property: read as a number, clamped while still floating, then truncated, so
    huge or non-finite values never reach an integer conversion. */
int readInt (const juce::ValueTree& tree, const juce::Identifier& id, int fallback, int lo, int hi)
{
    const double x = varToDouble (tree.getProperty (id), fallback);
    // Example: 1e30 with hi 13 gives 13, -2.7 with lo 0 gives 0, and 2.9 gives 2.
    return static_cast<int> (clampNumber (x, static_cast<double> (lo), static_cast<double> (hi)));
}

float readFloat (const juce::ValueTree& tree, const juce::Identifier& id, double fallback)
{
    return narrowToFloat (varToDouble (tree.getProperty (id), fallback));
}

float readUnitFloat (const juce::ValueTree& tree, const juce::Identifier& id, double fallback)
{
    // Clamped in double before narrowing, so the float always lies in 0..1.
    return static_cast<float> (clampNumber (varToDouble (tree.getProperty (id), fallback), 0.0, 1.0));
}

std::uint32_t readSeed (const juce::var& value)
{
    // Integer vars keep their low 32 bits, so -1 reads as 0xFFFFFFFF and 2^32 + 1 reads as 1.
    if (value.isInt() || value.isInt64())
        return static_cast<std::uint32_t> (static_cast<juce::int64> (value) & 0xFFFFFFFF);

    // Doubles and text are truncated toward zero to a 64-bit integer first. Outside ±2^63 that
    // conversion would be undefined, so such values give seed 0.
    const double x = varToDouble (value, 0.0);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (! (x >= -limit && x < limit))
        return 0;

    return static_cast<std::uint32_t> (static_cast<std::int64_t> (x) & 0xFFFFFFFF);
}

PatternEvent readEvent (const juce::ValueTree& child)
{
    // Kind, cut and deck mask are clamped to their ranges before the enum casts. A missing deck
    // mask gives 3, a missing accel or decel gives 0.5, and a missing accent gives 1.
    PatternEvent e;
    e.start = varToDouble (child.getProperty (ids::start), 0.0);
    e.duration = varToDouble (child.getProperty (ids::duration), 0.0);
    e.from = varToDouble (child.getProperty (ids::from), 0.0);
    e.to = varToDouble (child.getProperty (ids::to), 0.0);
    e.pitch = varToDouble (child.getProperty (ids::pitch), 0.0);
    e.kind = static_cast<PatternEventKind> (readInt (child, ids::kind, 0, 0, 2));
    e.cut = static_cast<CutMode> (readInt (child, ids::cut, 0, 0, 5));
    e.cutParam = readFloat (child, ids::cutParam, 0.0);
    e.accel = readFloat (child, ids::accel, 0.5);
    e.decel = readFloat (child, ids::decel, 0.5);
    e.accent = readFloat (child, ids::accent, 1.0);
    e.deckMask = static_cast<std::uint8_t> (readInt (child, ids::deckMask, 3, 0, 3));
    e.drop = static_cast<bool> (child.getProperty (ids::drop, false));
    e.echo = readUnitFloat (child, ids::echo, 0.0);
    return e;
}

} // namespace

int doubleToChars (char* buffer, double x) noexcept
{
    // std::to_chars writes no terminator, so the returned length marks the end. General format
    // with 17 significant digits reads back to the same double and does not depend on the locale.
    constexpr int size = 32; // "-2.2250738585072014e-308" and the like need 24
    const auto result = std::to_chars (buffer, buffer + size, x, std::chars_format::general, 17);
    return static_cast<int> (result.ptr - buffer);
}

juce::String doubleToText (double x)
{
    char buffer[32];
    return juce::String (buffer, static_cast<size_t> (doubleToChars (buffer, x)));
}

void ValueTreeWriter::begin (const juce::Identifier& type)
{
    // ValueTree handles share one underlying node, so the handle pushed on the stack keeps writing
    // into the child already attached to the tree.
    juce::ValueTree element (type);

    // The first element begun becomes the root, and every later one becomes a child of the
    // innermost open element. A begin after the root has ended starts a new root.
    if (open.empty())
        root = element;
    else
        open.back().appendChild (element, nullptr);

    open.push_back (element);
}

void ValueTreeWriter::text (const juce::Identifier& name, const juce::String& value)
{
    // Every property call writes to the innermost open element, so it must come between a begin
    // and its end.
    open.back().setProperty (name, value, nullptr);
}

void ValueTreeWriter::number (const juce::Identifier& name, double value)
{
    open.back().setProperty (name, doubleToText (value), nullptr);
}

void ValueTreeWriter::integer (const juce::Identifier& name, int value)
{
    open.back().setProperty (name, value, nullptr);
}

void ValueTreeWriter::integer64 (const juce::Identifier& name, juce::int64 value)
{
    open.back().setProperty (name, value, nullptr);
}

void ValueTreeWriter::real (const juce::Identifier& name, double value)
{
    open.back().setProperty (name, value, nullptr);
}

void ValueTreeWriter::flag (const juce::Identifier& name, bool value)
{
    open.back().setProperty (name, value, nullptr);
}

void ValueTreeWriter::properties (const juce::ValueTree& from)
{
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        // Copies property values only; a property of the same name already on the element is
        // overwritten.
        open.back().setProperty (name, from[name], nullptr);
    }
}

void ValueTreeWriter::tree (const juce::ValueTree& subtree)
{
    // createCopy makes a deep copy, so later edits to subtree do not reach the written tree.
    open.back().appendChild (subtree.createCopy(), nullptr);
}

void ValueTreeWriter::end()
{
    open.pop_back();
}

double varToDouble (const juce::var& value, double fallback)
{
    // A missing property reads as a void var.
    if (value.isVoid())
        return fallback;

    // Numeric vars are converted directly; an infinite or NaN double gives fallback.
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto x = static_cast<double> (value);
        return std::isfinite (x) ? x : fallback;
    }

    // Every other var, strings included, is read from its text.
    return parseLeadingNumber (value.toString(), fallback);
}

juce::ValueTree patternToValueTree (const ScratchPattern& pattern)
{
    ValueTreeWriter writer;
    writePattern (pattern, writer);
    return writer.result();
}

ScratchPattern patternFromValueTree (const juce::ValueTree& tree)
{
    ScratchPattern pattern;

    // Anything other than a valid "Pattern" tree gives a default pattern.
    if (! tree.isValid() || ! tree.hasType (ids::pattern))
        return pattern;

    // family is held to 0..13, lengthBeats to 0.25..64 beats with a default of 4, and anchor to
    // 0..1.
    pattern.family = readInt (tree, ids::family, 0, 0, 13);
    pattern.seed = readSeed (tree.getProperty (ids::seed));
    pattern.lengthBeats = clampNumber (varToDouble (tree.getProperty (ids::lengthBeats), 4.0), 0.25, 64.0);
    pattern.anchor = clampNumber (varToDouble (tree.getProperty (ids::anchor), 0.0), 0.0, 1.0);
    pattern.closedLevel = readUnitFloat (tree, ids::closedLevel, 0.0);

    const int count = tree.getNumChildren();
    pattern.events.reserve (static_cast<std::size_t> (count));

    for (int i = 0; i < count; ++i)
    {
        const auto child = tree.getChild (i);
        // Children of any other type are skipped without ending the read.
        if (! child.hasType (ids::event))
            continue;

        const auto e = readEvent (child);
        // A missing or zero duration reads as 0, which drops the event.
        if (e.duration > 0.0 && std::isfinite (e.from) && std::isfinite (e.to))
            pattern.events.push_back (e);
    }

    return pattern;
}

} // namespace qv
