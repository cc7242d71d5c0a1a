// The one reading path of the documents the programs read back: which files are read, which XML
// texts the framework's parser may be given, and the texts that crashed or hung
// the framework's parsers, each run in a child process with a time limit.

#include "platform/SafeDocument.h"

#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using test::TempFolder;

// Wraps inner in depth levels of "a". For example, depth 2 with inner "x" gives "<a><a>x</a></a>".
juce::String nested (int depth, const juce::String& inner = {})
{
    return juce::String::repeatedString ("<a>", depth) + inner + juce::String::repeatedString ("</a>", depth);
}

/** An element "a" with count children, each with an attribute of a name of its own. */
juce::String namesText (int count)
{
    // With count 3 the text is "<a><a n0=\"\"/><a n1=\"\"/><a n2=\"\"/></a>", which is four
    // distinct names with "a". So `namesText (4095)` holds 4,096 names.
    juce::String text ("<a>");
    for (int i = 0; i < count; ++i)
        text << "<a n" << i << "=\"\"/>";
    return text + "</a>";
}

/** An element "a" around empty elements and CDATA sections, elements of them in all with "a". */
juce::String elementsText (int elements, int cdataSections = 0)
{
    // The element count includes the outer "a". For example, elements 4 with 1 CDATA section gives
    // "<a><b/><b/><![CDATA[x]]></a>": one "a", two "b" and one section.
    return "<a>" + juce::String::repeatedString ("<b/>", elements - 1 - cdataSections)
           + juce::String::repeatedString ("<![CDATA[x]]>", cdataSections) + "</a>";
}

/** Elements "b" inside "a" holding count attributes in all, perElement on each but the last;
    every attribute has the same name. */
juce::String attributesText (int count, int perElement)
{
    juce::String text ("<a>");
    // For example, count 5 with perElement 2 gives three "b" elements holding 2, 2 and 1 copies of
    // the attribute "x".
    for (; count > 0; count -= perElement)
        text << "<b" << juce::String::repeatedString (" x=\"\"", std::min (count, perElement)) << "/>";
    return text + "</a>";
}

//==============================================================================
// Files.

