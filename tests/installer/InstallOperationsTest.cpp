#include "InstallerFixtures.h"

#include "installer/SafePaths.h"
#include "platform/Payload.h"
#include "support/ZipNames.h"

#include <sys/mount.h>
#include <unistd.h>

namespace qv::setup::test
{
namespace
{
TEST_F (EngineFixture, InstallWritesEveryFileThenNoneTheSecondTime)
{
    std::vector<std::pair<float, juce::String>> calls;
    const auto recordProgress = [&] (float f, const juce::String& item) { calls.emplace_back (f, item); };

    ASSERT_EQ (engine.install (engine.defaultOptions(), engine.readState(), recordProgress), "");
    EXPECT_EQ (engine.log, juce::StringArray ({ "installed 1.0.0: 6 files written, 0 unchanged" }));

    const auto dir = programFolder();
    for (const auto& f : standardPayload())
    {
        const auto name = f.name.replaceCharacter ('\\', '/');
        if (! name.startsWith ("App/"))
            continue;
        const auto file = dir.getChildFile (name.substring (4));
        EXPECT_EQ (file.loadFileAsString(), f.contents) << name;
        EXPECT_EQ (modeOf (file), f.executable ? 0755u : 0644u) << name;
        EXPECT_EQ (platform::modificationTimeMs (file), payloadTimeMs) << name;
    }
    EXPECT_FALSE (dir.getChildFile ("README.txt").exists());
    EXPECT_EQ (dir.getChildFile ("orvek Tornadisk Setup").loadFileAsString(), engine.installerFile.loadFileAsString());
    EXPECT_EQ (modeOf (dir.getChildFile ("orvek Tornadisk Setup")), 0755u);
    EXPECT_EQ (modeOf (dir.getChildFile ("install.xml")), 0644u);
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, true, "*.orvek-new").size(), 0);

    // Progress: i / n over every entry (directories and outside entries count), then "done".
    std::unique_ptr<platform::Payload> payload = platform::Payload::openZip (engine.payloadZip);
    const auto n = (float) payload->zip().getNumEntries();
    ASSERT_EQ (calls.size(), 7u);
    for (size_t k = 0; k + 1 < calls.size(); ++k)
    {
        const auto& [fraction, item] = calls[k];
        int index = -1;
        for (int i = 0; i < payload->zip().getNumEntries(); ++i)
            if (payload->zip().getEntry (i)->filename.replaceCharacter ('\\', '/') == "App/" + item)
                index = i;
        EXPECT_FLOAT_EQ (fraction, (float) index / n) << item;
    }
    EXPECT_EQ (calls.back(), std::make_pair (1.0f, juce::String ("done")));

    const auto state = engine.readState();
    EXPECT_TRUE (state.installed);
    EXPECT_EQ (state.version, "1.0.0");
    EXPECT_EQ (state.options.dir, dir);
    auto expected = standardInstalledPaths();
    expected.sort (false);
    auto listed = state.files;
    EXPECT_EQ (listed[listed.size() - 1], "orvek Tornadisk Setup");
    listed.remove (listed.size() - 1);
    listed.sort (false);
    EXPECT_EQ (listed, expected);

    // The second run rewrites only the setup copy and the manifest.
    const auto withoutRewritten = [&]
    {
        auto tree = snapshotTree (dir);
        tree.erase ("orvek Tornadisk Setup");
        tree.erase ("install.xml");
        return tree;
    };
    const auto before = withoutRewritten();
    engine.log.clear();
    ASSERT_EQ (installDefault(), "");
    EXPECT_EQ (engine.log, juce::StringArray ({ "installed 1.0.0: 0 files written, 6 unchanged" }));
    EXPECT_EQ (withoutRewritten(), before);
}

TEST_F (EngineFixture, InstalledFilesTakeTheArchiveTimesInAnyTimeZone)
{
    // The payload was zipped in UTC; an installer in Tokyo gives its files the same times.
    ::setenv ("TZ", "JST-9", 1);
    ::tzset();
    EXPECT_EQ (installDefault(), "");
    for (const auto& path : standardInstalledPaths())
        EXPECT_EQ (platform::modificationTimeMs (programFolder().getChildFile (path)), payloadTimeMs) << path;

    engine.log.clear();
    EXPECT_EQ (installDefault(), "");
    EXPECT_EQ (engine.log, juce::StringArray ({ "installed 1.0.0: 0 files written, 6 unchanged" }));
    useUtc();
}

TEST_F (EngineFixture, FilesWithinTwoSecondsOfTheArchiveAreUnchanged)
{
    struct Case { juce::int64 offsetMs; bool sameSize; bool rewritten; };
    const Case cases[] = {
        { 2000, true, false }, { -2000, true, false }, { 0, true, false },
        { 2001, true, true }, { -2001, true, true }, { 0, false, true },
    };

    ASSERT_EQ (installDefault(), "");
    const auto eula = programFolder().getChildFile ("EULA.txt");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.offsetMs) + (c.sameSize ? " ms" : " ms, another size"));
        // Contents that only a rewrite puts back.
        const juce::String edited = c.sameSize ? "The licence agreemenT.\n" : "short\n";
        writeFileWithMode (eula, edited, 0644);
        platform::setModificationTimeMs (eula, payloadTimeMs + c.offsetMs);

        engine.log.clear();
        ASSERT_EQ (installDefault(), "");
        EXPECT_EQ (eula.loadFileAsString(), c.rewritten ? "The licence agreement.\n" : edited);
        EXPECT_EQ (engine.log[0], c.rewritten ? "installed 1.0.0: 1 files written, 5 unchanged"
                                              : "installed 1.0.0: 0 files written, 6 unchanged");
    }
}

