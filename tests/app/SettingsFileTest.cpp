// The settings file, read once and checked before its values are taken from the parsed text:
// what may be read, the values and the file format the framework's properties file used, a
// damaged file kept aside and named in the log while the program goes on with its defaults,
// stored values the checks refuse, and hostile files through a started program in a child
// process with a time limit.

#include "SettingsFixtures.h"
#include "app/ControllerFixture.h"

#include "app/MidiMapping.h"
#include "platform/Files.h"
#include "platform/SafeDocument.h"
#include "support/CasesInChildren.h"
#include "support/ChildProgram.h"
#include "support/DamagedDocuments.h"
#include "support/FileSizeLimit.h"
#include "support/ReadOnlyFolder.h"
#include "support/SystemCallFaults.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv
{
namespace
{
/** The typical settings with text put in front of the first stored mapping: the framework's
    properties file crashed turning that value back into text while it loaded the file. */
juce::String textInTheStoredMappings()
{
    const auto text = test::typicalSettingsText();
    const auto at = text.indexOf ("<Mapping ");
    EXPECT_GT (at, 0);
    return text.substring (0, at) + "x" + text.substring (at);
}

/** Settings files whose bytes are no UTF-8: the framework's reading takes the byte after a lead
    byte as part of its character, so a lead byte before a closing quote made what the check saw
    inside the next value markup to the framework. */
std::vector<std::pair<const char*, std::string>> hiddenBehindALeadByte()
{
    const std::string start = "<PROPERTIES><VALUE name=\"recordLookA\" val=\"5,5\"/><VALUE name=\"x\xc3\" val=\">";
    const std::string end = "\"/><VALUE name=\"uiScale\" val=\"1.2\"/></PROPERTIES>";
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    return {
        { "200,000 elements hidden behind a lead byte", start + deep + end },
        { "an instruction in an element hidden behind a lead byte", start + "<a><?x?>t</a>" + end },
        { "a Latin-1 letter before a quote", "<PROPERTIES><VALUE name=\"exportFolder\" val=\"/home/user/Caf\xe9\"/>" + end },
    };
}

/** The settings hold exactly these keys, in this order, with these values. */
void expectValues (const SettingsFile& settings, const juce::StringPairArray& expected)
{
    EXPECT_EQ (settings.getAllKeys(), expected.getAllKeys());
    for (const auto& key : expected.getAllKeys())
        EXPECT_EQ (settings.getValue (key), expected[key]) << key;
}

/** Every sibling of the settings file kept as damaged. */
juce::Array<juce::File> keptFiles()
{
    const auto settings = AppController::settingsFile();
    juce::Array<juce::File> kept;
    for (const auto& entry : juce::RangedDirectoryIterator (settings.getParentDirectory(), false,
                                                            settings.getFileName() + ".damaged-*",
                                                            juce::File::findFilesAndDirectories))
        kept.add (entry.getFile());
    return kept;
}

//==============================================================================
TEST (SettingsFile, WhatMayBeRead)
{
    const test::TempFolder temp;
    const auto typical = test::typicalSettingsText();
    ASSERT_TRUE (typical.contains ("<MidiMappings") && typical.contains ("<DEVICESETUP"));

    const auto fifo = test::makeFifo (temp / "fifo.settings");
    const auto folder = temp / "folder.settings";
    ASSERT_TRUE (folder.createDirectory());

    struct Case
    {
        juce::String what;
        juce::String text;      // written to a file of its own unless file is given
        bool readable;
        juce::File file {};
    };

    std::vector<Case> cases = {
        { "as the program leaves it", typical, true },
        { "text alone in a stored value", "<PROPERTIES><VALUE name=\"m\">just text</VALUE></PROPERTIES>", true },
        { "a stored value nested deep in its text (dropped when opened)",
          "<PROPERTIES><VALUE name=\"m\" val=\"" + juce::String::repeatedString ("<a>", 30000) + "\"/></PROPERTIES>", true },
        { "a stored value of too many references",
          "<PROPERTIES><VALUE name=\"m\" val=\"" + juce::String::repeatedString ("&lt;a&gt;", 30000) + "\"/></PROPERTIES>", false },
        { "text before an element in the stored mappings", textInTheStoredMappings(), false },
        { "text before the values", "<PROPERTIES>x<VALUE name=\"a\" val=\"1\"/></PROPERTIES>", false },
        { "another element", "<SETTINGS><VALUE name=\"a\" val=\"1\"/></SETTINGS>", false },
        { "a cut-off last line", typical.trimEnd().dropLastCharacters (14), false },
        { "not XML", "recordLookA=5,5\nuiScale=1.4\n", false },
        { "empty", "", false },
        { "above 1 MiB", typical.replace ("</PROPERTIES>", "<!--" + juce::String::repeatedString ("x", 1 << 20) + "--></PROPERTIES>"), false },
        { "a FIFO", {}, false, fifo },
        { "a folder", {}, false, folder },
        { "/dev/zero", {}, false, juce::File ("/dev/zero") },
        { "missing", {}, true, temp / "none.settings" },
    };
    for (auto& d : test::hostileXmlDocuments ("PROPERTIES", fifo))
        cases.push_back ({ d.name, d.text, false });

    // Bytes that are no UTF-8, and byte-order marks.
    const auto bytesFile = [&temp] (const char* name, const std::string& bytes)
    {
        const auto file = temp / name;
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    };
    for (const auto& [what, bytes] : hiddenBehindALeadByte())
        cases.push_back ({ what, {}, false, bytesFile (what, bytes) });
    cases.push_back ({ "only a byte-order mark", {}, false, bytesFile ("bom", "\xef\xbb\xbf") });
    cases.push_back ({ "a byte-order mark before the text", {}, true, bytesFile ("bom-text", "\xef\xbb\xbf" + typical.toStdString()) });

    for (size_t i = 0; i < cases.size(); ++i)
    {
        auto& c = cases[i];
        if (c.file == juce::File())
        {
            c.file = temp / ("case" + juce::String ((int) i) + ".settings");
            ASSERT_TRUE (c.file.replaceWithText (c.text));
        }
        EXPECT_EQ (settingsFileIsReadable (c.file), c.readable) << c.what;
    }
}

TEST (SettingsFile, TheDamagedFileIsKeptUnderADatedName)
{
    const juce::File settings ("/home/user/.config/orvek/Tornadisk/Tornadisk.settings");
    EXPECT_EQ (damagedSettingsFile (settings, juce::Time (2026, 11, 13, 21, 45, 0, 0, true)),
               settings.getSiblingFile ("Tornadisk.settings.damaged-20261213-214500"));
    EXPECT_EQ (damagedSettingsFile (settings, juce::Time (2027, 0, 2, 3, 4, 5, 999, true)).getFileName(),
               "Tornadisk.settings.damaged-20270102-030405");
}

TEST (SettingsFile, ValuesComeFromTheCheckedTextAndAreSavedAsBefore)
{
    const test::TempFolder temp;
    const auto typical = test::typicalSettingsText();

    // What the framework's properties file reads from a file the program wrote.
    const auto framework = temp / "framework.settings";
    ASSERT_TRUE (framework.replaceWithText (typical));
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const auto expected = juce::PropertiesFile (framework, options).getAllProperties();
    ASSERT_EQ (expected.size(), 8);

    // A start tag longer than the 8 KB the framework looked at when it read its own file.
    const auto longTag = typical.replace ("<PROPERTIES>", "<PROPERTIES pad=\"" + juce::String::repeatedString ("p", 9000) + "\">");
    ASSERT_NE (longTag, typical);
    juce::MemoryOutputStream utf16;
    utf16.writeByte ((char) 0xff);
    utf16.writeByte ((char) 0xfe);
    for (auto p = typical.getCharPointer(); ! p.isEmpty(); ++p)
        utf16.writeShort ((short) *p);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "as the program wrote it", juce::MemoryBlock (typical.toRawUTF8(), typical.getNumBytesAsUTF8()) },
        { "a start tag beyond 8 KB", juce::MemoryBlock (longTag.toRawUTF8(), longTag.getNumBytesAsUTF8()) },
        { "in UTF-16", utf16.getMemoryBlock() },
    };
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        const auto file = temp / "Tornadisk.settings";
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        bool damaged = true;
        const auto settings = openSettingsFile (file, damaged);
        EXPECT_FALSE (damaged);
        expectValues (*settings, expected);
    }

    // Saved again, the file is the very text the framework wrote, and what it reads back.
    const auto file = temp / "Tornadisk.settings";
    ASSERT_TRUE (file.replaceWithText (typical));
    {
        bool damaged = true;
        auto settings = openSettingsFile (file, damaged);
        EXPECT_FALSE (settings->needsToBeSaved());
        settings->setNeedsToBeSaved (true);
        ASSERT_TRUE (settings->save());
    }
    EXPECT_EQ (file.loadFileAsString(), typical);

    // Values that change are saved at the end, elements as elements, as the framework did.
    {
        bool damaged = true;
        auto settings = openSettingsFile (file, damaged);
        settings->setValue ("recordLookB", "1,2");
        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", "JACK");
        settings->setValue ("audioDevice", &device);
        EXPECT_TRUE (settings->needsToBeSaved());
    }
    EXPECT_TRUE (file.loadFileAsString().contains ("<DEVICESETUP deviceType=\"JACK\"/>"));
    const auto reread = juce::PropertiesFile (file, options).getAllProperties();
    EXPECT_EQ (reread["recordLookB"], "1,2");
    EXPECT_EQ (reread["audioDevice"], "<DEVICESETUP deviceType=\"JACK\"/>");
    EXPECT_EQ (reread["exportFolder"], expected["exportFolder"]);
}