TEST (SafeDocument, OnlyRegularFilesWithinTheLimitAreRead)
{
    TempFolder temp;
    // A small limit keeps the at-limit and over-limit files tiny while still testing the boundary
    // itself.
    constexpr juce::int64 limit = 1000;

    const auto regular = temp / "regular.xml";
    ASSERT_TRUE (regular.replaceWithText ("<a/>"));
    const auto atTheLimit = temp / "limit.txt";
    ASSERT_TRUE (atTheLimit.replaceWithText (juce::String::repeatedString ("x", (int) limit)));
    const auto overTheLimit = temp / "over.txt";
    ASSERT_TRUE (overTheLimit.replaceWithText (juce::String::repeatedString ("x", (int) limit + 1)));

    // A gigabyte without a byte on disk: read whole, it would take a gigabyte of memory.
    const auto sparse = temp / "sparse.xml";
    {
        const int fd = ::open (sparse.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE (fd, 0);
        // `1 << 30` is 1,073,741,824 bytes of holes, so the read must refuse it from the size it
        // is told rather than by reading it.
        ASSERT_EQ (::ftruncate (fd, (off_t) 1 << 30), 0);
        ::close (fd);
    }

    const auto fifo = test::makeFifo (temp / "fifo.xml");
    const auto folder = temp / "folder.xml";
    ASSERT_TRUE (folder.createDirectory());
    const auto linkToRegular = temp / "link.xml";
    ASSERT_TRUE (regular.createSymbolicLink (linkToRegular, true));
    const auto linkToFifo = temp / "link-fifo.xml";
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, true));
    const auto unreadable = temp / "unreadable.xml";
    // Mode 0 blocks an ordinary user, but root reads the file anyway; the case table expects a
    // successful read when `geteuid()` is 0.
    ASSERT_TRUE (test::writeFileWithMode (unreadable, "<a/>", 0));

    const auto utf8Bom = temp / "bom8.xml";
    ASSERT_TRUE (utf8Bom.replaceWithData ("\xef\xbb\xbf<a>\xc3\xa9</a>", 12));
    const auto utf16Bom = temp / "bom16.xml";
    // Lengths are given explicitly because these byte strings hold zero bytes, which would end a C
    // string early.
    ASSERT_TRUE (utf16Bom.replaceWithData ("\xff\xfe<\0a\0/\0>\0", 10));

    struct Case
    {
        const char* what;
        juce::File file;
        DocumentFailure failure;
        juce::String text;
    };

    const Case cases[] = {
        { "a regular file", regular, DocumentFailure::none, "<a/>" },
        { "exactly at the limit", atTheLimit, DocumentFailure::none, juce::String::repeatedString ("x", (int) limit) },
        { "one byte over the limit", overTheLimit, DocumentFailure::tooLarge, {} },
        { "a sparse gigabyte", sparse, DocumentFailure::tooLarge, {} },
        { "a link to a regular file", linkToRegular, DocumentFailure::none, "<a/>" },
        { "missing", temp / "none.xml", DocumentFailure::missing, {} },
        { "below a file", regular.getChildFile ("x.xml"), DocumentFailure::missing, {} },
        { "no path", juce::File(), DocumentFailure::missing, {} },
        { "a folder", folder, DocumentFailure::notAFile, {} },
        { "a FIFO nobody writes to", fifo, DocumentFailure::notAFile, {} },
        { "a link to that FIFO", linkToFifo, DocumentFailure::notAFile, {} },
        { "/dev/zero", juce::File ("/dev/zero"), DocumentFailure::notAFile, {} },
        { "/dev/null", juce::File ("/dev/null"), DocumentFailure::notAFile, {} },
        { "UTF-8 with a byte-order mark", utf8Bom, DocumentFailure::none, juce::String::fromUTF8 ("<a>\xc3\xa9</a>") },
        { "UTF-16 with a byte-order mark", utf16Bom, DocumentFailure::none, "<a/>" },
        { "no permission to read", unreadable, ::geteuid() == 0 ? DocumentFailure::none : DocumentFailure::unreadable,
          ::geteuid() == 0 ? "<a/>" : "" },
    };

    // The FIFO and the devices used to block or never end: each read runs in a child.
    const auto codes = test::runCasesInChildren (std::size (cases), [&cases] (size_t i)
    {
        // Each case runs in a child process, so a read that blocks on the FIFO or never ends on a
        // device ends that child, not the test run.
        const auto read = readDocumentText (cases[i].file, limit);
        // A correct text returns the failure's own code, while a wrong text adds 100, so a
        // mismatch shows as a different end name than expected.
        return read.text == cases[i].text ? (int) read.failure : 100 + (int) read.failure;
    });

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (test::caseEndName (codes[i]), test::caseEndName ((int) cases[i].failure)) << cases[i].what;
}

