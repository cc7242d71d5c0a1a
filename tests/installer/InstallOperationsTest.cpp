#include "InstallerFixtures.h"
#include "support/SystemCallFaults.h"

#include "installer/SafePaths.h"
#include "platform/Payload.h"
#include "platform/SafeDocument.h"
#include "support/CasesInChildren.h"
#include "support/DamagedDocuments.h"
#include "support/ZipNames.h"

#include <csignal>
#include <optional>
#include <unistd.h>

namespace qv::setup::test
{
using qv::test::InjectedFault;
using qv::test::SystemCall;
using qv::test::immutable;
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
    for (const auto& name : namesBelow (dir))
        EXPECT_FALSE (platform::isTemporaryFileName (juce::File ("/" + name).getFileName())) << "left behind: " << name;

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

TEST_F (EngineFixture, AnUpdateThatCannotRemoveWhatTheOldVersionHadKeepsItListedAndSaysSo)
{
    // A file or an emptied folder only the old version had, which the system will not remove (an
    // immutable file, a disk that fails), stays listed with the installation, and the update says
    // so: a repair or an uninstall removes it once it can. So it does when the update also asks
    // for a desktop shortcut it cannot make, and says that too: each step that failed is said.
    // Written again without the shortcut, the manifest no longer asks for it, and the next repair,
    // which restores what the manifest tells, is done without it; while the manifest cannot be
    // written again, it still asks for it, and no repair says OK until the shortcut is made.
    auto older = standardPayload();
    older.push_back ({ "App/old-only.txt", "old\n" });
    older.push_back ({ "App/old/gone.txt", "old\n" });
    const auto olderPayload = makePayload (temp.folder(), older, "older.zip");
    const auto newerPayload = engine.payloadZip;
    const auto dir = programFolder();
    const auto manifest = dir.getChildFile ("install.xml");
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto noShortcut = "Could not write the shortcut " + desktopLink.getFullPathName() + ".";
    const juce::String withoutDesktop (" orvek Tornadisk is installed without the desktop shortcut.");

    enum class Desktop { notAsked, cannotBeMade, cannotBeMadeNorTheManifestWrittenAgain };
    struct Case { const char* what; juce::File stays; int error; Desktop desktop = Desktop::notAsked; };
    const Case cases[] = {
        { "an immutable file", dir.getChildFile ("old-only.txt"), EPERM },
        { "a file on a failing disk", dir.getChildFile ("old-only.txt"), EIO },
        { "an emptied folder on a failing disk", dir.getChildFile ("old"), EIO },
        { "an immutable file, and a desktop that cannot be made", dir.getChildFile ("old-only.txt"), EPERM, Desktop::cannotBeMade },
        { "an immutable file, a desktop that cannot be made, and a manifest that cannot be written again",
          dir.getChildFile ("old-only.txt"), EPERM, Desktop::cannotBeMadeNorTheManifestWrittenAgain },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        root.deleteRecursively();
        root.createDirectory();
        engine.payloadZip = olderPayload;
        ASSERT_EQ (installDefault(), "");

        // The update asks for the desktop shortcut where a file is in the desktop's place.
        auto options = engine.defaultOptions();
        options.desktop = c.desktop != Desktop::notAsked;
        if (options.desktop)
            ASSERT_TRUE (engine.desktopFolder().replaceWithText ("not a folder"));

        engine.payloadZip = newerPayload;
        engine.log.clear();
        juce::String error;
        {
            int manifestWrites = 0;
            const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
            {
                if (c.desktop == Desktop::cannotBeMadeNorTheManifestWrittenAgain && call == SystemCall::rename
                    && path == manifest.getFullPathName() && ++manifestWrites == 2)
                    return EIO;
                return call == SystemCall::remove && juce::File (path) == c.stays ? c.error : 0;
            });
            error = engine.install (options, engine.readState(), {});
        }
        auto expected = "Could not remove " + c.stays.getFullPathName() + ". orvek Tornadisk is updated to 1.0.0; "
                        "what is left stays listed with it until a repair or an uninstall can remove it.";
        if (c.desktop == Desktop::cannotBeMade)
            expected << " " << noShortcut << withoutDesktop;
        if (c.desktop == Desktop::cannotBeMadeNorTheManifestWrittenAgain)
            expected << " " << noShortcut << " Could not write " << manifest.getFullPathName() << ".";
        EXPECT_EQ (error, expected);
        ASSERT_FALSE (engine.log.isEmpty());
        EXPECT_EQ (engine.log.getReference (engine.log.size() - 1), "install of 1.0.0 failed (0 files written, 6 unchanged): " + expected);
        EXPECT_TRUE (c.stays.exists());
        EXPECT_FALSE (desktopLink.exists());

        // Listed, or recorded as a folder the installation made, it goes with the next repair.
        // The desktop shortcut is asked for only while the manifest still asks for it: then the
        // repair tries it again and says again that it cannot make it, until it is left out.
        auto state = engine.readState();
        EXPECT_EQ (state.version, "1.0.0");
        EXPECT_EQ (state.options.desktop, c.desktop == Desktop::cannotBeMadeNorTheManifestWrittenAgain);
        EXPECT_EQ (state.files.contains ("old-only.txt"), c.stays.existsAsFile());
        EXPECT_FALSE (state.files.contains ("old/gone.txt"));
        EXPECT_TRUE (c.stays.existsAsFile() || state.createdFolders.contains (c.stays));
        if (state.options.desktop)
        {
            EXPECT_EQ (engine.install (state.options, state, {}), noShortcut + withoutDesktop);
            state = engine.readState();
            EXPECT_FALSE (state.options.desktop);
        }
        EXPECT_EQ (engine.install (state.options, state, {}), "");
        EXPECT_FALSE (c.stays.exists());
        EXPECT_FALSE (engine.readState().files.contains ("old-only.txt"));
        ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
        EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
    }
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

// What stands where a file goes ----------------------------------------------------------------

TEST_F (EngineFixture, AUsersFileNamedLikeAnInstalledFileIsKeptAndTheLongestNameIsInstalled)
{
    // A licence of the longest name a folder holds, and files of the user's beside the installed
    // ones, named as the installer once named its new files.
    const auto longest = juce::String::repeatedString ("n", 251) + ".txt";
    auto files = standardPayload();
    files.push_back ({ "App/licenses/" + longest, "a licence of a long name\n" });
    engine.payloadZip = makePayload (temp.folder(), files, "long.zip");

    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Mine/Tornadisk");
    const auto moved = root.getChildFile ("Moved/Tornadisk");
    const juce::StringArray theirs { "orvek Tornadisk Setup.orvek-new", "EULA.txt.orvek-new", "licenses/zlib-LICENSE.txt.orvek-new" };
    for (const auto& folder : { options.dir, moved })
        for (const auto& name : theirs)
            ASSERT_TRUE (writeFileWithMode (folder.getChildFile (name), "the user's " + name, 0644));

    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    EXPECT_EQ (options.dir.getChildFile ("licenses/" + longest).loadFileAsString(), "a licence of a long name\n");
    ASSERT_EQ (engine.move (engine.readState(), moved, {}), "");
    EXPECT_EQ (moved.getChildFile ("licenses/" + longest).loadFileAsString(), "a licence of a long name\n");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (moved.getChildFile ("licenses/" + longest).exists());

    for (const auto& folder : { options.dir, moved })
        for (const auto& name : theirs)
            EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "the user's " + name) << folder.getFullPathName() << " " << name;
}

