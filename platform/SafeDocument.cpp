#include "platform/SafeDocument.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

namespace qv::platform
{
namespace
{
    DocumentFailure reasonNotOpened (const juce::File& file)
    {
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return errno == ENOENT || errno == ENOTDIR ? DocumentFailure::missing : DocumentFailure::unreadable;
        return S_ISREG (info.st_mode) ? DocumentFailure::unreadable : DocumentFailure::notAFile;
    }

    //==========================================================================
    // The XML scan. It walks the text the way the framework's XmlDocument does, on a subset of
    // XML small enough to follow exactly: what the parser would read differently, skip over or
    // stumble on is refused instead of followed.

    /** The parser builds an attribute value in a string that it copies whole at the references
        in it, so its time grows with the number of references times the value's length: a value
        of a few megabytes of references took it minutes. The scan adds up, at each reference,
        the bytes the value holds so far, and refuses a value or a text whose sum goes beyond
        these (the parser spends about 4 ms on a value at its budget, 60 ms on a text at its
        budget: bench/XmlReferencesBench.cpp). The longest values the programs write are paths
        of at most 4,095 bytes (a relative path a few times that), written with a reference for
        every line end and every character beyond ASCII: 4,095 line ends add up to 8.4 MB. */
    constexpr juce::int64 mostCopiedBytesInAValue = (juce::int64) 256 << 20;
    constexpr juce::int64 mostCopiedBytesInADocument = (juce::int64) 4 << 30;

    bool isSpace (char c) noexcept
    {
        return c == ' ' || (c >= 9 && c <= 13);
    }

    /** The parser's name characters below 128; names with other characters are refused. */
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool startsWith (const char* p, const char* end, std::string_view prefix) noexcept
    {
        return (size_t) (end - p) >= prefix.size() && std::memcmp (p, prefix.data(), prefix.size()) == 0;
    }

    /** Moves p past the next occurrence of the marker; false when there is none. */
    bool skipPast (const char*& p, const char* end, std::string_view marker) noexcept
    {
        const std::string_view rest (p, (size_t) (end - p));
        const auto at = rest.find (marker);
        if (at == std::string_view::npos)
            return false;
        p += at + marker.size();
        return true;
    }

    /** True when the text at p begins with the name in any letter case. */
    bool startsWithInAnyCase (const char* p, const char* end, std::string_view upperCaseName) noexcept
    {
        if ((size_t) (end - p) < upperCaseName.size())
            return false;
        for (size_t i = 0; i < upperCaseName.size(); ++i)
            if ((p[i] >= 'a' && p[i] <= 'z' ? p[i] - 'a' + 'A' : p[i]) != upperCaseName[i])
                return false;
        return true;
    }