TEST (SettingsFile, ANewFileIsAsOpenAsTheUmaskLetsAnyNewFileBeAndAReplacedOneKeepsItsMode)
{
    // A user who keeps a umask of 077 finds the settings theirs alone, as every other file.
    const test::TempFolder temp;
    const auto file = temp / "Tornadisk.settings";
    for (const mode_t mask : { 077, 027, 022 })
    {
        SCOPED_TRACE (juce::String::formatted ("umask %04o", (int) mask));
        for (const int before : { -1, 0640 })  // none yet, one shared with a group
        {
            ASSERT_TRUE (before < 0 ? platform::removeTree (file) : test::writeFileWithMode (file, test::typicalSettingsText(), (mode_t) before));
            const auto previous = ::umask (mask);
            bool saved = false;
            {
                bool damaged = true;
                auto settings = openSettingsFile (file, damaged);
                settings->setValue ("recordLookB", "1,2");
                saved = settings->save();
            }
            ::umask (previous);
            ASSERT_TRUE (saved);

            struct stat info {};
            ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ ((int) (info.st_mode & 07777), before < 0 ? 0666 & ~(int) mask : before);
        }
    }
}

TEST (SettingsFile, TheLongestFolderPathIsSavedAndReadBack)
{
    // An export folder of 4,095 bytes (the longest Linux allows) in Cyrillic, CJK, beyond the
    // Basic Multilingual Plane, and of line ends: each character is written as a reference.
    const test::TempFolder temp;
    const auto file = temp / "Tornadisk.settings";

    for (const auto* character : { "\xd0\xb6", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\n" })
    {
        const auto one = juce::String::fromUTF8 (character);
        const auto folder = "/" + juce::String::repeatedString (one, 4094 / (int) one.getNumBytesAsUTF8());
        SCOPED_TRACE (character);
        {
            bool damaged = true;
            auto settings = openSettingsFile (file, damaged);
            settings->setValue ("exportFolder", folder);
            settings->setValue ("renderFolder", folder);
            ASSERT_TRUE (settings->save());
        }

        bool damaged = true;
        const auto settings = openSettingsFile (file, damaged);
        EXPECT_FALSE (damaged);
        EXPECT_EQ (settings->getValue ("exportFolder"), folder);
    }
}

//==============================================================================
class SettingsFileTest : public test::ControllerFixture
{
protected:
    /** The log's lines holding the text. */
    juce::StringArray logLines (const juce::String& text) const
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (logText()))
            if (line.contains (text))
                lines.add (line);
        return lines;
    }
};

