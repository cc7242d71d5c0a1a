// What the installer records before it changes anything, and how a run ends what another left:
// a record ends only when its work is done, no OK is said over what is left, and what decides
// that a file or folder is the installer's is what a run recorded before it wrote, never what
// the file holds.

#include "InstallerFixtures.h"
#include "support/SystemCallFaults.h"

#include "support/CasesInChildren.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qv::setup::test
{
using qv::test::InjectedFault;
using qv::test::SystemCall;
using qv::test::immutable;
namespace
{
const juce::String stillInstalled (" orvek Tornadisk stays installed with what is left; uninstall it again once that can be removed.");

juce::String productValue (const Engine& engine, const char* name)
{
    return engine.keyStore().getValue (engine.productKey() + name);
}

/** A file of the user's that holds exactly what an installed file holds, with its time. */
void keepACopyOf (const juce::File& installed, const juce::File& copy)
{
    ASSERT_TRUE (writeFileWithMode (copy, installed.loadFileAsString(), 0644));
    platform::setModificationTimeMs (copy, platform::modificationTimeMs (installed));
}

/** Writes an installation's manifest into folder, naming it the program folder and listing the
    one file given. */
bool writeManifestListing (const juce::File& folder, const juce::String& file)
{
    juce::XmlElement xml ("orvekInstall");
    xml.setAttribute ("appDir", folder.getFullPathName());
    xml.createNewChildElement ("File")->setAttribute ("path", file);
    return xml.writeTo (folder.getChildFile ("install.xml"));
}
/** Makes the registered installation one of 0.9.0, as its manifest and registration say: an
    install of this payload over it is an update. False when either cannot be written. */
bool makeItAnOlderVersion (const Engine& engine)
{
    const auto manifest = engine.readState().options.dir.getChildFile ("install.xml");
    const auto xml = juce::parseXML (manifest);
    if (xml == nullptr)
        return false;
    xml->setAttribute ("version", "0.9.0");
    return xml->writeTo (manifest)
        && engine.keyStore().setValues ({ { engine.productKey() + "Version", juce::String ("0.9.0") },
                                          { engine.uninstallKey() + "DisplayVersion", juce::String ("0.9.0") } });
}

/** Runs what follows a record found on disk, from the state read now, with a fresh log: "a
    repair" (the same install again), "an update" (the same install over the installation made
    an older version first), "a move" (to movedTo) or "an uninstall". Its error. */
juce::String runAfterRecord (Engine& engine, const juce::String& next, const juce::File& movedTo)
{
    engine.log.clear();
    if (next == "an update" && ! makeItAnOlderVersion (engine))
        return "the test could not make the installation an older version";
    const auto state = engine.readState();
    if (next == "an update" && state.version != "0.9.0")
        return "the test could not make the installation an older version";
    return next == "a repair" || next == "an update" ? engine.install (state.options, state, {})
         : next == "a move"   ? engine.move (state, movedTo, {})
                              : engine.uninstall (state, false, {});
}
} // namespace

TEST_F (EngineFixture, AMoveThatCannotRemoveAnOldFileSaysSoAndTheNextRunFinishesIt)
{
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto target = root.getChildFile ("Moved/Tornadisk");
    const auto stuck = dir.getChildFile ("EULA.txt");
    const auto left = "Could not remove " + stuck.getFullPathName() + ". orvek Tornadisk is moved to " + target.getFullPathName()
                    + "; what is left in " + dir.getFullPathName() + " goes with the next run of orvek Tornadisk Setup, once it can be removed.";

    {
        const InjectedFault fault (immutable ({ stuck }));
        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), target, {}), left);
        EXPECT_EQ (engine.log.getReference (engine.log.size() - 1), "move to " + target.getFullPathName() + " failed (the files moved "
                                                                       + dir.getFullPathName() + " -> " + target.getFullPathName() + "): " + left);

        // Moved, but the record stays with what is left: the old manifest still lists it.
        EXPECT_EQ (engine.readState().options.dir, target);
        EXPECT_TRUE (productValue (engine, "WorkUnderWay").isNotEmpty());
        EXPECT_EQ (namesBelow (dir), juce::StringArray ({ "EULA.txt", "install.xml" }));

        // While it stays, no run says OK: a repair or a move is refused, an uninstall stays registered.
        const auto state = engine.readState();
        EXPECT_EQ (engine.install (state.options, state, {}), left);
        EXPECT_EQ (engine.move (state, root.getChildFile ("Third"), {}), left);
    }

    // Once it can go, the next run finishes the move, and says OK.
    const auto state = engine.readState();
    EXPECT_EQ (engine.install (state.options, state, {}), "");
    EXPECT_FALSE (dir.exists());
    EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists()) << "the folders the install made went";
    EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());

    // An uninstall that cannot remove what a move left stays registered, and ends it later.
    ASSERT_EQ (engine.move (engine.readState(), dir, {}), "");
    {
        const auto old = dir.getChildFile ("EULA.txt");
        const InjectedFault fault (immutable ({ old }));
        ASSERT_NE (engine.move (engine.readState(), root.getChildFile ("Third/Tornadisk"), {}), "");
        EXPECT_TRUE (engine.uninstall (engine.readState(), false, {}).endsWith (stillInstalled));
        EXPECT_TRUE (engine.readState().installed);
        EXPECT_TRUE (old.existsAsFile());
    }
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (engine.keyStore().keyExists (engine.productKey()));
    for (const auto& name : namesBelow (root))
        EXPECT_FALSE (name.startsWith ("Moved") || name.startsWith ("Third") || name.startsWith ("Program Files/")) << name;
}

