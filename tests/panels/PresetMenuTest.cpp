// Presets: the document savePreset writes, what loadPreset takes from factory and user files,
// the refusals that change nothing, a DOCTYPE that names another file, the menu tree and what
// its choices do.

#include "app/ControllerFixture.h"
#include "app/EmbeddedResources.h"
#include "engine/ParamTable.h"
#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/RecordingOpener.h"
#include "support/TempFolder.h"
#include "ui/panels/PresetMenu.h"

#include <limits>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv
{
namespace
{
// Fixture with its own controller, persistence off and the controller's timer stopped, so that
// only the calls a test makes change the controller's state.
class PresetTest : public test::ControllerFixture
{
protected:
    PresetTest()
    {
        c = std::make_unique<AppController>();
        c->persistent = false;
        c->stopTimer();
    }

    // Writes text as a file under the presets folder, creating its folder first; a failed write is
    // reported but the file is still returned.
    juce::File userFile (const juce::String& relative, const juce::String& text) const
    {
        const auto f = c->presetsFolder.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }

    // Builds a user entry for a file directly, without listPresets, so files listPresets would
    // skip can still be loaded; "Mine" is the name status texts then show.
    PresetEntry userEntry (const juce::File& f, const juce::String& name = "Mine") const
    {
        PresetEntry e;
        e.name = name;
        e.category = "User";
        e.file = f;
        return e;
    }

    float value (ParamId id) const  { return c->parameters().get (id); }

    std::unique_ptr<AppController> c;
};

// Builds a preset document with LF line endings and no name or category attributes; parameters and
// session are pasted in as raw attribute text, so a test can store any value, and root lets it
// change the element name.
juce::String presetText (const juce::String& parameters, const juce::String& session, const juce::String& root = "QVTornadiskPreset")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " formatVersion=\"1\">\n<Parameters " + parameters
           + "/>\n<Session " + session + "/>\n</" + root + ">\n";
}

TEST_F (PresetTest, SaveWritesTheTrimmedNameWithCrLfAndEveryPresetParameter)
{
    c->seed = 0x5EED1234;
    c->seedLocked = false;
    ASSERT_TRUE (savePreset (*c, "  Hook  ", "User", true));
    EXPECT_EQ (c->statusKind, StatusKind::Info);
    // The status shows the name as passed, spaces included ("User / " followed by "  Hook  "),
    // while the file name and the stored name are trimmed.
    EXPECT_EQ (c->statusText, "Preset saved: User /   Hook  ");

    const auto file = c->presetsFolder.getChildFile ("User/Hook.qvpreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // After every CR LF is removed, any LF left would have ended a line on its own.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QVTornadiskPreset");
    EXPECT_EQ (xml->getStringAttribute ("formatVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("name"), "Hook");
    EXPECT_EQ (xml->getStringAttribute ("category"), "User");
    ASSERT_EQ (xml->getNumChildElements(), 2);

    const auto* parameters = xml->getChildElement (0);
    EXPECT_EQ (parameters->getTagName(), "Parameters");
    // 58 of the table's parameters are written; the loop below finds each attribute's table index
    // by its id text and requires it to be a preset parameter holding the controller's current
    // value.
    EXPECT_EQ (parameters->getNumAttributes(), 58);
    EXPECT_EQ (parameters->getAttributeName (0), "deckA.drive");
    for (int i = 0; i < parameters->getNumAttributes(); ++i)
    {
        int index = -1;
        for (int p = 0; p < paramCount; ++p)
            if (parameters->getAttributeName (i) == paramTable()[p].idText)
                index = p;
        ASSERT_TRUE (isPresetParameter (index)) << parameters->getAttributeName (i);
        EXPECT_EQ ((float) parameters->getAttributeValue (i).getDoubleValue(), value (static_cast<ParamId> (index)));
    }

    const auto* session = xml->getChildElement (1);
    EXPECT_EQ (session->getTagName(), "Session");
    EXPECT_EQ (session->getNumAttributes(), 3);
    EXPECT_EQ (session->getStringAttribute ("randomDimensions"), "32767");
    // The seed is written as lowercase hexadecimal without a prefix.
    EXPECT_EQ (session->getStringAttribute ("seed"), "5eed1234");
    EXPECT_EQ (session->getStringAttribute ("seedLocked"), "0");

    // Without the seed only the dimensions; the same name again replaces the file.
    ASSERT_TRUE (savePreset (*c, "Hook", "", false));
    const auto again = juce::parseXML (file);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getChildElement (1)->getNumAttributes(), 1);
    EXPECT_EQ (c->presetsFolder.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (PresetTest, ANewPresetIsAsOpenAsTheUmaskLetsAnyNewFileBeAndAReplacedOneKeepsItsMode)
{
    // A user who keeps a umask of 077 finds the presets theirs alone, as every other file.
    const auto file = c->presetsFolder.getChildFile ("User/Hook.qvpreset");
    const auto modeOfFile = [&file]
    {
        struct stat info {};
        // Keeps the permission bits and the set-id and sticky bits (07777), or returns -1 if stat
        // fails.
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    };
    for (const mode_t mask : { 077, 027, 022 })
    {
        SCOPED_TRACE (juce::String::formatted ("umask %04o", (int) mask));
        // Each round starts with no file, so the first save has to create one under the round's
        // umask.
        ASSERT_TRUE (! file.exists() || file.deleteFile());
        const auto previous = ::umask (mask);
        const bool made = savePreset (*c, "Hook", "User", false);
        const int madeMode = modeOfFile();
        // The mode is then set to 0640 by hand, which the replacing save must keep whatever the
        // umask is.
        const bool shared = ::chmod (file.getFullPathName().toRawUTF8(), 0640) == 0;
        const bool replaced = savePreset (*c, "Hook", "User", true);
        ::umask (previous);

        ASSERT_TRUE (made && shared && replaced) << c->statusText;
        // A new file gets 0666 less the mask: 077 gives 0600, 027 gives 0640 and 022 gives 0644.
        EXPECT_EQ (madeMode, 0666 & ~(int) mask);
        EXPECT_EQ (modeOfFile(), 0640) << "a replaced preset keeps its mode";
    }
}

TEST_F (PresetTest, ANameThatCleansToNothingWritesNothing)
{
    // Each name is empty, spaces only, or only characters a file name cannot hold together with
    // spaces, so nothing is left after cleaning.
    for (auto name : { "", "   ", " :: ", "\"?*" })
    {
        c->setStatus (StatusKind::Empty, {});
        EXPECT_FALSE (savePreset (*c, name, "Hook Cuts", true)) << name;
        EXPECT_EQ (c->statusKind, StatusKind::Error);
        EXPECT_EQ (c->statusText, "Please enter a preset name.");
    }
    // No folder was created for any of the refused names.
    EXPECT_FALSE (c->presetsFolder.exists());
}

// 255 bytes minus the nine of ".qvpreset" leaves 246 for the name; the cut falls between whole
// characters, never inside one.
TEST_F (PresetTest, LongNamesAreCutToTheFileSystemsBytesBetweenCharacters)
{
    // 246 bytes are left for the name beside ".qvpreset", in a name of at most 255 bytes (the
    // temporary file it is written as first has a short name of its own).
    struct Case
    {
        const char* what;
        juce::String name;
        juce::String fileName;  // without the extension
    };
    const auto repeated = [] (const char* utf8, int times) { return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times); };
    // 2-byte letters: 246 / 2 = 123. 3-byte letters: 246 / 3 = 82. "abc" plus 81 three-byte
    // letters is 3 + 243 = 246, exactly full. 4-byte letters: 61 * 4 = 244, as a 62nd would need
    // 248. "b" plus 61 four-byte letters is 245, as a 62nd would reach 249. The 200 "?" are
    // removed before cutting, which leaves 200 bytes that fit.
    const Case cases[] = {
        { "1-byte letters", repeated ("a", 300), repeated ("a", 246) },
        { "2-byte letters", repeated ("\xc3\xa9", 200), repeated ("\xc3\xa9", 123) },
        { "3-byte letters", repeated ("\xe6\xbc\xa2", 100), repeated ("\xe6\xbc\xa2", 82) },
        { "3-byte letters that fill the name exactly", "abc" + repeated ("\xe3\x81\x82", 81), "abc" + repeated ("\xe3\x81\x82", 81) },
        { "4-byte letters", repeated ("\xf0\x9f\x8e\xb5", 100), repeated ("\xf0\x9f\x8e\xb5", 61) },
        { "a cut that would split a 4-byte letter", "b" + repeated ("\xf0\x9f\x8e\xb5", 70), "b" + repeated ("\xf0\x9f\x8e\xb5", 61) },
        { "characters a file name cannot hold, taken out first", repeated ("a?", 200), repeated ("a", 200) },
    };

    for (const auto& c_ : cases)
    {
        c->setStatus (StatusKind::Empty, {});
        ASSERT_TRUE (savePreset (*c, c_.name, "Vocal Cuts", false)) << c_.what << ": " << c->statusText;
        // The status and the document keep the whole name; only the file name is cut.
        EXPECT_EQ (c->statusText, "Preset saved: Vocal Cuts / " + c_.name) << c_.what;

        const auto file = c->presetsFolder.getChildFile ("Vocal Cuts").getChildFile (c_.fileName + ".qvpreset");
        ASSERT_TRUE (file.existsAsFile()) << c_.what;
        EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u) << c_.what;

        // The document keeps the whole name.
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr) << c_.what;
        EXPECT_EQ (xml->getStringAttribute ("name"), c_.name) << c_.what;
        // Deleting each file lets the next case start in an empty folder.
        ASSERT_TRUE (file.deleteFile());
    }
}

TEST_F (PresetTest, APresetThatWouldNotLoadIsNotWrittenAndTheOldOneStays)
{
    // The longest name a preset holds is written; a longer one would make a file loadPreset
    // refuses unread.
    const auto saved = c->presetsFolder.getChildFile ("User").getChildFile (juce::String::repeatedString ("x", 246) + ".qvpreset");
    const auto hundred = juce::String::repeatedString ("x", 100);
    // Each added "x" adds one byte, so a name of room letters makes a document of exactly
    // maximumPresetFileBytes; the file name is still cut to 246 letters.
    const auto room = (int) maximumPresetFileBytes + 100
                    - (int) makePresetDocument (*c, hundred, "User", false)->toString().getNumBytesAsUTF8();
    const auto longest = juce::String::repeatedString ("x", room);
    ASSERT_TRUE (savePreset (*c, longest, "User", false)) << c->statusText;
    EXPECT_EQ (saved.getSize(), maximumPresetFileBytes);
    EXPECT_TRUE (loadPreset (*c, userEntry (saved))) << c->statusText;

    // A longer name makes the same file name: it would go beside, as the file holds another name.
    const auto before = saved.loadFileAsString();
    // One more "x" cuts to the same 246 letters, but that file holds a different name, so the new
    // one would go beside it as 242 letters plus " (2)", 246 bytes again.
    const auto beside = saved.getSiblingFile (juce::String::repeatedString ("x", 242) + " (2).qvpreset");
    // That document would be one byte over the limit, so it is refused before anything is written:
    // the old file is unchanged and no numbered file appears.
    EXPECT_FALSE (savePreset (*c, longest + "x", "User", false));
    EXPECT_EQ (c->statusKind, StatusKind::Error);
    EXPECT_EQ (c->statusText, "Cannot write " + beside.getFullPathName() + ": the preset would take "
                                  + juce::File::descriptionOfSizeInBytes (maximumPresetFileBytes + 1)
                                  + ", more than the " + juce::File::descriptionOfSizeInBytes (maximumPresetFileBytes)
                                  + " a preset file may hold");
    EXPECT_EQ (saved.loadFileAsString(), before);
    EXPECT_EQ (saved.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no new file beside it";
}

TEST_F (PresetTest, ASaveNeverReplacesAPresetOfAnotherName)
{
    // Names that make one file name: the second goes beside the first (in a numbered file), both
    // are listed by the names they were saved with and load their own values, and saving either
    // again replaces only itself.
    const auto longStart = juce::String::repeatedString ("a", 300);
    struct Case
    {
        const char* what;
        juce::String first, second;
    };
    const Case cases[] = {
        { "a character a file name cannot hold", "Cuts: 1", "Cuts 1" },
        { "only such characters apart", "Hook?", "Hook*" },
        { "long names with one start", longStart + " one", longStart + " two" },
        { "a name starting with a tilde", "~mix", "~mix?" },
    };

    // User entries from listPresets, keyed by full path, so each of two colliding presets can be
    // looked up by the file it went to.
    const auto userPresets = [this]
    {
        std::map<juce::String, PresetEntry> found;
        for (const auto& entry : listPresets (c->presetsFolder))
            if (! entry.factory)
                found[entry.file.getFullPathName()] = entry;
        return found;
    };
    const auto folder = c->presetsFolder.getChildFile ("User");
    const auto saveWith = [this] (const juce::String& name, float feedback)
    {
        c->parameters().set (ParamId::FxEchoFeedback, feedback);
        return savePreset (*c, name, "User", false);
    };
    // The value is reset to 0 first, so a match can come only from the load; the status must show
    // the entry's own name.
    const auto loadsWith = [this] (const PresetEntry& entry, float feedback)
    {
        c->parameters().set (ParamId::FxEchoFeedback, 0.0f);
        return loadPreset (*c, entry) && value (ParamId::FxEchoFeedback) == feedback
            && c->statusText == "Preset: User / " + entry.name;
    };

    for (const auto& c_ : cases)
    {
        SCOPED_TRACE (c_.what);
        // Each case starts from an empty presets folder, so the first save takes the plain file
        // name.
        c->presetsFolder.deleteRecursively();
        const auto first = presetFileFor (folder, c_.first).getFullPathName();
        ASSERT_TRUE (saveWith (c_.first, 0.25f)) << c->statusText;
        // Asked after the first save, presetFileFor gives the numbered file, as the plain name
        // already belongs to another preset.
        const auto second = presetFileFor (folder, c_.second).getFullPathName();
        EXPECT_NE (second, first);
        EXPECT_TRUE (second.endsWith (" (2).qvpreset")) << second;
        ASSERT_TRUE (saveWith (c_.second, 0.5f)) << c->statusText;
        EXPECT_EQ (c->statusText, "Preset saved: User / " + c_.second);

        auto listed = userPresets();
        ASSERT_EQ (listed.size(), 2u);
        EXPECT_EQ (listed[first].name, c_.first);
        EXPECT_EQ (listed[second].name, c_.second);
        EXPECT_TRUE (loadsWith (listed[first], 0.25f)) << c->statusText;
        EXPECT_TRUE (loadsWith (listed[second], 0.5f)) << c->statusText;

        // Saving each name again, in the other order, has to replace only its own file: the values
        // cross over and there are still two files.
        ASSERT_TRUE (saveWith (c_.second, 0.75f));
        ASSERT_TRUE (saveWith (c_.first, 0.125f));
        listed = userPresets();
        ASSERT_EQ (listed.size(), 2u);
        EXPECT_TRUE (loadsWith (listed[first], 0.125f));
        EXPECT_TRUE (loadsWith (listed[second], 0.75f));
        EXPECT_EQ (c->presetsFolder.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 2);
    }

    // A file at the preset's name that does not load is no preset of this name: it stays.
    c->presetsFolder.deleteRecursively();
    // The file at Hook's name does not parse, so saving "Hook" must leave it byte for byte and
    // write "Hook (2)" instead.
    const auto damaged = userFile ("User/Hook.qvpreset", "<QVTornadiskPreset name=\"Hook\"");
    ASSERT_TRUE (saveWith ("Hook", 0.5f));
    EXPECT_EQ (damaged.loadFileAsString(), "<QVTornadiskPreset name=\"Hook\"");
    EXPECT_TRUE (c->presetsFolder.getChildFile ("User/Hook (2).qvpreset").existsAsFile());

    // A preset stored before names were kept apart, without a name inside, is known by its file's.
    userFile ("User/Old.qvpreset", presetText ("fx.echoFeedback=\"0.25\"", ""));
    ASSERT_TRUE (saveWith ("Old", 0.5f));
    EXPECT_TRUE (loadsWith (userPresets()[folder.getChildFile ("Old.qvpreset").getFullPathName()], 0.5f));
    EXPECT_EQ (c->presetsFolder.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 3);
}

TEST_F (PresetTest, APresetKeptAsALinkIsSavedThroughItAndTheLinkStays)
{
    // Presets kept in a shared folder of the presets or in a dotfiles folder, reached through a
    // link at the preset's own name: saving the preset again replaces the file the link leads to.
    const auto link = c->presetsFolder.getChildFile ("User/Hook.qvpreset");
    const auto shared = c->presetsFolder.getChildFile ("Shared/Hook.qvpreset");
    const auto dotfiles = home.folder().getChildFile ("dotfiles/presets");
    const auto kept = dotfiles.getChildFile ("Hook.qvpreset");
    const auto middle = dotfiles.getChildFile ("current.qvpreset");
    struct Case
    {
        const char* what;
        juce::File real;
        juce::String link, middleLink;  // what the links hold (a chain has a second link)
        bool listed;                    // the menu lists only what stays in the presets folder
    };
    const Case cases[] = {
        { "relative, inside the presets folder", shared, "../Shared/Hook.qvpreset", {}, true },
        { "absolute, to a dotfiles folder", kept, kept.getFullPathName(), {}, false },
        { "a chain of two", kept, middle.getFullPathName(), "Hook.qvpreset", false },
    };
    // Loads the file as the user preset "Hook" and returns the echo feedback it set, or -1 if the
    // load failed.
    const auto savedValue = [this] (const juce::File& file)
    {
        c->parameters().set (ParamId::FxEchoFeedback, 0.0f);
        return loadPreset (*c, userEntry (file, "Hook")) ? value (ParamId::FxEchoFeedback) : -1.0f;
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        // Both folders are cleared each case, so links and files from the previous case cannot
        // satisfy this one.
        ASSERT_TRUE (c->presetsFolder.deleteRecursively() && dotfiles.deleteRecursively());
        ASSERT_TRUE (link.getParentDirectory().createDirectory() && k.real.getParentDirectory().createDirectory());
        c->parameters().set (ParamId::FxEchoFeedback, 0.25f);
        // The preset is first saved as a plain file, then moved to where the case keeps it, and a
        // link holding k.link is put in its place.
        ASSERT_TRUE (savePreset (*c, "Hook", "User", false));
        ASSERT_TRUE (link.moveFileTo (k.real));
        ASSERT_TRUE (test::makeSymbolicLink (k.link, link));
        // In the chain, the User link leads to current.qvpreset, which leads on through a relative
        // name to Hook.qvpreset beside it.
        if (k.middleLink.isNotEmpty())
            ASSERT_TRUE (test::makeSymbolicLink (k.middleLink, middle));

        c->parameters().set (ParamId::FxEchoFeedback, 0.5f);
        ASSERT_TRUE (savePreset (*c, "Hook", "User", false)) << c->statusText;
        EXPECT_EQ (c->statusText, "Preset saved: User / Hook");
        EXPECT_EQ (test::linkText (link), k.link) << "the link stays";
        if (k.middleLink.isNotEmpty())
            EXPECT_EQ (test::linkText (middle), k.middleLink);
        // The save went through the link: the User folder still holds only the link, with no
        // numbered file beside it.
        EXPECT_EQ (test::entryNames (link.getParentDirectory()), juce::StringArray ("Hook.qvpreset")) << "no second preset";
        EXPECT_EQ (savedValue (k.real), 0.5f);

        std::vector<juce::String> listed;
        for (const auto& entry : listPresets (c->presetsFolder))
            if (! entry.factory && entry.file == link)
                listed.push_back (entry.name);
        EXPECT_EQ (listed, k.listed ? std::vector<juce::String> { "Hook" } : std::vector<juce::String> {});
    }

    // A link at the name that leads to no file: nothing is written, and the status says why.
    for (const auto& [what, to] : { std::pair<const char*, juce::File> { "to nothing", kept }, { "to a folder", dotfiles } })
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (c->presetsFolder.deleteRecursively() && dotfiles.deleteRecursively());
        ASSERT_TRUE (link.getParentDirectory().createDirectory() && dotfiles.createDirectory());
        ASSERT_TRUE (test::makeSymbolicLink (to.getFullPathName(), link));

        EXPECT_FALSE (savePreset (*c, "Hook", "User", false));
        EXPECT_EQ (c->statusKind, StatusKind::Error);
        EXPECT_EQ (c->statusText, "Cannot write " + link.getFullPathName() + ": it is a symbolic link that does not lead to a file");
        EXPECT_EQ (test::linkText (link), to.getFullPathName()) << "the link stays";
        EXPECT_EQ (test::entryNames (link.getParentDirectory()), juce::StringArray ("Hook.qvpreset"));
        EXPECT_TRUE (test::entryNames (dotfiles).isEmpty());
    }
}

TEST_F (PresetTest, EveryFactoryPresetLoadsItsValues)
{
    int factories = 0;
    for (const auto& entry : listPresets (c->presetsFolder))
    {
        if (! entry.factory)
            continue;
        ++factories;

        // A seed set beforehand has to survive, as factory presets hold none.
        c->seed = 77;
        ASSERT_TRUE (loadPreset (*c, entry)) << entry.name;
        EXPECT_EQ (c->statusText, "Preset: " + entry.category + " / " + entry.name);
        EXPECT_EQ (c->randomDimensions, 32767u);
        EXPECT_EQ (c->seed, 77u) << "factory presets hold no seed";

        int size = 0;
        // Each factory file is read from the embedded resources and parsed here, so its values can
        // be compared with what loadPreset set.
        const auto* data = EmbeddedResources::getNamedResource (entry.resourceName.toRawUTF8(), size);
        const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
        ASSERT_NE (xml, nullptr);
        const auto* parameters = xml->getChildByName ("Parameters");
        ASSERT_NE (parameters, nullptr);
        EXPECT_GT (parameters->getNumAttributes(), 10);
        for (int i = 0; i < parameters->getNumAttributes(); ++i)
            for (int p = 0; p < paramCount; ++p)
                if (parameters->getAttributeName (i) == paramTable()[p].idText)
                {
                    // Every attribute that names a known parameter has to equal that value after
                    // the parameter's sanitise; attributes naming no parameter are not checked.
                    EXPECT_EQ (value (static_cast<ParamId> (p)),
                               paramTable()[p].sanitise ((float) parameters->getAttributeValue (i).getDoubleValue()))
                        << entry.name << " " << paramTable()[p].idText;
                }
    }
    // Twenty-one factory presets are expected in the list.
    EXPECT_EQ (factories, 21);
}

TEST_F (PresetTest, UserPresetValuesAndSession)
{
    const auto baseNote = value (ParamId::SlicerBaseNote);
    const auto startOffset = value (ParamId::GenStartOffset);
    c->seed = 0x1234;
    c->seedLocked = false;

    // In turn: a plain value, a choice given as 3.7, text that is no number, a parameter presets
    // do not hold, an unknown name, and an exponent ("0.25e2" reads as 25).
    const auto file = userFile ("a.qvpreset",
                                presetText ("fx.echoFeedback=\"0.5\" gen.family=\"3.7\" auto.energy=\"lots\" gen.startOffset=\"0.9\" "
                                            "bogus.thing=\"1\" slicer.baseNote=\"0.25e2\"",
                                            "randomDimensions=\"65537\" seed=\"0\" seedLocked=\"1\""));
    ASSERT_TRUE (loadPreset (*c, userEntry (file)));
    EXPECT_EQ (value (ParamId::FxEchoFeedback), 0.5f);
    EXPECT_EQ (value (ParamId::GenFamily), 4.0f) << "rounded as a choice";
    EXPECT_EQ (value (ParamId::AutoEnergy), paramInfo (ParamId::AutoEnergy).sanitise (0.0f)) << "not a number reads 0";
    EXPECT_EQ (value (ParamId::GenStartOffset), startOffset) << "presets do not hold the start offset";
    EXPECT_EQ (value (ParamId::SlicerBaseNote), paramInfo (ParamId::SlicerBaseNote).sanitise (25.0f));
    EXPECT_NE (baseNote, value (ParamId::SlicerBaseNote));
    // randomDimensions stored as 65537 is loaded as 1.
    EXPECT_EQ (c->randomDimensions, 1u);
    EXPECT_EQ (c->seed, 0x1234u) << "seed 0 keeps the seed";
    EXPECT_TRUE (c->seedLocked) << "and still sets the lock";
    EXPECT_EQ (c->statusText, "Preset: User / Mine");

    // The seed text is read as hexadecimal, and a session without seedLocked leaves the lock off.
    const auto seeded = userFile ("b.qvpreset", presetText ("", "seed=\"C0FFEE\""));
    ASSERT_TRUE (loadPreset (*c, userEntry (seeded)));
    EXPECT_EQ (c->seed, 0xc0ffeeu);
    EXPECT_FALSE (c->seedLocked) << "a missing lock reads false";
}

TEST_F (PresetTest, TheSeedLockReadsAsABoolean)
{
    // Text read as true: "1", "2", any case of "true", and " true " with spaces; empty text and
    // "locked" read as false.
    const std::pair<const char*, bool> cases[] = {
        { "1", true }, { "0", false }, { "true", true }, { "false", false }, { "TRUE", true }, { " true ", true },
        { "2", true }, { "", false }, { "locked", false },
    };
    for (const auto& [stored, locked] : cases)
    {
        // Each case first sets the opposite value, so a load that left the lock alone would fail
        // the check.
        c->seedLocked = ! locked;
        const auto file = userFile ("lock.qvpreset", presetText ("", "seed=\"ABC\" seedLocked=\"" + juce::String (stored) + "\""));
        ASSERT_TRUE (loadPreset (*c, userEntry (file)));
        EXPECT_EQ (c->seedLocked, locked) << "seedLocked=\"" << stored << "\"";
    }

    // What the program writes reads back as it was.
    for (const bool locked : { true, false })
    {
        c->seedLocked = locked;
        ASSERT_TRUE (savePreset (*c, "Round trip", "User", true));
        c->seedLocked = ! locked;
        ASSERT_TRUE (loadPreset (*c, userEntry (c->presetsFolder.getChildFile ("User/Round trip.qvpreset"))));
        EXPECT_EQ (c->seedLocked, locked);
    }
}

TEST_F (PresetTest, RefusedDocumentsChangeNothing)
{
    // Seventy thousand comments push the file past maximumPresetFileBytes, although the preset
    // inside it is valid.
    const auto big = userFile ("big.qvpreset", presetText ("fx.echoFeedback=\"0.5\"", "") + juce::String::repeatedString ("<!-- padding -->", 70000));
    ASSERT_GT (big.getSize(), maximumPresetFileBytes);

    PresetEntry missingFactory;
    missingFactory.name = "Gone";
    missingFactory.factory = true;
    missingFactory.resourceName = "no_such_resource";

    // Each case is refused for a different reason: a wrong root element, text that is not XML, a
    // missing file, a file too big, and a factory entry whose resource does not exist.
    const std::pair<PresetEntry, const char*> cases[] = {
        { userEntry (userFile ("root.qvpreset", presetText ("fx.echoFeedback=\"0.5\"", "seed=\"99\"", "OtherRoot")), "Wrong Root"), "Wrong Root" },
        { userEntry (userFile ("junk.qvpreset", "this is not xml <"), "Junk"), "Junk" },
        { userEntry (c->presetsFolder.getChildFile ("missing.qvpreset"), "Missing"), "Missing" },
        { userEntry (big, "Big"), "Big" },
        { missingFactory, "Gone" },
    };

    for (const auto& [entry, name] : cases)
    {
        // Parameter revision, seed and change counter are taken before each load, so a refused
        // load that touched any of them partly would show.
        const auto revision = c->parameters().revision();
        const auto seed = c->seed;
        const auto changes = c->changeCounter;
        EXPECT_FALSE (loadPreset (*c, entry)) << name;
        EXPECT_EQ (c->statusKind, StatusKind::Error);
        EXPECT_EQ (c->statusText, "Could not read the preset \"" + juce::String (name) + "\".");
        EXPECT_EQ (c->parameters().revision(), revision);
        EXPECT_EQ (c->seed, seed);
        EXPECT_EQ (c->changeCounter, changes);
    }
}

// The DTD file would define the entity that the seed refers to, so reading it would give the seed
// "abcd".
TEST_F (PresetTest, AnEntityNamingAFileReadsNothing)
{
    // The document names another file, whose text would define the entity the seed uses.
    userFile ("other.dtd", "<!ENTITY leak \"abcd\">");
    const auto file = userFile ("leak.qvpreset",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE QVTornadiskPreset SYSTEM \"other.dtd\">\n"
                                "<QVTornadiskPreset formatVersion=\"1\"><Parameters/><Session seed=\"&leak;\"/></QVTornadiskPreset>\n");

    const auto fileParsed = juce::parseXML (file);
    ASSERT_NE (fileParsed, nullptr);
    // This shows the reference is followed when a file is parsed through juce::parseXML, so the
    // check below is not met trivially.
    ASSERT_EQ (fileParsed->getChildByName ("Session")->getStringAttribute ("seed"), "abcd")
        << "a file-based parse follows the reference";

    c->seed = 0x77;
    // Either a refusal or a load that ignores the entity will do; only the seed has to differ from
    // the one the other file defines.
    loadPreset (*c, userEntry (file));
    EXPECT_NE (c->seed, 0xabcdu) << "the other file was read";
}

TEST_F (PresetTest, HostileAndDamagedPresetsEndInTheirTextInAChild)
{
    ASSERT_TRUE (savePreset (*c, "Valid", "User", true));
    const auto valid = c->presetsFolder.getChildFile ("User/Valid.qvpreset");
    juce::MemoryBlock validBytes;
    ASSERT_TRUE (valid.loadFileAsData (validBytes));
    // A FIFO that no one writes to: opening it for reading would block, which the hostile
    // documents can point at.
    const auto fifo = test::makeFifo (c->presetsFolder.getChildFile ("nobody-writes"));

    struct Case
    {
        juce::String what;
        juce::File file;
        bool mayLoad;
    };
    std::vector<Case> cases;
    int next = 0;
    const auto add = [&] (const juce::String& what, bool mayLoad, const std::function<void (const juce::File&)>& make)
    {
        const auto file = c->presetsFolder.getChildFile ("Cases/" + juce::String (next++) + ".qvpreset");
        file.getParentDirectory().createDirectory();
        make (file);
        cases.push_back ({ what, file, mayLoad });
    };
    // Returns a maker that writes the given bytes into a case's file.
    const auto holding = [] (const juce::MemoryBlock& bytes) { return [bytes] (const juce::File& f) { f.replaceWithData (bytes.getData(), bytes.getSize()); }; };

    add ("the valid preset", true, holding (validBytes));
    for (const auto& d : test::hostileXmlDocuments ("QVTornadiskPreset", fifo))
        add (d.name, false, [text = d.text] (const juce::File& f) { f.replaceWithText (text); });
    add ("a FIFO", false, [] (const juce::File& f) { test::makeFifo (f); });
    add ("a link to /dev/zero", false, [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); });
    add ("a folder", false, [] (const juce::File& f) { f.createDirectory(); });
    // ftruncate gives a file of 1 GiB (1 << 30 bytes) without writing its data.
    add ("a sparse gigabyte", false, [] (const juce::File& f)
    {
        const int fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
        ::ftruncate (fd, (off_t) 1 << 30);
        ::close (fd);
    });
    // Mutated copies of the valid preset, 100 under a sanitizer and 400 otherwise, made from a
    // fixed seed so every run gets the same ones; they may load or be refused.
    for (const auto& [bytes, description] : test::documentMutations (validBytes, test::underSanitizer ? 100 : 400, 0x9e5e7))
        add (description, true, holding (bytes));

    // 0: loaded, 1: refused with the preset's own text, 2: anything else.
    const auto ends = test::runCasesInChildren (cases.size(), [this, &cases] (size_t i)
    {
        const auto entry = userEntry (cases[i].file, "Mine");
        if (loadPreset (*c, entry))
            return 0;
        return c->statusText == "Could not read the preset \"Mine\"." ? 1 : 2;
    }, test::documentReadOptions());

    EXPECT_EQ (test::caseEndName (ends[0]), "0");
    for (size_t i = 1; i < cases.size(); ++i)
        EXPECT_TRUE (ends[i] == 1 || (cases[i].mayLoad && ends[i] == 0)) << cases[i].what << ": " << test::caseEndName (ends[i]);
}