TEST_F (EngineFixture, ALinkOrFifoWhereAFileGoesMakesWayAndAFolderThereIsKept)
{
    // In the installation's own folder (a repair), a link or a FIFO at the name of one of its
    // files is replaced (the link itself, never what it points at). In a folder that is not the
    // installation's (a first install, a move), neither is the installer's: the folder is refused
    // before anything is made. A folder there is never replaced, nor is a link on the way into
    // the program folder followed.
    const auto pointedAt = root.getChildFile ("Elsewhere/kept.txt");
    enum class Standing { link, fifo, folder };
    const auto make = [&] (Standing standing, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        if (standing == Standing::link)
            ASSERT_TRUE (pointedAt.createSymbolicLink (at, false));
        else if (standing == Standing::fifo)
            qv::test::makeFifo (at);
        else
            ASSERT_TRUE (writeFileWithMode (at.getChildFile ("mine.txt"), "mine", 0644));
    };

    const auto dir = programFolder();
    const auto moved = root.getChildFile ("Moved/Tornadisk");
    const juce::String licence ("licenses/zlib-LICENSE.txt"), setupCopy ("orvek Tornadisk Setup");

    const auto refused = [] (const juce::File& at)
    {
        return "This folder cannot be used: it holds " + at.getFullPathName()
             + ", which is not a file of orvek Tornadisk and would be replaced. Move it elsewhere or choose another folder.";
    };
    // A folder no write can replace is named before anything is written: nothing is running.
    const auto folderThere = [] (const juce::File& at)
    {
        return "Could not write " + at.getFullPathName() + ": a folder is in its place. Move that folder away, then try again.";
    };

    enum class Run { repair, install, move };  // where the thing stands: in the folder of a repair, an install or a move
    struct Case
    {
        const char* what;
        Run run;
        juce::String path;
        Standing standing;
        juce::String error;  // empty: the file took its place
    };
    const Case cases[] = {
        { "an installed file, a link", Run::repair, licence, Standing::link,
          "Could not write " + dir.getChildFile (licence).getFullPathName() + ": a symbolic link is in the way." },
        { "an installed file, a FIFO", Run::repair, licence, Standing::fifo, {} },
        { "an installed file, a folder", Run::repair, licence, Standing::folder, folderThere (dir.getChildFile (licence)) },
        { "the setup copy, a link", Run::repair, setupCopy, Standing::link, {} },
        { "the setup copy, a FIFO", Run::repair, setupCopy, Standing::fifo, {} },
        { "the setup copy, a folder", Run::repair, setupCopy, Standing::folder, folderThere (dir.getChildFile (setupCopy)) },
        { "a file to install, a link", Run::install, licence, Standing::link, refused (dir.getChildFile (licence)) },
        { "a file to install, a FIFO", Run::install, licence, Standing::fifo, refused (dir.getChildFile (licence)) },
        { "a file to install, a folder", Run::install, licence, Standing::folder, folderThere (dir.getChildFile (licence)) },
        { "the setup copy to install, a link", Run::install, setupCopy, Standing::link, refused (dir.getChildFile (setupCopy)) },
        { "a moved file, a link", Run::move, licence, Standing::link, refused (moved.getChildFile (licence)) },
        { "a moved file, a FIFO", Run::move, licence, Standing::fifo, refused (moved.getChildFile (licence)) },
        { "a moved file, a folder", Run::move, licence, Standing::folder, folderThere (moved.getChildFile (licence)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        root.deleteRecursively();
        root.createDirectory();
        ASSERT_TRUE (writeFileWithMode (pointedAt, "kept", 0644));
        if (c.run != Run::install)
            ASSERT_EQ (installDefault(), "");

        const auto at = (c.run == Run::move ? moved : dir).getChildFile (c.path);
        if (c.run == Run::repair)
            ASSERT_TRUE (platform::removeTree (at));
        make (c.standing, at);
        engine.log.clear();
        const auto before = snapshotRoot (root);
        EXPECT_EQ (c.run == Run::move ? engine.move (engine.readState(), moved, {}) : installDefault(), c.error);
        if (c.standing == Standing::folder)
        {
            EXPECT_EQ (snapshotRoot (root), before) << "refused before anything was written";
            EXPECT_TRUE (engine.log.isEmpty());
        }

        EXPECT_EQ (pointedAt.loadFileAsString(), "kept");
        struct stat standing {};
        ASSERT_EQ (::lstat (at.getFullPathName().toRawUTF8(), &standing), 0);
        if (c.error.isEmpty())
        {
            // Checked as a file first: reading a FIFO still there would wait for a writer.
            ASSERT_TRUE (S_ISREG (standing.st_mode));
            EXPECT_EQ (at.loadFileAsString(), c.path == setupCopy ? engine.installerFile.loadFileAsString() : juce::String ("zlib licence\n"));
        }
        else if (c.standing == Standing::folder)
            EXPECT_EQ (at.getChildFile ("mine.txt").loadFileAsString(), "mine");
        else if (c.standing == Standing::fifo)
            EXPECT_TRUE (S_ISFIFO (standing.st_mode));
        else
            EXPECT_TRUE (at.isSymbolicLink());
        for (const auto& name : namesBelow (root))
            EXPECT_FALSE (platform::isTemporaryFileName (juce::File ("/" + name).getFileName())) << "left behind: " << name;
    }
}

TEST_F (EngineFixture, MoveToTheSamePlaceInsideOrElsewhere)
{
    EXPECT_EQ (engine.move (engine.readState(), root.getChildFile ("x"), {}), "orvek Tornadisk is not installed.");

    ASSERT_EQ (installDefault(), "");
    engine.log.clear();
    const auto old = programFolder();
    const auto before = snapshotTree (root);

    // The entries are made again for the folder the installation is in, as they were.
    EXPECT_EQ (engine.move (engine.readState(), old, {}), "");
    EXPECT_EQ (engine.log, juce::StringArray ({ "not moved: " + old.getFullPathName() + " is the program folder already" }));
    EXPECT_EQ (withEntriesRewritten (snapshotTree (root)), withEntriesRewritten (before));
    const auto afterNotMoved = snapshotTree (root);
    engine.log.clear();
    EXPECT_EQ (engine.move (engine.readState(), old.getChildFile ("sub/deeper"), {}), "The new program folder cannot be inside the current one.");
    EXPECT_TRUE (engine.log.isEmpty());
    EXPECT_EQ (snapshotTree (root), afterNotMoved);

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
    const auto before = snapshotRoot (root);

    // A file system with inodes for exactly the copies: its root, the folders the copies need,
    // and the files, so the new manifest finds it full.
    juce::StringArray folders;
    for (const auto& path : state.files)
        for (auto parent = juce::File ("/" + path).getParentDirectory(); parent != juce::File ("/"); parent = parent.getParentDirectory())
            folders.addIfNotAlreadyThere (parent.getFullPathName());
    const int inodes = 1 + folders.size() + state.files.size();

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
    EXPECT_EQ (snapshotRoot (root), before);
    EXPECT_EQ (engine.readState().options.dir, programFolder());
    ASSERT_EQ (engine.log.size(), 2);
    EXPECT_EQ (engine.log[1], "move to " + mountPoint.getFullPathName() + " failed (" + juce::String (state.files.size())
                                  + " copies taken back, nothing removed): " + error);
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

TEST_F (EngineFixture, AShortcutOrTheFileTypeThatCannotBeWrittenFailsTheRunAndTheDesktopShortcutIsLeftOut)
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
    const juce::String withoutIt (" orvek Tornadisk is installed without the desktop shortcut.");

    struct Case { const char* name; std::function<void()> arrange; std::function<juce::String()> error; bool leftOut; };
    const Case cases[] = {
        { "menu link", [&] { linkedAt (menuLink); }, [&] { return linkError (menuLink); }, false },
        { "desktop link", [&] { linkedAt (desktopLink); }, [&] { return linkError (desktopLink) + withoutIt; }, true },
        // A desktop that cannot be made (a file in its place, as a read-only home leaves it).
        { "no desktop", [&] { root.getChildFile ("Desktop").replaceWithText ("not a folder"); },
          [&] { return "Could not write the shortcut " + desktopLink.getFullPathName() + "." + withoutIt; }, true },
        { "file type entry", [&] { linkedAt (engine.sharedDataFolder().getChildFile ("applications/orvek.Tornadisk.Project.desktop")); },
          [] { return juce::String ("Could not register the .tornadisk file type."); }, false },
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
        EXPECT_TRUE (engine.readState().installed);
        EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (6 files written, 0 unchanged): " + c.error() }));

        // The desktop shortcut, which the user chose, is left out of the installation when it
        // cannot be made: a repair and a move no longer fail for it. The menu entries and the
        // file type are the installation's own: the move says it again.
        const auto state = engine.readState();
        EXPECT_TRUE (state.options.startMenu);
        EXPECT_EQ (state.options.desktop, ! c.leftOut);
        if (c.leftOut)
            EXPECT_EQ (engine.install (state.options, state, {}), "");

        const auto moved = root.getChildFile ("Moved");
        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), moved, {}), c.leftOut ? juce::String() : c.error());
        EXPECT_EQ (engine.readState().options.dir, moved);
        EXPECT_EQ (engine.log.getReference (engine.log.size() - 1),
                   c.leftOut ? "moved " + programFolder().getFullPathName() + " -> " + moved.getFullPathName()
                              : "move to " + moved.getFullPathName() + " failed (the files moved " + programFolder().getFullPathName()
                                    + " -> " + moved.getFullPathName() + "): " + c.error());
    }

    // Once the way is clear, the same install is whole again.
    root.deleteRecursively();
    root.createDirectory();
    auto options = engine.defaultOptions();
    options.desktop = true;
    EXPECT_EQ (engine.install (options, engine.readState(), {}), "");
    EXPECT_EQ (engine.createShortcuts (options), "");
    EXPECT_TRUE (engine.readState().options.desktop);
}