TEST_F (EngineFixture, WhatAnUninstallLeftStaysRegisteredUntilItGoesNotInstalledElsewhere)
{
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    const auto manual = dir.getChildFile ("Manual/orvek Tornadisk - User Manual.pdf");
    juce::String error;
    {
        const InjectedFault fault (immutable ({ manual }));
        error = engine.uninstall (engine.readState(), false, {});
    }
    ASSERT_EQ (error, "Could not remove " + manual.getFullPathName() + "." + stillInstalled);

    // An install elsewhere would register the new folder and leave the rest known to no run.
    auto elsewhere = engine.readState().options;
    elsewhere.dir = root.getChildFile ("Elsewhere/Tornadisk");
    const auto before = snapshotRoot (root);
    engine.log.clear();
    EXPECT_EQ (engine.install (elsewhere, engine.readState(), {}),
               "Cannot install orvek Tornadisk in " + elsewhere.dir.getFullPathName() + ": an uninstall could not remove all of it from "
                   + dir.getFullPathName() + ". Uninstall it again, or repair it, then install it.");
    EXPECT_EQ (snapshotRoot (root), before);
    EXPECT_TRUE (engine.log.isEmpty());

    // The uninstall run again ends it; then the install elsewhere is the only installation.
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_FALSE (manual.exists());
    ASSERT_EQ (engine.install (elsewhere, engine.readState(), {}), "");
    EXPECT_FALSE (root.getChildFile ("Program Files/orvek").exists());
}

TEST_F (EngineFixture, AFirstInstallWhoseRegistrationCannotBeWrittenIsTakenBack)
{
    // The key store takes the records but not the registration (an I/O error, a full disk under
    // it): nothing would know the files, so they go, as a failed move's copies do, and neither
    // the menu entries nor the file type are made.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/Tornadisk");
    options.desktop = true;
    const auto hive = engine.keyStore().hiveFile ("HKEY_CURRENT_USER").getFullPathName();
    juce::String error;
    {
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String& from)
        {
            return call == SystemCall::rename && path == hive && juce::File (from).loadFileAsString().contains ("InstallDir") ? EIO : 0;
        });
        error = engine.install (options, engine.readState(), {});
    }
    EXPECT_EQ (error, "Could not write the registration of orvek Tornadisk.");
    EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (6 files written, 0 unchanged; 8 new files taken back): " + error }));
    for (const auto& name : namesBelow (root))
        EXPECT_TRUE (name.startsWith ("KeyStore")) << name;
    EXPECT_FALSE (engine.keyStore().keyExists (engine.productKey()));
    EXPECT_FALSE (engine.keyStore().keyExists (engine.classesRoot() + "orvek.Tornadisk.Project"));

    // A repair whose registration cannot be written keeps the installation it repairs.
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    ASSERT_TRUE (engine.keyStore().setValues (engine.registrationEntries (options.dir, 1024, "0.9.0")));
    {
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
                                   { return call == SystemCall::rename && path == hive ? EIO : 0; });
        EXPECT_EQ (engine.install (options, engine.readState(), {}), error);
    }
    EXPECT_TRUE (engine.readState().installed);
    EXPECT_TRUE (options.dir.getChildFile ("EULA.txt").existsAsFile());
}

TEST_F (EngineFixture, AFailedInstallKeepsTheRecordOfWhatItCouldNotTakeBack)
{
    // A first install whose registration cannot be written takes back what it wrote; a file it
    // cannot remove (refused while the install runs) stays in its record, which the next run ends
    // once the file can go.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/Tornadisk");
    const auto stuck = options.dir.getChildFile ("EULA.txt");
    const auto hive = engine.keyStore().hiveFile ("HKEY_CURRENT_USER").getFullPathName();
    juce::String error;
    {
        const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String& from)
        {
            if (call == SystemCall::rename && path == hive && juce::File (from).loadFileAsString().contains ("InstallDir"))
                return EIO;
            return call == SystemCall::remove && juce::File (path) == stuck ? EPERM : 0;
        });
        error = engine.install (options, engine.readState(), {});
    }
    EXPECT_EQ (error, "Could not write the registration of orvek Tornadisk.");
    EXPECT_EQ (engine.log, juce::StringArray ({ "install of 1.0.0 failed (6 files written, 0 unchanged; 7 of 8 new files taken back, 1 left in "
                                                + options.dir.getFullPathName() + ": EULA.txt): " + error }));
    EXPECT_TRUE (stuck.existsAsFile());
    EXPECT_TRUE (productValue (engine, "WorkUnderWay").contains ("\nfile EULA.txt"));

    engine.log.clear();
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "orvek Tornadisk is not installed.");
    EXPECT_EQ (engine.log, juce::StringArray ({ "took back the stopped install in " + options.dir.getFullPathName() + ": 1 files taken back" }));
    EXPECT_FALSE (root.getChildFile ("Apps").exists());
    EXPECT_FALSE (engine.keyStore().keyExists (engine.productKey()));
}