TEST_F (SettingsFileTest, AValueThatWouldKeepTheFileFromReadingBackIsLeftOutAndTheRestIsSaved)
{
    // Many MIDI mappings (a project's, taken over) could make the settings pass the reader's
    // limit: the file saved without them reads back, with every other setting of the session.
    const auto file = AppController::settingsFile();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (test::typicalSettingsText()));

    bool damaged = true;
    auto settings = openSettingsFile (file, damaged);
    ASSERT_FALSE (damaged);
    const auto reopened = [&file]
    {
        bool again = true;
        auto read = openSettingsFile (file, again);
        EXPECT_FALSE (again);
        return read;
    };

    // The longest value that still fits, beside one byte more.
    settings->setValue ("exportFolder", juce::String());
    ASSERT_TRUE (settings->save());
    const auto room = (int) (platform::documentBytesLimit - file.getSize());
    settings->setValue ("exportFolder", juce::String::repeatedString ("x", room));
    ASSERT_TRUE (settings->save());
    EXPECT_EQ (file.getSize(), platform::documentBytesLimit);
    EXPECT_EQ (reopened()->getValue ("exportFolder").length(), room);

    settings->setValue ("exportFolder", juce::String::repeatedString ("x", room + 1));
    settings->setValue ("uiScale", 1.3);
    EXPECT_TRUE (settings->save());
    {
        const auto read = reopened();
        EXPECT_FALSE (read->containsKey ("exportFolder"));
        EXPECT_EQ (read->getValue ("uiScale"), "1.3");
        EXPECT_EQ (read->getValue ("recordLookA"), "6,2");
        EXPECT_EQ (read->getXmlValue ("midiMappings")->getNumChildElements(), 12);
    }
    EXPECT_EQ (logLines ("WARNING  Settings value \"exportFolder\" not saved: with it the settings would take ").size(), 1) << logText();
    EXPECT_EQ (settings->getValue ("exportFolder").length(), room + 1) << "kept for the session";

    // A value over the limit on its own; an element nested deeper than the reader goes; the
    // session's other changes are saved beside them.
    settings->setValue ("exportFolder", "/music");
    const auto mappings = mappingsToValueTree (test::manyMappings (16000, 0)).createXml();
    settings->setValue ("midiMappings", mappings.get());
    ASSERT_GT ((juce::int64) settings->getValue ("midiMappings").getNumBytesAsUTF8(), platform::documentBytesLimit);
    juce::XmlElement device ("DEVICESETUP");
    auto* deepest = &device;
    for (int i = 0; i < platform::deepestXmlNesting; ++i)
        deepest = deepest->createNewChildElement ("a");
    settings->setValue ("audioDevice", &device);
    settings->setValue ("uiScale", 0.8);
    EXPECT_TRUE (settings->save());
    {
        const auto read = reopened();
        EXPECT_FALSE (read->containsKey ("midiMappings"));
        EXPECT_FALSE (read->containsKey ("audioDevice"));
        EXPECT_EQ (read->getValue ("exportFolder"), "/music");
        EXPECT_EQ (read->getValue ("uiScale"), "0.8");
    }
    EXPECT_EQ (logLines ("WARNING  Settings value \"midiMappings\" not saved: it would take ").size(), 1) << logText();
    EXPECT_EQ (logLines ("WARNING  Settings value \"audioDevice\" not saved: it would not read back").size(), 1) << logText();
    EXPECT_FALSE (logText().contains ("Settings not saved")) << logText();

    // Values that read back each on its own but not together (too many different names): the
    // file stays as it was.
    settings->removeValue ("midiMappings");
    const auto saved = file.loadFileAsString();
    for (const auto* key : { "audioDevice", "other" })
    {
        juce::XmlElement names ("Names");
        for (int i = 0; i < 2100; ++i)
        {
            if (i % 200 == 0)
                names.createNewChildElement ("n");
            names.getChildElement (names.getNumChildElements() - 1)
                ->setAttribute (juce::String (key).substring (0, 1) + juce::String (i), 1);
        }
        settings->setValue (key, &names);
    }
    EXPECT_FALSE (settings->save());
    EXPECT_EQ (file.loadFileAsString(), saved);
    EXPECT_EQ (logLines ("WARNING  Settings not saved: they would not read back; " + file.getFullPathName() + " is left as it was").size(), 1) << logText();

    // An element the framework cannot write on one line is not taken.
    juce::XmlElement textFirst ("DEVICESETUP");
    textFirst.addTextElement ("text");
    textFirst.createNewChildElement ("a")->createNewChildElement ("b");
    settings->setValue ("midiMappings", &textFirst);
    EXPECT_FALSE (settings->containsKey ("midiMappings"));
    EXPECT_EQ (logLines ("WARNING  Settings value \"midiMappings\" not set: its element holds text before a child element").size(), 1) << logText();
}