TEST (SafeDocument, BytesAreDecodedOnceAndMalformedTextIsRefused)
{
    TempFolder temp;
    const auto utf8 = [] (const char* bytes) { return juce::String::fromUTF8 (bytes); };
    // Builds a `std::string` with an explicit size, so zero bytes in the middle of the literal are
    // kept.
    const auto bytes = [] (const char* data, size_t size) { return std::string (data, size); };

    struct Case
    {
        const char* what;
        std::string bytes;
        DocumentFailure failure;
        juce::String text;
    };

    const Case cases[] = {
        { "2-, 3- and 4-byte characters", "<a t=\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"/>", DocumentFailure::none,
          utf8 ("<a t=\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"/>") },
        { "only a UTF-8 byte-order mark", "\xef\xbb\xbf", DocumentFailure::none, {} },
        { "only a UTF-16 byte-order mark", "\xff\xfe", DocumentFailure::none, {} },
        { "UTF-16 LE with a pair of surrogates", bytes ("\xff\xfe<\0a\0>\0\x3d\xd8\x00\xde<\0/\0a\0>\0", 20), DocumentFailure::none,
          utf8 ("<a>\xf0\x9f\x98\x80</a>") },
        { "UTF-16 BE with a pair of surrogates", bytes ("\xfe\xff\0<\0a\0>\xd8\x3d\xde\x00\0<\0/\0a\0>", 20), DocumentFailure::none,
          utf8 ("<a>\xf0\x9f\x98\x80</a>") },
        { "UTF-16 with a first half alone", bytes ("\xff\xfe<\0\x3d\xd8" "a\0", 8), DocumentFailure::notValid, {} },
        { "UTF-16 with a first half at its end", bytes ("\xff\xfe<\0\x3d\xd8", 6), DocumentFailure::notValid, {} },
        { "UTF-16 with a second half alone", bytes ("\xff\xfe<\0\x00\xde" "a\0", 8), DocumentFailure::notValid, {} },
        { "UTF-16 of an odd length", bytes ("\xff\xfe<\0a", 5), DocumentFailure::notValid, {} },
        { "UTF-16 with character 0", bytes ("\xff\xfe<\0\0\0", 6), DocumentFailure::notValid, {} },
        { "a Latin-1 letter before a quote", "<a x=\"caf\xe9\"/>", DocumentFailure::notValid, {} },
        { "a lead byte before a quote", "<a x=\"x\xc3\"/>", DocumentFailure::notValid, {} },
        { "a lead byte at the end", "<a/>\xe6\x97", DocumentFailure::notValid, {} },
        { "a stray continuation byte", "<a>\x80</a>", DocumentFailure::notValid, {} },
        { "an overlong slash", "<a>\xc0\xaf</a>", DocumentFailure::notValid, {} },
        { "an encoded surrogate", "<a>\xed\xa0\x80</a>", DocumentFailure::notValid, {} },
        { "beyond U+10FFFF", "<a>\xf4\x90\x80\x80</a>", DocumentFailure::notValid, {} },
        { "character 0", bytes ("<a/>\0<b/>", 9), DocumentFailure::notValid, {} },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        // One file per case index, so every case reads bytes written for it alone.
        const auto file = temp / ("case" + juce::String ((int) i));
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto read = readDocumentText (file, documentBytesLimit);
        EXPECT_EQ (read.failure, c.failure) << c.what;
        EXPECT_EQ (read.text, c.text) << c.what;
        // Lead bytes below 0xef rule out both byte-order marks, so only plain UTF-8 cases are also
        // checked against `isValidUtf8` for the same verdict.
        if ((unsigned char) c.bytes[0] < 0xef)  // without a byte-order mark
            EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size()), c.failure == DocumentFailure::none) << c.what;
    }
}

TEST (SafeDocument, DocumentsOfFilesGiveTheirValueOrWhyNot)
{
    TempFolder temp;
    const auto write = [&temp] (const char* name, const juce::String& text)
    {
        const auto f = temp / name;
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    };

    // `readXmlDocument` gives both the parsed element and a failure code; a successful read has an
    // element and `none`.
    const auto xml = readXmlDocument (write ("a.xml", "<root x=\"1\"><b/></root>"), documentBytesLimit);
    ASSERT_NE (xml.xml, nullptr);
    EXPECT_EQ (xml.failure, DocumentFailure::none);
    EXPECT_EQ (xml.xml->getStringAttribute ("x"), "1");

    const std::pair<const char*, DocumentFailure> xmlCases[] = {
        { "<root><b></root", DocumentFailure::notValid },
        { "plain words", DocumentFailure::notValid },
        { "<!DOCTYPE root><root/>", DocumentFailure::notValid },
        { "", DocumentFailure::notValid },
    };
    for (const auto& [text, failure] : xmlCases)
    {
        const auto read = readXmlDocument (write ("b.xml", text), documentBytesLimit);
        EXPECT_EQ (read.xml, nullptr) << text;
        EXPECT_EQ (read.failure, failure) << text;
    }
    EXPECT_EQ (readXmlDocument (temp / "none.xml", documentBytesLimit).failure, DocumentFailure::missing);
    // "<root/>   " is 10 bytes against a limit of 4, so it fails as too large before any parsing.
    EXPECT_EQ (readXmlDocument (write ("c.xml", "<root/>   "), 4).failure, DocumentFailure::tooLarge);
}

//==============================================================================
// XML texts.