TEST_F (EngineFixture, ADesktopShortcutIsLeftOutOnlyWhenTheManifestSaysSo)
{
    // The desktop shortcut cannot be written (a link in its way), nor can the manifest be written
    // again without it (an I/O error at its second write in a folder): the install and the move
    // say that the manifest could not be written, never that they are done without the shortcut,
    // which the manifest still lists for the next run to make.
    const auto desktopLink = engine.desktopFolder().getChildFile ("orvek Tornadisk.desktop");
    desktopLink.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (root.getChildFile ("Elsewhere/old.desktop").getFullPathName().toRawUTF8(),
                          desktopLink.getFullPathName().toRawUTF8()), 0);
    const auto linkError = "Could not write the shortcut " + desktopLink.getFullPathName() + ": a symbolic link is in the way.";
    const auto secondManifestWriteFails = [] (const juce::File& folder)
    {
        return [manifest = folder.getChildFile ("install.xml").getFullPathName(), writes = 0] (SystemCall call, const juce::String& path,
                                                                                               const juce::String&) mutable
        {
            return call == SystemCall::rename && path == manifest && ++writes == 2 ? EIO : 0;
        };
    };

    auto options = engine.defaultOptions();
    options.desktop = true;
    {
        const InjectedFault fault (secondManifestWriteFails (options.dir));
        EXPECT_EQ (engine.install (options, engine.readState(), {}),
                   linkError + " Could not write " + options.dir.getChildFile ("install.xml").getFullPathName() + ".");
    }
    EXPECT_TRUE (engine.readState().options.desktop);

    const auto moved = root.getChildFile ("Moved");
    {
        const InjectedFault fault (secondManifestWriteFails (moved));
        EXPECT_EQ (engine.move (engine.readState(), moved, {}), linkError + " Could not write " + moved.getChildFile ("install.xml").getFullPathName() + ".");
    }
    EXPECT_EQ (engine.readState().options.dir, moved);
    EXPECT_TRUE (engine.readState().options.desktop);

    // Written, it is left out.
    EXPECT_EQ (engine.move (engine.readState(), options.dir, {}), linkError + " orvek Tornadisk is moved without the desktop shortcut.");
    EXPECT_FALSE (engine.readState().options.desktop);
}

TEST_F (EngineFixture, AMoveThatCannotRemoveAnOldFileNorMakeTheDesktopShortcutSaysBoth)
{
    // The move is done but for an old file the system will not remove, and the desktop shortcut
    // cannot be made for the new folder (a file is in the desktop's place): its error says both,
    // so that the shortcut left out of the installation is not left unsaid.
    auto options = engine.defaultOptions();
    options.desktop = true;
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    const auto desktop = engine.desktopFolder();
    ASSERT_TRUE (desktop.deleteRecursively());
    ASSERT_TRUE (desktop.replaceWithText ("not a folder"));

    const auto dir = programFolder();
    const auto target = root.getChildFile ("Moved/Tornadisk");
    const auto stuck = dir.getChildFile ("EULA.txt");
    juce::String error;
    {
        const InjectedFault fault (immutable ({ stuck }));
        engine.log.clear();
        error = engine.move (engine.readState(), target, {});
    }
    EXPECT_EQ (error, "Could not remove " + stuck.getFullPathName() + ". orvek Tornadisk is moved to " + target.getFullPathName()
                          + "; what is left in " + dir.getFullPathName() + " goes with the next run of orvek Tornadisk Setup, once it can be removed."
                          + " Could not write the shortcut " + desktop.getChildFile ("orvek Tornadisk.desktop").getFullPathName() + "."
                          + " orvek Tornadisk is moved without the desktop shortcut.");
    const auto state = engine.readState();
    EXPECT_EQ (state.options.dir, target);
    EXPECT_FALSE (state.options.desktop);

    // The next run finishes the move, and says OK: the installation no longer asks for the shortcut.
    EXPECT_EQ (engine.install (state.options, state, {}), "");
    EXPECT_FALSE (dir.exists());
    EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
}

TEST_F (EngineFixture, AMoveThatCanNeitherRegisterTheFileTypeNorMakeTheDesktopShortcutSaysBoth)
{
    // The files are where the move takes them, but the file type cannot be registered for the
    // folder (a link is in the way of its desktop entry) nor the desktop shortcut made (a file is
    // in the desktop's place): whether the installation moved or was in the folder asked for
    // already, the move says both, in turn. The shortcut is left out of the installation; the file
    // type, its own, is asked for again until the way is clear.
    const auto dir = programFolder();
    const auto moved = root.getChildFile ("Moved/Tornadisk");
    const auto desktop = engine.desktopFolder();
    const auto fileTypeEntry = engine.sharedDataFolder().getChildFile ("applications/orvek.Tornadisk.Project.desktop");
    const auto stale = root.getChildFile ("Elsewhere/old.desktop");
    const juce::String fileTypeError ("Could not register the .tornadisk file type.");

    struct Case { const char* what; juce::File to; juce::String done; juce::String withoutDesktop; };
    const Case cases[] = {
        { "to a new folder", moved, "the files moved " + dir.getFullPathName() + " -> " + moved.getFullPathName(),
          " orvek Tornadisk is moved without the desktop shortcut." },
        { "to the program folder itself", dir, "not moved: " + dir.getFullPathName() + " is the program folder already",
          " orvek Tornadisk stays in " + dir.getFullPathName() + " without the desktop shortcut." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = engine.defaultOptions();
        options.desktop = true;
        ASSERT_EQ (installAnew (options), "");
        ASSERT_TRUE (desktop.deleteRecursively());
        ASSERT_TRUE (desktop.replaceWithText ("not a folder"));
        ASSERT_TRUE (writeFileWithMode (stale, "[Desktop Entry]\nType=Application\nExec=/old/program\n", 0644));
        ASSERT_TRUE (fileTypeEntry.deleteFile());
        ASSERT_EQ (::symlink (stale.getFullPathName().toRawUTF8(), fileTypeEntry.getFullPathName().toRawUTF8()), 0);

        const auto operation = "move to " + c.to.getFullPathName();
        const auto both = fileTypeError + " Could not write the shortcut " + desktop.getChildFile ("orvek Tornadisk.desktop").getFullPathName()
                        + "." + c.withoutDesktop;
        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), c.to, {}), both);
        EXPECT_EQ (engine.log.getReference (engine.log.size() - 1), operation + " failed (" + c.done + "): " + both);
        EXPECT_EQ (stale.loadFileAsString(), "[Desktop Entry]\nType=Application\nExec=/old/program\n");

        const auto state = engine.readState();
        EXPECT_EQ (state.options.dir, c.to);
        EXPECT_FALSE (state.options.desktop);
        EXPECT_TRUE (state.options.fileType);
        EXPECT_EQ (dir.exists(), c.to == dir);
        EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());

        // Run again, the move says the file type only; once the link is gone, it registers it
        // for the folder the installation is in, and says OK.
        const auto notMoved = "not moved: " + c.to.getFullPathName() + " is the program folder already";
        engine.log.clear();
        EXPECT_EQ (engine.move (state, c.to, {}), fileTypeError);
        EXPECT_EQ (engine.log, juce::StringArray (operation + " failed (" + notMoved + "): " + fileTypeError));

        ASSERT_EQ (::unlink (fileTypeEntry.getFullPathName().toRawUTF8()), 0);
        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), c.to, {}), "");
        EXPECT_EQ (engine.log, juce::StringArray (notMoved));
        EXPECT_TRUE (fileTypeEntry.loadFileAsString().contains (c.to.getFullPathName() + "/")) << fileTypeEntry.loadFileAsString();
        EXPECT_FALSE (engine.readState().options.desktop);
    }
}