TEST_F (SettingsFileTest, AFileOfManyKeysTheReaderTakesIsSavedBackReadableAndTheLogNamesTwentyLeftOut)
{
    // Written without the program's indents and line ends, the keys take more room once saved.
    const auto file = AppController::settingsFile();
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream text;
    text << "<PROPERTIES>";
    for (int i = 0; i < 16000; ++i)
        text << "<VALUE name=\"theSharedStartOfEveryKeyInThisFile_" << juce::String (i).paddedLeft ('0', 5) << "\" val=\"1\"/>";
    text << "</PROPERTIES>";
    ASSERT_LE ((juce::int64) text.getDataSize(), platform::documentBytesLimit);
    ASSERT_TRUE (file.replaceWithData (text.getData(), text.getDataSize()));

    bool damaged = true;
    auto settings = openSettingsFile (file, damaged);
    ASSERT_FALSE (damaged);
    ASSERT_EQ (settings->getAllKeys().size(), 16000);
    settings->setValue ("uiScale", 1.3);
    ASSERT_TRUE (settings->save());

    const auto read = openSettingsFile (file, damaged);
    EXPECT_FALSE (damaged);
    EXPECT_EQ (read->getValue ("uiScale"), "1.3");
    const auto kept = read->getAllKeys().size();
    EXPECT_GT (kept, 15000);
    EXPECT_EQ (logLines ("not saved: with it the settings would take").size(), 20) << logText();
    EXPECT_EQ (logLines ("WARNING  " + juce::String (16001 - kept - 20) + " more settings values not saved, so that the file reads back").size(), 1) << logText();
}

TEST_F (SettingsFileTest, TextValuesReadBackAsTheyWereSetAndElementsAsElements)
{
    const auto file = AppController::settingsFile();
    std::vector<juce::String> texts;
    for (const auto* text : { "<a/>tail", "<b>Synth</b>\nOther MIDI", " <a/>", "<notxml", "<a/>", "<a>x</a>", "<a><?x?>y</a>",
                              "<?xml version=\"1.0\"?>\n<a/>", "<!-- c --><a/>", "<!DOCTYPE x><x/>", "&amp; &bogus; ]]>",
                              "x < y & z > \"q\" 'r'", "\ttab and trailing space ", "\r\n", "\xc3\xa9t\xc3\xa9" })
        texts.push_back (juce::String::fromUTF8 (text));
    texts.push_back (juce::String::repeatedString ("<a>", 200));

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "ALSA");
    device.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "hw:1");
    {
        SettingsFile settings (file, nullptr);
        for (size_t i = 0; i < texts.size(); ++i)
            settings.setValue ("text" + juce::String ((int) i), texts[i]);
        settings.setValue ("audioDevice", &device);
        ASSERT_TRUE (settings.save());
    }

    bool damaged = true;
    const auto settings = openSettingsFile (file, damaged);
    EXPECT_FALSE (damaged);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ (settings->getValue ("text" + juce::String ((int) i)), texts[i]) << texts[i];
    EXPECT_TRUE (settings->getXmlValue ("audioDevice")->isEquivalentTo (&device, false));
    EXPECT_EQ (settings->getValue ("audioDevice"), "<DEVICESETUP deviceType=\"ALSA\"><MIDIINPUT name=\"hw:1\"/></DEVICESETUP>");
    EXPECT_TRUE (file.loadFileAsString().contains ("<DEVICESETUP deviceType=\"ALSA\">")) << "stored as an element";

    // A text that is XML still gives its element; nothing was dropped or said.
    EXPECT_TRUE (settings->getXmlValue ("text4")->hasTagName ("a"));
    EXPECT_EQ (settings->getXmlValue ("text3"), nullptr);
    EXPECT_FALSE (logText().contains ("WARNING")) << logText();

    // The same text set again as text is no change; as an element it is.
    auto again = openSettingsFile (file, damaged);
    again->setValue ("text4", "<a/>");
    EXPECT_FALSE (again->needsToBeSaved());
    juce::XmlElement a ("a");
    again->setValue ("text4", &a);
    EXPECT_TRUE (again->needsToBeSaved());
}