TEST_F (EngineFixture, AMoveRunAgainAfterAnEntryCouldNotBeWrittenMakesEveryEntryForTheFolderItIsIn)
{
    // Once the registration moved, a menu entry, the desktop shortcut or the file type that
    // cannot be written fails the move. The same move run again, as a user would, finds the
    // installation where it is asked to go: it makes every entry for that folder first, or says
    // which it cannot.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/old/Tornadisk");
    options.desktop = true;
    const auto moved = root.getChildFile ("Apps/new/Tornadisk");
    const auto menu = engine.startMenuFolder();
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto fileTypeEntry = engine.sharedDataFolder().getChildFile ("applications/orvek.Tornadisk.Project.desktop");
    const auto shortcutError = [] (const juce::File& entry) { return "Could not write the shortcut " + entry.getFullPathName() + "."; };

    // Every entry there is names the new folder (a file URL too: the names have no character it
    // escapes), and none the old one.
    const auto expectEveryEntryInTheNewFolder = [&] (bool desktop)
    {
        juce::Array<juce::File> entries { menu.getChildFile ("orvek Tornadisk.desktop"), menu.getChildFile ("User Manual.desktop"),
                                          menu.getChildFile ("Repair or Uninstall.desktop"), fileTypeEntry };
        if (desktop)
            entries.add (desktopLink);
        for (const auto& entry : entries)
            EXPECT_TRUE (entry.loadFileAsString().contains ("/Apps/new/Tornadisk/")) << entry.getFullPathName();
        EXPECT_EQ (desktopLink.existsAsFile(), desktop);
        for (const auto& folder : { root.getChildFile ("Start Menu"), root.getChildFile ("Desktop"), root.getChildFile ("Share") })
            for (const auto& name : namesBelow (folder))
                EXPECT_FALSE (folder.getChildFile (name).loadFileAsString().contains ("/Apps/old/")) << name;
        EXPECT_TRUE (engine.keyStore().getValue (engine.classesRoot() + "orvek.Tornadisk.Project\\shell\\open\\command\\")
                         .contains (moved.getFullPathName()));
    };

    struct Case { const char* what; juce::File entry; juce::String error; bool leftOut; };
    const Case cases[] = {
        { "the program's menu entry", menu.getChildFile ("orvek Tornadisk.desktop"), shortcutError (menu.getChildFile ("orvek Tornadisk.desktop")), false },
        { "the manual's menu entry", menu.getChildFile ("User Manual.desktop"), shortcutError (menu.getChildFile ("User Manual.desktop")), false },
        { "the setup's menu entry", menu.getChildFile ("Repair or Uninstall.desktop"), shortcutError (menu.getChildFile ("Repair or Uninstall.desktop")), false },
        { "the file type's entry", fileTypeEntry, "Could not register the .tornadisk file type.", false },
        // Left out of the installation: the one on the desktop, which names the old folder, goes.
        { "the desktop shortcut", desktopLink, shortcutError (desktopLink), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        root.deleteRecursively();
        root.createDirectory();
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");

        const auto notMoved = "not moved: " + moved.getFullPathName() + " is the program folder already";
        std::optional<InjectedFault> fault;
        fault.emplace ([&] (SystemCall call, const juce::String& path, const juce::String&)
                       { return call == SystemCall::rename && juce::File (path) == c.entry ? EIO : 0; });
        EXPECT_EQ (engine.move (engine.readState(), moved, {}),
                   c.error + (c.leftOut ? " orvek Tornadisk is moved without the desktop shortcut." : ""));
        EXPECT_EQ (engine.readState().options.dir, moved);

        // Still unwritable, it is said again (a desktop shortcut left out is no longer asked for).
        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), moved, {}), c.leftOut ? juce::String() : c.error);
        EXPECT_EQ (engine.log, juce::StringArray (c.leftOut ? notMoved : "move to " + moved.getFullPathName() + " failed (" + notMoved + "): " + c.error));

        fault.reset();
        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), moved, {}), "");
        EXPECT_EQ (engine.log, juce::StringArray (notMoved));
        expectEveryEntryInTheNewFolder (! c.leftOut);
        EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    }

    // The desktop shortcut is left out only once the manifest says so: while the manifest cannot
    // be written again, the installation still asks for it, and the next run makes it.
    root.deleteRecursively();
    root.createDirectory();
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    {
        const auto newManifest = moved.getChildFile ("install.xml");
        int manifestWrites = 0;
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
        {
            if (call != SystemCall::rename)
                return 0;
            if (juce::File (path) == newManifest && ++manifestWrites > 1)
                return EIO; // the move's own manifest is written; the one without the shortcut is not
            return juce::File (path) == desktopLink ? EIO : 0;
        });
        EXPECT_EQ (engine.move (engine.readState(), moved, {}),
                   shortcutError (desktopLink) + " Could not write " + newManifest.getFullPathName() + ".");
    }
    EXPECT_EQ (engine.readState().options.dir, moved);
    EXPECT_TRUE (engine.readState().options.desktop);
    EXPECT_EQ (engine.move (engine.readState(), moved, {}), "");
    expectEveryEntryInTheNewFolder (true);
}

TEST_F (EngineFixture, AKeyStoreThatCannotBeWrittenStopsAnInstallBeforeItMakesAnything)
{
    // Nothing is made that is not recorded first.
    lockOutKeyStore (engine);
    EXPECT_EQ (installDefault(), "Could not write the registration of orvek Tornadisk.");
    EXPECT_TRUE (engine.log.isEmpty());
    for (const auto& name : namesBelow (root))
        EXPECT_TRUE (name.startsWith ("KeyStore")) << name;
}

TEST_F (EngineFixture, WhatResetAndUninstallCannotRemoveIsReported)
{
    const juce::String stillInstalled (" orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");

    // A folder with something in it where the settings file belongs cannot be removed as a file.
    const auto settings = engine.appDataFolder().getChildFile ("Tornadisk.settings");
    writeFileWithMode (settings.getChildFile ("inside"), "x", 0644);
    writeFileWithMode (engine.appDataFolder().getChildFile ("updates.json"), "{}", 0644);
    EXPECT_EQ (engine.reset (true, true), "Could not remove " + settings.getFullPathName() + ".");
    EXPECT_EQ (engine.log, juce::StringArray ("removed the update reminders",
                                              "reset failed (1 of 2 files removed): Could not remove " + settings.getFullPathName() + "."));
    EXPECT_FALSE (engine.appDataFolder().getChildFile ("updates.json").exists());

    // The same for a folder at the desktop shortcut's name: it is reported, never emptied, and
    // the installation stays registered with it.
    auto options = engine.defaultOptions();
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    writeFileWithMode (desktopLink.getChildFile ("mine.txt"), "mine", 0644);
    engine.log.clear();
    const auto error = "Could not remove the shortcut " + desktopLink.getFullPathName() + "." + stillInstalled;
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), error);
    EXPECT_EQ (engine.log, juce::StringArray ({ "uninstall of 1.0.0 failed (7 of 7 listed files removed): " + error }));
    EXPECT_TRUE (desktopLink.getChildFile ("mine.txt").existsAsFile());
    EXPECT_TRUE (engine.readState().installed);
    EXPECT_FALSE (engine.startMenuFolder().exists());
    desktopLink.deleteRecursively();
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");

    // A key store that cannot be changed keeps the file type and the registration.
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto state = engine.readState();
    lockOutKeyStore (engine);
    EXPECT_EQ (engine.uninstall (state, false, {}), "Could not remove the .tornadisk file type." + stillInstalled);
    EXPECT_TRUE (engine.keyStore().keyExists (engine.uninstallKey()));
    EXPECT_EQ (namesBelow (programFolder()), juce::StringArray { "install.xml" });
}

TEST_F (EngineFixture, AnUninstallThatCannotRemoveAShortcutOrTheFileTypeStaysRegisteredUntilItCan)
{
    // A menu entry, the desktop shortcut or the file type's desktop entry that cannot be removed
    // (an immutable file) stays with the registration, as a file that cannot be removed does.
    const juce::String stillInstalled (" orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");
    auto options = engine.defaultOptions();
    options.desktop = true;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    const auto clean = namesBelow (root);

    const auto menuEntry = engine.startMenuFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    const auto fileTypeEntry = engine.sharedDataFolder().getChildFile ("applications/orvek.Tornadisk.Project.desktop");
    struct Case { const char* what; juce::File stays; juce::String error; };
    const Case cases[] = {
        { "a menu entry", menuEntry, "Could not remove the shortcut " + menuEntry.getFullPathName() + "." },
        { "the desktop shortcut", desktopLink, "Could not remove the shortcut " + desktopLink.getFullPathName() + "." },
        { "the file type", fileTypeEntry, "Could not remove the .tornadisk file type." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
        {
            const InjectedFault fault (immutable ({ c.stays }));
            EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), c.error + stillInstalled);
        }
        EXPECT_TRUE (c.stays.existsAsFile());
        const auto state = engine.readState();
        EXPECT_TRUE (state.installed);
        EXPECT_TRUE (state.partlyUninstalled);
        EXPECT_TRUE (state.files.isEmpty());
        EXPECT_TRUE (engine.keyStore().keyExists (engine.uninstallKey()));

        // Once it can go, the uninstall run again ends it.
        EXPECT_EQ (engine.uninstall (state, false, {}), "");
        EXPECT_FALSE (engine.readState().installed);
        EXPECT_EQ (namesBelow (root), clean);
    }
}