TEST_F (EngineFixture, AFolderAKilledInstallWasToMakeIsNotTakenWhenTheUserMakesIt)
{
    // A first install killed as it makes its program folder leaves the folders it was to make
    // recorded. The next run, whatever it is, finds them not made and clears the record; a folder
    // the user makes there before any run is not taken for the installer's either: their
    // EULA.txt there is refused by name, and their other files and folders stay.
    auto options = engine.defaultOptions();
    options.dir = root.getChildFile ("Apps/new/Tornadisk");
    const auto killedBeforeTheFolder = [&]
    {
        emptyRoot();
        const auto first = root.getChildFile ("Apps").getFullPathName();
        EXPECT_EQ (qv::test::runCaseInChild ([&]
        {
            const InjectedFault fault ([&] (SystemCall call, const juce::String& path, const juce::String&)
            {
                if (call == SystemCall::makeFolder && path == first)
                    ::raise (SIGKILL);
                return 0;
            });
            engine.install (options, engine.readState(), {});
            return 0;
        }), qv::test::caseCrashed);
        ASSERT_TRUE (productValue (engine, "WorkUnderWay").isNotEmpty());
        ASSERT_FALSE (root.getChildFile ("Apps").exists());
    };

    // The next run clears the record of what it finds not made.
    ASSERT_NO_FATAL_FAILURE (killedBeforeTheFolder());
    EXPECT_EQ (engine.uninstall (engine.readState(), false, {}), "orvek Tornadisk is not installed.");
    EXPECT_FALSE (engine.keyStore().keyExists (engine.productKey()));

    // The user makes the folder first.
    ASSERT_NO_FATAL_FAILURE (killedBeforeTheFolder());
    const auto theirs = options.dir.getChildFile ("EULA.txt");
    ASSERT_TRUE (writeFileWithMode (theirs, "the user's own agreement", 0644));
    EXPECT_EQ (engine.install (options, engine.readState(), {}),
               "This folder cannot be used: it holds " + theirs.getFullPathName()
                   + ", which is not a file of orvek Tornadisk and would be replaced. Move it elsewhere or choose another folder.");
    EXPECT_EQ (theirs.loadFileAsString(), "the user's own agreement");

    // With other files of theirs only, the install goes there, but the folders stay theirs.
    ASSERT_TRUE (theirs.moveFileTo (options.dir.getChildFile ("notes.txt")));
    ASSERT_EQ (engine.install (options, engine.readState(), {}), "");
    for (const auto& folder : engine.readState().createdFolders)
        EXPECT_TRUE (folder.isAChildOf (options.dir)) << folder.getFullPathName() << " is the user's";
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_EQ (namesBelow (root.getChildFile ("Apps")), juce::StringArray ({ "new", "new/Tornadisk", "new/Tornadisk/notes.txt" }));
}

TEST_F (EngineFixture, ACopyOfAnInstalledFileTheUserKeepsIsTheUsers)
{
    // What a file holds never makes it the installer's: a copy of EULA.txt the user keeps in a
    // folder is refused by name for an install or a move there, and a killed move's take-back
    // removes only the copies it recorded.
    ASSERT_EQ (installDefault(), "");
    const auto mine = root.getChildFile ("Mine");
    const auto copy = mine.getChildFile ("EULA.txt");
    keepACopyOf (programFolder().getChildFile ("EULA.txt"), copy);
    const auto refusal = "This folder cannot be used: it holds " + copy.getFullPathName()
                       + ", which is not a file of orvek Tornadisk and would be replaced. Move it elsewhere or choose another folder.";

    const auto before = snapshotRoot (root);
    auto options = engine.readState().options;
    options.dir = mine;
    EXPECT_EQ (engine.install (options, engine.readState(), {}), refusal);
    EXPECT_EQ (engine.move (engine.readState(), mine, {}), refusal);
    EXPECT_EQ (snapshotRoot (root), before);

    // A record that does not name it leaves it, whatever it holds.
    auto state = engine.readState();
    ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay", "move\nfrom " + programFolder().getFullPathName()
                                                 + "\nto " + mine.getFullPathName() + "\nfile licenses/zlib-LICENSE.txt"));
    EXPECT_EQ (engine.install (state.options, state, {}), "");
    EXPECT_TRUE (copy.existsAsFile());
    EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
    ASSERT_EQ (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_TRUE (copy.existsAsFile());
}