TEST_F (SettingsFileTest, WhatASaveCutShortLeftBesideTheFileIsClearedAtTheNextSave)
{
    // What a save killed before it was done leaves: its temporary file, which no writer holds.
    const auto file = AppController::settingsFile();
    const auto leftover = file.getSiblingFile (juce::String (platform::temporaryNamePrefix) + "5e771265ca11ed00");
    file.getParentDirectory().createDirectory();
    const auto typical = test::typicalSettingsText();
    // Left by a session long gone: a fresh one may still be another machine's save at work.
    const auto cutShort = [&]
    {
        ASSERT_TRUE (leftover.replaceWithText (typical.substring (0, typical.length() / 2)));
        ASSERT_TRUE (platform::setModificationTimeMs (leftover, juce::Time::currentTimeMillis() - platform::leftoverAgeMs - 60000));
    };

    // A user's file named like the settings file and ".new" is theirs, and stays.
    const auto users = file.getSiblingFile (file.getFileName() + ".new");
    ASSERT_TRUE (users.replaceWithText ("the user's"));

    // A session that changes nothing (after one that saved what it adds).
    ASSERT_TRUE (file.replaceWithText (typical));
    const auto session = []
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
    };
    session();
    const auto saved = file.loadFileAsString();
    cutShort();
    session();
    EXPECT_FALSE (leftover.exists());
    EXPECT_EQ (file.loadFileAsString(), saved);

    // A save of a change, and one of what the file already holds.
    cutShort();
    {
        bool damaged = true;
        auto settings = openSettingsFile (file, damaged);
        settings->setValue ("uiScale", 1.4);
        ASSERT_TRUE (settings->save());
        EXPECT_FALSE (leftover.exists());

        cutShort();
        settings->setNeedsToBeSaved (true);
        ASSERT_TRUE (settings->save());
        EXPECT_FALSE (leftover.exists());
    }
    bool damaged = true;
    EXPECT_EQ (openSettingsFile (file, damaged)->getValue ("uiScale"), "1.4");
    EXPECT_EQ (users.loadFileAsString(), "the user's");
}

TEST_F (SettingsFileTest, AFailedWriteIsNamedInTheLogAndTheStatusAndTheValuesStayToBeSaved)
{
    const auto file = AppController::settingsFile();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (test::typicalSettingsText()));
    const auto why = "Settings not saved: " + file.getFullPathName()
                   + " could not be written: the file is larger than the disk or the system lets it be";

    // A disk with room for the log's lines and not for the settings.
    auto c = std::make_unique<AppController>();
    c->settings->setValue ("padding", juce::String::repeatedString ("p", 65536));
    ASSERT_TRUE (c->settings->save());
    const auto before = file.loadFileAsString();
    {
        const test::FileSizeLimit full ((rlim_t) logPath().getSize() + 4096);
        c->setRecordLook (0, RecordLook { 3, 4 });  // saved at once
    }
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (logLines ("WARNING  " + why).size(), 1) << logText();
    EXPECT_EQ (c->statusKind, StatusKind::Error);
    EXPECT_EQ (c->statusText, why);

    // With room again, the next save keeps what the user changed.
    c.reset();
    EXPECT_EQ (readSettings()->getValue ("recordLookA"), "3,4");
}

TEST_F (SettingsFileTest, ASaveIntoAReadOnlyFolderIsNamedInTheLogAndTheStatus)
{
    const auto file = AppController::settingsFile();
    const auto folder = file.getParentDirectory();
    folder.createDirectory();
    ASSERT_TRUE (file.replaceWithText (test::typicalSettingsText()));
    const auto before = file.loadFileAsString();
    const auto why = "Settings not saved: " + file.getFullPathName() + " could not be written: the folder is not writable";

    auto c = std::make_unique<AppController>();
    ASSERT_EQ (::chmod (logPath().getFullPathName().toRawUTF8(), 0666), 0);  // the log is written meanwhile
    {
        const test::ReadOnlyFolder readOnly (folder);
        c->setRecordLook (0, RecordLook { 3, 4 });  // saved at once
    }
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (logLines ("WARNING  " + why).size(), 1) << logText();
    EXPECT_EQ (c->statusKind, StatusKind::Error);
    EXPECT_EQ (c->statusText, why);
    EXPECT_TRUE (test::entryNames (folder).contains ("Tornadisk.settings"));
    EXPECT_EQ (test::entryNames (folder).size(), 1) << "nothing left beside it";

    // Writable again, the next save keeps what the user changed.
    c.reset();
    EXPECT_EQ (readSettings()->getValue ("recordLookA"), "3,4");
}