TEST_F (EngineFixture, AnUpdateRemovesWhatTheNewVersionNoLongerHas)
{
    auto older = standardPayload();
    older.push_back ({ "App/old/deep/gone.txt", "old\n" });
    older.push_back ({ "App/old/kept-by-user-folder/gone too.txt", "old\n" });
    engine.payloadZip = makePayload (temp.folder(), older, "older.zip");
    ASSERT_EQ (installDefault(), "");

    const auto dir = programFolder();
    writeFileWithMode (dir.getChildFile ("old/kept-by-user-folder/mine.txt"), "not listed", 0644);

    // A manifest that lists itself keeps itself.
    auto state = engine.readState();
    state.files.add ("install.xml");
    ASSERT_TRUE (engine.writeManifest (state.options, state.files, state.createdFolders));
    state = engine.readState();

    engine.payloadZip = makePayload (temp.folder(), standardPayload());
    engine.log.clear();
    ASSERT_EQ (engine.install (state.options, state, {}), "");

    EXPECT_EQ (engine.log, juce::StringArray ({ "removed old/deep/gone.txt", "removed old/kept-by-user-folder/gone too.txt",
                                                "installed 1.0.0: 0 files written, 6 unchanged" }));
    EXPECT_FALSE (dir.getChildFile ("old/deep").exists());
    EXPECT_TRUE (dir.getChildFile ("old/kept-by-user-folder/mine.txt").existsAsFile());
    EXPECT_TRUE (dir.getChildFile ("install.xml").existsAsFile());
    EXPECT_FALSE (engine.readState().files.contains ("old/deep/gone.txt"));
}

TEST_F (EngineFixture, InstallingElsewhereLeavesTheOldFiles)
{
    ASSERT_EQ (installDefault(), "");
    const auto before = snapshotTree (programFolder());

    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Elsewhere/Tornadisk");
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");

    EXPECT_EQ (snapshotTree (programFolder()), before);
    EXPECT_EQ (engine.readState().options.dir, options.dir);
    EXPECT_TRUE (options.dir.getChildFile ("orvek Tornadisk").existsAsFile());
}

TEST_F (EngineFixture, DamagedPayloadsAreRefusedBeforeAnythingIsWritten)
{
    const auto missing = juce::String ("This setup file is damaged (its program files are missing). Download it again.");
    const auto damaged = juce::String ("This setup file is damaged. Download it again.");

    // An empty archive: only the end-of-archive record.
    const auto empty = temp / "empty.zip";
    const char endRecord[22] = { 'P', 'K', 5, 6 };
    empty.replaceWithData (endRecord, sizeof (endRecord));

    const auto garbage = temp / "garbage.zip";
    garbage.replaceWithText (juce::String::repeatedString ("not a zip ", 1000));

    // An entry that climbs out of the program folder, and one given as an absolute path.
    const auto makeEvil = [&] (const juce::String& storedName)
    {
        const auto source = temp / "evil.txt";
        source.replaceWithText ("evil");
        juce::ZipFile::Builder builder;
        builder.addFile (source, 9, "App/EULA.txt");
        builder.addFile (source, 9, storedName);
        const auto zip = temp / ("evil-" + juce::String (storedName.hashCode()) + ".zip");
        juce::FileOutputStream out (zip);
        builder.writeToStream (out, nullptr);
        return zip;
    };

    // A name with bytes that are no UTF-8, written over a stand-in once the archive is built.
    const auto makeEvilBytes = [&] (const std::string& storedName)
    {
        const auto source = temp / "evil.txt";
        source.replaceWithText ("evil");
        const auto zip = temp / ("evil-" + juce::String::toHexString (storedName.data(), (int) storedName.size(), 0) + ".zip");
        EXPECT_EQ (qv::test::writeZipWithNameBytes (zip, source, storedName), 2);
        return zip;
    };

    struct Case { juce::File payload; juce::String error; };
    const Case cases[] = {
        { temp / "missing.zip", missing },
        { [&] { auto f = temp / "zero.zip"; f.create(); return f; }(), missing },
        { empty, damaged },
        { garbage, damaged },
        { makeEvil ("App/../escaped.txt"), damaged },
        { makeEvil ("App/a/../../escaped.txt"), damaged },
        { makeEvil ("App//escaped.txt"), damaged },
        { makeEvil ("App\\..\\escaped.txt"), damaged },
        { makeEvilBytes ("escaped.tx\xc0"), damaged },    // one byte of a name changed to 0xC0
        { makeEvilBytes ("esc\xc0ped.txt"), damaged },
        { makeEvilBytes ("\xff\xfe"), damaged },
        { makeEvilBytes ("..\xc0\xaf" "escaped.txt"), damaged }, // "../" with "/" in two bytes
        { makeEvilBytes (std::string ("a\0/../../escaped.txt", 20)), damaged },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload.getFileName());
        engine.payloadZip = c.payload;
        EXPECT_EQ (installDefault(), c.error);
        EXPECT_FALSE (root.getChildFile ("Program Files").exists());
        EXPECT_FALSE (root.getChildFile ("Program Files/orvek/escaped.txt").exists());
        EXPECT_TRUE (engine.log.isEmpty());
    }

    // Without a zip of its own the engine reads the payload appended to the installer.
    engine.payloadZip = juce::File();
    EXPECT_EQ (installDefault(), missing);
    const auto withPayload = temp / "bin/setup-with-payload";
    ASSERT_TRUE (platform::Payload::append (engine.installerFile, makePayload (temp.folder(), standardPayload()), withPayload));
    engine.installerFile = withPayload;
    EXPECT_EQ (installDefault(), "");
    EXPECT_EQ (programFolder().getChildFile ("orvek Tornadisk Setup").getSize(), withPayload.getSize());
}