TEST_F (EngineFixture, AnOperationThatFailsPartWaySaysWhatItDid)
{
    // An install stopped by a file it cannot write counts the files it wrote before, and takes
    // them back: they would belong to no installation.
    const auto dir = programFolder();
    const auto blocked = dir.getChildFile ("licenses/JUCE-LICENSE.md");
    juce::String installError;
    {
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                   { return call == SystemCall::rename && path == blocked.getFullPathName() ? EIO : 0; });
        installError = installDefault();
    }
    EXPECT_EQ (installError, "Could not write " + blocked.getFullPathName() + ": " + platform::writeErrorText (EIO) + ".");

    int written = 0;
    {
        const auto payload = platform::Payload::openZip (engine.payloadZip);
        for (int i = 0; i < payload->zip().getNumEntries(); ++i)
        {
            const auto name = payload->zip().getEntry (i)->filename.replaceCharacter ('\\', '/');
            if (name == "App/licenses/JUCE-LICENSE.md")
                break;
            written += name.startsWith ("App/") && ! name.endsWithChar ('/') ? 1 : 0;
        }
    }
    const auto takenBack = written == 0 ? juce::String() : "; " + juce::String (written) + " new files taken back";
    EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (" + juce::String (written) + " files written, 0 unchanged"
                                                + takenBack + "): " + installError }));
    for (const auto& name : namesBelow (root))
        EXPECT_TRUE (name.startsWith ("KeyStore") || name == "Program Files") << name << " (the test root's system folder stays)";

    // A move stopped by a copy it cannot make counts the copies, takes them back and removes
    // nothing.
    ASSERT_EQ (installDefault(), "");
    const auto target = root.getChildFile ("Moved/Tornadisk");
    const auto state = engine.readState();
    const auto before = snapshotRoot (root);
    engine.log.clear();
    juce::String moveError;
    {
        const auto copy = target.getChildFile ("orvek Tornadisk Setup").getFullPathName();
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&) { return call == SystemCall::rename && path == copy ? EIO : 0; });
        moveError = engine.move (state, target, {});
    }
    EXPECT_EQ (moveError, "Could not copy " + dir.getChildFile ("orvek Tornadisk Setup").getFullPathName() + " to "
                              + target.getChildFile ("orvek Tornadisk Setup").getFullPathName() + ": " + platform::writeErrorText (EIO)
                              + ". Nothing was removed.");
    EXPECT_EQ (engine.log, juce::StringArray ({ "move to " + target.getFullPathName() + " failed ("
                                                + juce::String (state.files.indexOf ("orvek Tornadisk Setup")) + " copies taken back, nothing removed): "
                                                + moveError }));
    EXPECT_EQ (snapshotRoot (root), before);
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

        // Every folder above that the install made goes ("New" and "New/Deep"), none that was there.
        EXPECT_EQ (c.folder.getParentDirectory().isDirectory(), c.madeByUser);
        EXPECT_EQ (c.folder.getParentDirectory().getParentDirectory().isDirectory(), c.madeByUser);
        EXPECT_TRUE (root.isDirectory());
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

    // The folders the move made are the installation's, up to the first that was there.
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (root.getChildFile ("New").exists());
    EXPECT_TRUE (root.isDirectory());

    // A folder made above the program folder but not the one right above: an installation into
    // "Apps/new/deep/Tornadisk" where "Apps" was, made "new" and "new/deep", and removes both.
    const auto apps = root.getChildFile ("Apps");
    apps.createDirectory();
    options.dir = apps.getChildFile ("new/deep/Tornadisk");
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (apps.getChildFile ("new").exists());
    EXPECT_TRUE (apps.isDirectory());

    // A program folder path near the longest Linux allows: its files (the manual's at 4,000
    // bytes) and its record are written and read back.
    root.deleteRecursively();
    root.createDirectory();
    auto deep = root.getChildFile ("Deep");
    const auto manualName = juce::String ("Manual/orvek Tornadisk - User Manual.pdf");
    while (deep.getFullPathName().length() + 1 + 200 + 1 + manualName.length() <= 4000)
        deep = deep.getChildFile (juce::String::repeatedString ("d", 200));
    deep = deep.getChildFile (juce::String::repeatedString ("t", 4000 - deep.getFullPathName().length() - 2 - manualName.length()));
    ASSERT_EQ (deep.getChildFile (manualName).getFullPathName().length(), 4000);
    options.dir = deep;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto deepState = engine.readState();
    int above = 0;
    for (auto f = deep; f != root; f = f.getParentDirectory())
        ++above;
    EXPECT_EQ (deepState.createdFolders.size(), above + 2) << "the folder, every one above it below the root, licenses and Manual";
    ASSERT_EQ (engine.uninstall (deepState, false, {}), "");
    EXPECT_FALSE (root.getChildFile ("Deep").exists());
    EXPECT_TRUE (root.isDirectory());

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

// A move never loses the program ----------------------------------------------------------------

TEST_F (EngineFixture, AMoveOntoTheProgramFolderThroughALinkDoesNothing)
{
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto links = root.getChildFile ("Links");
    links.createDirectory();
    ASSERT_EQ (::symlink (dir.getParentDirectory().getFullPathName().toRawUTF8(), links.getChildFile ("orvek").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (dir.getFullPathName().toRawUTF8(), links.getChildFile ("Tornadisk").getFullPathName().toRawUTF8()), 0);
    const auto state = engine.readState();
    const auto before = withEntriesRewritten (snapshotTree (root));
    const juce::String inside ("The new program folder cannot be inside the current one.");

    struct Case { const char* what; juce::File folder; juce::String error; };
    const Case cases[] = {
        { "a link to the program folder", links.getChildFile ("Tornadisk"), {} },
        { "a path through a linked parent", links.getChildFile ("orvek/Tornadisk"), {} },
        { "a new folder inside, through a link", links.getChildFile ("Tornadisk/sub"), inside },
        { "a new folder inside, through a linked parent", links.getChildFile ("orvek/Tornadisk/licenses/new"), inside },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.log.clear();
        EXPECT_EQ (engine.move (state, c.folder, {}), c.error);
        EXPECT_EQ (engine.log, c.error.isEmpty() ? juce::StringArray ({ "not moved: " + c.folder.getFullPathName()
                                                                         + " is the program folder " + dir.getFullPathName() })
                                                 : juce::StringArray());
        EXPECT_EQ (withEntriesRewritten (snapshotTree (root)), before);
    }
    EXPECT_EQ (engine.readState().options.dir, dir);
}

TEST_F (EngineFixture, AMoveNeverRemovesAFileThatIsItsOwnCopy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a folder at a second place";

    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto state = engine.readState();
    const auto before = snapshotTree (dir);

    // The program folder mounted at a second place is the same folder, though no link leads there.
    const auto bound = root.getChildFile ("Bound");
    bound.createDirectory();
    // A new folder whose "licenses" is the program folder's: each copy there would be the file itself.
    const auto target = root.getChildFile ("Target");
    target.getChildFile ("licenses").createDirectory();
    juce::String boundError, targetError;
    {
        const BindMount whole (dir, bound), part (dir.getChildFile ("licenses"), target.getChildFile ("licenses"));
        if (! whole.mounted || ! part.mounted)
            GTEST_SKIP() << "cannot mount here";
        boundError = engine.move (state, bound, {});
        targetError = engine.move (state, target, {});
    }

    // The files found there are the installation's own, but not of an installation there: the
    // move is refused before it copies anything, whatever they hold.
    EXPECT_EQ (boundError, "");
    EXPECT_EQ (targetError, "This folder cannot be used: it holds " + target.getChildFile ("licenses/JUCE-LICENSE.md").getFullPathName()
                                + ", which is not a file of orvek Tornadisk and would be replaced. Move it elsewhere or choose another folder.");
    ASSERT_EQ (engine.log.size(), 2);
    EXPECT_EQ (engine.log[1], "not moved: " + bound.getFullPathName() + " is the program folder " + dir.getFullPathName());
    EXPECT_EQ (snapshotTree (dir), before);
    EXPECT_EQ (snapshotTree (target).size(), 1u) << "nothing was copied";
    EXPECT_EQ (engine.readState().options.dir, dir);
}

// What an uninstall cannot remove ------------------------------------------------------------

TEST_F (EngineFixture, AnUninstallThatCannotRemoveAFileStaysRegisteredUntilItCan)
{
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto stillInstalled = juce::String (" orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");

    // A folder holding something where a listed file was: no uninstall can remove it.
    const auto manual = dir.getChildFile ("Manual/orvek Tornadisk - User Manual.pdf");
    manual.deleteFile();
    writeFileWithMode (manual.getChildFile ("notes.txt"), "notes", 0644);

    engine.log.clear();
    const auto error = engine.uninstall (engine.readState(), false, {});
    EXPECT_EQ (error, "Could not remove " + manual.getFullPathName() + "." + stillInstalled);
    EXPECT_EQ (engine.log, juce::StringArray ({ "uninstall of 1.0.0 failed (6 of 7 listed files removed): " + error }));

    // The registration stays, with a manifest of what is left; a move waits for the rest to go.
    const auto state = engine.readState();
    EXPECT_TRUE (state.installed);
    EXPECT_FALSE (state.manifestUnreadable);
    EXPECT_TRUE (state.partlyUninstalled);
    EXPECT_EQ (state.files, juce::StringArray ({ "Manual/orvek Tornadisk - User Manual.pdf" }));
    EXPECT_EQ (namesBelow (dir), juce::StringArray ({ "Manual", "Manual/orvek Tornadisk - User Manual.pdf",
                                                      "Manual/orvek Tornadisk - User Manual.pdf/notes.txt", "install.xml" }));
    EXPECT_EQ (engine.move (state, root.getChildFile ("Moved"), {}),
               "Cannot move orvek Tornadisk: an uninstall could not remove all of it. Uninstall it again, or repair it, then move it.");

    // Still in the way, it is said again; once it can go, the uninstall run again ends it.
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), error);
    manual.getChildFile ("notes.txt").deleteFile();
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (engine.readState().installed);
    EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists()) << "the folders the install made went too";
}

