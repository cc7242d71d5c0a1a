// The programs' one JSON reader and writer, and the values between them. The reader walks the
// bytes once, checking the grammar, the UTF-8 and every limit as it builds the value, so nothing
// is checked on one reading of a text and parsed on another; an object's members are indexed
// once they are all read.

#include "platform/JsonText.h"

#include "platform/Assert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <string_view>

namespace qv::platform
{
namespace
{
    // Encodes one code point as 1 to 4 bytes chosen by its size: U+00E9 takes the two-byte branch,
    // 0xc0 | 3 and 0x80 | 0x29, giving C3 A9. Its only caller, escape, never passes more than
    // U+10FFFF.
    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    bool isDigit (unsigned char c) noexcept { return c >= '0' && c <= '9'; }

    // Returns -1 for any byte that isn't a hex digit, which hex4 turns into a refusal.
    int hexValue (unsigned char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** A decimal number's text read as a double, whatever the process's locale. */
    double readDouble (const std::string& token)
    {
        // One C locale is made on first use and kept, so a process locale that writes decimals
        // with a comma can't change how 1.5 reads.
        static const locale_t cLocale = ::newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);
        return ::strtod_l (token.c_str(), nullptr, cLocale);
    }

    /** RFC 8259's grammar over bytes; each function returns false on the first thing it refuses. */
    class Parser
    {
    public:
        // The bytes need no terminator: every read is bounded by end.
        Parser (const char* data, size_t size)
            : p (reinterpret_cast<const unsigned char*> (data)), end (p + size) {}

        bool document (JsonValue& result)
        {
            skipSpace();
            if (! value (result))
                return false;
            skipSpace();
            // Only whitespace may follow the value, so 1 2 or {} x fails.
            return p == end;
        }

    private:
        const unsigned char* p;
        const unsigned char* const end;
        int depth = 0;
        // Scratch space for the string being read; string clears it first, so one allocation
        // serves every string in the text.
        std::string buffer;

        void skipSpace() noexcept
        {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
        }

        bool match (const char* word) noexcept
        {
            // p advances even on a mismatch; callers return false at once, so where it stops is
            // never used.
            for (; *word != 0; ++word, ++p)
                if (p == end || *p != (unsigned char) *word)
                    return false;
            return true;
        }

        bool value (JsonValue& out)
        {
            if (p == end)
                return false;

            switch (*p)
            {
                // The first byte picks the kind. For the literals, out is set before match checks
                // the rest; on failure the whole parse is discarded anyway.
                case '{':  return nested ([this, &out] { return object (out); });
                case '[':  return nested ([this, &out] { return array (out); });
                case '"':
                {
                    juce::String s;
                    if (! string (s))
                        return false;
                    out = s;
                    return true;
                }
                case 't':  out = true;  return match ("true");
                case 'f':  out = false; return match ("false");
                case 'n':  out = JsonValue(); return match ("null");
                // Any other first byte goes to number, which refuses anything that is not '-' or a
                // digit.
                default:   return number (out);
            }
        }

        template <typename Body>
        bool nested (Body&& body)
        {
            // The one place the parser recurses: never below the limit.
            if (depth == deepestJsonNesting)
                return false;
            ++depth;
            // Steps over the opening bracket so object and array start just inside it; depth is
            // restored whether the body succeeds or not.
            ++p;
            const bool ok = body();
            --depth;
            return ok;
        }

        bool object (JsonValue& out)
        {
            // The members are gathered and indexed once they are all there: never one name at a
            // time into a container that searches for it.
            std::vector<JsonMember> members;

            skipSpace();
            if (p < end && *p == '}')
            {
                ++p;
                out = JsonObject();
                return true;
            }

            for (;;)
            {
                juce::String name;
                // Names must be quoted strings and non-empty, so {"":1} is refused.
                if (p == end || *p != '"' || ! string (name) || name.isEmpty())
                    return false;

                skipSpace();
                if (p == end || *p != ':')
                    return false;
                ++p;
                skipSpace();

                JsonValue member;
                if (! value (member))
                    return false;
                // A repeated name is kept here; JsonObject's constructor merges the repeats.
                members.push_back ({ std::move (name), std::move (member) });

                skipSpace();
                if (p == end)
                    return false;
                if (*p == '}')
                {
                    ++p;
                    out = JsonObject (std::move (members));
                    return true;
                }
                // After a comma the loop demands another quoted name, so a trailing comma as in
                // {"a":1,} fails at the '}'.
                if (*p != ',')
                    return false;
                ++p;
                skipSpace();
            }
        }