TEST_F (EngineFixture, ARunFromTheInstalledCopySkipsTheCopyButListsIt)
{
    ASSERT_EQ (installDefault(), "");
    engine.installerFile = programFolder().getChildFile ("orvek Tornadisk Setup");
    engine.log.clear();
    ASSERT_EQ (installDefault(), "");
    EXPECT_TRUE (engine.readState().files.contains ("orvek Tornadisk Setup"));

    engine.installerFile = temp / "bin/missing setup";
    EXPECT_EQ (installDefault(), "Could not copy the setup to " + programFolder().getChildFile ("orvek Tornadisk Setup").getFullPathName() + ".");
}

TEST_F (EngineFixture, MoveToTheSamePlaceInsideOrElsewhere)
{
    EXPECT_EQ (engine.move (engine.readState(), root.getChildFile ("x"), {}), "orvek Tornadisk is not installed.");

    ASSERT_EQ (installDefault(), "");
    engine.log.clear();
    const auto old = programFolder();
    const auto before = snapshotTree (root);

    EXPECT_EQ (engine.move (engine.readState(), old, {}), "");
    EXPECT_TRUE (engine.log.isEmpty());
    EXPECT_EQ (engine.move (engine.readState(), old.getChildFile ("sub/deeper"), {}), "The new program folder cannot be inside the current one.");
    EXPECT_EQ (snapshotTree (root), before);

    const auto target = root.getChildFile ("Apps/orvek/Tornadisk 2");
    std::vector<float> fractions;
    ASSERT_EQ (engine.move (engine.readState(), target, [&] (float f, const juce::String&) { fractions.push_back (f); }), "");

    EXPECT_EQ (engine.log, juce::StringArray ({ "moved " + old.getFullPathName() + " -> " + target.getFullPathName() }));
    EXPECT_FALSE (old.exists());
    EXPECT_FALSE (old.getParentDirectory().exists());           // the empty maker folder
    EXPECT_TRUE (root.getChildFile ("Program Files").isDirectory()); // never "Program Files"
    EXPECT_EQ (fractions.back(), 1.0f);

    const auto state = engine.readState();
    EXPECT_EQ (state.options.dir, target);
    for (const auto& path : state.files)
    {
        const auto file = target.getChildFile (path);
        EXPECT_TRUE (file.existsAsFile()) << path;
        const bool program = path == "orvek Tornadisk" || path == "orvek Tornadisk Setup";
        EXPECT_EQ (modeOf (file), program ? 0755u : 0644u) << path;
    }
    EXPECT_EQ (platform::modificationTimeMs (target.getChildFile ("EULA.txt")), payloadTimeMs);
    EXPECT_EQ (engine.keyStore().getValue (engine.uninstallKey() + "InstallLocation"), target.getFullPathName());
    EXPECT_TRUE (root.getChildFile ("Start Menu/orvek Tornadisk/orvek Tornadisk.desktop").loadFileAsString()
                     .contains (target.getFullPathName()));
}

TEST_F (EngineFixture, AMoveWhoseManifestCannotBeWrittenLeavesTheOldInstallationComplete)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";

    ASSERT_EQ (installDefault(), "");
    const auto state = engine.readState();
    const auto before = snapshotTree (root);

    // A file system with inodes for exactly the copies: its root, the folders the copies need,
    // and the files (the old manifest included), so the new manifest finds it full.
    juce::StringArray folders;
    for (const auto& path : state.files)
        for (auto parent = juce::File ("/" + path).getParentDirectory(); parent != juce::File ("/"); parent = parent.getParentDirectory())
            folders.addIfNotAlreadyThere (parent.getFullPathName());
    const int inodes = 1 + folders.size() + state.files.size() + 1;

    const auto mountPoint = temp / "full";
    mountPoint.createDirectory();
    const auto options = "size=1m,nr_inodes=" + juce::String (inodes);
    if (::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";

    const auto error = engine.move (state, mountPoint, {});
    const auto left = mountPoint.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
    ::umount (mountPoint.getFullPathName().toRawUTF8());

    EXPECT_EQ (error, "Could not write the manifest in " + mountPoint.getFullPathName() + ".");
    EXPECT_EQ (left, 0);
    EXPECT_EQ (snapshotTree (root), before);
    EXPECT_EQ (engine.readState().options.dir, programFolder());
    ASSERT_EQ (engine.log.size(), 2);
    EXPECT_EQ (engine.log[1], "move to " + mountPoint.getFullPathName() + " failed (the copies taken back, nothing removed): " + error);
}