TEST_F (SettingsFileTest, ASaveThroughALinkIntoAReadOnlyFolderNamesThatFolder)
{
    // The settings' own folder is writable; the one the link leads into is not.
    const auto file = AppController::settingsFile();
    const auto dotfiles = home.folder().getChildFile ("dotfiles");
    const auto real = dotfiles.getChildFile ("Tornadisk.settings");
    ASSERT_TRUE (dotfiles.createDirectory() && file.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.replaceWithText (test::typicalSettingsText()));
    ASSERT_TRUE (test::makeSymbolicLink (real.getFullPathName(), file));
    const auto why = "Settings not saved: " + file.getFullPathName() + " could not be written: the folder is not writable"
                   + " (it is a link into " + dotfiles.getFullPathName() + ")";

    auto c = std::make_unique<AppController>();
    ASSERT_EQ (::chmod (logPath().getFullPathName().toRawUTF8(), 0666), 0);  // the log is written meanwhile
    {
        const test::ReadOnlyFolder readOnly (dotfiles);
        c->setRecordLook (0, RecordLook { 3, 4 });  // saved at once
    }
    EXPECT_EQ (c->statusText, why);
    EXPECT_EQ (logLines ("WARNING  " + why).size(), 1) << logText();
}

TEST_F (SettingsFileTest, ASessionLockThatCannotBeWrittenIsNamedInTheLogAndTheSessionAutosavesNowhere)
{
    // The settings folder's name taken by a file: no lock, and no autosave name that could be
    // this session's alone.
    const auto lock = AppController::sessionLockFile();
    ASSERT_TRUE (lock.getParentDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (lock.getParentDirectory().replaceWithText ("not a folder"));
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        EXPECT_EQ (c->sessionAutosaveFile(), juce::File());
    }
    EXPECT_EQ (logLines ("WARNING  Session lock " + lock.getFullPathName() + " could not be written: ").size(), 1) << logText();
    EXPECT_EQ (logLines ("WARNING  This session has no lock file: a crash of it will not be noticed at the next start, "
                         "and it is not autosaved").size(), 1) << logText();
    ASSERT_TRUE (lock.getParentDirectory().deleteFile());
}

TEST_F (SettingsFileTest, ASessionLockThatCannotBeHeldIsNamedInTheLog)
{
    // A file system that keeps no locks: the lock is made, and the log says what it cannot do.
    const test::ScopedLocksRefused noLocks;
    const auto lock = AppController::sessionLockFile();
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        EXPECT_EQ (c->sessionAutosaveFile(), AppController::autosaveFile());
        EXPECT_TRUE (lock.existsAsFile());
    }
    EXPECT_EQ (logLines ("WARNING  Session lock " + lock.getFullPathName() + " cannot be held (").size(), 1) << logText();
    EXPECT_FALSE (lock.exists()) << "a clean end removes it all the same";
}

TEST_F (SettingsFileTest, SettingsKeptAsALinkAreSavedThroughItAndTheLinkStays)
{
    // As dotfile managers keep them: Tornadisk.settings is a link to a file in another folder.
    const auto file = AppController::settingsFile();
    const auto config = file.getParentDirectory();
    const auto dotfiles = home.folder().getChildFile ("dotfiles/tornadisk");
    const auto real = dotfiles.getChildFile ("Tornadisk.settings");
    const auto middle = home.folder().getChildFile ("dotfiles/current.settings");
    struct Case
    {
        const char* what;
        juce::String link;          // what the link at the settings' name holds
        juce::String middleLink;    // what a link between the two holds (a chain), or nothing
    };
    const Case cases[] = {
        { "absolute", real.getFullPathName(), {} },
        { "relative", real.getRelativePathFrom (config), {} },
        { "a chain of two", middle.getRelativePathFrom (config), "tornadisk/Tornadisk.settings" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (config.deleteRecursively() && config.createDirectory());
        ASSERT_TRUE (dotfiles.getParentDirectory().deleteRecursively() && dotfiles.createDirectory());
        ASSERT_TRUE (test::writeFileWithMode (real, test::typicalSettingsText(), 0600));  // private, as dotfiles are
        ASSERT_TRUE (test::makeSymbolicLink (c.link, file));
        if (c.middleLink.isNotEmpty())
            ASSERT_TRUE (test::makeSymbolicLink (c.middleLink, middle));

        {
            auto controller = std::make_unique<AppController>();
            EXPECT_EQ (controller->settings->getValue ("recordLookA"), "6,2") << "read through the link";

            controller->setRecordLook (0, RecordLook { 3, 4 });  // saved at once
            EXPECT_FALSE (controller->statusText.startsWith ("Settings not saved")) << controller->statusText;
            EXPECT_TRUE (real.loadFileAsString().contains ("\"3,4\"")) << real.loadFileAsString();
            controller->setRecordLook (1, RecordLook { 5, 1 });  // and again, over its own save
        }

        EXPECT_EQ (test::linkText (file), c.link) << "the link stays";
        struct stat info {};
        ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0600u) << "as private as it was";
        EXPECT_EQ (readSettings()->getValue ("recordLookA"), "3,4");
        EXPECT_EQ (readSettings()->getValue ("recordLookB"), "5,1");
        EXPECT_EQ (readSettings()->getValue ("exportFolder"), "/home/user/Music/Exports & Takes") << "the rest is kept";
        EXPECT_EQ (test::entryNames (dotfiles), juce::StringArray ("Tornadisk.settings")) << "nothing left beside it";
        EXPECT_EQ (test::entryNames (config), juce::StringArray ("Tornadisk.settings"));
        if (c.middleLink.isNotEmpty())
            EXPECT_EQ (test::linkText (middle), c.middleLink);
        EXPECT_TRUE (logLines ("Settings not saved").isEmpty()) << logText();
    }
}