//==============================================================================
struct MenuLine
{
    juce::String text;
    int id;
    bool header, separator, hasSub;
};

// Walks only the top level of the menu, as the iterator is given no flag to enter sub-menus.
std::vector<MenuLine> lines (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.text, item.itemID, item.isSectionHeader, item.isSeparator, item.subMenu != nullptr });
    }
    return out;
}

TEST_F (PresetTest, TheMenuTree)
{
    // Two user folders with different capitalisation and a file at the root of the presets folder;
    // an extra factory entry with an unknown category is added by hand below.
    userFile ("zeta/z.qvpreset", presetText ("", ""));
    userFile ("Beta/b.qvpreset", presetText ("", ""));
    userFile ("loose.qvpreset", presetText ("", ""));
    auto list = listPresets (c->presetsFolder);
    PresetEntry odd;
    odd.name = "Odd";
    odd.category = "Not A Factory Category";
    odd.factory = true;
    list.push_back (odd);

    const auto menu = buildPresetMenu (list);
    const auto top = lines (menu);
    std::vector<juce::String> texts;
    for (const auto& l : top)
        texts.push_back (l.separator ? "---" : l.text);
    std::vector<juce::String> expected { "Factory presets" };
    for (const auto& category : presetCategories())
        expected.push_back (category);
    // User folders come in the order Beta, User, zeta, the root file lands in "User", and the
    // unknown factory category adds no line.
    for (auto s : { "My presets", "Beta", "User", "zeta", "---", "Save current settings as preset...", "Open my presets folder" })
        expected.push_back (s);
    EXPECT_EQ (texts, expected);
    EXPECT_TRUE (top[0].header);
    // Index 10 follows the header at 0 and the nine factory categories at 1 to 9.
    EXPECT_TRUE (top[10].header);
    EXPECT_EQ (top[top.size() - 2].id, PresetMenuId::save);
    EXPECT_EQ (top.back().id, PresetMenuId::openFolder);

    // Sub-menu items carry their list index past the fixed ids.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (const auto index = presetIndexOfMenuId (item.itemID))
        {
            EXPECT_EQ (item.text, list[*index].name);
        }
    }

    // Without user presets there is no "My presets" header.
    c->presetsFolder.deleteRecursively();
    const auto plain = lines (buildPresetMenu (listPresets (c->presetsFolder)));
    for (const auto& l : plain)
        EXPECT_NE (l.text, "My presets");
}
TEST_F (PresetTest, EachMenuEntryShowsTheNameSavedAndLoadsItsOwnFile)
{
    // "Cuts 1" goes beside "Cuts: 1" as "Cuts 1 (2).qvpreset", and the preset really named
    // "Cuts 1 (2)" beside both: each entry reads as its preset was named and loads that preset.
    const std::pair<const char*, float> saved[] = { { "Cuts: 1", 0.25f }, { "Cuts 1", 0.5f }, { "Cuts 1 (2)", 0.75f } };
    // "Cuts: 1" becomes Cuts 1.qvpreset, "Cuts 1" goes to Cuts 1 (2).qvpreset, and "Cuts 1 (2)"
    // finds its own file name taken and goes to a third file.
    for (const auto& [name, feedback] : saved)
    {
        c->parameters().set (ParamId::FxEchoFeedback, feedback);
        ASSERT_TRUE (savePreset (*c, name, "User", false)) << c->statusText;
    }
    EXPECT_EQ (c->presetsFolder.getChildFile ("User").getNumberOfChildFiles (juce::File::findFiles), 3);

    const auto list = listPresets (c->presetsFolder);
    const auto menu = buildPresetMenu (list);
    juce::Component anchor;
    std::map<juce::String, int> ids;
    // Maps each user item's text to its menu id; a name listed twice would collapse and fail the
    // size check.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (const auto index = presetIndexOfMenuId (it.getItem().itemID); index && ! list[*index].factory)
            ids[it.getItem().text] = it.getItem().itemID;
    ASSERT_EQ (ids.size(), 3u);

    for (const auto& [name, feedback] : saved)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (ids.count (name), 1u);
        c->parameters().set (ParamId::FxEchoFeedback, 0.0f);
        // Choosing the item has to load the preset that was saved under that name, found by its
        // value and by the status.
        handlePresetMenuResult (&anchor, *c, list, ids[name]);
        EXPECT_EQ (value (ParamId::FxEchoFeedback), feedback);
        EXPECT_EQ (c->statusText, "Preset: User / " + juce::String (name));
    }
}