TEST_F (EngineFixture, ResetDeletesTheSettingsAndTheUpdateReminders)
{
    ASSERT_EQ (engine.reset (true, true), "");
    EXPECT_EQ (engine.log, juce::StringArray ({ "removed the settings", "removed the update reminders" }));

    const auto settings = engine.appDataFolder().getChildFile ("Tornadisk.settings");
    const auto reminders = engine.appDataFolder().getChildFile ("updates.json");
    writeFileWithMode (settings, "<settings/>", 0644);
    writeFileWithMode (reminders, "{}", 0644);

    engine.log.clear();
    ASSERT_EQ (engine.reset (false, true), "");
    EXPECT_EQ (engine.log, juce::StringArray ({ "removed the update reminders" }));
    EXPECT_TRUE (settings.existsAsFile());
    EXPECT_FALSE (reminders.exists());

    ASSERT_EQ (engine.reset (true, false), "");
    EXPECT_FALSE (settings.exists());
}

TEST_F (EngineFixture, UninstallWithAndWithoutUserData)
{
    for (const bool userData : { false, true })
    {
        SCOPED_TRACE (userData ? "with user data" : "without user data");
        auto options = engine.defaultOptions();
        options.desktop = true;
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");

        writeFileWithMode (engine.appDataFolder().getChildFile ("Tornadisk.settings"), "s", 0644);
        writeFileWithMode (engine.localAppDataFolder().getChildFile ("Drag/x.wav"), "w", 0644);
        writeFileWithMode (programFolder().getChildFile ("licenses/user-note.txt"), "mine", 0644);

        engine.log.clear();
        float last = 0;
        ASSERT_EQ (engine.uninstall (engine.readState(), userData, [&] (float f, const juce::String&) { last = f; }), "");
        EXPECT_EQ (engine.log, juce::StringArray ({ "uninstalled 1.0.0" }));
        EXPECT_EQ (last, 1.0f);

        // Only the unlisted file and the folders holding it stay.
        EXPECT_EQ (snapshotTree (programFolder()).size(), 2u);
        EXPECT_TRUE (programFolder().getChildFile ("licenses/user-note.txt").existsAsFile());
        EXPECT_FALSE (engine.readState().installed);
        EXPECT_FALSE (root.getChildFile ("Start Menu/orvek Tornadisk").exists());
        EXPECT_FALSE (root.getChildFile ("Desktop/orvek Tornadisk.desktop").exists());
        EXPECT_FALSE (engine.keyStore().keyExists (engine.uninstallKey()));
        EXPECT_FALSE (engine.keyStore().keyExists (engine.classesRoot() + "orvek.Tornadisk.Project"));
        EXPECT_EQ (engine.appDataFolder().exists(), ! userData);
        EXPECT_EQ (engine.localAppDataFolder().exists(), ! userData);
        EXPECT_EQ (root.getChildFile ("AppData/orvek").exists(), ! userData);
        EXPECT_TRUE (root.getChildFile ("Program Files").isDirectory());

        // The user clears away the folder kept for the note: an empty folder an install finds is
        // never its own to remove.
        programFolder().getChildFile ("licenses").deleteRecursively();
    }

    // With everything listed gone, the program folder and its maker folder go too.
    ASSERT_EQ (installDefault(), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
    EXPECT_TRUE (root.getChildFile ("Program Files").isDirectory());

    // A state without files still removes the manifest, the shortcuts and the registration.
    ASSERT_EQ (installDefault(), "");
    auto state = engine.readState();
    state.files.clear();
    float last = 0;
    ASSERT_EQ (engine.uninstall (state, false, [&] (float f, const juce::String& item) { last = f; EXPECT_EQ (item, "done"); }), "");
    EXPECT_EQ (last, 1.0f);
    EXPECT_FALSE (programFolder().getChildFile ("install.xml").exists());
    EXPECT_TRUE (programFolder().getChildFile ("EULA.txt").exists());
    EXPECT_FALSE (engine.readState().installed);
}

TEST_F (EngineFixture, NothingChangesWhileTheProgramRuns)
{
    ASSERT_EQ (installDefault(), "");
    const auto program = programFolder().getChildFile ("orvek Tornadisk");
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program));
    ::chmod (program.getFullPathName().toRawUTF8(), 0755);

    juce::ChildProcess running;
    ASSERT_TRUE (running.start (juce::StringArray { program.getFullPathName(), "30" }, 0));
    for (int i = 0; i < 200 && ! engine.isRunning (programFolder()); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (engine.isRunning (programFolder()));

    const auto before = snapshotTree (root);
    engine.log.clear();
    EXPECT_EQ (installDefault(), runningMessage);
    EXPECT_EQ (engine.move (engine.readState(), root.getChildFile ("Moved"), {}), runningMessage);
    EXPECT_EQ (engine.uninstall (engine.readState(), true, {}), runningMessage);
    EXPECT_EQ (snapshotTree (root), before);
    EXPECT_TRUE (engine.log.isEmpty());

    running.kill();
    running.waitForProcessToFinish (5000);
    for (int i = 0; i < 200 && engine.isRunning (programFolder()); ++i)
        juce::Thread::sleep (10);
    EXPECT_FALSE (engine.isRunning (programFolder()));
    EXPECT_FALSE (engine.isRunning (juce::File()));
    EXPECT_FALSE (engine.isRunning (root.getChildFile ("nowhere")));
}