TEST_F (EngineFixture, AFolderTheSystemWillNotRemoveKeepsTheInstallationRegistered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a folder";

    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    juce::String error;
    {
        // A mount point cannot be removed: the program folder mounted on itself.
        const BindMount busy (dir, dir);
        if (! busy.mounted)
            GTEST_SKIP() << "cannot mount here";
        error = engine.uninstall (engine.readState(), false, {});
        EXPECT_EQ (namesBelow (dir), juce::StringArray ({ "install.xml" }));
    }

    EXPECT_EQ (error, "Could not remove " + dir.getFullPathName()
                          + ". orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");
    const auto state = engine.readState();
    EXPECT_TRUE (state.installed);
    EXPECT_TRUE (state.partlyUninstalled);
    EXPECT_TRUE (state.files.isEmpty());
    EXPECT_TRUE (state.createdFolders.contains (dir));

    EXPECT_EQ (engine.uninstall (state, false, {}), "");
    EXPECT_FALSE (engine.readState().installed);
    EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
}

TEST_F (EngineFixture, AnEmptiedFolderTheSystemWillNotRemoveIsSaidAndGoesWithTheNextRun)
{
    // The menu folder an uninstall emptied, which the system will not remove: said, with the
    // installation registered until an uninstall run again removes it.
    ASSERT_EQ (installDefault(), "");
    const auto menu = engine.startMenuFolder();
    juce::String error;
    {
        const InjectedFault fault (immutable ({ menu }));
        error = engine.uninstall (engine.readState(), false, {});
    }
    EXPECT_EQ (error, "Could not remove " + menu.getFullPathName()
                          + ". orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");
    EXPECT_TRUE (menu.isDirectory());
    EXPECT_TRUE (namesBelow (menu).isEmpty());
    EXPECT_TRUE (engine.readState().installed);
    EXPECT_TRUE (engine.readState().partlyUninstalled);
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (menu.exists());
    EXPECT_FALSE (engine.readState().installed);

    // A folder of the old installation a move emptied, which the system will not remove: said,
    // and the move's record kept, so that the next run removes it.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/old/Tornadisk");
    const auto moved = root.getChildFile ("Apps/new/Tornadisk");
    const auto licenses = options.dir.getChildFile ("licenses");
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    {
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                   { return call == SystemCall::remove && juce::File (path) == licenses ? EIO : 0; });
        error = engine.move (engine.readState(), moved, {});
    }
    EXPECT_EQ (error, "Could not remove " + licenses.getFullPathName() + ". orvek Tornadisk is moved to " + moved.getFullPathName()
                          + "; what is left in " + options.dir.getFullPathName()
                          + " goes with the next run of orvek Tornadisk Setup, once it can be removed.");
    EXPECT_TRUE (licenses.isDirectory());
    EXPECT_EQ (engine.readState().options.dir, moved);

    const auto state = engine.readState();
    engine.log.clear();
    EXPECT_EQ (engine.install (state.options, state, {}), "");
    EXPECT_TRUE (engine.log.contains ("finished the stopped move " + options.dir.getFullPathName() + " -> " + moved.getFullPathName()));
    EXPECT_FALSE (root.getChildFile ("Apps/old").exists());
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (root.getChildFile ("Apps").exists());
}

TEST_F (EngineFixture, AFolderWhereTheManifestGoesIsNamedAndNothingIsWritten)
{
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto manifest = dir.getChildFile ("install.xml");
    manifest.deleteFile();
    writeFileWithMode (manifest.getChildFile ("mine.txt"), "mine", 0644);
    const auto refusal = [] (const juce::File& at)
    {
        return "Could not write " + at.getFullPathName() + ": a folder is in its place. Move that folder away, then try again.";
    };

    // A repair, and a move into a folder with one there, say which folder to remove.
    const auto before = snapshotRoot (root);
    auto state = engine.readState();
    engine.log.clear();
    EXPECT_EQ (engine.install (state.options, state, {}), refusal (manifest));
    const auto target = root.getChildFile ("Target");
    writeFileWithMode (target.getChildFile ("install.xml/theirs.txt"), "theirs", 0644);
    manifest.getChildFile ("mine.txt").deleteFile();
    manifest.deleteFile();
    ASSERT_EQ (engine.install (state.options, engine.readState(), {}), "");
    const auto installed = snapshotRoot (root);
    engine.log.clear();
    EXPECT_EQ (engine.move (engine.readState(), target, {}), refusal (target.getChildFile ("install.xml")));
    EXPECT_EQ (snapshotRoot (root), installed);
    EXPECT_TRUE (engine.log.isEmpty());
    EXPECT_NE (before, installed);
}

// An installation whose manifest cannot be read ----------------------------------------------

TEST_F (EngineFixture, AnUnreadableManifestStopsUninstallAndMoveUntilARepair)
{
    const auto manifest = programFolder().getChildFile ("install.xml");
    const auto replaceWith = [&] (const juce::String& text)
    {
        return [&, text] { manifest.deleteFile(); writeFileWithMode (manifest, text, 0644); };
    };
    const auto valid = [&] { return manifest.loadFileAsString(); };

    struct Case { const char* what; std::function<void()> damage; };
    const Case cases[] = {
        { "cut in half", [&] { const auto text = valid(); replaceWith (text.substring (0, text.length() / 2))(); } },
        { "over 1 MiB", [&] { const auto text = valid(); replaceWith (text + juce::String::repeatedString (" ", 1 << 20))(); } },
        { "over the element limit", replaceWith ("<orvekInstall>" + juce::String::repeatedString ("<F/>", qv::platform::mostXmlElements) + "</orvekInstall>") },
        { "a FIFO", [&] { manifest.deleteFile(); qv::test::makeFifo (manifest); } },
        { "a link to a copy of it", [&]
          {
              const auto copy = temp / "manifest copy.xml";
              manifest.copyFileTo (copy);
              manifest.deleteFile();
              ::symlink (copy.getFullPathName().toRawUTF8(), manifest.getFullPathName().toRawUTF8());
          } },
        { "missing", [&] { manifest.deleteFile(); } },
        // Well formed, but no list of the installation's files.
        { "another document", replaceWith ("<?xml version=\"1.0\"?><notes><File path=\"EULA.txt\"/></notes>") },
        { "its File elements gone", [&]
          {
              auto xml = juce::parseXML (manifest);
              xml->deleteAllChildElementsWithTagName ("File");
              replaceWith (xml->toString())();
          } },
    };

    const auto uninstallError = "Cannot uninstall orvek Tornadisk: its list of installed files (" + manifest.getFullPathName()
                              + ") cannot be read. Repair orvek Tornadisk first, which writes the list again, then uninstall it.";
    const auto moveError = "Cannot move orvek Tornadisk: its list of installed files (" + manifest.getFullPathName()
                         + ") cannot be read. Repair orvek Tornadisk first, which writes the list again, then move it.";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        root.deleteRecursively();
        root.createDirectory();
        ASSERT_EQ (installDefault(), "");
        c.damage();
        const auto before = snapshotTree (root);
        ASSERT_TRUE (engine.readState().manifestUnreadable);

        // Refused, with the registration, every file and the manifest as they were.
        engine.log.clear();
        EXPECT_EQ (engine.uninstall (engine.readState(), true, {}), uninstallError);
        EXPECT_EQ (engine.move (engine.readState(), root.getChildFile ("Moved/Tornadisk"), {}), moveError);
        EXPECT_EQ (snapshotTree (root), before);
        EXPECT_TRUE (engine.log.isEmpty());
        EXPECT_TRUE (engine.readState().installed);

        // A repair writes the list again; then the uninstall takes everything.
        const auto state = engine.readState();
        ASSERT_EQ (engine.install (state.options, state, {}), "");
        ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
        EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
        EXPECT_FALSE (engine.readState().installed);
    }

    // A program folder that is gone, or holds nothing but the manifest, has nothing to lose:
    // its registration goes.
    for (const bool manifestLeft : { false, true })
    {
        SCOPED_TRACE (manifestLeft ? "only a damaged manifest left" : "the folder gone");
        ASSERT_EQ (installDefault(), "");
        programFolder().deleteRecursively();
        if (manifestLeft)
            writeFileWithMode (manifest, "<orvekInstall", 0644);
        EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "");
        EXPECT_FALSE (engine.readState().installed);
        EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
    }
}