TEST (SafeDocument, XmlTextsTheParserMayBeGiven)
{
    // Each row states two separate outcomes: whether `isSafeXmlText` accepts the text, and whether
    // `parseXmlText` returns an element.
    struct Case
    {
        const char* what;
        juce::String text;
        bool safe;
        bool element;  // the parser gives an element
    };

    const Case cases[] = {
        // Taken as the parser reads them.
        { "an empty element", "<a/>", true, true },
        { "a declaration and line ends", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a x=\"1\"/>\r\n", true, true },
        { "a comment and an instruction before the element", "<!-- c --> <?pi x?>\n<a>t</a>", true, true },
        { "the five named references and numeric ones", "<a b='1' c=\"&lt;&gt;&amp;&quot;&apos;&#10;&#x41;&#X10FFFF;\">&amp;&#233;</a>", true, true },
        { "markup inside quotes", "<a x=\"&gt;/>&lt;b&gt;\" y='\"<b>' z=\"'/>\"><b/></a>", true, true },
        { "a DOCTYPE inside CDATA", "<a><![CDATA[<b><b><b> &x; <?pi?> <!DOCTYPE]]></a>", false, false },
        { "markup inside CDATA without a declaration", "<a><![CDATA[<b><b><b> &x; <?pi?>]]></a>", true, true },
        { "markup inside a comment", "<a>text &amp; more<!-- <b><b> & --></a>", true, true },
        { "any end tag closing the innermost element", "<a><b></a></b>", true, true },
        { "names with colons, dots, hyphens and digits", "<a:b x.y-z_1=\"1\"><1a/></a:b>", true, true },
        { "white space around the attribute parts", "<a\n  x = \"1\"\t/>", true, true },
        { "text in other scripts", juce::String::fromUTF8 ("<a t=\"\xe6\x97\xa5\">\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac</a>"), true, true },
        { "nested 64 deep", nested (64), true, true },
        { "1,024 references in a value", "<a x=\"" + juce::String::repeatedString ("&amp;", 1024) + "\">"
                                           + juce::String::repeatedString ("&amp;", 5000) + "</a>", true, true },
        { "a value of 4,095 line ends, and text of a million references",
          "<a x=\"" + juce::String::repeatedString ("&#10;", 4095) + "\">" + juce::String::repeatedString ("&amp;", 1000000) + "</a>", true, true },
        { "nothing after the element is read", "<a/><<<<<&bogus;<?x?>", true, true },
        // No element at the start: the parser gives nothing at once.
        { "empty", "", true, false },
        { "words", "plain words", true, false },
        { "a path with markup in it", "  /home/<user>/<a>", true, false },
        // Refused.
        { "nested 65 deep", nested (65), false, false },
        { "nested 30,000 deep", nested (30000), false, false },
        { "a value of 300,000 references", "<a x=\"" + juce::String::repeatedString ("&#10;", 300000) + "\"/>", false, false },
        { "a long value with references through it", "<a x=\"" + juce::String::repeatedString ("x", 1000000)
                                                          + juce::String::repeatedString ("&#10;", 300) + "\"/>", false, false },
        { "values each within their budget beyond the document's", "<a>" + juce::String::repeatedString (
              "<b x=\"" + juce::String::repeatedString ("&#10;", 22000) + "\"/>", 20) + "</a>", false, false },
        { "a value within its budget", "<a x=\"" + juce::String::repeatedString ("&#10;", 22000) + "\"/>", true, true },
        { "4,096 different names", namesText (4095), true, true },
        { "4,097 different names", namesText (4096), false, false },
        // The counts of elements and attributes: a CDATA section is an element to the parser, and
        // a repeated attribute name counts each time.
        { "65,536 elements", elementsText (mostXmlElements), true, true },
        { "65,536 elements with CDATA sections", elementsText (mostXmlElements, 100), true, true },
        { "65,537 elements", elementsText (mostXmlElements + 1), false, false },
        { "65,537 elements, the last a CDATA section", elementsText (mostXmlElements + 1, 1), false, false },
        { "two million elements", elementsText (2000000), false, false },
        { "256 attributes on an element", attributesText (mostXmlAttributesOnAnElement, mostXmlAttributesOnAnElement), true, true },
        { "257 attributes on an element", attributesText (mostXmlAttributesOnAnElement + 1, mostXmlAttributesOnAnElement + 1), false, false },
        { "1.6 million attributes on an element", attributesText (1600000, 1600000), false, false },
        { "524,288 attributes", attributesText (mostXmlAttributes, mostXmlAttributesOnAnElement), true, true },
        { "524,289 attributes", attributesText (mostXmlAttributes + 1, mostXmlAttributesOnAnElement), false, false },
        { "a DOCTYPE", "<!DOCTYPE a><a/>", false, false },
        { "a doctype in small letters", "<!doctype a><a/>", false, false },
        { "an ENTITY in a comment", "<a><!-- <!ENTITY x \"y\"> --></a>", false, false },
        { "a DOCTYPE in an attribute", "<a x=\"<!DOCTYPE\"/>", false, false },
        { "an entity of its own", "<a>&x;</a>", false, false },
        { "an entity name holding markup", "<a>&<b><b>;</a>", false, false },
        { "a named reference in capitals", "<a>&AMP;</a>", false, false },
        { "a reference without its semicolon", "<a>&amp</a>", false, false },
        { "a bare ampersand in a value", "<a x=\"a & b\"/>", false, false },
        { "character 0", "<a>&#0;</a>", false, false },
        { "a surrogate", "<a>&#xD800;</a>", false, false },
        { "beyond Unicode", "<a>&#x110000;</a>", false, false },
        { "a reference without digits", "<a>&#;</a>", false, false },
        { "a numeric reference of eight digits", "<a>&#12345678;</a>", false, false },
        { "an instruction inside the element", "<a><?x?>y</a>", false, false },
        { "an instruction before an element inside", "<a><?x?><b/></a>", false, false },
        { "a value without quotes", "<a x=1/>", false, false },
        { "an attribute without a value", "<a x/>", false, false },
        { "a comment inside a tag", "<a <!-- c -->/>", false, false },
        { "a blank after '<'", "< a/>", false, false },
        { "'<!' that is no comment", "<a><!x></a>", false, false },
        { "a name in other letters", juce::String::fromUTF8 ("<\xc3\xa9/>"), false, false },
        { "an attribute name in other letters", juce::String::fromUTF8 ("<a \xc3\xa9=\"1\"/>"), false, false },
        { "cut in a start tag", "<a x=\"1\"", false, false },
        { "cut in a value", "<a x=\"1/>", false, false },
        { "cut in the content", "<a><b/>text", false, false },
        { "cut in an end tag", "<a></a", false, false },
        { "an open comment", "<a><!-- open</a>", false, false },
        { "an open CDATA section", "<a><![CDATA[ open</a>", false, false },
        { "an open instruction before the element", "<?xml version=\"1.0\"<a/>", false, false },
        { "words after a comment", " <!-- c --> words", false, false },
    };

    // Rows such as "empty" or "words" pass the check yet yield no element, so the two outcomes are
    // tested separately.
    for (const auto& c : cases)
    {
        EXPECT_EQ (isSafeXmlText (c.text), c.safe) << c.what;
        EXPECT_EQ (parseXmlText (c.text) != nullptr, c.element) << c.what;
    }
}