TEST_F (PresetTest, MenuChoices)
{
    const auto list = listPresets (c->presetsFolder);
    juce::Component anchor;

    // With a null anchor even a valid preset id does nothing.
    handlePresetMenuResult (nullptr, *c, list, presetMenuId (0));
    // Id 0 is a dismissed menu, -5 is no item, and presetMenuId (list.size()) is one past the last
    // entry.
    handlePresetMenuResult (&anchor, *c, list, 0);
    handlePresetMenuResult (&anchor, *c, list, -5);
    handlePresetMenuResult (&anchor, *c, list, presetMenuId (list.size()));
    EXPECT_EQ (c->statusKind, StatusKind::Empty) << "dismissed, anchor gone, or past the list: nothing";

    handlePresetMenuResult (&anchor, *c, list, presetMenuId (0));
    EXPECT_EQ (c->statusText, "Preset: Auto / Battle Fills");
    EXPECT_EQ (value (ParamId::AutoStyle), 2.0f);
}

TEST (PresetMenuIds, PresetsComeAfterTheFixedItemsAndMapBack)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    struct Case { size_t index; int id; };
    // Index i maps to id i + 3 until int runs out: intMax - 3 gives intMax, and any larger index
    // gives 0, which is no item.
    for (const auto& c : { Case { 0, 3 }, Case { 9997, 10000 }, Case { 9998, 10001 }, Case { 9999, 10002 },
                           Case { 10000, 10003 }, Case { (size_t) intMax - 3, intMax }, Case { (size_t) intMax - 2, 0 },
                           Case { std::numeric_limits<size_t>::max(), 0 } })
    {
        EXPECT_EQ (presetMenuId (c.index), c.id) << c.index;
        // Only indexes that received an id are checked to map back to themselves.
        if (c.id != 0)
        {
            EXPECT_EQ (presetIndexOfMenuId (c.id), c.index) << c.id;
        }
    }

    // The two fixed items' ids, 0, -1 and the lowest int all map to no preset.
    for (const int fixed : { PresetMenuId::save, PresetMenuId::openFolder, 0, -1, std::numeric_limits<int>::min() })
        EXPECT_EQ (presetIndexOfMenuId (fixed), std::nullopt) << fixed;
}