TEST_F (SettingsFileTest, ASettingsLinkThatLeadsToNoFileLosesNothingAndIsSaid)
{
    // A link to nothing reads as no settings yet, and each save says in the status why it cannot
    // write there; a link to a folder is kept aside as anything at the settings' name that is no
    // file is, named in the log. Neither the link nor where it leads is lost.
    const auto file = AppController::settingsFile();
    const auto config = file.getParentDirectory();
    const auto dotfiles = home.folder().getChildFile ("dotfiles");
    struct Case
    {
        const char* what;
        juce::String link;
        bool keptAside;
    };
    const Case cases[] = {
        { "to nothing", dotfiles.getChildFile ("Tornadisk.settings").getFullPathName(), false },
        { "to a folder", dotfiles.getFullPathName(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (config.deleteRecursively() && config.createDirectory());
        ASSERT_TRUE (dotfiles.deleteRecursively() && dotfiles.createDirectory());
        ASSERT_TRUE (dotfiles.getChildFile ("other.settings").replaceWithText ("kept"));
        ASSERT_TRUE (test::makeSymbolicLink (c.link, file));
        logPath().deleteFile();
        logger() = std::make_unique<juce::FileLogger> (logPath(), "test log", 0);

        const auto why = "Settings not saved: " + file.getFullPathName()
                       + " could not be written: it is a symbolic link that does not lead to a file";
        {
            auto controller = std::make_unique<AppController>();
            controller->startDevices();
            controller->setRecordLook (0, RecordLook { 3, 4 });
            EXPECT_EQ (controller->statusText == why, ! c.keptAside) << controller->statusText;
        }
        EXPECT_EQ (logLines ("WARNING  " + why).size() >= 1, ! c.keptAside) << logText();
        if (c.keptAside)
        {
            const auto kept = keptFiles();
            ASSERT_EQ (kept.size(), 1);
            EXPECT_EQ (test::linkText (kept[0]), c.link) << "the link is kept aside";
            EXPECT_EQ (logLines ("WARNING  Settings file damaged: kept as " + kept[0].getFullPathName()).size(), 1) << logText();
            EXPECT_EQ (readSettings()->getValue ("recordLookA"), "3,4") << "saved at the settings' name";
        }
        else
        {
            EXPECT_EQ (test::linkText (file), c.link) << "the link stays";
        }
        EXPECT_EQ (test::entryNames (dotfiles), juce::StringArray ("other.settings"));
        EXPECT_EQ (dotfiles.getChildFile ("other.settings").loadFileAsString(), "kept");
    }
}

TEST_F (SettingsFileTest, ADamagedFileIsKeptAsideAndNamedInTheLogAndTheProgramGoesOnWithDefaults)
{
    const auto file = AppController::settingsFile();
    file.getParentDirectory().createDirectory();
    const auto damaged = test::typicalSettingsText().trimEnd().dropLastCharacters (14);
    ASSERT_TRUE (file.replaceWithText (damaged));

    {
        auto c = std::make_unique<AppController>();
        EXPECT_TRUE (c->settingsDamaged);
        EXPECT_EQ (c->recordLook (0), (RecordLook { 0, 0 }));
        EXPECT_EQ (c->uiScale(), 1.0f);
        c->startDevices();

        const auto kept = keptFiles();
        ASSERT_EQ (kept.size(), 1);
        EXPECT_TRUE (kept[0].getFileName().matchesWildcard ("Tornadisk.settings.damaged-" + juce::String::repeatedString ("?", 8) + "-" + juce::String::repeatedString ("?", 6), false)) << kept[0].getFileName();
        EXPECT_EQ (kept[0].loadFileAsString(), damaged);
        EXPECT_FALSE (file.exists());
        EXPECT_FALSE (c->settingsDamaged);

        const auto warnings = logLines ("Settings file damaged: kept as " + kept[0].getFullPathName() + "; starting with the default settings");
        ASSERT_EQ (warnings.size(), 1);
        EXPECT_TRUE (warnings[0].contains ("WARNING"));

        // What the user changes now is saved again.
        c->setRecordLook (0, RecordLook { 3, 4 });
    }

    const auto reopened = readSettings();
    EXPECT_EQ (reopened->getValue ("recordLookA"), "3,4");
    EXPECT_EQ (keptFiles()[0].loadFileAsString(), damaged);

    // A second damaged file does not replace the first one kept.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES>"));
    const auto keptFirst = keptFiles()[0];
    const auto sameSecond = damagedSettingsFile (file, juce::Time::getCurrentTime());
    if (sameSecond != keptFirst)
    {
        ASSERT_TRUE (keptFirst.copyFileTo (sameSecond));
    }
    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
    }
    EXPECT_GE (keptFiles().size(), 2);
    EXPECT_EQ (keptFirst.loadFileAsString(), damaged);
}

TEST_F (SettingsFileTest, ADamagedFileThatCannotBeMovedIsLeftAsItIsAndNothingIsSaved)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root renames in a folder without write permission";

    const auto file = AppController::settingsFile();
    const auto folder = file.getParentDirectory();
    folder.createDirectory();
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"recordLookA\" val=\"6,2\"/>"));
    const auto before = file.loadFileAsString();
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0500), 0);

    {
        auto c = std::make_unique<AppController>();
        c->startDevices();
        EXPECT_TRUE (c->settingsDamaged);
        c->setRecordLook (0, RecordLook { 3, 4 });
        EXPECT_EQ (logLines ("WARNING  Settings file damaged and could not be moved aside: " + file.getFullPathName()
                             + "; the default settings are used and not saved").size(), 1);
    }

    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_TRUE (keptFiles().isEmpty());
}