TEST (SafeDocument, TheLongestValuesTheProgramsWriteAreRead)
{
    // A path of 4,095 bytes (the longest Linux allows) of 2-, 3- or 4-byte characters, or of line
    // ends: the framework's writer (and the programs' own) writes each as a reference.
    const auto pathOf = [] (const char* character)
    {
        const auto one = juce::String::fromUTF8 (character);
        juce::String path ("/");
        // Adds whole characters while the path stays within 4,095 bytes. With a 3-byte character
        // that is 1 + 1,364 × 3 = 4,093 bytes, and with "\r\n" it is 1 + 2,047 × 2 = 4,095.
        while ((int) path.getNumBytesAsUTF8() + (int) one.getNumBytesAsUTF8() <= 4095)
            path += one;
        return path;
    };

    for (const auto* character : { "\xd0\xb6", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\n", "\r\n" })
    {
        const auto path = pathOf (character);
        SCOPED_TRACE (path.substring (0, 4));

        // Five such values in one element, as a project holds its sources, relative paths and folder.
        juce::XmlElement root ("root");
        // Five attributes each holding the full path make the document several times longer than
        // one path, which is near the largest a project writes.
        for (const auto* name : { "a", "b", "c", "d", "e" })
            root.setAttribute (name, path);
        const auto text = root.toString();
        ASSERT_GT (text.length(), path.length());

        const auto xml = parseXmlText (text);
        ASSERT_NE (xml, nullptr);
        // The last attribute is checked after the others have been read, so the document's totals
        // for references were not exceeded on the way.
        EXPECT_EQ (xml->getStringAttribute ("e"), path);
    }
}

TEST (SafeDocument, TheElementParsedFromTextIsTheParsersOwn)
{
    const juce::String text = "<?xml version=\"1.0\"?>\n<root a=\"&lt;1&gt;\"><b c=\"&#233;\">t &amp; u</b><!-- x --><d/></root>";
    // The element from the checked path is compared with one from the framework's own parser, so
    // the check only filters and does not alter what is parsed.
    const auto ours = parseXmlText (text);
    const auto theirs = juce::parseXML (text);
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (theirs, nullptr);
    EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false));
    // The two references in the attribute come back decoded, not as the raw text.
    EXPECT_EQ (ours->getStringAttribute ("a"), "<1>");
}

