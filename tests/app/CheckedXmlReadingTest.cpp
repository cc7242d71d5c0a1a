// The XML check and the framework's parser side by side: for random texts and seeded mutations
// of the documents the program writes, what the check accepts is exactly what the parser gives
// (the same elements and attributes, the same decoded values), and what it refuses is never
// parsed. And the longest values the program writes are read back.

#include "ProjectFixtures.h"
#include "SettingsFixtures.h"

#include "app/AppController.h"
#include "app/MidiMapping.h"
#include "app/ProjectDocument.h"
#include "app/SettingsFile.h"
#include "app/XmlTextWriter.h"
#include "platform/SafeDocument.h"
#include "support/DamagedDocuments.h"

#include <gtest/gtest.h>

#include <random>

namespace qv
{
namespace
{
/** The element as the check reports what it saw (platform::scannedXmlStructure). */
void addStructure (const juce::XmlElement& e, juce::StringArray& out)
{
    out.add ("<" + e.getTagName());
    for (int i = 0; i < e.getNumAttributes(); ++i)
        out.add (e.getAttributeName (i) + "=" + e.getAttributeValue (i));
    for (const auto* child : e.getChildIterator())
        if (! child->isTextElement())
            addStructure (*child, out);
    out.add ("/");
}

/** Random markup from pieces that stress the check: quotes, references, instructions, comments,
    CDATA and bytes that are no UTF-8. */
juce::MemoryBlock randomMarkup (std::mt19937_64& random)
{
    static const char* const pieces[] {
        "<a", "<b", " x=\"", " y='", "\"", "'", ">", "/>", "</a>", "</b>", "&amp;", "&#10;", "&#x1F600;", "&", "&lt",
        "<?x?>", "<!--", "-->", "<![CDATA[", "]]>", "text", " ", "\n", "=", "\xc3", "\xe9", "\xf0\x9f", "\xc3\xa9", "<!DOCTYPE",
    };
    juce::MemoryOutputStream out;
    out << "<root";
    const auto count = 1 + random() % 40;
    for (size_t i = 0; i < count; ++i)
        out << pieces[random() % std::size (pieces)];
    return out.getMemoryBlock();
}

/** A lead byte of a longer UTF-8 character, or a Latin-1 letter, put before a quote. */
juce::MemoryBlock leadByteBeforeAQuote (const juce::MemoryBlock& original, std::mt19937_64& random)
{
    static const char bytes[] { '\xc3', '\xe9', '\xe6', '\xf0', '\x80', '\xff' };
    juce::MemoryBlock b (original);
    std::vector<size_t> quotes;
    for (size_t i = 0; i < b.getSize(); ++i)
        if (b[i] == '"')
            quotes.push_back (i);
    if (! quotes.empty())
        b.insert (&bytes[random() % std::size (bytes)], 1, quotes[random() % quotes.size()]);
    return b;
}

TEST (CheckedXmlReading, WhatTheCheckAcceptsIsExactlyWhatIsParsedAndWhatItRefusesIsNeverParsed)
{
    auto project = test::largeDocument (0, false);
    project.midiMappings = test::manyMappings (16, 0);
    project.slices = {};
    project.sources[0].path = juce::String::fromUTF8 ("/music/\xd0\x91\xd0\xb8\xd1\x82\xd1\x8b/break & \"take\".wav");
    const auto projectText = projectToText (project, juce::File ("/home/user/Projects/set.tornadisk"));
    const auto settingsText = test::typicalSettingsText();

    std::vector<juce::MemoryBlock> texts;
    std::mt19937_64 random (0x5eed);
    for (const juce::MemoryBlock& original : { juce::MemoryBlock (projectText.data(), projectText.size()),
                                              juce::MemoryBlock (settingsText.toRawUTF8(), settingsText.getNumBytesAsUTF8()) })
    {
        texts.push_back (original);
        for (auto& m : test::documentMutations (original, 1200, random()))
            texts.push_back (std::move (m.first));
        for (int i = 0; i < 300; ++i)
            texts.push_back (leadByteBeforeAQuote (original, random));
    }
    for (int i = 0; i < 1500; ++i)
        texts.push_back (randomMarkup (random));

    int undecoded = 0, accepted = 0, refused = 0;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE ("text " + std::to_string (i));
        const auto decoded = platform::decodeDocumentText (texts[i].getData(), texts[i].getSize());
        if (decoded.failure != platform::DocumentFailure::none)
        {
            ++undecoded;
            EXPECT_FALSE (platform::isValidUtf8 (texts[i].getData(), texts[i].getSize()));
            continue;
        }

        const auto& text = decoded.text;
        const auto seen = platform::scannedXmlStructure (text);
        if (! platform::isSafeXmlText (text))
        {
            ++refused;
            EXPECT_TRUE (seen.isEmpty());
            EXPECT_EQ (platform::parseXmlText (text), nullptr);
            continue;
        }

        ++accepted;
        const auto parsed = juce::parseXML (text);
        juce::StringArray structure;
        if (parsed != nullptr)
            addStructure (*parsed, structure);
        ASSERT_EQ (structure, seen) << text.substring (0, 300);
    }

    // Each way is taken often enough to mean something.
    std::printf ("not UTF-8: %d, accepted: %d, refused: %d\n", undecoded, accepted, refused);
    EXPECT_GT (undecoded, 300);
    EXPECT_GT (accepted, 300);
    EXPECT_GT (refused, 300);
}

TEST (CheckedXmlReading, TheLongestValuesTheProgramWritesAreReadBack)
{
    // Paths of 4,095 bytes (the longest Linux allows) of 2-, 3- and 4-byte characters and of
    // line ends: the program's writer writes each as a reference.
    for (const auto* character : { "\xd0\xb6", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\n" })
    {
        const auto one = juce::String::fromUTF8 (character);
        const auto path = "/" + juce::String::repeatedString (one, 4094 / (int) one.getNumBytesAsUTF8());
        SCOPED_TRACE (character);

        auto project = test::largeDocument (0, false);
        project.sources[0].path = path;
        project.sources[1].path = path;
        project.folder = path;
        const auto text = projectToText (project, juce::File ("/home/user/Projects/set.tornadisk"));
        const auto xml = platform::parseXmlText (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (xml, nullptr);
        ProjectDocument read;
        juce::String error;
        juce::StringArray warnings;
        ASSERT_TRUE (readProject (juce::ValueTree::fromXml (*xml), read, error, warnings)) << error;
        EXPECT_EQ (read.sources[0].path, path);
        EXPECT_EQ (read.folder, path);
    }
}
TEST (CheckedXmlReading, SettingsHoldingAMappingForEveryMidiSourceAreReadBack)
{
    // 17 channel choices times 128 controllers and 128 notes, and 17 pitch bends: the most
    // mappings the program tells apart, stored in the settings as one element each.
    const juce::ScopedJuceInitialiser_GUI juce;
    const test::TempFolder temp;
    const auto file = temp / "Tornadisk.settings";
    const auto mappings = test::manyMappings (4369, 0);
    {
        SettingsFile settings (file, nullptr);
        settings.setValue ("uiScale", 1.2);
        const auto element = mappingsToValueTree (mappings).createXml();
        settings.setValue ("midiMappings", element.get());
        ASSERT_TRUE (settings.save());
    }

    bool damaged = true;
    const auto settings = openSettingsFile (file, damaged);
    ASSERT_FALSE (damaged);
    const auto xml = settings->getXmlValue ("midiMappings");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (mappingsFromValueTree (juce::ValueTree::fromXml (*xml)), mappings);
}
} // namespace
} // namespace qv