        bool array (JsonValue& out)
        {
            JsonArray items;

            skipSpace();
            // A trailing comma fails here too: in [1,] value meets ']' and number refuses it.
            if (p < end && *p == ']')
            {
                ++p;
                out = std::move (items);
                return true;
            }

            for (;;)
            {
                JsonValue item;
                if (! value (item))
                    return false;
                items.push_back (std::move (item));

                skipSpace();
                if (p == end)
                    return false;
                if (*p == ']')
                {
                    ++p;
                    out = std::move (items);
                    return true;
                }
                if (*p != ',')
                    return false;
                ++p;
                skipSpace();
            }
        }

        bool hex4 (std::uint32_t& c) noexcept
        {
            // Four bytes must remain. They are read most significant first, so 00e9 gives 0xE9,
            // and p moves past each digit read.
            if (end - p < 4)
                return false;
            c = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int digit = hexValue (*p++);
                if (digit < 0)
                    return false;
                c = (c << 4) | (std::uint32_t) digit;
            }
            return true;
        }

        bool escape()
        {
            if (p == end)
                return false;

            switch (*p++)
            {
                case '"':  buffer += '"';  return true;
                case '\\': buffer += '\\'; return true;
                case '/':  buffer += '/';  return true;
                case 'b':  buffer += '\b'; return true;
                case 'f':  buffer += '\f'; return true;
                case 'n':  buffer += '\n'; return true;
                case 'r':  buffer += '\r'; return true;
                case 't':  buffer += '\t'; return true;
                case 'u':  break;
                default:   return false;
            }

            std::uint32_t c = 0;
            if (! hex4 (c) || c == 0 || (c >= 0xdc00 && c <= 0xdfff))
                return false;

            if (c >= 0xd800 && c <= 0xdbff)
            {
                // A high surrogate is only ever the first half of a pair.
                std::uint32_t low = 0;
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                    return false;
                p += 2;
                if (! hex4 (low) || low < 0xdc00 || low > 0xdfff)
                    return false;
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            }

            appendUtf8 (buffer, c);
            return true;
        }

        bool string (juce::String& out)
        {
            // Called only with p on a quote, which value and object both check first.
            ++p;  // the opening quote
            buffer.clear();

            for (;;)
            {
                if (p == end)
                    return false;

                const auto c = *p;
                if (c == '"')
                {
                    ++p;
                    break;
                }
                // Raw control bytes below 0x20 must be escaped in JSON, so they fail here.
                if (c < 0x20)
                    return false;
                if (c == '\\')
                {
                    ++p;
                    if (! escape())
                        return false;
                    continue;
                }

                // Other bytes are copied one whole sequence at a time; a length of 0 from
                // utf8SequenceLength refuses the text.
                const int length = utf8SequenceLength (p, end);
                if (length == 0)
                    return false;
                buffer.append (reinterpret_cast<const char*> (p), (size_t) length);
                p += length;
            }

            // The bytes become a juce::String only once the closing quote is found.
            out = juce::String::fromUTF8 (buffer.data(), (int) buffer.size());
            return true;
        }

        bool number (JsonValue& out)
        {
            const auto* const start = p;
            const bool negative = *p == '-';
            if (negative)
                ++p;

            const auto* const firstDigit = p;
            if (p == end || ! isDigit (*p))
                return false;
            // A leading zero stands alone: in 01 the number ends after the 0, and the 1 then fails
            // the caller's next check.
            if (*p == '0')
                ++p;
            else
                while (p < end && isDigit (*p))
                    ++p;
            // Counts the digits of the integer part only, without the sign.
            const auto wholeDigits = p - firstDigit;

            bool whole = true;
            if (p < end && *p == '.')
            {
                whole = false;
                ++p;
                if (p == end || ! isDigit (*p))
                    return false;
                while (p < end && isDigit (*p))
                    ++p;
            }
            if (p < end && (*p == 'e' || *p == 'E'))
            {
                whole = false;
                ++p;
                if (p < end && (*p == '+' || *p == '-'))
                    ++p;
                if (p == end || ! isDigit (*p))
                    return false;
                while (p < end && isDigit (*p))
                    ++p;
            }

            // Integers of up to 19 digits are read exactly: 9223372036854775807 and
            // -9223372036854775808 become whole numbers, while 9223372036854775808 and any
            // 20-digit integer fall through to a double.
            if (whole && wholeDigits <= 19)
            {
                // 19 digits always fit 64 unsigned bits; the sign decides what fits a signed one.
                std::uint64_t magnitude = 0;
                for (auto* d = firstDigit; d < p; ++d)
                    magnitude = magnitude * 10 + (std::uint64_t) (*d - '0');

                const auto largest = (std::uint64_t) std::numeric_limits<juce::int64>::max() + (negative ? 1u : 0u);
                if (magnitude <= largest)
                {
                    // 0 - magnitude wraps in unsigned arithmetic and converts to the negative
                    // value; this also covers the minimum, whose magnitude has no positive int64.
                    out = negative ? (juce::int64) (0 - magnitude) : (juce::int64) magnitude;
                    return true;
                }
            }

            const double d = readDouble (std::string (reinterpret_cast<const char*> (start), (size_t) (p - start)));
            // Text such as 1e400 overflows to infinity and is refused, since writeDouble could
            // only write it back as null.
            if (! std::isfinite (d))
                return false;
            out = d;
            return true;
        }
    };