TEST_F (SettingsFileTest, TheRunnersControllerLeavesADamagedFileAsItIs)
{
    const auto file = AppController::settingsFile();
    file.getParentDirectory().createDirectory();
    const auto damaged = textInTheStoredMappings();
    ASSERT_TRUE (file.replaceWithText (damaged));

    {
        auto c = std::make_unique<AppController>();
        c->persistent = false;
        c->startDevices();
        EXPECT_TRUE (c->midiRouter.copyMappings().empty());
        c->setRecordLook (0, RecordLook { 3, 4 });
        c->saveSettings();
    }

    EXPECT_EQ (file.loadFileAsString(), damaged);
    EXPECT_TRUE (keptFiles().isEmpty());
}

TEST_F (SettingsFileTest, StoredTextTheChecksWouldRefuseIsKeptAsTextAndIgnoredWhereXmlIsWanted)
{
    // The framework's save parsed every value again: the first never ended, the second was refused.
    writeSettings ({ { "recordLookA", "6,2" }, { "exportFolder", "<a><?x?>y</a>" }, { "audioDevice", "<!DOCTYPE x><x/>" } });
    const auto before = AppController::settingsFile().loadFileAsString();

    {
        auto c = std::make_unique<AppController>();
        c->persistent = false;
        EXPECT_FALSE (c->settingsDamaged);
        EXPECT_EQ (c->recordLook (0), (RecordLook { 6, 2 }));
        EXPECT_EQ (c->settings->getValue ("exportFolder"), "<a><?x?>y</a>");
        EXPECT_EQ (c->exportFolder, AppController::documentsFolder().getChildFile ("Exports"));
        EXPECT_EQ (c->settings->getValue ("audioDevice"), "<!DOCTYPE x><x/>");
        c->startDevices();
        EXPECT_EQ (logLines ("WARNING  Settings value \"audioDevice\" could not be read; it is ignored").size(), 1) << logText();
        EXPECT_FALSE (logText().contains ("exportFolder")) << logText();
    }

    EXPECT_EQ (AppController::settingsFile().loadFileAsString(), before);
}

TEST_F (SettingsFileTest, HostileFilesNeitherCrashNorHangAStartedProgram)
{
    const auto file = AppController::settingsFile();
    file.getParentDirectory().createDirectory();
    const auto fifo = test::makeFifo (home.folder().getChildFile ("nobody-writes"));

    struct Case
    {
        juce::String what;
        std::function<void()> make;
        bool damaged = true;
    };

    const auto writing = [file] (const juce::String& text) { return [file, text] { file.replaceWithText (text); }; };
    std::vector<Case> cases = {
        { "text before an element in the stored MIDI mappings", writing (textInTheStoredMappings()) },
        { "a stored value nested 30,000 deep", writing ("<PROPERTIES><VALUE name=\"exportFolder\" val=\""
                                                        + juce::String::repeatedString ("<a>", 30000) + "\"/></PROPERTIES>"), false },
        { "a stored value that never ends parsing", writing ("<PROPERTIES><VALUE name=\"exportFolder\" val=\"<a><?x?>y</a>\"/></PROPERTIES>"), false },
        { "a FIFO", [file] { test::makeFifo (file); } },
        { "a folder", [file] { file.createDirectory(); } },
        { "a link to /dev/zero", [file] { juce::File ("/dev/zero").createSymbolicLink (file, true); } },
        { "a sparse gigabyte", [file]
          {
              const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
              ::ftruncate (fd, (off_t) 1 << 30);
              ::close (fd);
          } },
    };
    for (const auto& [what, bytes] : hiddenBehindALeadByte())
        cases.push_back ({ what, [file, bytes = bytes] { file.replaceWithData (bytes.data(), bytes.size()); } });
    // The FIFO stands for /dev/zero here: a program that read /dev/zero would take all memory.
    for (const auto& d : test::hostileXmlDocuments ("PROPERTIES", fifo))
        if (! d.text.contains ("/dev/zero"))
            cases.push_back ({ d.name, writing (d.text) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        platform::removeTree (file);
        for (const auto& kept : keptFiles())
            platform::removeTree (kept);
        c.make();

        test::ChildProgram program ("Project", { "clean" });
        ASSERT_TRUE (program.isRunning());
        EXPECT_EQ (program.readLine (60000), "ended");
        EXPECT_EQ (program.wait(), 0);

        EXPECT_EQ (keptFiles().size(), c.damaged ? 1 : 0);
        // The program's own settings, saved at its end, read again.
        bool damaged = true;
        EXPECT_NE (openSettingsFile (file, damaged), nullptr);
        EXPECT_FALSE (damaged);
    }
}
} // namespace
} // namespace qv