TEST_F (EngineFixture, AMoveRecordOfAnotherInstallationRemovesNothing)
{
    // Records of a move between the program folder and a folder of the user's that holds a copy
    // of an installed file, which neither moves this installation: from another folder before the
    // registration moved (whose take-back would remove the program folder's files), and from the
    // program folder after it moved to the other (whose end would remove them, their copies being
    // there). The next run, one that rewrites nothing (a move to the program folder itself), drops
    // the record and leaves both folders as they are.
    const auto other = root.getChildFile ("Other");
    const auto dir = programFolder().getFullPathName();

    const std::pair<juce::String, juce::String> records[] = {
        { "move\nfrom " + other.getFullPathName() + "\nto " + dir + "\nfile EULA.txt", other.getFullPathName() + " -> " + dir },
        { "move\nfrom " + other.getFullPathName() + "\nto " + dir + "\nfile EULA.txt\nmade " + dir, other.getFullPathName() + " -> " + dir },
        { "move\nfrom " + dir + "\nto " + other.getFullPathName() + "\nold " + dir + "\nmoved", dir + " -> " + other.getFullPathName() },
    };
    for (const auto& [record, moved] : records)
    {
        SCOPED_TRACE (record);
        ASSERT_EQ (installAnew (engine.defaultOptions()), "");
        keepACopyOf (programFolder().getChildFile ("EULA.txt"), other.getChildFile ("EULA.txt"));
        ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay", record));
        const auto before = snapshotTree (root.getChildFile ("Program Files"));
        const auto otherBefore = snapshotTree (other);

        engine.log.clear();
        EXPECT_EQ (engine.move (engine.readState(), programFolder(), {}), "");
        juce::StringArray expected;
        expected.add ("dropped the record of a move " + moved + ": it is no move of the installation in " + dir);
        expected.add ("not moved: " + dir + " is the program folder already");
        EXPECT_EQ (engine.log, expected);
        EXPECT_EQ (snapshotTree (root.getChildFile ("Program Files")), before);
        EXPECT_EQ (snapshotTree (other), otherBefore);
        EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
    }
}

TEST_F (EngineFixture, AMoveRecordWhoseTwoFoldersOverlapRemovesNothing)
{
    // Records of a move of this installation, stopped before its registration moved, whose new
    // folder is the program folder itself, lies inside it, or is a link to it: no move makes a
    // copy there, so what the record names is an installed file or a file of the user's.
    // Whatever runs next drops the record, says why, and removes none of it.
    const auto dir = programFolder();
    const auto linked = root.getChildFile ("Linked");
    struct Case { const char* what; juce::File to; juce::Array<juce::File> usersFiles; };
    const Case cases[] = {
        { "the same folder", dir, {} },
        { "the new folder inside the old", dir.getChildFile ("Notes"), { dir.getChildFile ("Notes/EULA.txt") } },
        { "a link to the same folder", linked, {} },
    };

    for (const auto& c : cases)
    {
        for (const auto* next : { "a repair", "a move", "an uninstall" })
        {
            SCOPED_TRACE (juce::String (c.what) + ", then " + next);
            ASSERT_EQ (installAnew (engine.defaultOptions()), "");
            ASSERT_EQ (::symlink (dir.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);
            for (const auto& file : c.usersFiles)
                ASSERT_TRUE (writeFileWithMode (file, "the user's own", 0644));
            ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay",
                                                     "move\nfrom " + dir.getFullPathName() + "\nto " + c.to.getFullPathName() + "\nfile EULA.txt"));

            const auto moved = root.getChildFile ("Moved/Tornadisk");
            const auto error = runAfterRecord (engine, next, moved);
            EXPECT_EQ (error, "") << engine.log.joinIntoString ("\n");
            const auto done = juce::String (next) == "a repair" ? "installed 1.0.0: 0 files written, 6 unchanged"
                            : juce::String (next) == "a move"   ? "moved " + dir.getFullPathName() + " -> " + moved.getFullPathName()
                                                                : juce::String ("uninstalled 1.0.0");
            juce::StringArray expected;
            expected.add ("dropped the record of a stopped move " + dir.getFullPathName() + " -> " + c.to.getFullPathName()
                          + ", and removed nothing: its two folders are one, or one holds the other");
            expected.add (done);
            EXPECT_EQ (engine.log, expected);
            for (const auto& file : c.usersFiles)
                EXPECT_EQ (file.loadFileAsString(), "the user's own") << file.getFullPathName();
            const auto now = engine.readState();
            for (const auto& path : now.installed ? now.files : juce::StringArray())
                EXPECT_TRUE (now.options.dir.getChildFile (path).existsAsFile()) << path;
            EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
        }
    }
}

