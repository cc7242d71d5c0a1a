#include "platform/SafeDocument.h"

#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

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

    /** The parser copies an attribute value's text once for every reference in it, so its time
        grows with their number times the value's length: a value of a few megabytes of
        references took it minutes. None of the programs' values comes near this number. */
    constexpr int mostReferencesInAValue = 1024;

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

    /** True when the text holds the declaration in any letter case. */
    bool holdsDeclaration (const char* p, const char* end, std::string_view upperCaseName) noexcept
    {
        for (; p + upperCaseName.size() <= end; ++p)
        {
            size_t i = 0;
            while (i < upperCaseName.size() && (p[i] >= 'a' && p[i] <= 'z' ? p[i] - 'a' + 'A' : p[i]) == upperCaseName[i])
                ++i;
            if (i == upperCaseName.size())
                return true;
        }
        return false;
    }

    /** At an ampersand: moves past one of the five named references or a numeric reference to a
        character other than 0 and the surrogates. Anything else, which the parser would look up
        as an entity and so step over up to the next semicolon, is refused. */
    bool skipReference (const char*& p, const char* end) noexcept
    {
        for (auto* named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (p, end, named))
            {
                p += std::strlen (named);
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
        return true;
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

    /** Moves p past a name; false when the name is one too many. */
    bool readName (const char*& p, const char* end, Names& names)
    {
        const char* const first = p;
        while (p < end && isNameChar (*p))
            ++p;
        return names.add (first, p);
    }

    enum class Tag { opened, closedAtOnce, refused };

    /** At '<' and a name: reads the start tag with its attributes, up to and past its '>' or
        "/>". Only white space may stand between the parts, and every value is quoted. */
    Tag readStartTag (const char*& p, const char* end, Names& names)
    {
        ++p;
        if (! readName (p, end, names))
            return Tag::refused;

        for (;;)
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
                return Tag::closedAtOnce;
            }

            if (! isNameChar (*p) || ! readName (p, end, names))
                return Tag::refused;

            while (p < end && isSpace (*p))
                ++p;
            if (p == end || *p != '=')
                return Tag::refused;
            for (++p; p < end && isSpace (*p); ++p) {}
            if (p == end || (*p != '"' && *p != '\''))
                return Tag::refused;

            int references = 0;
            for (const char quote = *p++;;)
            {
                if (p == end)
                    return Tag::refused;
                if (*p == quote)
                {
                    ++p;
                    break;
                }
                if (*p == '&')
                {
                    if (++references > mostReferencesInAValue || ! skipReference (p, end))
                        return Tag::refused;
                    continue;
                }
                ++p;
            }
        }
    }

    /** The scan of a text that begins with an element (after its prolog). */
    bool elementIsSafe (const char* p, const char* end)
    {
        if (holdsDeclaration (p, end, "<!DOCTYPE") || holdsDeclaration (p, end, "<!ENTITY"))
            return false;

        if (! skipProlog (p, end) || end - p < 2 || *p != '<' || ! isNameChar (p[1]))
            return false;

        int depth = 0;
        Names names;

        for (;;)
        {
            // At '<' and a name: a start tag.
            const auto tag = readStartTag (p, end, names);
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
                    if (! skipPast (p, end, "]]>"))
                        return false;
                }
                else if (startsWith (p, end, "</"))
                {
                    // The parser takes any end tag as the innermost element's.
                    if (! skipPast (p, end, ">"))
                        return false;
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

    return { juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()), DocumentFailure::none };
}

bool isSafeXmlText (const juce::String& text)
{
    // The parser skips the white space it knows (the same test here) and gives nothing when no
    // '<' follows.
    auto start = text.getCharPointer();
    start.incrementToEndOfWhitespace();
    if (*start != '<')
        return true;

    const char* p = text.toRawUTF8();
    return elementIsSafe (p, p + text.getNumBytesAsUTF8());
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