// A failed operation takes back what it made ---------------------------------------------------

TEST_F (EngineFixture, AnInstallOrMoveThatRunsOutOfRoomTakesBackWhatItMade)
{
    // The setup copy, by far the largest file, is copied last: with a limit on the size of the
    // files written it fails once every other file is in place.
    writeFileWithMode (engine.installerFile, "#!/bin/sh\n" + juce::String::repeatedString ("# padding\n", 20000), 0755);
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/Tornadisk");
    const auto setupCopy = options.dir.getChildFile ("orvek Tornadisk Setup");
    const auto tooLarge = juce::String (": the file is larger than the disk or the system lets it be.");

    {
        const FileSizeLimit limit (64 * 1024);
        EXPECT_EQ (engine.install (options, engine.readState(), {}), "Could not copy the setup to " + setupCopy.getFullPathName() + tooLarge);
    }
    EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (6 files written, 0 unchanged; 6 new files taken back): "
                                                "Could not copy the setup to " + setupCopy.getFullPathName() + tooLarge }));
    for (const auto& name : namesBelow (root))
        EXPECT_TRUE (name.startsWith ("KeyStore")) << name;
    EXPECT_FALSE (engine.readState().installed);
    EXPECT_FALSE (engine.keyStore().valueExists (engine.productKey() + "WorkUnderWay"));

    // An update that fails the same way keeps the installed files and takes back only the file
    // the installed version did not have.
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto installed = snapshotTree (options.dir);
    auto newer = standardPayload();
    newer.push_back ({ "App/extra/new.txt", "new in this version\n" });
    engine.payloadZip = makePayload (temp.folder(), newer, "newer.zip");
    engine.log.clear();
    {
        const FileSizeLimit limit (64 * 1024);
        engine.installerFile.appendText ("# changed\n");
        EXPECT_EQ (engine.install (options, engine.readState(), {}), "Could not copy the setup to " + setupCopy.getFullPathName() + tooLarge);
    }
    EXPECT_EQ (engine.log[0], "install of 1.0.0 failed (1 files written, 6 unchanged; 1 new files taken back): Could not copy the setup to "
                                  + setupCopy.getFullPathName() + tooLarge);
    EXPECT_EQ (snapshotTree (options.dir), installed);

    // A move that fails the same way takes back its copies and the folders it made.
    const auto target = root.getChildFile ("Moved/deep/Tornadisk");
    const auto state = engine.readState();
    const auto whole = snapshotRoot (root);
    engine.log.clear();
    juce::String error;
    {
        const FileSizeLimit limit (64 * 1024);
        error = engine.move (state, target, {});
    }
    EXPECT_EQ (error, "Could not copy " + setupCopy.getFullPathName() + " to " + target.getChildFile ("orvek Tornadisk Setup").getFullPathName()
                          + tooLarge + " Nothing was removed.");
    EXPECT_EQ (engine.log, juce::StringArray ({ "move to " + target.getFullPathName() + " failed (6 copies taken back, nothing removed): " + error }));
    EXPECT_EQ (snapshotRoot (root), whole);
}

TEST_F (EngineFixture, AFailedMoveTakesBackOnlyTheCopiesItMade)
{
    // A file already in the new folder that an installation there lists is written over, but when
    // the move fails it stays: the take-back removes only the copies the move recorded, those
    // made where nothing was, and its log counts those.
    writeFileWithMode (engine.installerFile, "#!/bin/sh\n" + juce::String::repeatedString ("# padding\n", 20000), 0755);
    ASSERT_EQ (installDefault(), "");
    const auto state = engine.readState();
    const auto target = root.getChildFile ("Moved/Tornadisk");
    const auto there = target.getChildFile ("EULA.txt");
    ASSERT_TRUE (writeFileWithMode (there, programFolder().getChildFile ("EULA.txt").loadFileAsString(), 0644));
    platform::setModificationTimeMs (there, platform::modificationTimeMs (programFolder().getChildFile ("EULA.txt")));
    auto theirs = state.options;
    theirs.dir = target;
    ASSERT_TRUE (engine.writeManifest (theirs, { "EULA.txt" }, {}));
    const auto whole = snapshotRoot (root);

    engine.log.clear();
    juce::String error;
    {
        const FileSizeLimit limit (64 * 1024);
        error = engine.move (state, target, {});
    }
    EXPECT_TRUE (error.startsWith ("Could not copy ")) << error;
    EXPECT_EQ (engine.log, juce::StringArray ({ "move to " + target.getFullPathName() + " failed (5 copies taken back, nothing removed): " + error }));
    EXPECT_EQ (snapshotRoot (root), whole);
}

// No file of the user's is replaced -------------------------------------------------------------

TEST_F (EngineFixture, AFolderHoldingAUsersFileOfAnInstalledNameIsRefusedBeforeAnythingIsMade)
{
    // A file of the user's bearing a name the installation writes there (a payload file, the setup
    // copy, the manifest, a file a move copies) is never replaced: the install or move is refused,
    // naming it, and the folder stays as it was. So is an earlier user's file in the home folder.
    ASSERT_EQ (installDefault(), "");
    const auto mine = root.getChildFile ("Mine");
    struct Case { juce::String name; bool move; };
    const Case cases[] = {
        { "EULA.txt", false }, { "install.xml", false }, { "orvek Tornadisk", false }, { "Manual/orvek Tornadisk - User Manual.pdf", false },
        { "orvek Tornadisk Setup", false }, { "back.txt", false },
        { "EULA.txt", true }, { "install.xml", true }, { "licenses/zlib-LICENSE.txt", true }, { "orvek Tornadisk Setup", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + (c.move ? " (move)" : " (install)"));
        mine.deleteRecursively();
        ASSERT_TRUE (writeFileWithMode (mine.getChildFile (c.name), "the user's own", 0644));
        const auto before = snapshotTree (root);
        engine.log.clear();

        auto options = engine.readState().options;
        options.dir = mine;
        const auto error = c.move ? engine.move (engine.readState(), mine, {}) : engine.install (options, engine.readState(), {});
        EXPECT_EQ (error, "This folder cannot be used: it holds " + mine.getChildFile (c.name).getFullPathName()
                              + ", which is not a file of orvek Tornadisk and would be replaced. Move it elsewhere or choose another folder.");
        EXPECT_EQ (snapshotTree (root), before);
        EXPECT_TRUE (engine.log.isEmpty());
        EXPECT_EQ (engine.readState().options.dir, programFolder());
    }

    // A folder holding other files of the user's is taken, and they stay through an uninstall;
    // a repair there writes over the installation's own files.
    mine.deleteRecursively();
    ASSERT_TRUE (writeFileWithMode (mine.getChildFile ("notes.txt"), "the user's own", 0644));
    ASSERT_EQ (engine.move (engine.readState(), mine, {}), "");
    mine.getChildFile ("EULA.txt").replaceWithText ("changed");
    ASSERT_EQ (engine.install (engine.readState().options, engine.readState(), {}), "");
    EXPECT_EQ (mine.getChildFile ("EULA.txt").loadFileAsString(), "The licence agreement.\n");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_EQ (namesBelow (mine), juce::StringArray { "notes.txt" });
}

TEST_F (EngineFixture, AProgramFolderInOrAroundAFolderTheInstallerManagesIsRefused)
{
    const auto menu = engine.startMenuFolder(), applications = menu.getParentDirectory();
    const auto desktop = engine.desktopFolder(), keys = root.getChildFile ("KeyStore");
    struct Case { const char* what; juce::File dir; const char* verb; juce::File managed; const char* name; };
    const Case cases[] = {
        { "the menu folder", menu, "is", menu, "the menu folder of the shortcuts" },
        { "inside the menu folder", menu.getChildFile ("Tornadisk"), "lies inside", menu, "the menu folder of the shortcuts" },
        { "the applications folder", applications, "is", applications, "the folder of the applications menu" },
        { "inside the desktop", desktop.getChildFile ("Tornadisk"), "lies inside", desktop, "the desktop" },
        { "the key store", keys, "is", keys, "the folder of the setup's records" },
        { "a folder holding them all", root, "holds", menu, "the menu folder of the shortcuts" },
    };

    const auto refusal = [] (const Case& c)
    {
        return "This folder cannot be used: it " + juce::String (c.verb) + " " + c.name + " (" + c.managed.getFullPathName()
             + "), which orvek Tornadisk Setup manages. Choose another folder.";
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = engine.defaultOptions();
        options.dir = c.dir;
        EXPECT_EQ (engine.install (options, engine.readState(), {}), refusal (c));
        EXPECT_FALSE (engine.readState().installed);
        EXPECT_FALSE (c.dir.getChildFile ("EULA.txt").exists());
    }

    ASSERT_EQ (installDefault(), "");
    const auto before = snapshotTree (root);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("move to ") + c.what);
        EXPECT_EQ (engine.move (engine.readState(), c.dir, {}), refusal (c));
        EXPECT_EQ (snapshotTree (root), before);
    }

    // Through a link to the menu folder as well.
    const auto link = root.getChildFile ("menu link");
    ASSERT_TRUE (menu.createSymbolicLink (link, true));
    EXPECT_EQ (engine.move (engine.readState(), link, {}), refusal (cases[0]));
}