    //==========================================================================
    void writeEscape (juce::MemoryOutputStream& out, std::uint32_t unit)
    {
        static const char digits[] = "0123456789abcdef";
        const char text[] = { '\\', 'u', digits[(unit >> 12) & 15], digits[(unit >> 8) & 15],
                              digits[(unit >> 4) & 15], digits[unit & 15] };
        out.write (text, sizeof (text));
    }

    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"';
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            auto c = (std::uint32_t) t.getAndAdvance();
            switch (c)
            {
                case '"':  out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\b': out << "\\b"; break;
                case '\f': out << "\\f"; break;
                case '\n': out << "\\n"; break;
                case '\r': out << "\\r"; break;
                case '\t': out << "\\t"; break;
                default:
                    // Only printable ASCII is written as it is; DEL and every other character is
                    // escaped, so the output is pure ASCII.
                    if (c >= 0x20 && c < 0x7f)
                    {
                        out << (char) c;
                    }
                    else if (c >= 0x10000 && c <= 0x10ffff)
                    {
                        c -= 0x10000;
                        writeEscape (out, 0xd800 + (c >> 10));
                        writeEscape (out, 0xdc00 + (c & 0x3ff));
                    }
                    else
                    {
                        // A surrogate or worse can only come from text that was never valid.
                        writeEscape (out, (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff ? 0xfffd : c);
                    }
                    break;
            }
        }
        out << '"';
    }

    void writeDouble (juce::MemoryOutputStream& out, double d)
    {
        if (! std::isfinite (d))
        {
            out << "null";
            return;
        }

        char text[40];
        // to_chars without a precision writes the shortest text that reads back to the same
        // double.
        const auto written = std::to_chars (text, text + sizeof (text), d);
        std::string_view s (text, (size_t) (written.ptr - text));
        out.write (s.data(), s.size());
        // 3.0 comes out as 3 and is extended to 3.0; otherwise the parser's whole-number path
        // would read it back as an integer.
        if (s.find_first_of (".e") == std::string_view::npos)
            out << ".0";  // so that it reads back as a double
    }

    void writeSpaces (juce::MemoryOutputStream& out, int count)
    {
        out.writeRepeatedByte (' ', (size_t) count);
    }

    constexpr int indentSize = 2;

    void writeValue (juce::MemoryOutputStream& out, const JsonValue& v, int indent, bool oneLine)
    {
        // Commas go between items. On multiple lines each item ends with CR LF, and the last one
        // has no comma.
        const auto separateItem = [&] (bool last)
        {
            if (! last)
                out << (oneLine ? ", " : ",\r\n");
            else if (! oneLine)
                out << "\r\n";
        };

        if (v.isString())
        {
            writeString (out, v.asString());
        }
        else if (v.isBool())
        {
            out << (v.asBool() ? "true" : "false");
        }
        else if (v.isWhole())
        {
            out << juce::String (v.asWhole());
        }
        else if (v.isDouble())
        {
            writeDouble (out, v.asDouble());
        }
        else if (const auto* items = v.array())
        {
            out << '[';
            // An empty array writes [] in both modes. An empty object, below, still breaks the
            // line and writes {, CR LF, the indent and }.
            if (! items->empty() && ! oneLine)
                out << "\r\n";
            for (size_t i = 0; i < items->size(); ++i)
            {
                if (! oneLine)
                    writeSpaces (out, indent + indentSize);
                writeValue (out, (*items)[i], indent + indentSize, oneLine);
                separateItem (i == items->size() - 1);
            }
            if (! items->empty() && ! oneLine)
                writeSpaces (out, indent);
            out << ']';
        }
        else if (const auto* object = v.object())
        {
            out << '{';
            if (! oneLine)
                out << "\r\n";
            for (size_t i = 0; i < object->size(); ++i)
            {
                if (! oneLine)
                    writeSpaces (out, indent + indentSize);
                writeString (out, (*object)[i].name);
                out << ": ";
                writeValue (out, (*object)[i].value, indent + indentSize, oneLine);
                separateItem (i == object->size() - 1);
            }
            if (! oneLine)
                writeSpaces (out, indent);
            out << '}';
        }
        else
        {
            // Null, and any value that is none of the kinds above.
            out << "null";
        }
    }
} // namespace