TEST_F (EngineFixture, PathsFromTheManifestNeverReachOutsideTheProgramFolder)
{
    const auto sentinel = root.getChildFile ("Sentinel");
    for (auto name : { "a", "b", "c", "d", "e/f" })
        writeFileWithMode (sentinel.getChildFile (name), juce::String ("keep ") + name, 0644);

    const juce::StringArray hostile (juce::StringArray {
        "../../../Sentinel/a",
        sentinel.getChildFile ("b").getFullPathName(),
        "licenses/../../../../Sentinel/c",
        "link/d",
        "link",
        "linked-file",
        "./EULA.txt",
        "licenses//JUCE-LICENSE.md",
        "licenses\\zlib-LICENSE.txt",
        "",
    });

    const auto prepare = [&]
    {
        EXPECT_EQ (installDefault(), "");
        ::symlink (sentinel.getFullPathName().toRawUTF8(), programFolder().getChildFile ("link").getFullPathName().toRawUTF8());
        ::symlink (sentinel.getChildFile ("e/f").getFullPathName().toRawUTF8(),
                   programFolder().getChildFile ("linked-file").getFullPathName().toRawUTF8());
        auto state = engine.readState();
        state.files.addArray (hostile);
        EXPECT_TRUE (engine.writeManifest (state.options, state.files, state.createdFolders));
        return engine.readState();
    };

    const auto expected = snapshotTree (sentinel);
    ASSERT_EQ (expected.size(), 6u);

    // An update drops every hostile path of the old manifest.
    ASSERT_EQ (engine.install (engine.defaultOptions(), prepare(), {}), "");
    EXPECT_EQ (snapshotTree (sentinel), expected);

    // A move copies and deletes by the same list.
    const auto moved = root.getChildFile ("Moved/Tornadisk");
    ASSERT_EQ (engine.move (prepare(), moved, {}), "");
    EXPECT_EQ (snapshotTree (sentinel), expected);
    EXPECT_FALSE (moved.getChildFile ("link").exists());
    EXPECT_FALSE (root.getChildFile ("Moved/Sentinel").exists());

    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    ASSERT_EQ (engine.uninstall (prepare(), false, {}), "");
    EXPECT_EQ (snapshotTree (sentinel), expected);
}

TEST_F (EngineFixture, UserDataBehindALinkIsLeftAlone)
{
    const auto elsewhere = root.getChildFile ("Elsewhere");
    writeFileWithMode (elsewhere.getChildFile ("Tornadisk/Tornadisk.settings"), "keep", 0644);
    writeFileWithMode (elsewhere.getChildFile ("Tornadisk/updates.json"), "keep", 0644);
    root.getChildFile ("AppData").createDirectory();
    ::symlink (elsewhere.getFullPathName().toRawUTF8(), root.getChildFile ("AppData/orvek").getFullPathName().toRawUTF8());
    const auto expected = snapshotTree (elsewhere);

    EXPECT_EQ (engine.reset (true, true), "The settings folder of orvek Tornadisk cannot be found.");
    ASSERT_EQ (installDefault(), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), true, {}), "");
    EXPECT_EQ (snapshotTree (elsewhere), expected);
}

// Steps that cannot be done are reported -----------------------------------------------------

/** Makes the key store refuse every change: its lock file's name is taken by a folder. */
void lockOutKeyStore (const Engine& engine)
{
    const auto hiveFolder = engine.keyStore().hiveFile ("HKEY_CURRENT_USER").getParentDirectory();
    hiveFolder.getChildFile (".lock").deleteFile();
    ASSERT_TRUE (hiveFolder.getChildFile (".lock").createDirectory());
}

