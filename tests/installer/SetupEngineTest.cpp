/*
 * Tests of the setup engine, run under a private test root: the locations and key paths it uses,
 * how it reads an installation's state from the product key and the install.xml manifest, how it
 * writes that manifest and the uninstall registration, how it projects the file type into keys and
 * desktop MIME files, and how it makes shortcuts, takes the run lock and launches programs. Most
 * tests use the fixture's engine, whose folders and keys map below root. Hostile manifests are
 * read in child processes, so a crash or hang fails only its own case. External desktop tools
 * check that the files it writes are accepted.
 */
#include "InstallerFixtures.h"
#include "support/SystemCallFaults.h"

#include "art/Version.h"
#include "platform/FileAssociation.h"
#include "platform/ShellLink.h"
#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qv::setup::test
{
using qv::test::InjectedFault;
using qv::test::SystemCall;
namespace
{
// True only when the tool started and exited with 0. A tool that is absent from the host therefore
// counts as a refusal, and the checks that use it fail.
bool toolAccepts (const juce::String& tool, const juce::StringArray& arguments)
{
    platform::LaunchOptions waited;
    waited.waitForExit = true;
    const auto result = platform::launchProgram (tool, arguments, waited);
    return result.started && result.exitCode == 0;
}

// The fixture's engine maps each well-known folder below root and puts its keys under a SetupTest
// subkey of HKEY_CURRENT_USER. The default-built engine at the end shows the paths used outside
// tests.
TEST_F (EngineFixture, LocationsAndKeysLieBelowTheTestRoot)
{
    EXPECT_EQ (engine.defaultOptions().dir, root.getChildFile ("Program Files/orvek/Tornadisk"));
    EXPECT_TRUE (engine.defaultOptions().startMenu);
    EXPECT_FALSE (engine.defaultOptions().desktop);
    EXPECT_TRUE (engine.defaultOptions().fileType);
    EXPECT_EQ (engine.appDataFolder(), root.getChildFile ("AppData/orvek/Tornadisk"));
    EXPECT_EQ (engine.localAppDataFolder(), root.getChildFile ("LocalAppData/orvek/Tornadisk"));
    EXPECT_EQ (engine.startMenuFolder(), root.getChildFile ("Start Menu/orvek Tornadisk"));
    EXPECT_EQ (engine.desktopFolder(), root.getChildFile ("Desktop"));
    EXPECT_EQ (engine.productKey(), "HKEY_CURRENT_USER\\Software\\orvek\\SetupTest\\orvek Tornadisk\\Product\\");
    EXPECT_EQ (engine.uninstallKey(), "HKEY_CURRENT_USER\\Software\\orvek\\SetupTest\\orvek Tornadisk\\Uninstall\\");
    EXPECT_EQ (engine.classesRoot(), "HKEY_CURRENT_USER\\Software\\orvek\\SetupTest\\orvek Tornadisk\\Classes\\");

    auto options = engine.defaultOptions();
    options.desktop = true;
    // install returns an empty string on success; any other text is the message for the user, as
    // the refusal test below shows.
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");

    // Everything the installation made is below the root.
    for (auto child : { "Program Files", "Start Menu", "Desktop", "KeyStore", "Share" })
        EXPECT_TRUE (root.getChildFile (child).isDirectory()) << child;
    // Exactly five entries, all listed above. So an install makes nothing else at the root, not
    // even the AppData or LocalAppData folders it reports.
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 5);

    // Built with no test root, the engine shows the real locations: /opt for the program, the
    // shared applications folder, and the config and local share folders under the fixture's home.
    Engine normal;
    EXPECT_EQ (normal.defaultOptions().dir, juce::File ("/opt/orvek/Tornadisk"));
    EXPECT_EQ (normal.startMenuFolder(), juce::File ("/usr/local/share/applications/orvek Tornadisk"));
    EXPECT_EQ (normal.appDataFolder(), home.folder().getChildFile (".config/orvek/Tornadisk"));
    EXPECT_EQ (normal.localAppDataFolder(), home.folder().getChildFile (".local/share/orvek/Tornadisk"));
    EXPECT_EQ (normal.productKey(), "HKEY_LOCAL_MACHINE\\Software\\orvek\\orvek Tornadisk\\");
}

// Each case rewrites the product key and the manifest, then checks every field readState derives
// from them.
TEST_F (EngineFixture, ReadStateFromTheKeysAndTheManifest)
{
    const auto dir = programFolder();
    auto keys = engine.keyStore();

    struct Case
    {
        const char* what;
        // nullptr writes no value at all, which differs from "" (an empty value is written). Both
        // read as not installed.
        const char* installDir;     // nullptr: no value
        const char* manifest;       // nullptr: no file
        bool installed;
        const char* version;
        bool startMenu, desktop, fileType;
        juce::StringArray files;
        // Expected manifestUnreadable: the key names a folder, but no usable file list was found
        // there.
        bool unreadable = false;
        bool partlyUninstalled = false;
    };

    // "DIR" in a case's InstallDir is replaced by this absolute path; a relative path is never
    // accepted.
    const juce::String folder = dir.getFullPathName();
    // Boolean attributes, per these cases: leading blanks are ignored; "yes", "T" and "Y" read
    // true; "0", "false" and "no" read false; an empty value reads false; a missing one keeps the
    // default. A document whose root is not orvekInstall, or that has no File element, reads as
    // damaged, and its startMenu="0" is then ignored. The one exception is partlyUninstalled="1",
    // which is read with its options and no files. File elements match their tag in any case, keep
    // document order and give "" when the path is missing.
    const Case cases[] = {
        { "no InstallDir", nullptr, "<orvekInstall/>", false, "", true, false, true, {} },
        { "an empty InstallDir", "", "<orvekInstall/>", false, "", true, false, true, {} },
        { "a relative InstallDir", "Program Files/x", "<orvekInstall/>", false, "", true, false, true, {} },
        { "no manifest", "DIR", nullptr, true, "1.0.0", true, false, true, {}, true },
        { "damaged XML", "DIR", "<orvekInstall startMenu=\"0\"><File path=\"a\"", true, "1.0.0", true, false, true, {}, true },
        { "yes, 0, false", "DIR", "<orvekInstall startMenu=\"yes\" desktop=\"0\" fileType=\"false\"><File path=\"a\"/></orvekInstall>",
          true, "1.0.0", true, false, false, { "a" } },
        { "missing attributes", "DIR", "<orvekInstall><File path=\"a\"/></orvekInstall>", true, "1.0.0", true, false, true, { "a" } },
        { "blanks and letters", "DIR", "<orvekInstall startMenu=\"  no\" desktop=\" T\" fileType=\"Y\"><File path=\"a\"/></orvekInstall>",
          true, "1.0.0", false, true, true, { "a" } },
        { "empty attributes", "DIR", "<orvekInstall startMenu=\"\" desktop=\"\" fileType=\"\"><File path=\"a\"/></orvekInstall>",
          true, "1.0.0", false, false, false, { "a" } },
        { "the manifest's version wins", "DIR", "<orvekInstall version=\"0.9.0\"><File path=\"a\"/></orvekInstall>", true, "0.9.0", true, false, true, { "a" } },
        // A document that lists no file of an installation is no manifest, whatever it holds.
        { "another document", "DIR", "<x startMenu=\"0\"><File path=\"a\"/></x>", true, "1.0.0", true, false, true, {}, true },
        { "no File element", "DIR", "<orvekInstall version=\"0.9.0\" startMenu=\"0\"><Folders/></orvekInstall>", true, "1.0.0", true, false, true, {}, true },
        { "what an uninstall left", "DIR", "<orvekInstall partlyUninstalled=\"1\" startMenu=\"0\"><Folders/></orvekInstall>",
          true, "1.0.0", false, false, true, {}, false, true },
        { "File in any case, in order", "DIR",
          "<orvekInstall><File path=\"b/c.txt\"/><file path=\"a.txt\"/><FILE/><Other path=\"x\"/><Files path=\"y\"/></orvekInstall>",
          true, "1.0.0", true, false, true, { "b/c.txt", "a.txt", "" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clearing the key each round stops a previous case's InstallDir from leaking in. Version
        // is always written as 1.0.0, so an expected "0.9.0" can only come from the manifest.
        keys.deleteKey (engine.productKey());
        if (c.installDir != nullptr)
            keys.setValue (engine.productKey() + "InstallDir", juce::String (c.installDir).replace ("DIR", folder));
        keys.setValue (engine.productKey() + "Version", juce::String ("1.0.0"));

        // Deleted first so that a case with a nullptr manifest really sees no file.
        dir.getChildFile ("install.xml").deleteFile();
        if (c.manifest != nullptr)
            writeFileWithMode (dir.getChildFile ("install.xml"), c.manifest, 0644);

        const auto state = engine.readState();
        EXPECT_EQ (state.installed, c.installed);
        EXPECT_EQ (state.version, c.version);
        EXPECT_EQ (state.options.startMenu, c.startMenu);
        EXPECT_EQ (state.options.desktop, c.desktop);
        EXPECT_EQ (state.options.fileType, c.fileType);
        EXPECT_EQ (state.files, c.files);
        EXPECT_EQ (state.manifestUnreadable, c.unreadable);
        EXPECT_EQ (state.partlyUninstalled, c.partlyUninstalled);
        // A folder is reported only for an installed state; otherwise options.dir stays the
        // default, empty juce::File.
        EXPECT_EQ (state.options.dir, c.installed ? dir : juce::File());
    }
}

// Every case gets its own engine root, built in the parent and read in a child, so a manifest that
// crashes or stalls the reader shows up as that case failing.
TEST_F (EngineFixture, HostileAndDamagedManifestsReadAsDamagedInAChild)
{
    // The fields after the folder are startMenu, desktop and fileType. So {false, true, false} is
    // written as "010", as the manifest test checks.
    InstallOptions options { programFolder(), false, true, false };
    programFolder().createDirectory();
    ASSERT_TRUE (engine.writeManifest (options, { "a.txt", "sub/b c.txt" }, {}));
    juce::MemoryBlock valid;
    ASSERT_TRUE (programFolder().getChildFile ("install.xml").loadFileAsData (valid));
    // The FIFO is made before the hostile documents are built, because hostileXmlDocuments is
    // given its path.
    const auto fifo = qv::test::makeFifo (temp / "fifo");

    struct Case
    {
        juce::String what;
        juce::File root;
        bool mayList;  // a mutation may still list files; the others read as a damaged manifest
    };
    std::vector<Case> cases;
    // The case's index so far names a fresh root under temp, so roots never collide. InstallDir
    // and Version make each case read as installed, and make then puts whatever the case needs at
    // the manifest's path.
    const auto add = [&] (const juce::String& what, bool mayList, const std::function<void (const juce::File&)>& make)
    {
        Engine e (temp / ("case" + juce::String ((int) cases.size())));
        const auto folder = e.testRoot.getChildFile ("Program");
        folder.createDirectory();
        e.keyStore().setValues ({ { e.productKey() + "InstallDir", folder.getFullPathName() },
                                  { e.productKey() + "Version", juce::String ("1.0.0") } });
        make (folder.getChildFile ("install.xml"));
        cases.push_back ({ what, e.testRoot, mayList });
    };
    // The block is captured by value, so each writer keeps its own bytes after the loop's
    // temporaries are gone.
    const auto holding = [] (const juce::MemoryBlock& bytes) { return [bytes] (const juce::File& f) { f.replaceWithData (bytes.getData(), bytes.getSize()); }; };
    const auto bytesOf = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    add ("the valid manifest", true, holding (valid));
    for (const auto& d : qv::test::hostileXmlDocuments ("orvekInstall", fifo))
        add (d.name, false, holding (bytesOf (d.text)));
    // With no writer, opening a FIFO for reading blocks. This case passes only if readState
    // returns with a damaged read instead.
    add ("a FIFO", false, [] (const juce::File& f) { qv::test::makeFifo (f); });
    // /dev/zero never ends, so a reader that reads to end of file would not finish; the read must
    // come back damaged.
    add ("a link to /dev/zero", false, [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); });
    // Even a link whose target is a valid manifest must read as damaged (mayList false), so a link
    // at the manifest's name is not followed.
    add ("a link to a valid manifest", false, [&] (const juce::File& f)
    {
        const auto elsewhere = f.getSiblingFile ("valid elsewhere.xml");
        elsewhere.replaceWithData (valid.getData(), valid.getSize());
        elsewhere.createSymbolicLink (f, true);
    });
    add ("a folder", false, [] (const juce::File& f) { f.createDirectory(); });
    // ftruncate to 1 << 30 makes a 1073741824-byte file without writing data. It too must read as
    // damaged rather than be loaded.
    add ("a sparse gigabyte", false, [] (const juce::File& f)
    {
        const int fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        [[maybe_unused]] const int r = ::ftruncate (fd, (off_t) 1 << 30);
        ::close (fd);
    });
    // These mutations of the valid manifest may still parse, so they only need to read as
    // installed. Fewer are run under a sanitizer (100 instead of 250).
    for (const auto& [bytes, description] : qv::test::documentMutations (valid, qv::test::underSanitizer ? 100 : 250, 0x1e57a11))
        add (description, true, holding (bytes));

    // 0: installed, and a damaged manifest reads as no file list with the first options; 1: not.
    const auto ends = qv::test::runCasesInChildren (cases.size(), [&cases] (size_t i)
    {
        // Each child builds its own Engine on the case root, so the parent's objects play no part
        // in the read.
        Engine e (cases[i].root);
        const auto state = e.readState();
        // The state a damaged manifest must give: no files, and the default options of start menu
        // on, desktop off, file type on.
        const bool damagedRead = state.manifestUnreadable && state.files.isEmpty() && state.options.startMenu && ! state.options.desktop
                              && state.options.fileType;
        // && binds tighter than ?:, so the child returns 0 only when the state is installed and
        // the case either may list files or read as damaged.
        return state.installed && (cases[i].mayList || damagedRead) ? 0 : 1;
    }, qv::test::documentReadOptions());

    // Only a child that ended by returning 0 gives the end name "0". A crash, a hang or a return
    // of 1 fails that case by name.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (qv::test::caseEndName (ends[i]), "0") << cases[i].what;

    // Case 0 holds the valid manifest. Its files come back in written order, which shows the
    // passes above are not all empty reads.
    Engine e (cases[0].root);
    EXPECT_EQ (e.readState().files, juce::StringArray ({ "a.txt", "sub/b c.txt" }));
}

TEST_F (EngineFixture, TheManifestIsWrittenAsTheInstallationRecord)
{
    InstallOptions options { programFolder(), false, true, false };
    programFolder().createDirectory();
    ASSERT_TRUE (engine.writeManifest (options, { "a.txt", "sub/b c.txt" }, { programFolder(), programFolder().getChildFile ("sub") }));

    const auto text = programFolder().getChildFile ("install.xml").loadFileAsString();
    // The manifest starts with this exact XML declaration, ended by CR LF.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "orvekInstall");
    EXPECT_EQ (xml->getStringAttribute ("product"), "orvek Tornadisk");
    EXPECT_EQ (xml->getStringAttribute ("version"), programVersion());
    EXPECT_EQ (xml->getStringAttribute ("appDir"), programFolder().getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("startMenu") + xml->getStringAttribute ("desktop") + xml->getStringAttribute ("fileType"), "010");
    // Three children: the two File elements in the order given, then the Folders record.
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("path"), "sub/b c.txt");
    // Files are recorded relative to the program folder, tagged with root "app".
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("root"), "app");

    // The record of the folders the installation made, by their full paths.
    const auto* record = xml->getChildElement (2);
    EXPECT_EQ (record->getTagName(), "Folders");
    ASSERT_EQ (record->getNumChildElements(), 2);
    EXPECT_EQ (record->getChildElement (0)->getStringAttribute ("path"), programFolder().getFullPathName());
    EXPECT_EQ (record->getChildElement (1)->getStringAttribute ("path"), programFolder().getChildFile ("sub").getFullPathName());

    // writeManifest returns false when the folder does not exist; it does not create the folder.
    options.dir = root.getChildFile ("missing folder");
    EXPECT_FALSE (engine.writeManifest (options, {}, {}));
}