//==============================================================================
JsonValue::JsonValue (JsonArray items) : value (std::make_shared<const JsonArray> (std::move (items))) {}
// Containers are held as shared_ptr to const, so copies of a JsonValue share one array or object
// instead of duplicating it.
JsonValue::JsonValue (JsonObject members) : value (std::make_shared<const JsonObject> (std::move (members))) {}

// False for any value that isn't a bool.
bool JsonValue::asBool() const noexcept
{
    const auto* b = std::get_if<bool> (&value);
    return b != nullptr && *b;
}

// 0 for anything but a whole number, doubles included, so 2.5 gives 0.
juce::int64 JsonValue::asWhole() const noexcept
{
    const auto* n = std::get_if<juce::int64> (&value);
    return n != nullptr ? *n : 0;
}

double JsonValue::asDouble() const noexcept
{
    if (const auto* d = std::get_if<double> (&value))
        return *d;
    // Whole numbers widen to double; other kinds give 0.0 through asWhole.
    return (double) asWhole();
}

const juce::String& JsonValue::asString() const noexcept
{
    // A static empty string, so the returned reference stays valid when the value isn't a string.
    static const juce::String none;
    const auto* s = std::get_if<juce::String> (&value);
    return s != nullptr ? *s : none;
}

const JsonArray* JsonValue::array() const noexcept
{
    const auto* items = std::get_if<std::shared_ptr<const JsonArray>> (&value);
    return items != nullptr ? items->get() : nullptr;
}

const JsonObject* JsonValue::object() const noexcept
{
    const auto* members = std::get_if<std::shared_ptr<const JsonObject>> (&value);
    return members != nullptr ? members->get() : nullptr;
}

const JsonValue& JsonValue::operator[] (juce::StringRef name) const noexcept
{
    // A static null, so a missing member or a value that isn't an object can still be returned by
    // reference.
    static const JsonValue null;
    if (const auto* members = object())
        if (const auto* member = members->find (name))
            return *member;
    return null;
}

//==============================================================================
namespace
{
    /** Names in the order of their UTF-8 bytes, which is the order of their characters. */
    int compareNames (const char* a, const char* b) noexcept
    {
        // strcmp compares bytes as unsigned char, which is what puts multi-byte UTF-8 after ASCII.
        return std::strcmp (a, b);
    }
} // namespace

// members keep the order they were given in; byName lists their places sorted by name, so lookups
// can use binary search.
JsonObject::JsonObject (std::vector<JsonMember> given)
    : members (std::move (given))
{
    // Places are stored in 32 bits, and keepOnly reserves the maximum to mark a dropped member.
    TORNADISK_ASSERT (members.size() < std::numeric_limits<std::uint32_t>::max());

    // Sorted with each name's text beside its place, so a comparison reads the two texts only.
    std::vector<std::pair<const char*, std::uint32_t>> order (members.size());
    for (size_t place = 0; place < members.size(); ++place)
        order[place] = { members[place].name.toRawUTF8(), (std::uint32_t) place };
    // Stable: the places of one name stay in the order they were given.
    std::stable_sort (order.begin(), order.end(), [] (const auto& a, const auto& b) { return compareNames (a.first, b.first) < 0; });

    byName.resize (order.size());
    for (size_t i = 0; i < order.size(); ++i)
        byName[i] = order[i].second;

    // A name given again: its first member takes the last value, the others go.
    std::vector<bool> dropped;
    for (size_t run = 0; run < order.size();)
    {
        auto next = run + 1;
        while (next < order.size() && compareNames (order[next].first, order[run].first) == 0)
            ++next;

        if (next - run > 1)
        {
            dropped.resize (members.size(), false);
            // For example, {"a":1,"b":2,"a":3} sorts to a at 0, a at 2, b at 1. Member 0 takes the
            // value 3, place 2 is dropped, and the object becomes {"a":3,"b":2}.
            members[order[run].second].value = std::move (members[order[next - 1].second].value);
            for (auto i = run + 1; i < next; ++i)
                dropped[order[i].second] = true;
        }
        run = next;
    }

    // dropped is sized only when a name repeats, so an empty vector means nothing goes.
    if (! dropped.empty())
        keepOnly ([&dropped] (size_t place) { return ! dropped[place]; });
}