TEST_F (EngineFixture, AShortcutOrRegistrationThatCannotBeWrittenFailsTheInstallAndTheMove)
{
    // A link at a shortcut's name is never written through: the link and what it points at stay.
    const auto menuLink = engine.startMenuFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto stale = root.getChildFile ("Elsewhere/old.desktop");
    const auto linkedAt = [&] (const juce::File& link)
    {
        link.getParentDirectory().createDirectory();
        link.deleteFile();
        ::symlink (stale.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
    };
    const auto linkError = [] (const juce::File& link)
    {
        return "Could not write the shortcut " + link.getFullPathName() + ": a symbolic link is in the way.";
    };

    struct Case { const char* name; std::function<void()> arrange; std::function<juce::String()> error; };
    const Case cases[] = {
        { "menu link", [&] { linkedAt (menuLink); }, [&] { return linkError (menuLink); } },
        { "desktop link", [&] { linkedAt (desktopLink); }, [&] { return linkError (desktopLink); } },
        { "key store", [&] { lockOutKeyStore (engine); }, [] { return juce::String ("Could not write the registration of orvek Tornadisk."); } },
        { "file type entry", [&] { linkedAt (engine.sharedDataFolder().getChildFile ("applications/orvek.Tornadisk.Project.desktop")); },
          [] { return juce::String ("Could not register the .tornadisk file type."); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        root.deleteRecursively();
        root.createDirectory();
        engine.log.clear();
        writeFileWithMode (stale, "[Desktop Entry]\nType=Application\nExec=/old/program\n", 0644);
        c.arrange();

        auto options = engine.defaultOptions();
        options.desktop = true;
        EXPECT_EQ (engine.install (options, engine.readState(), {}), c.error());
        EXPECT_EQ (stale.loadFileAsString(), "[Desktop Entry]\nType=Application\nExec=/old/program\n");

        // The files are in place and every other step was done; the log's last line says the
        // install failed, never that it installed.
        EXPECT_TRUE (programFolder().getChildFile ("install.xml").existsAsFile());
        EXPECT_TRUE (engine.startMenuFolder().getChildFile ("Repair or Uninstall.desktop").existsAsFile());
        EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (6 files written, 0 unchanged): " + c.error() }));

        // A move reports the same.
        if (std::string (c.name) != "key store")
        {
            const auto moved = root.getChildFile ("Moved");
            engine.log.clear();
            EXPECT_EQ (engine.move (engine.readState(), moved, {}), c.error());
            EXPECT_EQ (engine.readState().options.dir, moved);
            EXPECT_EQ (engine.log, juce::StringArray ({ "move to " + moved.getFullPathName() + " failed (the files moved "
                                                        + programFolder().getFullPathName() + " -> " + moved.getFullPathName()
                                                        + "): " + c.error() }));
        }
    }

    // Once the way is clear, the same install is whole again.
    root.deleteRecursively();
    root.createDirectory();
    auto options = engine.defaultOptions();
    options.desktop = true;
    EXPECT_EQ (engine.install (options, engine.readState(), {}), "");
    EXPECT_EQ (engine.createShortcuts (options), "");
}

TEST_F (EngineFixture, WhatResetAndUninstallCannotRemoveIsReported)
{
    // A folder with something in it where the settings file belongs cannot be removed as a file.
    const auto settings = engine.appDataFolder().getChildFile ("Tornadisk.settings");
    writeFileWithMode (settings.getChildFile ("inside"), "x", 0644);
    writeFileWithMode (engine.appDataFolder().getChildFile ("updates.json"), "{}", 0644);
    EXPECT_EQ (engine.reset (true, true), "Could not remove " + settings.getFullPathName() + ".");
    EXPECT_EQ (engine.log, juce::StringArray ("removed the update reminders",
                                              "reset failed (1 of 2 files removed): Could not remove " + settings.getFullPathName() + "."));
    EXPECT_FALSE (engine.appDataFolder().getChildFile ("updates.json").exists());

    // The same for a folder at the desktop shortcut's name: it is reported, never emptied.
    auto options = engine.defaultOptions();
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    writeFileWithMode (desktopLink.getChildFile ("mine.txt"), "mine", 0644);
    engine.log.clear();
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "Could not remove the shortcut " + desktopLink.getFullPathName() + ".");
    EXPECT_EQ (engine.log, juce::StringArray ({ juce::String ("uninstall of 1.0.0 failed (7 of 7 listed files removed): Could not remove the shortcut ")
                                                + desktopLink.getFullPathName() + "." }));
    EXPECT_TRUE (desktopLink.getChildFile ("mine.txt").existsAsFile());
    EXPECT_FALSE (engine.readState().installed) << "everything else was removed";
    EXPECT_FALSE (engine.startMenuFolder().exists());
    desktopLink.deleteRecursively();

    // A key store that cannot be changed keeps the file type and the registration.
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto state = engine.readState();
    lockOutKeyStore (engine);
    EXPECT_EQ (engine.uninstall (state, false, {}), "Could not remove the .tornadisk file type.");
    EXPECT_TRUE (engine.keyStore().keyExists (engine.uninstallKey()));
    EXPECT_FALSE (programFolder().exists());
}

TEST_F (EngineFixture, AnOperationThatFailsPartWaySaysWhatItDid)
{
    // An install stopped by a folder where a file belongs counts the files it wrote before.
    const auto dir = programFolder();
    const auto blocked = dir.getChildFile ("licenses/JUCE-LICENSE.md");
    writeFileWithMode (blocked.getChildFile ("mine.txt"), "mine", 0644);
    const auto installError = "Could not replace " + blocked.getFullPathName() + ". Close orvek Tornadisk and try again.";
    ASSERT_EQ (installDefault(), installError);

    int written = 0;
    for (const auto& path : standardInstalledPaths())
        written += dir.getChildFile (path).existsAsFile() ? 1 : 0;
    ASSERT_LT (written, 6);
    EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (" + juce::String (written) + " files written, 0 unchanged): "
                                                + installError }));
    blocked.deleteRecursively();

    // A move stopped by a copy it cannot make counts the copies and removes nothing.
    ASSERT_EQ (installDefault(), "");
    const auto target = root.getChildFile ("Moved/Tornadisk");
    writeFileWithMode (target.getChildFile ("orvek Tornadisk Setup/mine.txt"), "mine", 0644);
    const auto state = engine.readState();
    const auto before = snapshotTree (dir);
    engine.log.clear();
    const auto moveError = engine.move (state, target, {});
    EXPECT_EQ (moveError, "Could not copy " + dir.getChildFile ("orvek Tornadisk Setup").getFullPathName() + " to "
                              + target.getChildFile ("orvek Tornadisk Setup").getFullPathName() + ". Nothing was removed.");
    EXPECT_EQ (engine.log, juce::StringArray ({ "move to " + target.getFullPathName() + " failed ("
                                                + juce::String (state.files.indexOf ("orvek Tornadisk Setup")) + " files copied, nothing removed): "
                                                + moveError }));
    EXPECT_EQ (snapshotTree (dir), before);
}