// Versions compare part by part between dots, each part read as atol would. Leading blanks and a
// sign are taken, reading stops at the first non-digit, and a missing part counts as 0. So "1.10"
// beats "1.9" (10 > 9), "1.0.0-beta" equals "1.0.0" ("0-beta" reads 0), and " 3.x" equals "3" (x
// reads 0).
TEST (Versions, CompareLikeAtolPartByPart)
{
    struct Case { const char* a; const char* b; int result; };
    const Case cases[] = {
        { "1.0.0", "1.0.0", 0 }, { "0.9", "1.0.0", -1 }, { "2", "1.99.99", 1 }, { "", "0.0", 0 },
        { "1.0", "1.0.0", 0 }, { "1.0.0.1", "1.0.0", 1 }, { "1.10", "1.9", 1 }, { "1.0.0-beta", "1.0.0", 0 },
        { "1..2", "1.0.2", 0 }, { " 3.x", "3", 0 }, { "-1", "0", -1 }, { "1.0.1", "1.0.0", 1 }, { "", "", 0 },
        { "+4", "4.0", 0 }, { "a", "0", 0 }, { "1.2", "1.10", -1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (compareVersions (c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, so the comparison is checked both ways.
        EXPECT_EQ (compareVersions (c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
    // quoted only wraps the text in double quotes; inner quotes are kept as they are.
    EXPECT_EQ (quoted ("a \"b\""), "\"a \"b\"\"");
}

// EstimatedSize is the byte count divided by 1024, rounded down. For example, 13002342 / 1024 =
// 12697 with 614 left over, and 6143 gives 5.
TEST_F (EngineFixture, RegistrationValuesAndTheEstimatedSize)
{
    const auto dir = programFolder();
    auto keys = engine.keyStore();

    struct Case { juce::int64 bytes; juce::uint32 size; };
    for (const auto& c : { Case { 0, 0 }, Case { 1023, 0 }, Case { 1024, 1 }, Case { 5 * 1024 + 1023, 5 }, Case { 13002342, 12697 } })
    {
        // registrationEntries builds the value list for one folder, size and version, and
        // setValues writes it; each round overwrites the last.
        ASSERT_TRUE (keys.setValues (engine.registrationEntries (dir, c.bytes, "1.0.0")));
        EXPECT_EQ (keys.getNumber (engine.uninstallKey() + "EstimatedSize"), std::optional<juce::uint32> (c.size)) << c.bytes;
    }

    const auto setup = dir.getChildFile ("orvek Tornadisk Setup").getFullPathName();
    // UninstallString quotes the setup program's path and adds --uninstall; ModifyPath is that
    // path quoted alone.
    const std::pair<const char*, juce::String> strings[] = {
        { "DisplayName", "orvek Tornadisk" }, { "DisplayVersion", "1.0.0" }, { "Publisher", "orvek." },
        { "InstallLocation", dir.getFullPathName() }, { "DisplayIcon", dir.getChildFile ("orvek Tornadisk").getFullPathName() },
        { "UninstallString", "\"" + setup + "\" --uninstall" }, { "ModifyPath", "\"" + setup + "\"" },
    };
    for (const auto& [name, value] : strings)
        EXPECT_EQ (keys.getValue (engine.uninstallKey() + name), value) << name;
    EXPECT_TRUE (keys.getValue (engine.uninstallKey() + "URLInfoAbout").startsWith ("https://"));
    EXPECT_TRUE (keys.getValue (engine.uninstallKey() + "HelpLink").startsWith ("mailto:"));
    EXPECT_EQ (keys.getNumber (engine.uninstallKey() + "NoModify"), std::optional<juce::uint32> (0));
    EXPECT_EQ (keys.getNumber (engine.uninstallKey() + "NoRepair"), std::optional<juce::uint32> (1));
    EXPECT_EQ (keys.getValue (engine.productKey() + "InstallDir"), dir.getFullPathName());
    EXPECT_EQ (keys.getValue (engine.productKey() + "Version"), "1.0.0");

    // Removal deletes the product and uninstall keys but leaves their parent SetupTest key in
    // place.
    engine.removeRegistration();
    EXPECT_FALSE (keys.keyExists (engine.productKey()));
    EXPECT_FALSE (keys.keyExists (engine.uninstallKey()));
    EXPECT_TRUE (keys.keyExists ("HKEY_CURRENT_USER\\Software\\orvek\\SetupTest"));
}

TEST_F (EngineFixture, TheFileTypeIsProjectedForTheDesktop)
{
    const auto dir = programFolder();
    auto keys = engine.keyStore();
    const auto classes = engine.classesRoot();
    const auto program = dir.getChildFile ("orvek Tornadisk").getFullPathName();

    engine.registerFileType (dir);
    // A key name ending in a backslash addresses that key's default value.
    EXPECT_EQ (keys.getValue (classes + ".tornadisk\\"), "orvek.Tornadisk.Project");
    EXPECT_EQ (keys.getValue (classes + "orvek.Tornadisk.Project\\"), "orvek Tornadisk project");
    EXPECT_EQ (keys.getValue (classes + "orvek.Tornadisk.Project\\DefaultIcon\\"), "\"" + program + "\",0");
    EXPECT_EQ (keys.getValue (classes + "orvek.Tornadisk.Project\\shell\\open\\command\\"), "\"" + program + "\" \"%1\"");

    const auto share = root.getChildFile ("Share");
    const auto package = share.getChildFile ("mime/packages/orvek-tornadisk.xml");
    const auto entry = share.getChildFile ("applications/orvek.Tornadisk.Project.desktop");
    ASSERT_TRUE (package.existsAsFile());
    ASSERT_TRUE (entry.existsAsFile());
    EXPECT_EQ (modeOf (package), 0644u);
    EXPECT_TRUE (entry.loadFileAsString().contains ("Exec=\"" + program + "\" %f\n"));
    EXPECT_TRUE (entry.loadFileAsString().contains ("MimeType=application/x-orvek-tornadisk;\n"));
    // NoDisplay keeps this entry, which exists only to open projects, out of application menus.
    EXPECT_TRUE (entry.loadFileAsString().contains ("NoDisplay=true\n"));
    // Under a test root no database is refreshed: the test does it, as the system would.
    EXPECT_FALSE (share.getChildFile ("mime/globs").exists());

    EXPECT_TRUE (toolAccepts ("desktop-file-validate", { entry.getFullPathName() }));
    // update-mime-database builds the globs file from the installed package, as a system refresh
    // would. The next checks need it to succeed.
    ASSERT_TRUE (toolAccepts ("update-mime-database", { share.getChildFile ("mime").getFullPathName() }));
    EXPECT_TRUE (share.getChildFile ("mime/globs").loadFileAsString().contains ("application/x-orvek-tornadisk:*.tornadisk"));
    EXPECT_TRUE (share.getChildFile ("mime/application/x-orvek-tornadisk.xml").existsAsFile());

    // Another program took the extension: its key and glob stay ours no longer, ours go.
    keys.setValue (classes + ".tornadisk\\", juce::String ("Other.Program.Document"));
    // Unregistering compares the extension key's default value with the engine's ProgID. A foreign
    // owner keeps the key, while the ProgID key and both shared files still go.
    engine.unregisterFileType();
    EXPECT_EQ (keys.getValue (classes + ".tornadisk\\"), "Other.Program.Document");
    EXPECT_FALSE (keys.keyExists (classes + "orvek.Tornadisk.Project"));
    EXPECT_FALSE (package.exists());
    EXPECT_FALSE (entry.exists());

    // A differently cased owner is foreign too.
    engine.registerFileType (dir);
    // The comparison is case-sensitive, so a lower-cased ProgID counts as foreign and the
    // extension key stays.
    keys.setValue (classes + ".tornadisk\\", juce::String ("orvek.tornadisk.project"));
    engine.unregisterFileType();
    EXPECT_TRUE (keys.keyExists (classes + ".tornadisk"));

    // A removal takes what a write of the projection killed part-way left beside it (no write
    // comes to clear it); a file of the user's of a like name stays.
    engine.registerFileType (dir);
    // The leftover follows the hidden temporary-name pattern and is removed. The user's file only
    // extends the entry's name and is kept.
    const auto leftover = share.getChildFile ("applications/.orvek-tmp-0123456789abcdef");
    const auto usersFile = share.getChildFile ("applications/orvek.Tornadisk.Project.desktop.new");
    ASSERT_TRUE (writeFileWithMode (leftover, "[Desktop Entry]\nType=Appl", 0644));
    ASSERT_TRUE (writeFileWithMode (usersFile, "the user's", 0644));
    engine.unregisterFileType();
    // With the owner back to the engine's ProgID, the extension key is removed too.
    EXPECT_FALSE (keys.keyExists (classes + ".tornadisk"));
    EXPECT_FALSE (keys.keyExists (classes + "orvek.Tornadisk.Project"));
    EXPECT_FALSE (leftover.exists());
    EXPECT_TRUE (usersFile.existsAsFile());
}

// commandLineArgument quotes a path and escapes its inner quotes with backslashes, and
// programOfCommand reads the program back out. Each path must survive the round trip, including
// trailing backslashes, backslashes before quotes, tabs, $, backticks and %.
TEST (FileTypeCommand, TheProgramReadsBackWhateverItsPathHolds)
{
    const char* const paths[] = {
        "/opt/orvek/Tornadisk/orvek Tornadisk",
        "/apps/say \"hi\"/orvek Tornadisk",
        "/back\\slash/x",
        "/ends in a backslash\\",
        "/a backslash\\\"then a quote/x",
        "/two\\\\\"/x",
        "/tab\there/$HOME `x` 100%",
    };
    for (const auto* path : paths)
    {
        const auto command = platform::commandLineArgument (path) + " " + platform::commandLineArgument ("%1");
        EXPECT_EQ (platform::programOfCommand (command), juce::String (path)) << command;
    }
    EXPECT_EQ (platform::commandLineArgument ("/opt/x y/p"), "\"/opt/x y/p\"");
    // For example, a "b" becomes "a \"b\"": outer quotes, with each inner quote escaped.
    EXPECT_EQ (platform::commandLineArgument ("a \"b\""), "\"a \\\"b\\\"\"");

    // Commands as they were stored before, and by others.
    EXPECT_EQ (platform::programOfCommand ("\"/opt/x y/p\" \"%1\""), "/opt/x y/p");
    EXPECT_EQ (platform::programOfCommand ("  /usr/bin/p %1"), "/usr/bin/p");
    EXPECT_EQ (platform::programOfCommand ("/usr/bin/p"), "/usr/bin/p");
    EXPECT_EQ (platform::programOfCommand (""), "");
}

// A folder name with quotes must still yield its own program from the stored open command, the
// file-type entry and the menu entry.
TEST_F (EngineFixture, AFolderWithQuotesOpensProjectsWithItsOwnProgram)
{
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("apps/say \"hi\"");
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");

    const auto program = options.dir.getChildFile ("orvek Tornadisk").getFullPathName();
    EXPECT_EQ (platform::programOfCommand (engine.keyStore().getValue (engine.classesRoot() + "orvek.Tornadisk.Project\\shell\\open\\command\\")),
               program);
    const auto entry = engine.sharedDataFolder().getChildFile ("applications/orvek.Tornadisk.Project.desktop");
    // The leading newline makes the match start at a line, so Exec= is a key of its own.
    // desktopExecArgument is dereferenced, so it must give a value for this path.
    EXPECT_TRUE (entry.loadFileAsString().contains ("\nExec=" + *platform::desktopExecArgument (program) + " %f\n")) << entry.loadFileAsString();
    EXPECT_TRUE (toolAccepts ("desktop-file-validate", { entry.getFullPathName() })) << entry.loadFileAsString();
    // The menu entry's Exec line takes no %f, unlike the file-type entry.
    EXPECT_TRUE (engine.startMenuFolder().getChildFile ("orvek Tornadisk.desktop").loadFileAsString()
                     .contains ("\nExec=" + *platform::desktopExecArgument (program) + "\n"));
}

// A folder path with a control character is refused by install and by move, with the same message.
TEST_F (EngineFixture, AFolderNoShortcutCanNameIsRefusedBeforeAnythingIsMade)
{
    const juce::String refused ("This folder cannot be used: its path holds a line break or another control character, "
                                "which a shortcut cannot name. Choose another folder.");
    auto options = engine.defaultOptions();
    for (const auto* name : { "two\nlines", "a\ttab", "bell\a" })
    {
        SCOPED_TRACE (juce::String (name).quoted());
        options.dir = root.getChildFile ("Apps").getChildFile (name);
        EXPECT_EQ (engine.install (options, engine.readState(), {}), refused);
        // Zero entries under root after each refusal: nothing, not even a parent folder, was made
        // first.
        EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    ASSERT_EQ (installDefault(), "");
    const auto before = snapshotTree (root);
    // The log is cleared so that any line written by the refused move would show.
    engine.log.clear();
    EXPECT_EQ (engine.move (engine.readState(), root.getChildFile ("Apps/two\nlines"), {}), refused);
    // An unchanged tree and an empty log show that move stopped before any step.
    EXPECT_EQ (snapshotTree (root), before);
    EXPECT_TRUE (engine.log.isEmpty());
}

TEST_F (EngineFixture, ShortcutsAreValidDesktopEntries)
{
    auto options = engine.defaultOptions();
    // The folder name holds quotes, $, backticks, % and a backslash, each of which desktop entries
    // treat specially.
    options.dir = root.getChildFile ("Program Files/a \"quoted\" $HOME `x` 100% \\ folder");
    options.desktop = true;
    // Mode 0755 makes the program file executable. Its presence decides whether the program links
    // are made, as the end of the test shows.
    writeFileWithMode (options.dir.getChildFile ("orvek Tornadisk"), "#!/bin/sh\n", 0755);
    writeFileWithMode (options.dir.getChildFile ("Manual/first.pdf"), "%PDF", 0644);
    writeFileWithMode (options.dir.getChildFile ("Manual/second.pdf"), "%PDF", 0644);
    writeFileWithMode (options.dir.getChildFile ("Manual/sub/deeper.pdf"), "%PDF", 0644);

    engine.createShortcuts (options);

    const auto menu = engine.startMenuFolder();
    juce::StringArray names;
    for (const auto& f : menu.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    // A case-sensitive sort puts upper-case names before lower-case ones, so "Repair…" and "User…"
    // come before the program's name.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Repair or Uninstall.desktop", "User Manual.desktop", "orvek Tornadisk.desktop" }));

    const auto desktopLink = root.getChildFile ("Desktop/orvek Tornadisk.desktop");
    ASSERT_TRUE (desktopLink.existsAsFile());

    for (const auto& link : { menu.getChildFile ("orvek Tornadisk.desktop"), menu.getChildFile ("User Manual.desktop"),
                              menu.getChildFile ("Repair or Uninstall.desktop"), desktopLink })
    {
        EXPECT_TRUE (toolAccepts ("desktop-file-validate", { link.getFullPathName() })) << link.getFileName() << "\n" << link.loadFileAsString();
        EXPECT_EQ (modeOf (link), 0644u);
    }

    const auto manual = menu.getChildFile ("User Manual.desktop").loadFileAsString();
    EXPECT_TRUE (manual.contains ("Type=Link\n"));
    // Only Manual's own .pdf files are listed, not those in sub. The manual link must hold the
    // URL-escaped name of the last one listed.
    const auto last = options.dir.getChildFile ("Manual").findChildFiles (juce::File::findFiles, false, "*.pdf").getLast();
    EXPECT_TRUE (manual.contains (juce::URL::addEscapeChars (last.getFileName(), false))) << manual;
    EXPECT_TRUE (manual.contains ("Comment=orvek Tornadisk user manual\n"));

    const auto program = menu.getChildFile ("orvek Tornadisk.desktop").loadFileAsString();
    EXPECT_TRUE (program.contains ("Type=Application\n"));
    EXPECT_TRUE (program.contains ("Name=orvek Tornadisk\n"));
    EXPECT_TRUE (program.contains ("Exec=\"")) << program;

    // Without the program there is no program link, but the repair link is made all the same.
    options.dir.getChildFile ("orvek Tornadisk").deleteFile();
    engine.createShortcuts (options);
    EXPECT_FALSE (menu.getChildFile ("orvek Tornadisk.desktop").exists());
    // The desktop link goes with the program link, since both need the program.
    EXPECT_FALSE (desktopLink.exists());
    EXPECT_TRUE (menu.getChildFile ("Repair or Uninstall.desktop").existsAsFile());

    // removeShortcuts removes the menu folder itself, not just the entries in it.
    engine.removeShortcuts();
    EXPECT_FALSE (menu.exists());
}
// A second RunLock in the same process is refused while the first lives, and the lock is released
// when its holder is destroyed.
TEST_F (EngineFixture, OneRunAtATimeHoldsTheLockOnTheInstallationsRecord)
{
    {
        const RunLock first (engine);
        ASSERT_TRUE (first.held()) << first.refusal();
        EXPECT_TRUE (first.refusal().isEmpty());

        const RunLock second (engine);
        EXPECT_FALSE (second.held());
        EXPECT_EQ (second.refusal(), "orvek Tornadisk Setup is already running");
    }
    EXPECT_TRUE (RunLock (engine).held()) << "the lock goes with the run that held it";

    // It lives in the key store's private folder, and a link at its name is never followed.
    const auto file = root.getChildFile ("KeyStore/setup.lock");
    // The lock's folder is private to the owner: mode 0700.
    EXPECT_EQ (modeOf (file.getParentDirectory()), 0700u);
    const auto elsewhere = temp / "elsewhere.lock";
    ASSERT_TRUE (file.deleteFile());
    // A link put at the lock's name must make the lock fail, not be opened through.
    ASSERT_TRUE (elsewhere.createSymbolicLink (file, true));
    const RunLock linked (engine);
    EXPECT_FALSE (linked.held());
    EXPECT_TRUE (linked.refusal().startsWith ("Could not lock the record of orvek Tornadisk")) << linked.refusal();
    // The link's target was never created, so the lock file was not opened through the link.
    EXPECT_FALSE (elsewhere.exists());
}

TEST_F (EngineFixture, ALockThatCannotBeTakenSaysWhatFailed)
{
    // The key store's folder cannot be made (a read-only disk): said as such, not as a folder
    // that is not private.
    const auto keys = root.getChildFile ("KeyStore");
    {
        // While fault is in scope, making this one folder fails with EROFS; every other call runs
        // normally.
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                   { return call == SystemCall::makeFolder && path == keys.getFullPathName() ? EROFS : 0; });
        const RunLock lock (engine);
        EXPECT_FALSE (lock.held());
        EXPECT_EQ (lock.refusal(), "Could not lock the record of orvek Tornadisk: could not make its folder " + keys.getFullPathName()
                                       + ": " + platform::writeErrorText (EROFS) + ".");
    }

    // The lock file cannot be made in it: what failed, with no advice to choose another folder,
    // which the user never chose.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a folder read-only";
    // Taking and releasing the lock once creates the folder. Deleting the lock file then forces
    // the next RunLock to create it on the read-only mount.
    ASSERT_TRUE (RunLock (engine).held());
    ASSERT_TRUE (keys.getChildFile ("setup.lock").deleteFile());
    // The folder is bind-mounted read-only onto itself, so creating the lock file fails with
    // EROFS.
    const BindMount readOnly (keys, keys, true);
    if (! readOnly.mounted)
        GTEST_SKIP() << "cannot mount here";
    const RunLock lock (engine);
    EXPECT_FALSE (lock.held());
    EXPECT_EQ (lock.refusal(), "Could not lock the record of orvek Tornadisk: could not open " + keys.getChildFile ("setup.lock").getFullPathName()
                                   + ": " + platform::writeErrorText (EROFS) + ".");
}

TEST (RunProgram, StartsWithAnArgumentListAndElevatesThroughPkexec)
{
    qv::test::TempFolder temp;
    const auto record = temp / "record.txt";
    // Writes an executable script at the given path that records its arguments, one per line, into
    // record and exits with the given code.
    const auto recorder = [&] (const juce::File& script, int exitCode) { qv::test::writeArgumentRecorder (script, record, exitCode); };

    const auto program = temp / "bin/orvek Tornadisk Setup";
    recorder (program, 0);
    // Quotes and $(…) arrive unchanged, so arguments are passed as a list and no shell interprets
    // them.
    ASSERT_TRUE (runProgram (program, { "--uninstall", "a \"b\" $(touch x)" }, false));
    // The record is waited for before it is read, since the program writes it only once it runs.
    ASSERT_TRUE (qv::test::waitForFile (record));
    EXPECT_EQ (record.loadFileAsString(), "--uninstall\na \"b\" $(touch x)\n");
    // A program that does not exist makes runProgram return false.
    EXPECT_FALSE (runProgram (temp / "bin/missing", {}, false));

    // A stand-in pkexec first on PATH: it records what it would run, and answers as pkexec
    // does when the user refuses (126) or is not allowed (127).
    qv::test::ScopedEnvironment path ("PATH", (temp / "fake").getFullPathName() + ":/usr/bin:/bin");
    // Exit codes 0 and 3 come from the program itself, which did start. pkexec uses 126 for a
    // refused authorization and 127 for a user who is not allowed, and runProgram maps both to
    // false.
    for (const auto& [exitCode, started] : { std::pair { 0, true }, std::pair { 3, true }, std::pair { 126, false }, std::pair { 127, false } })
    {
        record.deleteFile();
        recorder (temp / "fake/pkexec", exitCode);
        EXPECT_EQ (runProgram (program, { "--silent", "install" }, true), started) << exitCode;
        // The first recorded line is the program's full path, then its arguments. So pkexec
        // receives the program and each argument separately, and the record is complete when
        // runProgram returns.
        EXPECT_EQ (record.loadFileAsString(), program.getFullPathName() + "\n--silent\ninstall\n");
    }
}

} // namespace
} // namespace qv::setup::test