std::vector<std::uint32_t>::const_iterator JsonObject::firstNotBefore (const char* name) const noexcept
{
    // Binary search over byName, comparing each place's name with the one wanted; it yields the
    // first place whose name is not smaller.
    return std::lower_bound (byName.begin(), byName.end(), name, [this] (std::uint32_t place, const char* n)
    {
        return compareNames (members[place].name.toRawUTF8(), n) < 0;
    });
}

std::optional<size_t> JsonObject::placeOf (juce::StringRef name) const noexcept
{
    const char* const wanted = name.text.getAddress();
    const auto at = firstNotBefore (wanted);

    // Found only when the name at that place equals the wanted one exactly.
    if (at == byName.end() || compareNames (members[*at].name.toRawUTF8(), wanted) != 0)
        return std::nullopt;
    return *at;
}

const JsonValue* JsonObject::find (juce::StringRef name) const noexcept
{
    const auto place = placeOf (name);
    return place ? &members[*place].value : nullptr;
}

void JsonObject::set (const juce::String& name, JsonValue value)
{
    const auto at = firstNotBefore (name.toRawUTF8());
    // An existing name keeps its place and takes the new value. A new one is appended to members
    // and its place inserted at the sorted position, so byName never needs sorting again.
    if (at != byName.end() && members[*at].name == name)
    {
        members[*at].value = std::move (value);
        return;
    }

    byName.insert (at, (std::uint32_t) members.size());
    members.push_back ({ name, std::move (value) });
}

void JsonObject::keepOnly (const std::function<bool (size_t place)>& keep)
{
    // Each member's new place, so the index keeps its order without being sorted again.
    constexpr auto gone = std::numeric_limits<std::uint32_t>::max();
    // For example, with members b, a, c and byName 1, 0, 2, dropping b gives newPlace gone, 0, 1,
    // and the index becomes 0, 1 over members a, c.
    std::vector<std::uint32_t> newPlace (members.size(), gone);
    std::vector<JsonMember> kept;

    for (size_t place = 0; place < members.size(); ++place)
    {
        if (keep (place))
        {
            newPlace[place] = (std::uint32_t) kept.size();
            kept.push_back (std::move (members[place]));
        }
    }

    std::vector<std::uint32_t> index;
    index.reserve (kept.size());
    for (const auto place : byName)
        if (newPlace[place] != gone)
            index.push_back (newPlace[place]);

    members = std::move (kept);
    byName = std::move (index);
}

std::optional<juce::String> decodeUtf8Text (const void* data, size_t size)
{
    // Sizes beyond int's range are refused because fromUTF8 takes an int length; the bytes are
    // validated before conversion.
    if (size > (size_t) std::numeric_limits<int>::max() || ! isValidUtf8 (data, size))
        return std::nullopt;
    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
}

bool parseJsonBytes (const char* data, size_t size, JsonValue& result, juce::int64 limitBytes)
{
    // result is reset first, so any failure leaves it null rather than holding an earlier value.
    result = JsonValue();
    // The limit is the smaller of limitBytes and int's maximum, checked before any parsing.
    if (size > (size_t) std::min<juce::int64> (limitBytes, std::numeric_limits<int>::max()))
        return false;

    JsonValue value;
    if (! Parser (data, size).document (value))
        return false;
    result = std::move (value);
    return true;
}

bool parseJsonText (const juce::String& text, JsonValue& result, juce::int64 limitBytes)
{
    // The text's UTF-8 bytes are parsed, so limitBytes counts bytes, not characters.
    return parseJsonBytes (text.toRawUTF8(), text.getNumBytesAsUTF8(), result, limitBytes);
}

juce::String writeJsonText (const JsonValue& value, bool allOnOneLine)
{
    juce::MemoryOutputStream out;
    writeValue (out, value, 0, allOnOneLine);
    return out.toUTF8();
}

JsonDocumentRead readJsonDocument (const juce::File& file, juce::int64 limitBytes)
{
    auto read = readDocumentText (file, limitBytes);
    // A failure to read is passed on as it is; text that was read but doesn't parse is reported as
    // notValid.
    if (read.failure != DocumentFailure::none)
        return { {}, read.failure };

    JsonValue value;
    if (! parseJsonText (read.text, value, limitBytes))
        return { {}, DocumentFailure::notValid };
    return { std::move (value), DocumentFailure::none };
}
} // namespace qv::platform
