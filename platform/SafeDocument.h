#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qv::platform
{
/** The largest settings file, preset, state file, key store hive or install manifest read back:
    each is a few kilobytes as the programs write it. */
inline constexpr juce::int64 documentBytesLimit = 1 << 20;

/** The deepest element nesting read from XML: far beyond any document the programs write, far
    below what the framework's parser, which recurses once per level, survives. */
inline constexpr int deepestXmlNesting = 64;

/** The most elements an XML document read back may hold; a CDATA section counts as one, since
    the parser makes an element of each (and of each block of text around them, so text adds at
    most twice as many). The parser and a juce::ValueTree of the result take about 250 bytes per
    element: two million empty elements in an 8 MiB project took 2.4 s and 520 MB. The largest
    document the programs write is a project of the longest pattern, every slice (512) and a MIDI
    mapping for every source the program tells apart (17 channel choices times 128 controllers
    and 128 notes, and 17 pitch bends: 4,369). The pattern generator gives at most 16,604 events
    (patterns/PatternGenerator.h), which makes such a project about 21,500 elements; the most
    events found in a generated pattern, 9,760, make about 14,650. The same mappings in the
    settings file make it about 4,400 elements. Presets and key store hives hold a few dozen,
    install manifests one per installed file, a few hundred at most. A document of this many
    empty elements is read in tens of milliseconds. */
inline constexpr int mostXmlElements = 65536;

/** The most attributes on one element, a repeated name counted each time it is repeated. The
    framework's trees keep an element's attributes in a list searched name by name, so reading
    them costs up to their number squared (1.6 million on one element took seconds). The programs
    write at most one attribute per parameter (99) on one element. */
inline constexpr int mostXmlAttributesOnAnElement = 256;

/** The most attributes in an XML document: each is a node of its own and a look-up in the
    framework's pool of names. The largest project the programs write, its pattern at the
    generator's 16,604 events of 12 attributes each, holds about 228,200 (the most events found
    in a generated pattern make about 146,000). A document of this many, 256 different names on
    each element, is read in a few tenths of a second, in proportion to their number. */
inline constexpr int mostXmlAttributes = 524288;

/** Why a document was not read. */
enum class DocumentFailure
{
    none,
    missing,     ///< nothing at the path
    notAFile,    ///< a folder, FIFO, device or socket
    tooLarge,    ///< longer than the reader's limit
    unreadable,  ///< could not be opened or read whole
    notValid     ///< the text is refused by the checks below or by the parser
};

/** A document's text, or why there is none (the text is then empty). */
struct DocumentText
{
    juce::String text;
    DocumentFailure failure = DocumentFailure::none;
};

/** Why a writer refuses a document its reader would refuse for its size: subject + " would take
    8.5 MB, more than the 8.0 MB " + kind + " may hold" when bytes pass limitBytes; empty otherwise.
    Any thread. */
juce::String tooLargeToReadBack (const juce::String& subject, juce::int64 bytes, juce::int64 limitBytes,
                                 const juce::String& kind);

/** Reads a whole file as text (decodeDocumentText) when it is a regular file of at most
    limitBytes: a FIFO, device or folder fails at once, and a larger file fails before anything
    of it is read. Any thread. */
DocumentText readDocumentText (const juce::File& file, juce::int64 limitBytes);

/** A document's bytes as text, decoded once: UTF-16 when they begin with its byte-order mark
    (either order, surrogate pairs joined; an odd length, a half pair or character 0 is notValid),
    else UTF-8 after an optional byte-order mark, notValid unless isValidUtf8. Any thread. */
DocumentText decodeDocumentText (const void* data, size_t size);

/** True when the bytes are well-formed UTF-8 without character 0: no stray or missing
    continuation bytes, no overlong forms, surrogates or characters beyond U+10FFFF. Any thread. */
bool isValidUtf8 (const void* data, size_t size) noexcept;

/** The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong form, no surrogate,
    nothing beyond U+10FFFF), or 0 when none starts there before end; p < end. Any thread. */
int utf8SequenceLength (const unsigned char* p, const unsigned char* end) noexcept;

/** Where a damaged document is kept: its sibling named after it, ".damaged-" and the time as
    year, month, day, "-", hours, minutes, seconds ("Tornadisk.settings.damaged-20261213-214500"). Any thread. */
juce::File damagedDocumentName (const juce::File& file, juce::Time time);

/** Moves a damaged document aside, to damagedDocumentName for now or, when that is taken, the
    same with "-2", "-3" ... added: a plain rename, never over another file, so whatever the path
    names (a FIFO, a folder) is moved, never read. The new path, or none when it could not be
    moved. Any thread. */
juce::File keepDamagedDocumentAside (const juce::File& file);

/** True when the framework's XML parser can be given the text: either it does not begin with an
    element (the parser then gives nothing at once), or a scan without recursion that walks the
    text as the parser does finds one element nested at most deepestXmlNesting deep, no
    DOCTYPE or ENTITY declaration, no processing instruction inside the element, only the five
    named references and numeric ones (within a budget of the bytes the parser copies for the
    references in each attribute value and in the whole text), at most 4,096
    different element and attribute names, at most mostXmlElements elements,
    mostXmlAttributesOnAnElement attributes on one element and mostXmlAttributes in all, and
    tags the parser reads without stepping over part of them. Anything else is refused, so the
    parser never recurses beyond the scan, nor spends minutes or gigabytes on what the scan lets
    through, and the scan stops where a count is passed. Any thread. */
bool isSafeXmlText (const juce::String& text);

/** What the scan of isSafeXmlText saw of the element, in the order the parser builds it: "<name"
    for each start tag, "name=value" for each attribute with its references decoded, "/" where
    an element ends. Empty when the text is refused or begins with no element. For comparing
    the scan with the parser. Any thread. */
juce::StringArray scannedXmlStructure (const juce::String& text);

/** The text's element, parsed from memory after isSafeXmlText; null when the text is refused or
    is not XML. Nothing outside the text is ever opened. Any thread. */
std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text);

/** An XML file's element, or why there is none. */
struct XmlDocumentRead
{
    std::unique_ptr<juce::XmlElement> xml;
    DocumentFailure failure = DocumentFailure::none;
};

/** readDocumentText, then parseXmlText. Any thread. */
XmlDocumentRead readXmlDocument (const juce::File& file, juce::int64 limitBytes);

} // namespace qv::platform
