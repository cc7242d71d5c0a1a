#pragma once

// Damaged and hostile copies of the documents the programs read back: the texts that crashed or
// hung the framework's XML parser, and seeded changes to a valid document.

#include "support/CasesInChildren.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace qv::test
{
/** A hostile document and what it does to the framework's parser. */
struct HostileDocument
{
    juce::String name;
    juce::String text;
    bool parsedFromAFile = false;  // it hangs the parser only when the parser is given the file
    bool outOfProportion = false;  // the parser reads it, at a cost far beyond its size
};

/** Nested 30,000 deep: overflows the stack of the framework's recursive parser. */
inline juce::String deeplyNested (const juce::String& root)
{
    return "<" + root + ">" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000)
           + "</" + root + ">";
}

/** The documents that crashed or hung the framework's XML parser, each with the element root;
    the DOCTYPEs name /dev/zero or fifo (a FIFO nobody writes to). */
inline std::vector<HostileDocument> hostileXmlDocuments (const juce::String& root, const juce::File& fifo)
{
    const auto open = "<" + root + ">";
    const auto close = "</" + root + ">";

    // Each reference doubles the text the parser's entity expansion builds: 22 of them took the
    // parser 14 s and 400 MB (each one more doubles both).
    const auto doubling = "<!DOCTYPE " + root + " [<!ENTITY e0 \"" + juce::String::repeatedString ("y", 100)
                          + "\"> <!ENTITY e1 \"xxxx" + juce::String::repeatedString ("&e0;", 22) + "\">]>" + open + "&e1;" + close;

    return {
        { "nested 30,000 deep", deeplyNested (root) },
        { "nested 30,000 deep in an entity name", open + "&" + juce::String::repeatedString ("<a>", 30000) + ";" + close },
        { "recursive entities", "<!DOCTYPE " + root + " [<!ENTITY a \"x&b;\"> <!ENTITY b \"xxxx&a;\">]>\n" + open + "&a;" + close },
        { "entities of entities", doubling },
        { "DOCTYPE SYSTEM /dev/zero", "<!DOCTYPE " + root + " SYSTEM \"/dev/zero\">\n" + open + "&x;" + close, true },
        { "DOCTYPE SYSTEM naming a FIFO", "<!DOCTYPE " + root + " SYSTEM \"" + fifo.getFullPathName() + "\">\n" + open + "&x;" + close, true },
        { "a processing instruction before text", open + "<?x?>y" + close },
        // Within the smaller readers' limit of 1 MiB. Each element and attribute is an object of
        // its own, and an element's attributes are searched name by name: two million elements
        // took 520 MB, 1.6 million attributes on one element seconds.
        { "a megabyte of empty elements", open + juce::String::repeatedString ("<S/>", 250000) + close, false, true },
        { "a megabyte of one attribute repeated", "<" + root + juce::String::repeatedString (" a=\"\"", 200000) + "/>", false, true },
    };
}

/** The options of runCasesInChildren for reading documents: the usual time limit, and at most
    1 GiB more address space, so that a reader that would take gigabytes (the framework's parser
    given a file whose DOCTYPE names /dev/zero) fails at once instead of crowding the machine. */
inline ChildRunOptions documentReadOptions()
{
    ChildRunOptions options;
    options.extraAddressSpace = (std::uint64_t) 1 << 30;
    return options;
}

/** A FIFO nobody writes to, for the DOCTYPEs above. */
inline juce::File makeFifo (const juce::File& file)
{
    ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

/** A seeded change to a valid document: flipped bits, a cut, a span removed or repeated, a
    byte replaced, or a piece of markup, a reference or stray bytes put in. The description
    says which. */
inline juce::MemoryBlock mutateDocument (const juce::MemoryBlock& original, std::uint64_t seed, juce::String& description)
{
    static const std::array<const char*, 28> pieces {
        "<", ">", "&", "\"", "'", "/>", "</a>", "<a>", "<!--", "-->", "<![CDATA[x", "]]>", "<?x?>", "&#0;",
        "&#xD800;", "&amp", "&bogus;", "<!DOCTYPE x [<!ENTITY e \"v\">]>", "\xc0", "\xff\xfe", "text",
        "{", "[", "]", "}", "1e309", "99999999999999999999", "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>"
    };

    std::mt19937_64 random (seed);
    const auto below = [&random] (size_t n) { return n == 0 ? (size_t) 0 : (size_t) (random() % n); };
    juce::MemoryBlock b (original);
    const auto size = b.getSize();
    auto* p = static_cast<juce::uint8*> (b.getData());

    switch (below (6))
    {
        case 0:
        {
            const auto flips = 1 + below (12);
            for (size_t i = 0; i < flips; ++i)
                p[below (size)] ^= (juce::uint8) (1u << below (8));
            description << (int) flips << " bit flips";
            break;
        }

        case 1:
        {
            const auto keep = below (size);
            b.setSize (keep);
            description << "cut to " << (int) keep;
            break;
        }

        case 2:
        {
            const auto at = below (size);
            const auto length = std::min (size - at, 1 + below (64));
            b.removeSection (at, length);
            description << (int) length << " bytes removed at " << (int) at;
            break;
        }

        case 3:
        {
            const auto from = below (size);
            const auto length = std::min (size - from, 1 + below (200));
            const juce::MemoryBlock span (p + from, length);
            const auto at = below (size + 1);
            b.insert (span.getData(), span.getSize(), at);
            description << (int) length << " bytes from " << (int) from << " repeated at " << (int) at;
            break;
        }

        case 4:
        {
            const auto at = below (size);
            p[at] = (juce::uint8) random();
            description << "byte " << (int) at << " replaced";
            break;
        }

        default:
        {
            const auto index = below (pieces.size());
            const auto at = below (size + 1);
            b.insert (pieces[index], std::strlen (pieces[index]), at);
            description << "piece " << (int) index << " put in at " << (int) at;
            break;
        }
    }

    return b;
}

/** count seeded mutations of a document, each with its description. */
inline std::vector<std::pair<juce::MemoryBlock, juce::String>> documentMutations (const juce::MemoryBlock& original, int count,
                                                                                 std::uint64_t seed)
{
    std::vector<std::pair<juce::MemoryBlock, juce::String>> mutations;
    for (int i = 0; i < count; ++i)
    {
        juce::String description;
        auto bytes = mutateDocument (original, seed ^ ((std::uint64_t) i * 0x9e3779b97f4a7c15ULL), description);
        mutations.emplace_back (std::move (bytes), "mutation " + juce::String (i) + ": " + description);
    }
    return mutations;
}
} // namespace qv::test