    /** True when the text holds "<!DOCTYPE" or "<!ENTITY" in any letter case: one pass, from
        '<' to '<'. */
    bool holdsDeclaration (const char* p, const char* end) noexcept
    {
        while ((p = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)))) != nullptr)
        {
            ++p;
            if (p < end && *p == '!' && (startsWithInAnyCase (p + 1, end, "DOCTYPE") || startsWithInAnyCase (p + 1, end, "ENTITY")))
                return true;
        }
        return false;
    }

    /** At an ampersand: moves past one of the five named references or a numeric reference to a
        character other than 0 and the surrogates. Anything else, which the parser would look up
        as an entity and so step over up to the next semicolon, is refused. */
    bool skipReference (const char*& p, const char* end, juce::juce_wchar& character) noexcept
    {
        static constexpr std::pair<const char*, char> namedReferences[] {
            { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' }
        };
        for (const auto& [named, stands] : namedReferences)
        {
            if (startsWith (p, end, named))
            {
                p += std::strlen (named);
                character = (juce::juce_wchar) stands;
                return true;
            }
        }

        if (! startsWith (p, end, "&#"))
            return false;

        const char* q = p + 2;
        const bool hex = q < end && (*q == 'x' || *q == 'X');
        if (hex)
            ++q;

        long value = 0;
        int digits = 0;
        for (; q < end && *q != ';'; ++q)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *q)
                                  : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
            if (digit < 0 || ++digits > (hex ? 6 : 7))
                return false;
            value = value * (hex ? 16 : 10) + digit;
        }

        if (q == end || digits == 0 || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        p = q + 1;
        character = (juce::juce_wchar) value;
        return true;
    }

    bool skipReference (const char*& p, const char* end) noexcept
    {
        juce::juce_wchar unused = 0;
        return skipReference (p, end, unused);
    }

    /** The bytes of a character in UTF-8. */
    int utf8Length (juce::juce_wchar c) noexcept
    {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }

    /** Outside the element, before it: white space, comments and processing instructions. */
    bool skipProlog (const char*& p, const char* end) noexcept
    {
        for (;;)
        {
            while (p < end && isSpace (*p))
                ++p;

            if (startsWith (p, end, "<!--"))
            {
                p += 4;
                if (! skipPast (p, end, "-->"))
                    return false;
            }
            else if (startsWith (p, end, "<?"))
            {
                p += 2;
                if (! skipPast (p, end, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    /** The parser keeps every element and attribute name in one sorted pool of names, where
        each new name moves the ones after it: 200,000 different names took it 40 s. The
        programs' documents use a few hundred. */
    constexpr size_t mostNames = 4096;

    /** The different names of a document. */
    class Names
    {
    public:
        /** False when the name is one too many. */
        bool add (const char* first, const char* last)
        {
            names.insert (std::string_view (first, (size_t) (last - first)));
            return names.size() <= mostNames;
        }

    private:
        std::unordered_set<std::string_view> names;
    };

    /** What one scan keeps: the names, the bytes the parser copies for references in values,
        the elements and attributes counted, and, when asked for, what it saw. */
    struct Scan
    {
        Names names;
        juce::int64 copiedBytes = 0;
        int elements = 0;
        int attributes = 0;
        juce::StringArray* seen = nullptr;

        /** False when the element (or CDATA section) is one too many. */
        bool addElement() noexcept
        {
            return ++elements <= mostXmlElements;
        }

        /** False when the attribute is one too many on its element or in the document. */
        bool addAttribute (int& onThisElement) noexcept
        {
            return ++onThisElement <= mostXmlAttributesOnAnElement && ++attributes <= mostXmlAttributes;
        }
    };

    /** Moves p past a name; false when the name is one too many. */
    bool readName (const char*& p, const char* end, Scan& scan)
    {
        const char* const first = p;
        while (p < end && isNameChar (*p))
            ++p;
        return scan.names.add (first, p);
    }

    enum class Tag { opened, closedAtOnce, refused };

    /** At the opening quote: moves past a quoted value, within the budgets of copied bytes. The
        value, its references decoded, goes to value when it is given. */
    bool readValue (const char*& p, const char* end, Scan& scan, juce::String* value)
    {
        juce::int64 length = 0, copied = 0;
        std::string decoded;

        for (const char quote = *p++;;)
        {
            if (p == end)
                return false;
            if (*p == quote)
            {
                ++p;
                break;
            }
            if (*p == '&')
            {
                copied += length;
                scan.copiedBytes += length;
                juce::juce_wchar c = 0;
                if (copied > mostCopiedBytesInAValue || scan.copiedBytes > mostCopiedBytesInADocument || ! skipReference (p, end, c))
                    return false;
                length += utf8Length (c);
                if (value != nullptr)
                {
                    char bytes[4];
                    juce::CharPointer_UTF8 (bytes).write (c);
                    decoded.append (bytes, (size_t) utf8Length (c));
                }
                continue;
            }
            if (value != nullptr)
                decoded.push_back (*p);
            ++p;
            ++length;
        }

        if (value != nullptr)
            *value = juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
        return true;
    }

    /** At '<' and a name: reads the start tag with its attributes, up to and past its '>' or
        "/>". Only white space may stand between the parts, and every value is quoted. */
    Tag readStartTag (const char*& p, const char* end, Scan& scan)
    {
        const char* const tagName = ++p;
        if (! scan.addElement() || ! readName (p, end, scan))
            return Tag::refused;
        if (scan.seen != nullptr)
            scan.seen->add ("<" + juce::String (tagName, (size_t) (p - tagName)));

        for (int attributes = 0;;)
        {
            while (p < end && isSpace (*p))
                ++p;

            if (p == end)
                return Tag::refused;

            if (*p == '>')
            {
                ++p;
                return Tag::opened;
            }

            if (startsWith (p, end, "/>"))
            {
                p += 2;
                if (scan.seen != nullptr)
                    scan.seen->add ("/");
                return Tag::closedAtOnce;
            }

            const char* const name = p;
            if (! isNameChar (*p) || ! scan.addAttribute (attributes) || ! readName (p, end, scan))
                return Tag::refused;
            const char* const nameEnd = p;

            while (p < end && isSpace (*p))
                ++p;
            if (p == end || *p != '=')
                return Tag::refused;
            for (++p; p < end && isSpace (*p); ++p) {}
            if (p == end || (*p != '"' && *p != '\''))
                return Tag::refused;

            juce::String value;
            if (! readValue (p, end, scan, scan.seen != nullptr ? &value : nullptr))
                return Tag::refused;
            if (scan.seen != nullptr)
                scan.seen->add (juce::String (name, (size_t) (nameEnd - name)) + "=" + value);
        }
    }

    /** The scan of a text that begins with an element (after its prolog). */
    bool elementIsSafe (const char* p, const char* end, juce::StringArray* seen)
    {
        if (holdsDeclaration (p, end))
            return false;

        if (! skipProlog (p, end) || end - p < 2 || *p != '<' || ! isNameChar (p[1]))
            return false;

        int depth = 0;
        Scan scan;
        scan.seen = seen;

        for (;;)
        {
            // At '<' and a name: a start tag.
            const auto tag = readStartTag (p, end, scan);
            if (tag == Tag::refused)
                return false;
            if (tag == Tag::opened && ++depth > deepestXmlNesting)
                return false;
            if (depth == 0)
                return true;  // the element closed in its start tag; the parser reads no further

            // The content of the innermost open element, up to the next start tag.
            for (;;)
            {
                if (p == end)
                    return false;

                if (*p == '&')
                {
                    if (! skipReference (p, end))
                        return false;
                    continue;
                }

                if (*p != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith (p, end, "<!--"))
                {
                    p += 4;
                    if (! skipPast (p, end, "-->"))
                        return false;
                }
                else if (startsWith (p, end, "<![CDATA["))
                {
                    p += 9;
                    if (! scan.addElement() || ! skipPast (p, end, "]]>"))
                        return false;
                }
                else if (startsWith (p, end, "</"))
                {
                    // The parser takes any end tag as the innermost element's.
                    if (! skipPast (p, end, ">"))
                        return false;
                    if (seen != nullptr)
                        seen->add ("/");
                    if (--depth == 0)
                        return true;
                }
                else if (end - p >= 2 && isNameChar (p[1]))
                {
                    break;
                }
                else
                {
                    // A processing instruction here would make the parser loop for ever; other
                    // '<' it reads as a tag without a name.
                    return false;
                }
            }
        }
    }
} // namespace

DocumentText readDocumentText (const juce::File& file, juce::int64 limitBytes)
{
    if (file == juce::File())
        return { {}, DocumentFailure::missing };

    const auto in = openRegularFile (file);
    if (in == nullptr)
        return { {}, reasonNotOpened (file) };

    const auto length = in->getTotalLength();
    if (length > limitBytes)
        return { {}, DocumentFailure::tooLarge };

    juce::MemoryBlock bytes;
    in->readIntoMemoryBlock (bytes, limitBytes + 1);
    if ((juce::int64) bytes.getSize() > limitBytes)
        return { {}, DocumentFailure::tooLarge };  // it grew while being read
    if ((juce::int64) bytes.getSize() < length)
        return { {}, DocumentFailure::unreadable };

    return decodeDocumentText (bytes.getData(), bytes.getSize());
}

DocumentText decodeDocumentText (const void* data, size_t size)
{
    const auto* b = static_cast<const unsigned char*> (data);
    std::string utf8;

    if (size >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff)))
    {
        if (size % 2 != 0)
            return { {}, DocumentFailure::notValid };

        const bool bigEndian = b[0] == 0xfe;
        const auto unitAt = [b, bigEndian] (size_t i) { return bigEndian ? (b[i] << 8) | b[i + 1] : b[i] | (b[i + 1] << 8); };
        utf8.reserve (size + size / 2);

        for (size_t i = 2; i < size; i += 2)
        {
            auto c = (juce::juce_wchar) unitAt (i);
            if (c >= 0xdc00 && c <= 0xdfff)
                return { {}, DocumentFailure::notValid };  // a second half without its first
            if (c >= 0xd800 && c <= 0xdbff)
            {
                if (i + 4 > size)
                    return { {}, DocumentFailure::notValid };
                const auto low = (juce::juce_wchar) unitAt (i + 2);
                if (low < 0xdc00 || low > 0xdfff)
                    return { {}, DocumentFailure::notValid };
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
            if (c == 0)
                return { {}, DocumentFailure::notValid };

            char bytes[4];
            juce::CharPointer_UTF8 out (bytes);
            out.write (c);
            utf8.append (bytes, (size_t) (out.getAddress() - bytes));
        }
    }
    else
    {
        const size_t skip = size >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf ? 3 : 0;
        if (! isValidUtf8 (b + skip, size - skip))
            return { {}, DocumentFailure::notValid };
        utf8.assign (reinterpret_cast<const char*> (b + skip), size - skip);
    }

    return { juce::String::fromUTF8 (utf8.data(), (int) utf8.size()), DocumentFailure::none };
}

bool isValidUtf8 (const void* data, size_t size) noexcept
{
    const auto* p = static_cast<const unsigned char*> (data);
    const auto* const end = p + size;

    while (p < end)
    {
        const int length = *p == 0 ? 0 : utf8SequenceLength (p, end);
        if (length == 0)
            return false;
        p += length;
    }

    return true;
}

int utf8SequenceLength (const unsigned char* p, const unsigned char* end) noexcept
{
    const auto first = p[0];
    if (first < 0x80)
        return 1;

    int length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (first >= 0xc2 && first <= 0xdf)       length = 2;
    else if (first == 0xe0)                   { length = 3; low = 0xa0; }   // no overlong form
    else if (first >= 0xe1 && first <= 0xec)  length = 3;
    else if (first == 0xed)                   { length = 3; high = 0x9f; }  // no surrogate
    else if (first >= 0xee && first <= 0xef)  length = 3;
    else if (first == 0xf0)                   { length = 4; low = 0x90; }   // no overlong form
    else if (first >= 0xf1 && first <= 0xf3)  length = 4;
    else if (first == 0xf4)                   { length = 4; high = 0x8f; }  // nothing above U+10FFFF
    else                                      return 0;

    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return length;
}

juce::String tooLargeToReadBack (const juce::String& subject, juce::int64 bytes, juce::int64 limitBytes,
                                 const juce::String& kind)
{
    if (bytes <= limitBytes)
        return {};
    return subject + " would take " + juce::File::descriptionOfSizeInBytes (bytes) + ", more than the "
           + juce::File::descriptionOfSizeInBytes (limitBytes) + " " + kind + " may hold";
}

juce::File damagedDocumentName (const juce::File& file, juce::Time time)
{
    return file.getSiblingFile (file.getFileName() + ".damaged-" + time.formatted ("%Y%m%d-%H%M%S"));
}

juce::File keepDamagedDocumentAside (const juce::File& file)
{
    const auto dated = damagedDocumentName (file, juce::Time::getCurrentTime());
    auto kept = dated;
    for (int n = 2; (kept.exists() || kept.isSymbolicLink()) && n < 100; ++n)
        kept = dated.getSiblingFile (dated.getFileName() + "-" + juce::String (n));

    const bool taken = kept.exists() || kept.isSymbolicLink();
    if (taken || ::rename (file.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) != 0)
        return {};
    return kept;
}

namespace
{
    /** The scan of isSafeXmlText, giving what it saw when seen is not null. */
    bool scanXmlText (const juce::String& text, juce::StringArray* seen)
    {
        // The parser skips the white space it knows (the same test here) and gives nothing when
        // no '<' follows.
        auto start = text.getCharPointer();
        start.incrementToEndOfWhitespace();
        if (*start != '<')
            return true;

        // The text holds no character 0, so its bytes end at the first 0 byte.
        const char* p = text.toRawUTF8();
        return elementIsSafe (p, p + std::strlen (p), seen);
    }
} // namespace

bool isSafeXmlText (const juce::String& text)
{
    return scanXmlText (text, nullptr);
}

juce::StringArray scannedXmlStructure (const juce::String& text)
{
    juce::StringArray seen;
    if (! scanXmlText (text, &seen))
        seen.clear();
    return seen;
}

std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text)
{
    if (! isSafeXmlText (text))
        return nullptr;

    return juce::parseXML (text);
}

XmlDocumentRead readXmlDocument (const juce::File& file, juce::int64 limitBytes)
{
    auto read = readDocumentText (file, limitBytes);
    if (read.failure != DocumentFailure::none)
        return { nullptr, read.failure };

    auto xml = parseXmlText (read.text);
    const auto failure = xml != nullptr ? DocumentFailure::none : DocumentFailure::notValid;
    return { std::move (xml), failure };
}

} // namespace qv::platform
