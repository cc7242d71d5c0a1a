// Damaged and hostile copies of the documents the program reads back: projects, early sessions,
// the settings file with the audio device and MIDI mappings stored in it, and the drag index.
// Each read runs in a child process with a time limit (support/CasesInChildren.h), so a read that
// crashes or hangs is caught and named; every read must end in the document or in its own
// refusal.

#include "ProjectFixtures.h"
#include "SettingsFixtures.h"

#include "app/AppController.h"
#include "app/DragCache.h"
#include "app/Log.h"
#include "app/MidiMapping.h"
#include "platform/SafeDocument.h"
#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qv
{
namespace
{
/** How a read ended, as a child reports it. */
enum End
{
    readWhole = 0,    // the document was read
    refused = 1,      // the reader's own refusal: its text, or the file ignored
    otherError = 2,   // a failure without the reader's texts
    notFound = 3,     // a project not found
};

std::string nameOf (int code)
{
    switch (code)
    {
        case readWhole:  return "read";
        case refused:    return "refused";
        case otherError: return "an error of its own";
        case notFound:   return "not found";
        default:         return test::caseEndName (code);
    }
}

/** A kind of document: its valid text, its element, where a case is written and how it is read. */
struct Kind
{
    juce::String name;
    juce::String valid;
    juce::String root;                                         // empty: JSON
    std::function<juce::File (const juce::File&)> placeIn;     // the path a case takes in its own folder
    std::function<int (const juce::File&)> read;               // in the child
};

int readProjectCase (const juce::File& file)
{
    ProjectDocument d;
    juce::String error;
    juce::StringArray warnings;
    if (readProjectFile (file, d, error, warnings))
        return readWhole;
    if (error == "Project not found: " + file.getFullPathName())
        return notFound;
    return error == "This project file is damaged or not an orvek Tornadisk project." || error == "This is not an orvek Tornadisk project."
               ? refused
               : otherError;
}

int readSettingsCase (const juce::File& file)
{
    bool damaged = true;
    auto settings = openSettingsFile (file, damaged);
    if (damaged)
        return refused;

    // What the controller takes from it, then a save.
    if (const auto mappings = settings->getXmlValue ("midiMappings"))
        mappingsFromValueTree (juce::ValueTree::fromXml (*mappings));
    settings->getXmlValue ("audioDevice");
    settings->setNeedsToBeSaved (true);
    settings->save();
    return readWhole;
}

int readDragIndexCase (const juce::File& file)
{
    bool unreadable = false;
    readDraggedIndex (file.getParentDirectory(), &unreadable);
    return unreadable ? refused : readWhole;
}

std::vector<Kind> documentKinds()
{
    auto project = test::largeDocument (0, false);
    project.midiMappings = test::manyMappings (16, 0);
    project.slices = {};

    const auto sameName = [] (const char* name) { return [name] (const juce::File& folder) { return folder.getChildFile (name); }; };

    return {
        { "project", juce::String (projectToText (project, juce::File ("/home/user/Projects/set.tornadisk"))), "QVTornadiskProject",
          sameName ("set.tornadisk"), readProjectCase },
        { "early session",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QVTornadiskSession version=\"0\" tempo=\"128\">\n"
          "  <Sources><Source deck=\"A\" path=\"/music/beat.wav\" name=\"beat\" hash=\"ab12\"/></Sources>\n"
          "  <Params deckA.pitch=\"0.5\" mix.master=\"0.8\" gen.swing=\"0.25\"/>\n"
          "  <Session mode=\"1\" seed=\"c0ffee\" seedLocked=\"1\"/>\n"
          "  <MidiMappings><Mapping source=\"cc\" channel=\"1\" number=\"7\" target=\"param:mix.master\"/></MidiMappings>\n"
          "</QVTornadiskSession>\n",
          "QVTornadiskSession", sameName ("old.qvtornadisk"), readProjectCase },
        { "settings", test::typicalSettingsText(), "PROPERTIES", sameName ("Tornadisk.settings"), readSettingsCase },
        { "drag index", "{\r\n  \"beat_0123456789.wav\": 1767323046000,\r\n  \"take_9876543210.flac\": 1767323047123\r\n}",
          {}, sameName ("dragged.json"), readDragIndexCase },
    };
}

class DamagedDocuments : public ::testing::Test
{
protected:
    DamagedDocuments()
    {
        // The readers' warnings go to a log of the test's own.
        logger() = std::make_unique<juce::FileLogger> (temp / "test.log", "test log", 0);
    }

    ~DamagedDocuments() override  { logger().reset(); }

    /** Writes each text as the kind's file in a folder of its own and reads them all in children. */
    std::vector<int> readInChildren (const Kind& kind, const std::vector<juce::MemoryBlock>& texts)
    {
        std::vector<juce::File> files;
        for (const auto& bytes : texts)
        {
            const auto folder = temp / (kind.name.removeCharacters (" ") + juce::String (next++));
            folder.createDirectory();
            files.push_back (kind.placeIn (folder));
            files.back().replaceWithData (bytes.getData(), bytes.getSize());
        }

        return test::runCasesInChildren (files.size(), [&kind, &files] (size_t i) { return kind.read (files[i]); },
                                         test::documentReadOptions());
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    test::TempFolder temp;
    int next = 0;
};

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

//==============================================================================
TEST_F (DamagedDocuments, TextsThatCrashedOrHungTheParsersAreRefused)
{
    const auto fifo = test::makeFifo (temp / "nobody-writes");

    for (const auto& kind : documentKinds())
    {
        SCOPED_TRACE (kind.name);
        std::vector<juce::MemoryBlock> texts { bytesOf (kind.valid) };
        juce::StringArray names { "the valid document" };

        if (kind.root.isNotEmpty())
        {
            for (const auto& d : test::hostileXmlDocuments (kind.root, fifo))
            {
                texts.push_back (bytesOf (d.text));
                names.add (d.name);
            }
        }
        else
        {
            texts.push_back (bytesOf (juce::String::repeatedString ("[", 1000000)));
            names.add ("nested a million deep");
            // The framework read the colon as the digit 10, and the digits after it beyond 64 bits.
            texts.push_back (bytesOf ("{\"a.wav\": -:9223372036854775807}"));
            names.add ("a minus before a colon");
            texts.push_back (bytesOf (juce::String::fromUTF8 ("[\xc9\"") + juce::String::repeatedString ("[", 60000)));
            names.add ("brackets behind a lead byte that the framework read as white space");
        }

        const auto ends = readInChildren (kind, texts);
        EXPECT_EQ (nameOf (ends[0]), nameOf (readWhole));
        for (size_t i = 1; i < ends.size(); ++i)
            EXPECT_EQ (nameOf (ends[i]), nameOf (refused)) << names[(int) i];

        // A whole number wider than 64 bits is a number all the same: it reads as a double.
        if (kind.root.isEmpty())
            EXPECT_EQ (nameOf (readInChildren (kind, { bytesOf ("{\"a.wav\": 99999999999999999999999}") })[0]), nameOf (readWhole));
    }
}

TEST_F (DamagedDocuments, PathsThatAreNoDocumentEndAtOnceInTheirRefusal)
{
    // A gigabyte without a byte on disk, and a FIFO nobody writes to: read whole, or opened to
    // read, they held the program up.
    const auto sparse = [] (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
        ::ftruncate (fd, (off_t) 1 << 30);
        ::close (fd);
    };

    for (const auto& kind : documentKinds())
    {
        SCOPED_TRACE (kind.name);
        std::vector<std::pair<juce::String, juce::File>> paths;
        const auto add = [&] (const juce::String& what, const std::function<void (const juce::File&)>& make)
        {
            const auto folder = temp / (kind.name.removeCharacters (" ") + juce::String (next++));
            folder.createDirectory();
            const auto file = kind.placeIn (folder);
            make (file);
            paths.emplace_back (what, file);
        };

        add ("a FIFO", [] (const juce::File& f) { test::makeFifo (f); });
        add ("a link to /dev/zero", [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); });
        add ("a sparse gigabyte", sparse);
        add ("a folder", [] (const juce::File& f) { f.createDirectory(); });

        const auto ends = test::runCasesInChildren (paths.size(), [&] (size_t i) { return kind.read (paths[i].second); },
                                                    test::documentReadOptions());
        for (size_t i = 0; i < paths.size(); ++i)
        {
            // A folder named like a project is a project not found; the settings file and the
            // drag index are refused like any other damage.
            const bool projectFolder = paths[i].first == "a folder" && kind.root.startsWith ("QVTornadisk");
            EXPECT_EQ (nameOf (ends[i]), nameOf (projectFolder ? notFound : refused)) << paths[i].first;
        }
    }
}

TEST_F (DamagedDocuments, SeededMutationsEndInTheDocumentOrItsRefusal)
{
    const int perKind = test::underSanitizer ? 120 : 500;

    for (const auto& kind : documentKinds())
    {
        const auto mutations = test::documentMutations (bytesOf (kind.valid), perKind, (std::uint64_t) kind.name.hashCode64());
        std::vector<juce::MemoryBlock> texts;
        for (const auto& m : mutations)
            texts.push_back (m.first);

        const auto ends = readInChildren (kind, texts);
        std::map<int, int> tally;
        for (size_t i = 0; i < ends.size(); ++i)
        {
            ++tally[ends[i]];
            EXPECT_TRUE (ends[i] == readWhole || ends[i] == refused) << kind.name << " " << mutations[i].second << ": " << nameOf (ends[i]);
        }

        for (const auto& [end, count] : tally)
            std::printf ("%s, %s: %d\n", kind.name.toRawUTF8(), nameOf (end).c_str(), count);
    }
}
} // namespace
} // namespace qv