TEST_F (EngineFixture, TheMenuCleanUpRemovesOnlyTheInstallersEntries)
{
    // The user's own files in the menu folder stay through every install, repair and uninstall,
    // and so does the folder while it holds them.
    const auto menu = engine.startMenuFolder();
    const juce::StringArray usersFiles { "My tool.desktop", "notes.txt", "more/entry.desktop" };
    for (const auto& name : usersFiles)
        ASSERT_TRUE (writeFileWithMode (menu.getChildFile (name), "the user's " + name, 0644));
    const auto expectUsersFiles = [&]
    {
        for (const auto& name : usersFiles)
            EXPECT_EQ (menu.getChildFile (name).loadFileAsString(), "the user's " + name);
    };

    ASSERT_EQ (installDefault(), "");
    expectUsersFiles();
    EXPECT_TRUE (menu.getChildFile ("Repair or Uninstall.desktop").existsAsFile());

    auto options = engine.readState().options;
    options.startMenu = false;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    expectUsersFiles();
    EXPECT_FALSE (menu.getChildFile ("Repair or Uninstall.desktop").exists());
    EXPECT_FALSE (menu.getChildFile ("orvek Tornadisk.desktop").exists());

    options.startMenu = true;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    expectUsersFiles();
    EXPECT_EQ (namesBelow (menu), juce::StringArray ({ "My tool.desktop", "more", "more/entry.desktop", "notes.txt" }));

    // Without them, the menu folder goes with the uninstall.
    ASSERT_TRUE (platform::removeTree (menu));
    ASSERT_EQ (installDefault(), "");
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (menu.exists());
}

// Folders made by an install that was killed -----------------------------------------------------

TEST_F (EngineFixture, AnInstallKilledPartWayThenRunAgainLeavesNothingAfterTheUninstall)
{
    struct Case { const char* what; juce::String folder; bool usersFolder; };
    const Case cases[] = {
        { "the default folder", "Program Files/orvek/Tornadisk", false },
        { "a folder the install makes", "Apps/new/Tornadisk", false },
        { "a folder of the user's", "Mine/Tornadisk", true },
    };

    for (const auto& c : cases)
    {
        auto options = engine.defaultOptions();
        options.dir = root.getChildFile (c.folder);
        const auto fresh = [&]
        {
            root.deleteRecursively();
            root.createDirectory();
            if (c.usersFolder)
                options.dir.createDirectory();
        };

        // What a whole install and its uninstall leave.
        fresh();
        ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
        ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
        const auto expected = namesBelow (root);

        // The progress is told of each file before it is written: dying at the first call leaves
        // the folders made and no file, at the fourth three files.
        for (const int killedAt : { 1, 4, 6 })
        {
            SCOPED_TRACE (juce::String (c.what) + ", killed at " + juce::String (killedAt));
            fresh();
            qv::test::runCaseInChild ([&]
            {
                int calls = 0;
                engine.install (options, engine.readState(), [&] (float, const juce::String&)
                {
                    if (++calls == killedAt)
                        ::raise (SIGKILL);
                });
                return 0;
            });
            ASSERT_TRUE (options.dir.isDirectory());
            ASSERT_FALSE (engine.readState().installed);

            ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
            ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
            EXPECT_EQ (namesBelow (root), expected);
        }
    }
}

/** Leaves beside each file what a write of it killed part-way leaves: a temporary file of ours,
    half written, that nobody holds any more. */
void killWritesOf (const juce::Array<juce::File>& files)
{
    const int ended = qv::test::runCaseInChild ([&]
    {
        std::vector<std::unique_ptr<platform::FileReplacement>> writes;
        for (const auto& file : files)
        {
            writes.push_back (std::make_unique<platform::FileReplacement> (file, 0644));
            writes.back()->write ("<orvekInstall", 13);
        }
        ::raise (SIGKILL);
        return 0;
    });
    EXPECT_EQ (ended, qv::test::caseCrashed);
    for (const auto& file : files)
        EXPECT_TRUE (platform::hasReplacementLeftover (file)) << file.getFullPathName();
}

TEST_F (EngineFixture, WritesKilledInTheProgramFolderGoWithAnUninstallOrAMoveAndAUsersFilesStay)
{
    // Writes killed part-way in the program folder (of the manifest, the setup copy, a licence)
    // leave files of ours that an uninstall, or a move out of the folder, clears: it leaves what
    // it leaves without them. A user's files of like names are never taken for ours, and the
    // folders that hold them stay.
    struct Case { const char* what; juce::String folder; bool usersFolder; };
    const Case cases[] = {
        { "the default folder", "Program Files/orvek/Tornadisk", false },
        { "a folder the install makes", "Apps/new/Tornadisk", false },
        { "a folder of the user's", "Mine/Tornadisk", true },
    };
    const juce::StringArray usersFiles { "notes.txt.new", ".orvek-tmp-notes", "licenses/.orvek-tmp-0123456789ABCDEF" };
    const auto moved = root.getChildFile ("Moved/Tornadisk");

    for (const bool move : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (move ? ", moved" : ", uninstalled"));
            auto options = engine.defaultOptions();
            options.dir = root.getChildFile (c.folder);
            const auto installed = [&]
            {
                root.deleteRecursively();
                root.createDirectory();
                if (c.usersFolder)
                    options.dir.createDirectory();
                EXPECT_EQ (engine.install (options, engine.readState(), {}), "");
            };
            const auto leave = [&] { return move ? engine.move (engine.readState(), moved, {}) : engine.uninstall (engine.readState(), false, {}); };

            installed();
            ASSERT_EQ (leave(), "");
            const auto expected = namesBelow (root);

            installed();
            killWritesOf ({ options.dir.getChildFile ("install.xml"), options.dir.getChildFile ("orvek Tornadisk Setup"),
                            options.dir.getChildFile ("licenses/zlib-LICENSE.txt") });
            ASSERT_EQ (leave(), "");
            EXPECT_EQ (namesBelow (root), expected);

            installed();
            killWritesOf ({ options.dir.getChildFile ("install.xml"), options.dir.getChildFile ("licenses/zlib-LICENSE.txt") });
            for (const auto& name : usersFiles)
                ASSERT_TRUE (writeFileWithMode (options.dir.getChildFile (name), "the user's", 0644));
            ASSERT_EQ (leave(), "");
            for (const auto& name : usersFiles)
                EXPECT_EQ (options.dir.getChildFile (name).loadFileAsString(), "the user's") << name;
            for (const auto& name : namesBelow (root))
                EXPECT_FALSE (platform::isTemporaryFileName (juce::File ("/" + name).getFileName())) << "left behind: " << name;
        }
    }
}

TEST_F (EngineFixture, AFolderAnUpdateNoLongerHasGoesEvenWhenAKilledWriteLeftAFileInIt)
{
    // The installed version has a folder of its own the next one drops; a write into it that was
    // killed left a file of ours there, which does not keep the folder.
    auto older = standardPayload();
    older.push_back ({ "App/extra/old.txt", "only in the installed version\n" });
    engine.payloadZip = makePayload (temp.folder(), older, "older.zip");
    ASSERT_EQ (installDefault(), "");
    const auto extra = programFolder().getChildFile ("extra");
    killWritesOf ({ extra.getChildFile ("old.txt") });

    engine.payloadZip = makePayload (temp.folder(), standardPayload(), "newer.zip");
    ASSERT_EQ (installDefault(), "");
    EXPECT_FALSE (extra.exists()) << namesBelow (root).joinIntoString (", ");
}

// Names the file system refuses --------------------------------------------------------------