TEST_F (PresetTest, TenThousandUserPresetsNeverTakeTheFixedItemsIds)
{
    // The list as listPresets would give it, without the files: choosing an entry reports that
    // its file cannot be read, which shows the preset was chosen and not a fixed item.
    std::vector<PresetEntry> list;
    // 10,005 entries, enough that preset ids pass 10,000; their files do not exist.
    for (int i = 0; i < 10005; ++i)
        list.push_back (userEntry (c->presetsFolder.getChildFile ("User/" + juce::String (i) + ".qvpreset"), "P" + juce::String (i)));

    const auto menu = buildPresetMenu (list);
    std::map<int, juce::String> texts;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        if (const auto id = it.getItem().itemID; id != 0)
        {
            EXPECT_TRUE (texts.emplace (id, it.getItem().text).second) << "id " << id << " is taken twice";
        }
    }

    // Every non-zero id is unique, and there is one for each entry plus the two fixed items.
    EXPECT_EQ (texts.size(), list.size() + 2);
    EXPECT_EQ (texts[PresetMenuId::save], "Save current settings as preset...");
    EXPECT_EQ (texts[PresetMenuId::openFolder], "Open my presets folder");
    for (const size_t i : { (size_t) 0, (size_t) 9999, (size_t) 10000, (size_t) 10004 })
        EXPECT_EQ (texts[presetMenuId (i)], list[i].name);

    juce::Component anchor;
    // Index 10000 maps to id 10003; choosing it tries to read the missing file, which shows that
    // the id was taken as a preset and opened no save dialog.
    handlePresetMenuResult (&anchor, *c, list, presetMenuId (10000));
    EXPECT_EQ (c->statusText, "Could not read the preset \"P10000\".");
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "no save dialog";
}

TEST_F (PresetTest, OpenMyPresetsFolderHandsItToTheOpener)
{
    test::RecordingOpener opener;

    juce::Component anchor;
    // A folder name with a space, "$" and parentheses checks that the path reaches the opener as
    // one argument, exactly as written.
    c->presetsFolder = home.folder().getChildFile ("my $(presets)/Presets");
    handlePresetMenuResult (&anchor, *c, {}, PresetMenuId::openFolder);
    EXPECT_TRUE (c->presetsFolder.isDirectory()) << "created first";
    EXPECT_EQ (opener.arguments(), c->presetsFolder.getFullPathName() + "\n");
}
} // namespace
} // namespace qv