// The folders an installation made -------------------------------------------------------------

/** Rewrites the manifest with its record of made folders changed by edit (given the record
    element, or nullptr when the manifest has none). */
void editFolderRecord (const juce::File& programFolder, const std::function<void (juce::XmlElement&)>& edit)
{
    const auto manifest = programFolder.getChildFile ("install.xml");
    const auto xml = juce::parseXML (manifest);
    ASSERT_NE (xml, nullptr);
    edit (*xml);
    ASSERT_TRUE (xml->writeTo (manifest));
}

TEST_F (EngineFixture, UninstallAndMoveRemoveOnlyTheFoldersTheInstallMade)
{
    const auto userFolder = root.getChildFile ("Mine/Tornadisk");
    const auto madeFolder = root.getChildFile ("New/Deep/Tornadisk");

    struct Case
    {
        const char* what;
        juce::File folder;
        bool madeByUser, repairFirst;
    };
    const Case cases[] = {
        { "a folder the user made", userFolder, true, false },
        { "a folder the user made, repaired", userFolder, true, true },
        { "a folder the install made", madeFolder, false, false },
        { "a folder the install made, repaired", madeFolder, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        root.deleteRecursively();
        root.createDirectory();
        if (c.madeByUser)
        {
            c.folder.createDirectory();
            c.folder.getChildFile ("Manual").createDirectory(); // an empty folder of the user's inside it
        }

        auto options = engine.defaultOptions();
        options.dir = c.folder;
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
        if (c.repairFirst)
            ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
        ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");

        // The folder the install made inside goes; the user's stay, empty as they were.
        EXPECT_FALSE (c.folder.getChildFile ("licenses").exists());
        EXPECT_EQ (c.folder.isDirectory(), c.madeByUser);
        EXPECT_EQ (c.folder.getChildFile ("Manual").isDirectory(), c.madeByUser);
        if (c.madeByUser)
            EXPECT_EQ (snapshotTree (c.folder).size(), 1u);

        // Of the folders above, only the one right above the program folder is the install's.
        EXPECT_EQ (c.folder.getParentDirectory().isDirectory(), c.madeByUser);
        EXPECT_TRUE (c.folder.getParentDirectory().getParentDirectory().isDirectory());
    }

    // A move takes the installation out of the user's folder and leaves the folder.
    root.deleteRecursively();
    userFolder.createDirectory();
    auto options = engine.defaultOptions();
    options.dir = userFolder;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    ASSERT_EQ (engine.move (engine.readState(), madeFolder, {}), "");
    EXPECT_TRUE (userFolder.isDirectory());
    EXPECT_EQ (userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The folders the move made are the installation's.
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (madeFolder.getParentDirectory().exists());
    EXPECT_TRUE (root.getChildFile ("New").isDirectory());

    // A program folder path near the longest Linux allows: its files (the manual's at 4,000
    // bytes) and its record are written and read back.
    root.deleteRecursively();
    auto deep = root.getChildFile ("Deep");
    const auto manualName = juce::String ("Manual/orvek Tornadisk - User Manual.pdf");
    while (deep.getFullPathName().length() + 1 + 200 + 1 + manualName.length() <= 4000)
        deep = deep.getChildFile (juce::String::repeatedString ("d", 200));
    deep = deep.getChildFile (juce::String::repeatedString ("t", 4000 - deep.getFullPathName().length() - 2 - manualName.length()));
    ASSERT_EQ (deep.getChildFile (manualName).getFullPathName().length(), 4000);
    options.dir = deep;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto deepState = engine.readState();
    EXPECT_EQ (deepState.createdFolders.size(), 4) << "the folder, the one above, licenses and Manual";
    ASSERT_EQ (engine.uninstall (deepState, false, {}), "");
    EXPECT_FALSE (deep.getParentDirectory().exists());
    EXPECT_TRUE (deep.getParentDirectory().getParentDirectory().isDirectory());

    // The default folder and the maker folder above it carry the installer's names: they are its
    // own even when they were there.
    programFolder().createDirectory();
    ASSERT_EQ (installDefault(), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
    EXPECT_TRUE (root.getChildFile ("Program Files").isDirectory());
}

TEST_F (EngineFixture, AnInstallationWithoutTheFolderRecordKeepsAFolderTheUserChose)
{
    const auto custom = root.getChildFile ("Custom/Tornadisk");
    const auto withoutRecord = [] (juce::XmlElement& xml) { xml.deleteAllChildElementsWithTagName ("Folders"); };

    struct Case { const char* what; juce::File folder; bool folderGoes; };
    const Case cases[] = {
        { "the default folder", programFolder(), true },
        { "a folder of the user's choosing", custom, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        root.deleteRecursively();
        root.createDirectory();
        auto options = engine.defaultOptions();
        options.dir = c.folder;
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
        editFolderRecord (c.folder, withoutRecord);

        // The folders holding listed files were the installation's; the program folder and the
        // one above it only when they carry the installer's names.
        ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
        EXPECT_FALSE (c.folder.getChildFile ("licenses").exists());
        EXPECT_FALSE (c.folder.getChildFile ("Manual").exists());
        EXPECT_EQ (c.folder.exists(), ! c.folderGoes);
        EXPECT_EQ (c.folder.getParentDirectory().exists(), ! c.folderGoes);
    }

    // A damaged manifest reads the same way.
    root.deleteRecursively();
    root.createDirectory();
    ASSERT_EQ (installDefault(), "");
    programFolder().getChildFile ("install.xml").replaceWithText ("<orvekInstall><Folders>");
    EXPECT_EQ (engine.readState().createdFolders, juce::Array<juce::File> ({ programFolder(), programFolder().getParentDirectory() }));
}

TEST_F (EngineFixture, TheFolderRecordNamesNothingOutsideTheProgramFolder)
{
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto outside = root.getChildFile ("Outside");
    outside.getChildFile ("empty").createDirectory();
    ::symlink (outside.getFullPathName().toRawUTF8(), dir.getChildFile ("link").getFullPathName().toRawUTF8());

    editFolderRecord (dir, [&] (juce::XmlElement& xml)
    {
        auto* record = xml.getChildByName ("Folders");
        for (const auto& path : { outside.getChildFile ("empty").getFullPathName(), outside.getFullPathName(),
                                  dir.getChildFile ("link/empty").getFullPathName(), dir.getChildFile ("../../../Outside/empty").getFullPathName(),
                                  root.getFullPathName(), juce::String ("/"), juce::String ("licenses"), juce::String() })
            record->createNewChildElement ("Folder")->setAttribute ("path", path);
    });

    const auto state = engine.readState();
    juce::StringArray taken;
    for (const auto& folder : state.createdFolders)
        taken.add (folder.getRelativePathFrom (root));
    taken.sort (true);
    EXPECT_EQ (taken, juce::StringArray ({ "Program Files/orvek", "Program Files/orvek/Tornadisk", "Program Files/orvek/Tornadisk/licenses",
                                           "Program Files/orvek/Tornadisk/Manual" })) << taken.joinIntoString (", ");
    dir.getChildFile ("link").deleteFile();
    ASSERT_EQ (engine.uninstall (state, false, {}), "");
    EXPECT_TRUE (outside.getChildFile ("empty").isDirectory());
    EXPECT_FALSE (dir.getParentDirectory().exists());
}

TEST_F (EngineFixture, TheKeyStoresWarningsGoIntoTheEngineLogWhileCaptured)
{
    /** The lines the framework's logger was told outside the capture. */
    struct Outside : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } outside;
    juce::Logger::setCurrentLogger (&outside);

    const auto hive = damageKeyStore (engine);
    {
        const EngineLogCapture capture (engine);
        ASSERT_EQ (installDefault(), "");
    }
    const auto kept = keptHives (hive);
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (engine.log, juce::StringArray ("WARNING  Key store damaged: kept as " + kept[0].getFullPathName() + "; starting it afresh",
                                              "installed 1.0.0: 6 files written, 0 unchanged"));

    // The logger set before is set again.
    EXPECT_EQ (juce::Logger::getCurrentLogger(), &outside);
    kept[0].deleteFile();
    damageKeyStore (engine);
    ASSERT_EQ (installDefault(), "");
    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (outside.lines.size(), 1);
    EXPECT_TRUE (outside.lines[0].startsWith ("WARNING  Key store damaged: kept as "));
    EXPECT_EQ (engine.log.size(), 3);
}

TEST (SafePaths, OnlyPlainRelativePathsPass)
{
    struct Case { const char* path; bool plain; };
    const Case cases[] = {
        { "EULA.txt", true }, { "licenses/zlib-LICENSE.txt", true }, { "Manual/a b.pdf", true }, { "..data", true },
        { "", false }, { "/etc/passwd", false }, { "../x", false }, { "a/../../x", false }, { "a/./b", false },
        { ".", false }, { "..", false }, { "a//b", false }, { "a/", false }, { "a\\b", false }, { "a/..", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isPlainRelativePath (c.path), c.plain) << c.path;
}
} // namespace
} // namespace qv::setup::test