TEST (SafeDocument, TextsThatCrashedOrHungTheParserAreRefusedWithoutParsing)
{
    TempFolder temp;
    const auto fifo = test::makeFifo (temp / "fifo");
    auto documents = test::hostileXmlDocuments ("a", fifo);
    // Sixty-four allowed levels wrap 30,000 more, 30,064 in all, so a depth check that stops early
    // would miss the text.
    documents.push_back ({ "the deep nesting behind an allowed one", nested (64, nested (30000)) });

    // Each fixture but those the parser reads out of proportion is live: given to the
    // framework's parser (the file, where the parser must open something to hang), it crashes or
    // does not end. Reading /dev/zero takes all memory,
    // which only the address-space limit outside sanitizers stops.
    test::ChildRunOptions shortAndSmall;
    shortAndSmall.timeLimitMs = 3000;
    // `512 << 20` is 536,870,912 bytes of extra address space for the child, enough to parse but
    // small enough to end runaway growth.
    shortAndSmall.extraAddressSpace = (std::uint64_t) 512 << 20;
    for (size_t i = 0; i < documents.size(); ++i)
    {
        const auto& d = documents[i];
        // `/dev/zero` is skipped under sanitizers, where the address-space limit does not stop its
        // endless read. Documents flagged `outOfProportion` are not expected to crash or hang.
        if ((test::underSanitizer && d.name.contains ("/dev/zero")) || d.outOfProportion)
            continue;

        const auto file = temp / ("hostile" + juce::String ((int) i) + ".xml");
        ASSERT_TRUE (file.replaceWithText (d.text));
        const auto code = test::runCaseInChild ([&d, &file]
        {
            // Some fixtures only misbehave when the parser reads a file, for example one that
            // opens the FIFO, so those are given as files and the rest as text.
            const auto xml = d.parsedFromAFile ? juce::parseXML (file) : juce::parseXML (d.text);
            if (xml != nullptr)
                return 1;

            // On a quick machine the entities' doubling reaches the child's limit of memory within
            // the time limit, and the parser, its buffer no longer growing, gives nothing.
            rusage usage {};
            ::getrusage (RUSAGE_SELF, &usage);
            // On Linux `ru_maxrss` is in kilobytes, so `256 << 10` is 256 MiB. Returning 2 marks a
            // child that grew past that and then gave nothing.
            return usage.ru_maxrss > (256 << 10) ? 2 : 0;
        }, shortAndSmall);
        // A fixture counts as live when its child crashed, timed out or ran up memory; an element
        // returned, code 1, fails the test.
        EXPECT_TRUE (code == test::caseCrashed || code == test::caseTimedOut || code == 2) << d.name << ": " << test::caseEndName (code);
    }

    // Refused, from the text and from the file, each in a child in case it is not.
    const auto codes = test::runCasesInChildren (documents.size() * 2, [&documents, &temp] (size_t i)
    {
        const auto& d = documents[i / 2];
        if (i % 2 == 0)
            return isSafeXmlText (d.text) || parseXmlText (d.text) != nullptr ? 1 : 0;

        const auto file = temp / ("refused" + juce::String ((int) i) + ".xml");
        file.replaceWithText (d.text);
        const auto read = readXmlDocument (file, documentBytesLimit);
        // From a file the document must come back without an element and as not valid, not as
        // missing or too large.
        return read.xml == nullptr && read.failure == DocumentFailure::notValid ? 0 : 1;
    }, test::documentReadOptions());

    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ (test::caseEndName (codes[i]), "0") << documents[i / 2].name << (i % 2 == 0 ? " (text)" : " (file)");
}

} // namespace
} // namespace qv::platform