TEST_F (EngineFixture, ARecordIsHonouredOnlyForWhatTheInstallerCanHaveMadeThere)
{
    // Records edited by hand, or left by an old or damaged key store: each names something of the
    // user's. Whatever runs next (a repair, a move, an uninstall) removes none of it, names what
    // it kept in its log, and drops the record.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto mine = root.getChildFile ("Mine");
    const auto notMade = juce::String (": orvek Tornadisk Setup cannot have made it, though the record of a stopped run names it");
    const auto homeRefused = ", and removed nothing: " + home.getFullPathName() + ": it is the home folder, or holds it";

    struct Case
    {
        const char* what;
        std::function<juce::String()> record;   // made once the installation is, with the user's files
        juce::Array<juce::File> usersFiles;
        std::function<juce::String()> logged;
    };
    const Case cases[] = {
        { "an install's files in the home folder",
          [&] { return "install\nto " + home.getFullPathName() + "\nfile Documents/thesis.txt\nfile EULA.txt"; },
          { home.getChildFile ("Documents/thesis.txt"), home.getChildFile ("EULA.txt") },
          [&] { return "dropped the record of a stopped install " + home.getFullPathName() + homeRefused; } },
        { "an install's file that is no name of the installer's",
          [&] { return "install\nto " + mine.getFullPathName() + "\nfile Documents/thesis.txt"; },
          { mine.getChildFile ("Documents/thesis.txt") },
          [&] { return "kept " + mine.getFullPathName() + "/Documents/thesis.txt" + notMade; } },
        { "an install's folder that is none of its program folder's",
          [&] { return "install\nto " + root.getChildFile ("Apps/Tornadisk").getFullPathName() + "\nmade " + mine.getFullPathName(); },
          { mine },
          [&] { return "kept " + mine.getFullPathName() + notMade; } },
        { "a move's copy that is no name of the installer's",
          [&] { return "move\nfrom " + programFolder().getFullPathName() + "\nto " + mine.getFullPathName() + "\nfile notes.txt"; },
          { mine.getChildFile ("notes.txt") },
          [&] { return "kept " + mine.getFullPathName() + "/notes.txt" + notMade; } },
        { "a move from a folder of the user's, with a manifest made there",
          [&]
          {
              EXPECT_TRUE (writeManifestListing (mine, "notes.txt"));
              return "move\nfrom " + mine.getFullPathName() + "\nto " + programFolder().getFullPathName() + "\nmoved";
          },
          { mine.getChildFile ("notes.txt") },
          [&] { return "kept " + mine.getFullPathName() + "/notes.txt: it is no file of orvek Tornadisk's, though "
                       + mine.getFullPathName() + "/install.xml lists it"; } },
        { "a move from the home folder, with a manifest made there",
          [&]
          {
              EXPECT_TRUE (writeManifestListing (home, "notes.txt"));
              keepACopyOf (home.getChildFile ("notes.txt"), programFolder().getChildFile ("notes.txt"));
              return "move\nfrom " + home.getFullPathName() + "\nto " + programFolder().getFullPathName() + "\nold "
                   + home.getFullPathName() + "\nmoved";
          },
          { home.getChildFile ("notes.txt"), home.getChildFile ("install.xml") },
          [&] { return "dropped the record of a stopped move " + home.getFullPathName() + " -> " + programFolder().getFullPathName() + homeRefused; } },
    };

    for (const auto& c : cases)
    {
        for (const auto* next : { "a repair", "a move", "an uninstall" })
        {
            SCOPED_TRACE (juce::String (c.what) + ", then " + next);
            emptyRoot();
            for (const auto& entry : juce::RangedDirectoryIterator (home, false, "*", juce::File::findFilesAndDirectories))
                entry.getFile().deleteRecursively();
            ASSERT_EQ (installDefault(), "");
            for (const auto& file : c.usersFiles)
                ASSERT_TRUE (file.getFileName().contains (".") ? writeFileWithMode (file, "the user's own", 0644) : file.createDirectory());
            ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay", c.record()));

            const auto error = runAfterRecord (engine, next, root.getChildFile ("Moved/Tornadisk"));
            EXPECT_EQ (error, "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (engine.log.contains (c.logged())) << engine.log.joinIntoString ("\n");
            for (const auto& file : c.usersFiles)
                EXPECT_TRUE (file.exists()) << file.getFullPathName();
            EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
        }
    }
}

TEST_F (EngineFixture, ARecordWhoseProgramFolderReachesTheHomeFolderThroughALinkIsHonouredForNothing)
{
    // Records edited by hand whose program folder is the home folder, or a folder above it, as
    // the file system resolves it: a link to the home folder, a path through a linked parent that
    // lands on it, a link to the folder above it, and a move from a link to the home folder with
    // a manifest made there; then paths written inside the home folder that are the home folder
    // ("home/.", "home/Documents/..", a link in it to it, doubled slashes) or that become it, or
    // the folder above it, once the installer makes the folder they pass through
    // ("home/missing/..", "home/missing/../.."). Whatever runs next removes none of the user's
    // files that bear the installer's names, and drops the record with the reason in its log.
    // The home folder lies one below a folder of the test's, so that the folder above it is the
    // test's too.
    const auto above = temp / "Users";
    const auto homeFolder = above.getChildFile ("me");
    ASSERT_TRUE (homeFolder.createDirectory());
    home.set ("HOME", homeFolder.getFullPathName());
    const auto homeLink = temp / "HomeLink";
    const auto aboveLink = temp / "UsersLink";
    ASSERT_EQ (::symlink (homeFolder.getFullPathName().toRawUTF8(), homeLink.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (above.getFullPathName().toRawUTF8(), aboveLink.getFullPathName().toRawUTF8()), 0);
    const auto throughLinkedParent = aboveLink.getChildFile ("me");

    // Written as a record would hold them, which is how the installer reads them back.
    const juce::File dotted (homeFolder.getFullPathName() + "/.");
    const juce::File documentsUp (homeFolder.getFullPathName() + "/Documents/..");
    const juce::File linkInside (homeFolder.getFullPathName() + "/Home");
    const juce::File doubled ("/" + homeFolder.getFullPathName().substring (1).replace ("/", "//") + "//.");
    const juce::File missingUp (homeFolder.getFullPathName() + "/missing/..");
    const juce::File missingUpTwice (homeFolder.getFullPathName() + "/missing/../..");
    ASSERT_EQ (dotted.getFullPathName(), homeFolder.getFullPathName() + "/.") << "written so, it names the home folder by its text";
    ASSERT_TRUE (documentsUp.getFullPathName().endsWith ("/Documents/.."));

    const auto installRefused = [] (const juce::File& folder)
    {
        return "dropped the record of a stopped install " + folder.getFullPathName() + ", and removed nothing: "
             + folder.getFullPathName() + ": it is the home folder, or holds it";
    };
    struct Case
    {
        const char* what;
        std::function<juce::String()> record;   // made once the installation is, with the user's files
        juce::Array<juce::File> usersFiles;
        juce::String logged;
    };
    const Case cases[] = {
        { "an install into a link to the home folder",
          [&] { return "install\nto " + homeLink.getFullPathName() + "\nfile EULA.txt\nfile licenses/zlib-LICENSE.txt"; },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("licenses/zlib-LICENSE.txt") },
          installRefused (homeLink) },
        { "an install into a path through a linked parent that lands on the home folder",
          [&] { return "install\nto " + throughLinkedParent.getFullPathName() + "\nfile EULA.txt"; },
          { homeFolder.getChildFile ("EULA.txt") },
          installRefused (throughLinkedParent) },
        { "an install into a link to the folder above the home folder",
          [&] { return "install\nto " + aboveLink.getFullPathName() + "\nfile EULA.txt"; },
          { above.getChildFile ("EULA.txt") },
          installRefused (aboveLink) },
        { "a move from a link to the home folder, with a manifest made there",
          [&]
          {
              EXPECT_TRUE (writeManifestListing (homeLink, "EULA.txt"));
              return "move\nfrom " + homeLink.getFullPathName() + "\nto " + programFolder().getFullPathName() + "\nold "
                   + homeLink.getFullPathName() + "\nmoved";
          },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") },
          "dropped the record of a stopped move " + homeLink.getFullPathName() + " -> " + programFolder().getFullPathName()
              + ", and removed nothing: " + homeLink.getFullPathName() + ": it is the home folder, or holds it" },
        { "an install into the home folder written with a final \".\"",
          [&] { return "install\nto " + dotted.getFullPathName() + "\nfile EULA.txt\nfile install.xml\nfile licenses/zlib-LICENSE.txt"; },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml"), homeFolder.getChildFile ("licenses/zlib-LICENSE.txt") },
          installRefused (dotted) },
        { "an install into a folder of the home folder's, then \"..\"",
          [&]
          {
              EXPECT_TRUE (homeFolder.getChildFile ("Documents").createDirectory());
              return "install\nto " + documentsUp.getFullPathName() + "\nfile EULA.txt\nfile install.xml";
          },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") },
          installRefused (documentsUp) },
        { "an install into a link inside the home folder to it",
          [&]
          {
              EXPECT_EQ (::symlink (homeFolder.getFullPathName().toRawUTF8(), linkInside.getFullPathName().toRawUTF8()), 0);
              return "install\nto " + linkInside.getFullPathName() + "\nfile EULA.txt\nfile install.xml";
          },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") },
          installRefused (linkInside) },
        { "an install into the home folder written with doubled slashes",
          [&] { return "install\nto " + doubled.getFullPathName() + "\nfile EULA.txt\nfile install.xml"; },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") },
          installRefused (doubled) },
        { "an install into a missing folder of the home folder's, then \"..\"",
          [&] { return "install\nto " + missingUp.getFullPathName() + "\nmade " + homeFolder.getChildFile ("missing").getFullPathName()
                       + "\nfile EULA.txt\nfile install.xml"; },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") },
          installRefused (missingUp) },
        { "an install into a missing folder of the home folder's, then \"..\" twice",
          [&] { return "install\nto " + missingUpTwice.getFullPathName() + "\nfile EULA.txt"; },
          { above.getChildFile ("EULA.txt") },
          installRefused (missingUpTwice) },
        { "a move from the home folder written with a final \".\", with a manifest made there",
          [&]
          {
              EXPECT_TRUE (writeManifestListing (dotted, "EULA.txt"));
              return "move\nfrom " + dotted.getFullPathName() + "\nto " + programFolder().getFullPathName() + "\nold "
                   + dotted.getFullPathName() + "\nmoved";
          },
          { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") },
          "dropped the record of a stopped move " + dotted.getFullPathName() + " -> " + programFolder().getFullPathName()
              + ", and removed nothing: " + dotted.getFullPathName() + ": it is the home folder, or holds it" },
    };

    for (const auto& c : cases)
    {
        for (const auto* next : { "a repair", "an update", "a move", "an uninstall" })
        {
            SCOPED_TRACE (juce::String (c.what) + ", then " + next);
            emptyRoot();
            for (const auto& entry : juce::RangedDirectoryIterator (above, false, "*", juce::File::findFilesAndDirectories))
                if (entry.getFile() != homeFolder)
                    entry.getFile().deleteRecursively();
            for (const auto& entry : juce::RangedDirectoryIterator (homeFolder, false, "*", juce::File::findFilesAndDirectories))
                entry.getFile().deleteRecursively();
            ASSERT_EQ (installDefault(), "");
            for (const auto& file : c.usersFiles)
                if (! file.existsAsFile())
                    ASSERT_TRUE (writeFileWithMode (file, "the user's own", 0644));
            ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay", c.record()));

            const auto error = runAfterRecord (engine, next, root.getChildFile ("Moved/Tornadisk"));
            EXPECT_EQ (error, "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (engine.log.contains (c.logged)) << engine.log.joinIntoString ("\n");
            for (const auto& file : c.usersFiles)
                EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
            EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
        }
    }
}

TEST_F (EngineFixture, ARecordWhoseProgramFolderIsABindMountOfTheHomeFolderIsHonouredForNothing)
{
    // The home folder mounted at a folder inside it: its path lies in the home folder and no link
    // leads there, but it is the home folder. Whatever runs next removes none of the user's files
    // that bear the installer's names. Each run mounts it in a child process with a mount
    // namespace of its own, none of whose mounts reach another process, and which ends with it.
    const auto homeFolder = home.folder();
    const auto bound = homeFolder.getChildFile ("Bound");
    const juce::Array<juce::File> usersFiles { homeFolder.getChildFile ("EULA.txt"), homeFolder.getChildFile ("install.xml") };
    const auto logged = "dropped the record of a stopped install " + bound.getFullPathName() + ", and removed nothing: "
                      + bound.getFullPathName() + ": it is the home folder, or holds it";
    constexpr int cannotMount = 77;

    for (const auto* next : { "a repair", "an update", "a move", "an uninstall" })
    {
        SCOPED_TRACE (next);
        emptyRoot();
        for (const auto& entry : juce::RangedDirectoryIterator (homeFolder, false, "*", juce::File::findFilesAndDirectories))
            entry.getFile().deleteRecursively();
        ASSERT_EQ (installDefault(), "");
        ASSERT_TRUE (bound.createDirectory());
        for (const auto& file : usersFiles)
            ASSERT_TRUE (writeFileWithMode (file, "the user's own", 0644));
        ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay",
                                                 "install\nto " + bound.getFullPathName() + "\nfile EULA.txt\nfile install.xml"));

        const auto code = qv::test::runCaseInChild ([&]
        {
            // Private first: a mount made below a shared one would reach the test's namespace too.
            if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return cannotMount;
            const BindMount mounted (homeFolder, bound);
            if (! mounted.mounted)
                return cannotMount;

            const auto error = runAfterRecord (engine, next, root.getChildFile ("Moved/Tornadisk"));
            EXPECT_EQ (error, "") << engine.log.joinIntoString ("\n");
            EXPECT_TRUE (engine.log.contains (logged)) << engine.log.joinIntoString ("\n");
            for (const auto& file : usersFiles)
                EXPECT_EQ (file.loadFileAsString(), "the user's own") << file.getFullPathName();
            EXPECT_TRUE (productValue (engine, "WorkUnderWay").isEmpty());
            return ::testing::Test::HasFailure() ? 1 : 0;
        }, { 60000 });
        if (code == cannotMount)
            GTEST_SKIP() << "a mount namespace of its own cannot be made here";
        EXPECT_EQ (code, 0) << "the run in the child failed (" << qv::test::caseEndName (code) << "): its failures are printed above";
        for (const auto& file : usersFiles)
            EXPECT_EQ (file.loadFileAsString(), "the user's own") << file.getFullPathName();
    }
}

TEST_F (EngineFixture, AnUninstallRecordDoesNotVouchForAFolderThatStillHoldsTheInstallation)
{
    // An uninstall records the folders it has still to remove once every file and the manifest
    // are gone. Beside a manifest that cannot be read, or the installed files, such a record is
    // not the uninstall's: the uninstall refuses as it does without it, and keeps every file.
    ASSERT_EQ (installDefault(), "");
    const auto dir = programFolder();
    ASSERT_TRUE (writeFileWithMode (dir.getChildFile ("install.xml"), "<damaged", 0644));
    ASSERT_TRUE (engine.keyStore().setValue (engine.productKey() + "WorkUnderWay", "uninstall\nfrom " + dir.getFullPathName()));
    const auto before = snapshotTree (dir);

    const auto state = engine.readState();
    EXPECT_FALSE (state.uninstallStopped);
    EXPECT_EQ (engine.uninstall (state, false, {}),
               "Cannot uninstall orvek Tornadisk: its list of installed files (" + dir.getChildFile ("install.xml").getFullPathName()
                   + ") cannot be read. Repair orvek Tornadisk first, which writes the list again, then uninstall it.");
    EXPECT_EQ (snapshotTree (dir), before);
    EXPECT_TRUE (engine.readState().installed);

    // Without the manifest, the files still there say the same.
    ASSERT_TRUE (dir.getChildFile ("install.xml").deleteFile());
    EXPECT_FALSE (engine.readState().uninstallStopped);
    EXPECT_NE (engine.uninstall (engine.readState(), false, {}), "");
    EXPECT_TRUE (dir.getChildFile ("EULA.txt").existsAsFile());
    EXPECT_TRUE (engine.readState().installed);
}

TEST_F (EngineFixture, AMoveAndAPartialUninstallKeepTheInstalledVersion)
{
    // An installation of 0.9.0, as its manifest and registration say.
    ASSERT_EQ (installDefault(), "");
    const auto manifest = programFolder().getChildFile ("install.xml");
    const auto xml = juce::parseXML (manifest);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("version", "0.9.0");
    ASSERT_TRUE (xml->writeTo (manifest));
    ASSERT_TRUE (engine.keyStore().setValues ({ { engine.productKey() + "Version", juce::String ("0.9.0") },
                                                { engine.uninstallKey() + "DisplayVersion", juce::String ("0.9.0") } }));
    ASSERT_EQ (engine.readState().version, "0.9.0");

    const auto target = root.getChildFile ("Moved/Tornadisk");
    ASSERT_EQ (engine.move (engine.readState(), target, {}), "");
    const auto state = engine.readState();
    EXPECT_EQ (state.version, "0.9.0");
    EXPECT_EQ (productValue (engine, "Version"), "0.9.0");
    EXPECT_EQ (engine.keyStore().getValue (engine.uninstallKey() + "DisplayVersion"), "0.9.0");

    const auto manual = target.getChildFile ("Manual/orvek Tornadisk - User Manual.pdf");
    {
        const InjectedFault fault (immutable ({ manual }));
        engine.log.clear();
        EXPECT_NE (engine.uninstall (state, false, {}), "");
    }
    EXPECT_EQ (engine.readState().version, "0.9.0");
    EXPECT_TRUE (engine.log.getReference (engine.log.size() - 1).startsWith ("uninstall of 0.9.0 failed"));
}

} // namespace qv::setup::test