TEST (InstallErrors, AWriteThatFailedSaysWhy)
{
    struct Case { int error; const char* why; };
    const Case cases[] = {
        { 0, "." },
        { ENOSPC, ". Is the disk full?" },
        { EDQUOT, ". Is the disk full?" },
        { ENAMETOOLONG, ": the name or the path is longer than the file system allows. Choose a shorter folder." },
        { EFBIG, ": the file is larger than the disk or the system lets it be." },
        { EROFS, ": the disk is read-only. Choose a folder you can write to." },
        { EACCES, ": the folder is not writable. Choose a folder you can write to." },
        { EPERM, ": the folder is not writable. Choose a folder you can write to." },
        { EIO, ": Input/output error." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (whyNotWritten (c.error), c.why) << c.error;
}

TEST_F (EngineFixture, ANameOrPathTooLongForTheFileSystemIsSaidToBeSo)
{
    // Folders of 200-byte names down to a path of the given length.
    const auto deepFolder = [&] (int length)
    {
        auto folder = root.getChildFile ("Long");
        while (folder.getFullPathName().length() + 201 < length)
            folder = folder.getChildFile (juce::String::repeatedString ("d", 200));
        return folder.getChildFile (juce::String::repeatedString ("t", length - folder.getFullPathName().length() - 1));
    };
    const juce::String tooLong (": the name or the path is longer than the file system allows. Choose a shorter folder.");

    struct Case { const char* what; juce::File folder; bool made; };  // made: the folder is made, no file in it can be named
    const Case cases[] = {
        { "a path of 4,095 bytes", deepFolder (4095), true },
        { "a path of 4,200 bytes", deepFolder (4200), false },
        { "a name of 256 bytes", root.getChildFile ("Long/" + juce::String::repeatedString ("n", 256)), false },
    };
    ASSERT_EQ (cases[0].folder.getFullPathName().length(), 4095);

    ASSERT_EQ (installDefault(), "");
    const auto installed = snapshotTree (programFolder());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto notMade = "Cannot create the folder " + c.folder.getFullPathName() + tooLong;

        auto options = engine.defaultOptions();
        options.dir = c.folder;
        const auto installError = engine.install (options, engine.readState(), {});
        if (c.made)
            EXPECT_TRUE (installError.startsWith ("Could not write " + c.folder.getFullPathName() + "/") && installError.endsWith (tooLong)) << installError;
        else
            EXPECT_EQ (installError, notMade);
        EXPECT_FALSE (root.getChildFile ("Long").exists());

        const auto moveError = engine.move (engine.readState(), c.folder, {});
        if (c.made)
            EXPECT_TRUE (moveError.startsWith ("Could not copy ") && moveError.endsWith (tooLong + " Nothing was removed.")) << moveError;
        else
            EXPECT_EQ (moveError, notMade);
        EXPECT_FALSE (root.getChildFile ("Long").exists());
        EXPECT_EQ (snapshotTree (programFolder()), installed);
    }
    EXPECT_EQ (engine.readState().options.dir, programFolder());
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

TEST (SafePaths, EveryNameOfAListedPathStaysInsideTheFolder)
{
    // A manifest's path is names below the program folder: one starting with "~" is a name like
    // any other, never the home folder (an uninstall would remove the user's files there).
    TempFolder temp;
    const auto folder = temp / "apps/Tornadisk";
    for (const juce::String path : { "~", "~/x", "~root/.profile", "licenses/~x", "a~/b" })
    {
        const auto file = childWithoutLinks (folder, path);
        EXPECT_EQ (file.getFullPathName(), folder.getFullPathName() + "/" + path) << path;
    }
}

TEST (SafePaths, FoldersAreComparedAsTheFileSystemSeesThem)
{
    TempFolder temp;
    const auto program = temp / "apps/Tornadisk";
    program.getChildFile ("licenses").createDirectory();
    (temp / "elsewhere").createDirectory();
    const auto link = [&] (const juce::File& target, const char* name)
    {
        ::symlink (target.getFullPathName().toRawUTF8(), (temp / name).getFullPathName().toRawUTF8());
    };
    link (temp / "apps", "apps2");
    link (program, "shortcut");
    link (program.getChildFile ("licenses"), "licences");
    link (temp / "missing", "dangling");
    link (program, "apps/Tornadisk/self");

    // Each path as written, "." and ".." kept: the system, not the text, says where they lead.
    const auto written = [&temp] (const juce::String& path)
    {
        return juce::File::createFileWithoutCheckingPath (temp.folder().getFullPathName() + "/" + path);
    };

    struct Case { const char* path; FolderRelation relation; };
    const Case cases[] = {
        { "apps/Tornadisk", FolderRelation::same },
        { "apps2/Tornadisk", FolderRelation::same },
        { "shortcut", FolderRelation::same },
        { "apps/Tornadisk/new", FolderRelation::inside },
        { "apps2/Tornadisk/licenses", FolderRelation::inside },
        { "shortcut/a/b", FolderRelation::inside },
        { "licences", FolderRelation::inside },
        { "apps2/Tornadisk2", FolderRelation::elsewhere },
        { "apps", FolderRelation::elsewhere },
        { "apps2", FolderRelation::elsewhere },
        { "elsewhere/Tornadisk", FolderRelation::elsewhere },
        { "dangling/Tornadisk", FolderRelation::elsewhere },

        // Written inside the program folder, yet the program folder itself.
        { "apps/Tornadisk/.", FolderRelation::same },
        { "apps/Tornadisk/licenses/..", FolderRelation::same },
        { "apps/Tornadisk/self", FolderRelation::same },
        { "apps/Tornadisk/self/.", FolderRelation::same },
        { "apps//Tornadisk//.", FolderRelation::same },
        { "licences/..", FolderRelation::same },           // ".." of a link: above where it leads
        { "shortcut/..", FolderRelation::elsewhere },
        { "apps/Tornadisk/self/licenses/x", FolderRelation::inside },

        // A missing folder is what the installer would make there: ".." below it comes back up.
        { "apps/Tornadisk/missing/..", FolderRelation::same },
        { "apps/Tornadisk/missing/../licenses", FolderRelation::inside },
        { "apps/Tornadisk/missing/../..", FolderRelation::elsewhere },
        { "apps/Tornadisk/a/b/../../..", FolderRelation::elsewhere },
        { "apps/missing/../Tornadisk/new", FolderRelation::inside },
        { "apps/missing/../Tornadisk", FolderRelation::same },
        { "dangling/../apps/Tornadisk", FolderRelation::same },
        { "apps/Tornadisk/missing/../../Tornadisk2", FolderRelation::elsewhere },
    };
    for (const auto& c : cases)
        EXPECT_EQ (folderRelation (written (c.path), program), c.relation) << c.path;

    // Written with every slash doubled.
    const juce::File doubled (program.getFullPathName().replace ("/", "//") + "//.");
    EXPECT_EQ (folderRelation (doubled, program), FolderRelation::same) << doubled.getFullPathName();

    // A program folder that is gone, or not made yet, is where its path will lead once made.
    EXPECT_EQ (folderRelation (temp / "apps2/Gone", temp / "apps/Gone"), FolderRelation::same);
    EXPECT_EQ (folderRelation (temp / "apps/Gone/x", temp / "apps/Gone"), FolderRelation::inside);
    EXPECT_EQ (folderRelation (written ("apps/Gone/x/.."), temp / "apps2/Gone"), FolderRelation::same);
    EXPECT_EQ (folderRelation (temp / "apps/Tornadisk", written ("apps/Gone/../Tornadisk/.")), FolderRelation::same);
    EXPECT_EQ (folderRelation (temp / "apps/Gone2", temp / "apps/Gone"), FolderRelation::elsewhere);
    EXPECT_EQ (folderRelation (temp / "apps", written ("apps/Gone/x/../..")), FolderRelation::same);
    EXPECT_EQ (folderRelation (program, written ("apps/Gone/../..")), FolderRelation::inside) << "above the program folder";

    // A link that leads to itself names nothing the system can reach: compared as written.
    link (temp / "loop", "loop");
    EXPECT_EQ (folderRelation (temp / "loop/x", temp / "loop"), FolderRelation::inside);
    EXPECT_EQ (folderRelation (temp / "loop", program), FolderRelation::elsewhere);
}

TEST (SafePaths, AnOriginalGoesOnlyForASeparateCopyOfTheSameBytes)
{
    TempFolder temp;
    const auto original = temp / "original.txt";
    writeFileWithMode (original, "the contents", 0644);
    writeFileWithMode (temp / "copy.txt", "the contents", 0644);
    writeFileWithMode (temp / "other.txt", "the contentS", 0644);
    writeFileWithMode (temp / "longer.txt", "the contents!", 0644);
    ::link (original.getFullPathName().toRawUTF8(), (temp / "hard link.txt").getFullPathName().toRawUTF8());
    ::symlink (original.getFullPathName().toRawUTF8(), (temp / "symbolic link.txt").getFullPathName().toRawUTF8());
    ::symlink ((temp / "copy.txt").getFullPathName().toRawUTF8(), (temp / "link to the copy.txt").getFullPathName().toRawUTF8());

    struct Case { const char* copy; bool separate; };
    const Case cases[] = {
        { "copy.txt", true }, { "original.txt", false }, { "hard link.txt", false }, { "symbolic link.txt", false },
        { "link to the copy.txt", false }, { "other.txt", false }, { "longer.txt", false }, { "missing.txt", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isSeparateCopy (original, temp / c.copy), c.separate) << c.copy;
    EXPECT_FALSE (isSeparateCopy (temp / "symbolic link.txt", temp / "copy.txt")) << "an original behind a link is not looked at";
}

} // namespace
} // namespace qv::setup::test
