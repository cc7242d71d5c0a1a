/*
 * Writes XML text straight into a std::string: a header and a blank line, two spaces more of
 * indent for each level, attributes wrapped once a line passes 60 characters, and "/>" for
 * elements without children. Calls pair begin and end around each element, and an element's
 * attributes are written between its begin and its first child's begin, since attributes always go
 * to the innermost open element. The stack of open elements holds each one's indent, the column
 * its wrapped attributes line up at, the length of its current attribute line and whether its
 * start tag is closed. Doubles are written to match the framework's var text, and the framework's
 * own formatting is asked where they cannot be.
 */
#include "app/XmlTextWriter.h"

#include "patterns/PatternDocument.h"

#include <array>
#include <charconv>
#include <string_view>
#include <cmath>
#include <cstring>

namespace qv
{

namespace
{
constexpr int lineWrapLength = 60;
constexpr const char* newLineChars = "\r\n";

/** The characters the framework writes into attribute values as they stand. */
constexpr std::array<bool, 128> plainXmlChars = []
{
    std::array<bool, 128> table {};
    for (int c = 0; c < 128; ++c)
        table[(size_t) c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Left out, so always escaped: '&', '"', '<' and '>', every control character and every
    // character from 128 up.
    for (const char c : std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\"))
        table[(size_t) c] = true;
    return table;
}();

bool isPlainXmlChar (juce::juce_wchar c) noexcept
{
    return c >= 0 && c < 128 && plainXmlChars[(size_t) c];
}

/** Decimal places the framework gives a double of this magnitude (between 1e-5 and 1e6). */
int decimalPlacesFor (double magnitude) noexcept
{
    // E.g. 0.05 lies between 1e-2 and 1e-1 and gets 17 places; 250.5 lies between 1e2 and 1e3 and
    // gets 13.
    if (magnitude < 1.0)
    {
        if (magnitude >= 1.0e-3)
        {
            if (magnitude >= 1.0e-1) return 16;
            if (magnitude >= 1.0e-2) return 17;
            return 18;
        }

        return magnitude >= 1.0e-4 ? 19 : 20;
    }

    if (magnitude < 1.0e3)
    {
        if (magnitude < 1.0e1) return 15;
        if (magnitude < 1.0e2) return 14;
        return 13;
    }

    if (magnitude < 1.0e4) return 12;
    if (magnitude < 1.0e5) return 11;
    return 10;
}

/** varDoubleText into buffer (at least 48 characters); 0 where the framework's own formatting
    must be asked (very large, very small and infinite values). */
int varDoubleChars (char* buffer, double x) noexcept
{
    // Copies without a terminator; callers use the returned length.
    const auto copy = [buffer] (const char* text)
    {
        const auto length = std::strlen (text);
        std::memcpy (buffer, text, length);
        return static_cast<int> (length);
    };

    // The framework writes "nan" too, but only after converting it to an int, which is undefined.
    if (std::isnan (x))
        return copy (std::signbit (x) ? "-nan" : "nan");

    const double magnitude = std::abs (x);

    if (x == 0.0)
        return copy (std::signbit (x) ? "-0.0" : "0.0");

    // Exactly 1e6, exactly 1e-5, anything beyond them and the infinities fall through to the
    // framework.
    if (! (magnitude < 1.0e6 && magnitude > 1.0e-5))
        return 0;

    // Whole numbers get one decimal place as they stand; others their magnitude's decimal
    // places with trailing zeros dropped, one zero kept after the point.
    const bool whole = static_cast<double> (static_cast<int> (x)) == x;
    // The cast to int stays in range since the magnitude is under 1e6. E.g. 3.0 writes "3.0"; 0.25
    // writes "0.2500000000000000" at 16 places, trimmed to "0.25"; a value whose places all round
    // to zero trims to "1234." and gets its "0" back.
    const auto result = std::to_chars (buffer, buffer + 48, x, std::chars_format::fixed, whole ? 1 : decimalPlacesFor (magnitude));
    auto* end = result.ptr;

    if (! whole)
    {
        while (end[-1] == '0')
            --end;

        if (end[-1] == '.')
            *end++ = '0';
    }

    return static_cast<int> (end - buffer);
}
} // namespace

juce::String varDoubleText (double x)
{
    char buffer[48];
    const int length = varDoubleChars (buffer, x);
    return length > 0 ? juce::String (buffer, static_cast<size_t> (length)) : juce::var (x).toString();
}

XmlTextWriter::XmlTextWriter (size_t expectedSize)
{
    out.reserve (expectedSize);
    // The header, then a blank line before the root.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out += newLineChars;
    out += newLineChars;
}

void XmlTextWriter::newLine (size_t spaces)
{
    out += newLineChars;
    out.append (spaces, ' ');
}

void XmlTextWriter::begin (const juce::Identifier& type)
{
    size_t indent = 0;

    if (! open.empty())
    {
        auto& parent = open.back();
        // A first child closes the parent's start tag; an element that never gets a child ends as
        // "/>" in end.
        if (! parent.hasChildren)
        {
            out += '>';
            parent.hasChildren = true;
        }

        indent = parent.indent + 2;
        newLine (indent);
    }

    out += '<';
    out += type.toString().toRawUTF8();
    // Wrapped attributes line up one past "<type", e.g. "<VALUE" at indent 2 wraps to column 8;
    // the line length starts at 0, so the tag itself is not counted.
    open.push_back ({ type.toString(), indent, indent + (size_t) type.toString().length() + 1, 0, false });
}

void XmlTextWriter::end()
{
    // Needs an open element: each end matches one begin.
    const auto& element = open.back();

    if (element.hasChildren)
    {
        newLine (element.indent);
        out += "</";
        out += element.type.toRawUTF8();
        out += '>';
    }
    else
    {
        out += "/>";
    }

    open.pop_back();

    // A final line break once the root is closed.
    if (open.empty())
        out += newLineChars;
}

void XmlTextWriter::escaped (const char* value, size_t length)
{
    // Numbers and plain text: runs of plain characters go in whole.
    for (size_t i = 0; i < length;)
    {
        size_t run = i;
        while (run < length && isPlainXmlChar ((juce::juce_wchar) (unsigned char) value[run]))
            ++run;

        out.append (value + i, run - i);

        if (run < length)
            escaped (juce::String::fromUTF8 (value + run, 1));

        i = run + 1;
    }
}

void XmlTextWriter::escaped (const juce::String& value)
{
    for (auto p = value.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (isPlainXmlChar (c))
        {
            out += (char) c;
            continue;
        }

        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            // Any other character becomes a decimal reference, e.g. a line feed becomes "&#10;".
            default:
                out += "&#";
                out += std::to_string ((int) c);
                out += ';';
                break;
        }
    }
}

/** Wraps the line when it has grown past the limit, then writes the name; returns where the
    attribute began, the wrap not counted. */
size_t XmlTextWriter::startAttribute (const juce::String& name)
{
    auto& element = open.back();

    // Checked before the attribute is written, so a line may run past 60 by one attribute.
    if (element.lineLength > lineWrapLength)
    {
        newLine (element.attributeIndent);
        element.lineLength = 0;
    }

    const auto start = out.size();
    out += ' ';
    out += name.toRawUTF8();
    out += "=\"";
    return start;
}

void XmlTextWriter::endAttribute (size_t start)
{
    out += '"';
    // Counts the space, name, quotes and value, but not a wrap written before start.
    open.back().lineLength += (int) (out.size() - start);
}

void XmlTextWriter::attribute (const juce::String& name, const char* value, size_t length)
{
    const auto start = startAttribute (name);
    escaped (value, length);
    endAttribute (start);
}

void XmlTextWriter::numberAttribute (const juce::String& name, const char* digits, size_t length)
{
    const auto start = startAttribute (name);
    out.append (digits, length);
    endAttribute (start);
}

void XmlTextWriter::attribute (const juce::String& name, const juce::String& value)
{
    const auto start = startAttribute (name);
    escaped (value);
    endAttribute (start);
}

void XmlTextWriter::text (const juce::Identifier& name, const juce::String& value)
{
    attribute (name.toString(), value);
}

void XmlTextWriter::number (const juce::Identifier& name, double value)
{
    char buffer[32];
    numberAttribute (name.toString(), buffer, (size_t) doubleToChars (buffer, value));
}

void XmlTextWriter::integer (const juce::Identifier& name, int value)
{
    integer64 (name, value);
}

void XmlTextWriter::integer64 (const juce::Identifier& name, juce::int64 value)
{
    char buffer[24];
    // 24 characters hold any int64 with its sign.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    numberAttribute (name.toString(), buffer, (size_t) (result.ptr - buffer));
}

void XmlTextWriter::real (const juce::Identifier& name, double value)
{
    char buffer[48];
    const int length = varDoubleChars (buffer, value);

    if (length > 0)
        numberAttribute (name.toString(), buffer, (size_t) length);
    else
        attribute (name.toString(), juce::var (value).toString());
}

void XmlTextWriter::flag (const juce::Identifier& name, bool value)
{
    numberAttribute (name.toString(), value ? "1" : "0", 1);
}

void XmlTextWriter::varValue (const juce::Identifier& name, const juce::var& value)
{
    // Doubles get the var's number text, binary data goes as base64 under a "base64:" name, and
    // any other var is written as its text.
    if (value.isDouble())
        real (name, static_cast<double> (value));
    else if (const auto* binary = value.getBinaryData())
        attribute ("base64:" + name.toString(), binary->toBase64Encoding());
    else
        attribute (name.toString(), value.toString());
}

void XmlTextWriter::properties (const juce::ValueTree& from)
{
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        varValue (name, from[name]);
    }
}

void XmlTextWriter::tree (const juce::ValueTree& subtree)
{
    // Properties before children, as attributes must come; the recursion goes as deep as the tree.
    begin (subtree.getType());
    properties (subtree);

    for (const auto& child : subtree)
        tree (child);

    end();
}

} // namespace qv
