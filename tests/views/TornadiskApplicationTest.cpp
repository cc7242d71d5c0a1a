#include "ui/views/TornadiskApplication.h"

#include "app/Log.h"
#include "app/Sessions.h"
#include "art/JuceGuiEnvironment.h"
#include "platform/Files.h"
#include "platform/TemporaryFiles.h"
#include "support/AccessLists.h"
#include "support/CasesInChildren.h"
#include "support/FileModes.h"
#include "support/FileSizeLimit.h"
#include "support/OrdinaryUsers.h"
#include "support/SmallDisk.h"
#include "support/SystemCallFaults.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ftw.h>
#include <grp.h>
#include <iostream>
#include <optional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv
{
namespace
{
using test::anotherGroup;
using test::modeOf;
using test::ScopedUmask;
using test::TempFolder;

juce::Image solidImage (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    return image;
}

juce::Image readImage (const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom (file);
}

TEST (ProjectFiles, ExtensionsInAnyCase)
{
    for (const auto* name : { "a.tornadisk", "b.TORNADISK", "c.qvtornadisk", "d.QvTornadisk" })
        EXPECT_TRUE (isProjectFileName (juce::File ("/x").getChildFile (name).getFullPathName())) << name;
    for (const auto* name : { "a.tornadisk.wav", "tornadisk", "a.qvpreset", "a.tornadisk~" })
        EXPECT_FALSE (isProjectFileName (juce::File ("/x").getChildFile (name).getFullPathName())) << name;
}

TEST (PngFiles, WrittenThroughASiblingSoFailuresKeepTheTarget)
{
    TempFolder temp;
    const auto target = temp / "shot.png";

    ASSERT_TRUE (writePngFile (target, solidImage (3, 2, juce::Colours::red)));
    EXPECT_EQ (readImage (target).getWidth(), 3);
    ASSERT_TRUE (writePngFile (target, solidImage (5, 4, juce::Colours::blue))) << "an existing image is replaced";
    EXPECT_EQ (readImage (target).getWidth(), 5);
    EXPECT_EQ (readImage (target).getPixelAt (1, 1), juce::Colours::blue);

    EXPECT_FALSE (writePngFile (target, juce::Image())) << "a null image is a failure";
    EXPECT_EQ (readImage (target).getWidth(), 5) << "and the old image stays";

    const auto folder = temp / "folder.png";
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_FALSE (writePngFile (folder, solidImage (2, 2, juce::Colours::red)));
    EXPECT_TRUE (folder.isDirectory()) << "an empty folder is never deleted";

    EXPECT_FALSE (writePngFile (temp / "missing/shot.png", solidImage (2, 2, juce::Colours::red)));
    EXPECT_FALSE (writePngFile (juce::File(), solidImage (2, 2, juce::Colours::red)));

    EXPECT_EQ (temp.folder().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file is left";

    // A user's file named like the image and ".new" is theirs: written beside, it stays.
    const auto users = temp / "shot.png.new";
    ASSERT_TRUE (users.replaceWithText ("the user's"));
    ASSERT_TRUE (writePngFile (target, solidImage (2, 2, juce::Colours::red)));
    EXPECT_EQ (users.loadFileAsString(), "the user's");
}

TEST (PngFiles, AnotherMachinesWriteInTheFolderKeepsItsTemporaryFile)
{
    // The images the command line asks for (--snapshot, --make-icon, --make-record) go to a
    // user's folder, maybe a share another machine saves into: its fresh temporary file, whose
    // lock this machine does not see, stays; an hour-old one is a leftover.
    TempFolder temp;
    const auto target = temp / "shot.png";
    const auto others = temp / ".orvek-tmp-0123456789abcdef-5a5a5a5a5a5a5a5a0000123400000000000004d2";
    for (const bool old : { false, true })
    {
        SCOPED_TRACE (old ? "an hour old" : "fresh");
        ASSERT_TRUE (others.replaceWithText ("another machine's"));
        if (old)
            ASSERT_TRUE (platform::setModificationTimeMs (others, juce::Time::currentTimeMillis() - platform::leftoverAgeMs - 60000));
        ASSERT_TRUE (writePngFile (target, solidImage (2, 2, juce::Colours::red)));
        EXPECT_EQ (others.existsAsFile(), ! old);
    }
}

TEST (PngFiles, OnlyARegularFileIsReplaced)
{
    TempFolder temp;
    const auto fifo = temp / "fifo.png";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto real = temp / "real.png";
    ASSERT_TRUE (writePngFile (real, solidImage (3, 3, juce::Colours::green)));
    const auto link = temp / "link.png";
    ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto folder = temp / "folder.png";
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // A device: made here as root (like /dev/null), where a rename would have replaced it;
    // /dev/null itself otherwise.
    auto device = temp / "null";
    if (::geteuid() != 0 || ::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) != 0)
        device = juce::File ("/dev/null");

    const auto typeOf = [] (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0u;
    };

    struct Case { juce::File target; mode_t type; const char* reason; };
    const char* const special = "could not be written: something other than a file is in its place.";
    for (const auto& c : { Case { fifo, S_IFIFO, special }, Case { link, S_IFLNK, "could not be written: a symbolic link is in its place." },
                           Case { folder, S_IFDIR, "could not be written: a folder is in its place." }, Case { device, S_IFCHR, special } })
    {
        SCOPED_TRACE (c.target.getFullPathName());
        ASSERT_EQ (typeOf (c.target), c.type);
        EXPECT_FALSE (writePngFile (c.target, solidImage (2, 2, juce::Colours::red)));
        EXPECT_EQ (unwrittenFileReason (c.target, 0), c.reason);
        EXPECT_EQ (typeOf (c.target), c.type) << "the target stays as it was";
        for (const auto& name : test::entryNames (temp.folder()))
            EXPECT_FALSE (platform::isTemporaryFileName (name)) << "nothing is left beside it";
    }
    EXPECT_EQ (readImage (real).getPixelAt (1, 1), juce::Colours::green) << "nothing is written through the link";
}

TEST (ImageCommands, SizeIsTheLeadingNumberClampedOr1024)
{
    struct Case
    {
        const char* text;
        int lo, hi, size;
    };
    const Case cases[] = {
        { "", 16, 4096, 1024 },   { "8", 16, 4096, 16 },     { "9000", 16, 4096, 4096 }, { "abc", 16, 4096, 1024 },
        { "0", 16, 4096, 1024 },  { "-20", 16, 4096, 1024 }, { "300px", 16, 4096, 300 }, { "32", 64, 4096, 64 },
        { "99999999999999999999", 64, 4096, 4096 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (imageCommandSize (c.text, c.lo, c.hi), c.size) << c.text;
}

TEST (ImageCommands, NoCommandWithoutAFileAfterIt)
{
    TempFolder temp;
    EXPECT_EQ (runImageCommand ({ "song.wav" }, temp.folder()), std::nullopt);
    EXPECT_EQ (runImageCommand ({ "--make-record", "x", "--make-icon" }, temp.folder()), 0) << "the record runs";
    EXPECT_TRUE ((temp / "x").existsAsFile());
    EXPECT_EQ (runImageCommand ({ "--make-icon" }, temp.folder()), std::nullopt);
    EXPECT_EQ (runImageCommand ({ "--make-record" }, temp.folder()), std::nullopt);

    // A name starting with "~" is a name in the working folder, never a home folder.
    EXPECT_EQ (runImageCommand ({ "--make-record", "~rec.png", "64" }, temp.folder()), 0);
    EXPECT_TRUE (platform::childFile (temp.folder(), "~rec.png").existsAsFile());
    EXPECT_TRUE (platform::childFile (temp.folder(), "~rec-sheen.png").existsAsFile());
}

TEST (CommandLineFile, FirstExistingProjectOrAudioFileRelativeToTheWorkingFolder)
{
    TempFolder temp;
    (temp / "beat.wav").replaceWithText ("not decoded here");
    (temp / "set.tornadisk").replaceWithText ("<x/>");
    (temp / "notes.txt").replaceWithText ("text");
    (temp / "folder.wav").createDirectory();
    platform::childFile (temp.folder(), "~loop.wav").replaceWithText ("not decoded here");

    struct Case
    {
        juce::StringArray arguments;
        const char* chosen;  // nullptr: none
    };
    const Case cases[] = {
        { { "beat.wav", "set.tornadisk" }, "beat.wav" },
        { { "missing.wav", "set.tornadisk" }, "set.tornadisk" },
        { { "notes.txt", "folder.wav", "--make-icon" }, nullptr },
        { { "\"beat.wav\"" }, "beat.wav" },
        { { "", "notes.txt", (temp / "set.tornadisk").getFullPathName() }, "set.tornadisk" },
        { { "~loop.wav", "beat.wav" }, "~loop.wav" },
        { {}, nullptr },
    };
    for (const auto& c : cases)
    {
        const auto file = fileToOpen (c.arguments, temp.folder());
        if (c.chosen == nullptr)
            EXPECT_EQ (file, std::nullopt) << c.arguments.joinIntoString (" ");
        else
            EXPECT_EQ (file, platform::childFile (temp.folder(), c.chosen)) << c.arguments.joinIntoString (" ");
    }
}

TEST (CommandLineFile, TheSessionToRestoreIsTheSlotAfterItsArgument)
{
    struct Case
    {
        juce::StringArray arguments;
        int slot;
    };
    const Case cases[] = {
        { { "--restore-session", "2" }, 2 },
        { { "beat.wav", "--restore-session", "999" }, 999 },
        { { "--restore-session" }, 0 },
        { { "--restore-session", "0" }, 0 },
        { { "--restore-session", "1000" }, 0 },
        { { "--restore-session", "../2" }, 0 },
        { { "--restore-session=2" }, 0 },
        { { "2" }, 0 },
        { {}, 0 },
    };
    for (const auto& k : cases)
        EXPECT_EQ (sessionToRestore (k.arguments), k.slot) << k.arguments.joinIntoString (" ");
}

TEST (PngFiles, ANewImageIsMadeAsAnyNewFileAndAReplacedOneKeepsItsMode)
{
    // An image a command line writes is no more open than the user's umask lets a new file be; a
    // file that was there keeps the mode its owner gave it.
    TempFolder temp;
    struct Case { mode_t umask; int existing; int expected; };
    const Case cases[] = {
        { 022, -1, 0644 },
        { 077, -1, 0600 },
        { 027, -1, 0640 },
        { 077, 0664, 0664 },
        { 022, 0600, 0600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::formatted ("umask %04o, existing %04o", (int) c.umask, c.existing));
        const auto target = temp / "image.png";
        target.deleteFile();
        if (c.existing >= 0)
        {
            ASSERT_TRUE (target.replaceWithText ("old"));
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t) c.existing), 0);
        }
        {
            const ScopedUmask umask (c.umask);
            ASSERT_TRUE (writePngFile (target, solidImage (2, 2, juce::Colours::red)));
        }
        EXPECT_EQ (modeOf (target), c.expected);
        EXPECT_EQ (readImage (target).getWidth(), 2);
    }
}

TEST (SettingsMigration, CopiesAllButLogsAndAutosaveOnce)
{
    TempFolder temp;
    const auto old = temp / "orvek/QVTornadisk";
    old.getChildFile ("QVTornadisk.settings").create();
    old.getChildFile ("QVTornadisk.settings").replaceWithText ("<PROPERTIES/>");
    old.getChildFile ("Presets/Mine").createDirectory();
    old.getChildFile ("Presets/Mine/cut.qvpreset").replaceWithText ("preset");
    platform::childFile (old.getChildFile ("Presets/Mine"), "~mix.qvpreset").replaceWithText ("mix");
    platform::childFile (old.getChildFile ("Presets"), "~Folder").createDirectory();
    old.getChildFile ("Logs").createDirectory();
    old.getChildFile ("Logs/QVTornadisk.log").replaceWithText ("old log");
    old.getChildFile ("Autosave").createDirectory();
    old.getChildFile ("updates.json").replaceWithText ("{}");

    const auto fresh = temp / "orvek/Tornadisk";
    migrateSettingsFolder (old, fresh);
    EXPECT_EQ (fresh.getChildFile ("Tornadisk.settings").loadFileAsString(), "<PROPERTIES/>");
    EXPECT_FALSE (fresh.getChildFile ("QVTornadisk.settings").exists());
    EXPECT_EQ (fresh.getChildFile ("Presets/Mine/cut.qvpreset").loadFileAsString(), "preset");
    EXPECT_EQ (platform::childFile (fresh.getChildFile ("Presets/Mine"), "~mix.qvpreset").loadFileAsString(), "mix");
    EXPECT_TRUE (platform::childFile (fresh.getChildFile ("Presets"), "~Folder").isDirectory());
    EXPECT_TRUE (fresh.getChildFile ("updates.json").existsAsFile());
    EXPECT_FALSE (fresh.getChildFile ("Logs").exists());
    EXPECT_FALSE (fresh.getChildFile ("Autosave").exists());
    EXPECT_TRUE (old.getChildFile ("Logs/QVTornadisk.log").existsAsFile()) << "the old folder stays as it was";

    // Once the new folder exists (even empty), nothing is copied.
    const auto empty = temp / "orvek/Other";
    empty.createDirectory();
    migrateSettingsFolder (old, empty);
    EXPECT_EQ (empty.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    const auto none = temp / "orvek/None";
    migrateSettingsFolder (temp / "orvek/Missing", none);
    EXPECT_FALSE (none.exists());
}

TEST (SettingsMigration, EveryCopyKeepsItsOriginalsMode)
{
    // Settings another user could not read stay unreadable to him in their new place, whatever the
    // umask would give a new file; a read-only folder is copied whole and made read-only after.
    TempFolder temp;
    const auto old = temp / "orvek/QVTornadisk";
    struct Entry { const char* path; int mode; bool folder; };
    const Entry entries[] = {
        { "", 0700, true },
        { "QVTornadisk.settings", 0600, false },
        { "Presets", 0750, true },
        { "Presets/cut.qvpreset", 0640, false },
        { "Presets/Kept", 0500, true },
        { "Presets/Kept/mix.qvpreset", 0444, false },
        { "updates.json", 0644, false },
    };
    for (const auto& e : entries)
    {
        const auto file = juce::String (e.path).isEmpty() ? old : old.getChildFile (e.path);
        ASSERT_TRUE (e.folder ? file.createDirectory().wasOk() : file.replaceWithText (e.path));
    }
    // Modes set from the deepest up, so that the read-only folder could be filled first.
    for (int i = (int) std::size (entries); --i >= 0;)
    {
        const auto file = juce::String (entries[i].path).isEmpty() ? old : old.getChildFile (entries[i].path);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) entries[i].mode), 0) << entries[i].path;
    }

    const auto fresh = temp / "orvek/Tornadisk";
    {
        const ScopedUmask umask (022);
        migrateSettingsFolder (old, fresh);
    }

    for (const auto& e : entries)
    {
        const auto path = juce::String (e.path).replace ("QVTornadisk.settings", "Tornadisk.settings");
        const auto copy = path.isEmpty() ? fresh : fresh.getChildFile (path);
        EXPECT_EQ (modeOf (copy), e.mode) << path;
        if (! e.folder)
            EXPECT_EQ (copy.loadFileAsString(), e.path) << path;
    }

    // Left writable for the temporary folder's clearing.
    for (const auto& folder : { old, fresh })
        for (const auto* path : { "", "Presets/Kept" })
            ::chmod ((juce::String (path).isEmpty() ? folder : folder.getChildFile (path)).getFullPathName().toRawUTF8(), 0700);
}

TEST (SettingsMigration, TheCopiesKeepTheAccessListsAndGroupsThatGaveTheirModesTheirMeaning)
{
    // A settings folder 0700 with an ACL entry for one other user (ls shows 0750; its owning group
    // has no access) and a default ACL; a preset 0640 of a group only its owner is in. Where the
    // copy's group would be the user's primary one (a "users" group others share), another user
    // must not read any of them.
    TempFolder temp;
    if (test::setAccessList (temp.folder(), "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT) != 0
        || ::acl_delete_def_file (temp.folder().getFullPathName().toRawUTF8()) != 0)
        GTEST_SKIP() << "not run: the test folder's file system keeps no ACLs";
    const auto group = anotherGroup();
    if (group == (gid_t) -1)
        GTEST_SKIP() << "not run: this user belongs to no second group (run the tests as root for this case)";

    const auto old = temp / "orvek/QVTornadisk";
    ASSERT_TRUE (test::writeFileWithMode (old.getChildFile ("QVTornadisk.settings"), "<PROPERTIES/>", 0600));
    ASSERT_TRUE (test::writeFileWithMode (old.getChildFile ("Presets/cut.qvpreset"), "cut", 0640));
    ASSERT_EQ (::chown (old.getChildFile ("Presets/cut.qvpreset").getFullPathName().toRawUTF8(), (uid_t) -1, group), 0);
    ASSERT_EQ (test::setAccessList (old, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---"), 0);
    ASSERT_EQ (test::setAccessList (old, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT), 0);
    ASSERT_EQ (::setxattr (old.getChildFile ("QVTornadisk.settings").getFullPathName().toRawUTF8(), "user.tag", "blue", 4, 0), 0);

    for (const bool groupRefused : { false, true })
    {
        SCOPED_TRACE (groupRefused ? "the group may not be given" : "the group may be given");
        const auto fresh = temp / (groupRefused ? "refused/Tornadisk" : "given/Tornadisk");
        {
            std::optional<test::ScopedOwnershipRefused> refused;
            if (groupRefused)
                refused.emplace();
            const auto migration = migrateSettingsFolder (old, fresh);
            EXPECT_EQ (migration.warnings, juce::StringArray());
        }

        EXPECT_EQ (test::accessListOf (fresh), "user::rwx,user:65534:r-x,group::---,mask::r-x,other::---");
        EXPECT_EQ (test::accessListOf (fresh, ACL_TYPE_DEFAULT), "user::rwx,user:65534:r-x,group::---,mask::r-x,other::---");
        EXPECT_EQ (modeOf (fresh), 0750);
        EXPECT_EQ (test::attributeOf (fresh.getChildFile ("Tornadisk.settings"), "user.tag"), "blue");
        EXPECT_EQ (modeOf (fresh.getChildFile ("Tornadisk.settings")), 0600);

        const auto preset = fresh.getChildFile ("Presets/cut.qvpreset");
        struct stat info {};
        ASSERT_EQ (::stat (preset.getFullPathName().toRawUTF8(), &info), 0);
        if (groupRefused)
        {
            EXPECT_NE (info.st_gid, group);
            EXPECT_EQ (modeOf (preset), 0600) << "its group granted no more than others";
        }
        else
        {
            EXPECT_EQ (info.st_gid, group);
            EXPECT_EQ (modeOf (preset), 0640);
        }
    }
}

/** An old settings folder of many presets, its settings and a log, at old. */
juce::File makeOldFolder (const juce::File& old, int banks, int presetsPerBank)
{
    old.getChildFile ("Logs").createDirectory();
    old.getChildFile ("Logs/QVTornadisk.log").replaceWithText ("old log");
    old.getChildFile ("QVTornadisk.settings").replaceWithText ("<PROPERTIES/>");
    for (int b = 0; b < banks; ++b)
    {
        const auto bank = old.getChildFile ("Presets/Bank " + juce::String (b));
        bank.createDirectory();
        for (int p = 0; p < presetsPerBank; ++p)
            bank.getChildFile (juce::String (p) + ".qvpreset").replaceWithText ("preset " + juce::String (b) + "/" + juce::String (p));
    }
    return old;
}

/** The same where the program finds it, in the test's orvek folder. */
juce::File makeOldFolder (const TempFolder& temp, int banks, int presetsPerBank)
{
    return makeOldFolder (temp / "orvek/QVTornadisk", banks, presetsPerBank);
}

/** What the sessions since a failed move made in the new folder: their log, lock, autosave,
    settings and a preset of their own. */
const char* const sessionsFiles[] = { "Logs/Tornadisk.log", "session.lock", "Autosave/autosave.tornadisk",
                                      "Presets/Bank 0/made since.qvpreset", "Tornadisk.settings" };

void makeSessionsFiles (const juce::File& fresh)
{
    for (const auto* path : sessionsFiles)
        ASSERT_TRUE (test::writeFileWithMode (fresh.getChildFile (path), juce::String ("made since: ") + path, 0644)) << path;
}

/** True when fresh still holds what makeSessionsFiles made there, but the settings, which the
    old ones replace. */
::testing::AssertionResult keepsSessionsFiles (const juce::File& fresh)
{
    for (const auto* path : sessionsFiles)
        if (juce::String (path) != "Tornadisk.settings" && fresh.getChildFile (path).loadFileAsString() != juce::String ("made since: ") + path)
            return ::testing::AssertionFailure() << path << " is gone";
    return ::testing::AssertionSuccess();
}

/** Every line a migration gave, warnings first. */
juce::String linesOf (const SettingsMigration& migration)
{
    return (migration.warnings.joinIntoString ("\n") + "\n" + migration.failures.joinIntoString ("\n")).trim();
}

/** The line of a move that failed as a whole. */
juce::String notMovedLine (const juce::File& old, const juce::File& fresh, const juce::String& why)
{
    return "Settings migration: " + old.getFullPathName() + " was not copied to " + fresh.getFullPathName() + ": " + why;
}

/** True when fresh holds the whole copy of makeOldFolder's folder. */
::testing::AssertionResult holdsWholeCopy (const juce::File& fresh, int banks, int presetsPerBank)
{
    if (fresh.getChildFile ("Tornadisk.settings").loadFileAsString() != "<PROPERTIES/>")
        return ::testing::AssertionFailure() << "no settings";
    if (fresh.getChildFile ("Logs/QVTornadisk.log").exists())
        return ::testing::AssertionFailure() << "the old log was copied";
    for (int b = 0; b < banks; ++b)
        for (int p = 0; p < presetsPerBank; ++p)
            if (const auto preset = fresh.getChildFile ("Presets/Bank " + juce::String (b) + "/" + juce::String (p) + ".qvpreset");
                preset.loadFileAsString() != "preset " + juce::String (b) + "/" + juce::String (p))
                return ::testing::AssertionFailure() << preset.getFullPathName() << " is missing";
    return ::testing::AssertionSuccess();
}

TEST (SettingsMigration, AStartKilledWhileItCopiesLeavesNoHalfCopyAndTheNextStartCopiesWhole)
{
    // The start is killed at steps from the first to the last of its copy: the new folder never
    // appears half made (which every later start would take for the settings folder), and the
    // next start clears what the killed one left and copies the whole folder.
    TempFolder temp;
    const auto old = makeOldFolder (temp, 3, 4);
    const auto fresh = temp / "orvek/Tornadisk";
    for (const int killAt : { 1, 2, 5, 9, 13, 17 })
    {
        SCOPED_TRACE ("killed at its step " + juce::String (killAt));
        const auto code = test::runCaseInChild ([&]
        {
            int steps = 0;
            const auto migration = migrateSettingsFolder (old, fresh, [&steps, killAt]
            {
                if (++steps == killAt)
                    ::raise (SIGKILL);
                return false;
            });
            return migration.stopped ? 1 : 0;
        });
        ASSERT_EQ (code, test::caseCrashed);
        EXPECT_FALSE (fresh.exists()) << "no half copy";
        EXPECT_EQ (test::temporaryNamesIn (temp / "orvek").size(), 1);

        const auto migration = migrateSettingsFolder (old, fresh);
        EXPECT_EQ (migration.warnings, juce::StringArray());
        EXPECT_TRUE (holdsWholeCopy (fresh, 3, 4));
        EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ "QVTornadisk", "Tornadisk" })) << "the leftover is gone";
        ASSERT_TRUE (platform::removeTree (fresh));
    }
    EXPECT_EQ (old.getChildFile ("Logs/QVTornadisk.log").loadFileAsString(), "old log") << "the old folder stays as it was";
}

TEST (SettingsMigration, AQuitWhileItCopiesStopsItWithNothingMovedAndTheNextStartCopiesWhole)
{
    TempFolder temp;
    const auto old = makeOldFolder (temp, 3, 4);
    const auto fresh = temp / "orvek/Tornadisk";

    int checks = 0;
    const auto migration = migrateSettingsFolder (old, fresh, [&checks] { return ++checks == 6; });
    EXPECT_TRUE (migration.stopped);
    EXPECT_EQ (checks, 6) << "it stops at once";
    EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ("QVTornadisk")) << "nothing moved, nothing left";

    EXPECT_FALSE (migrateSettingsFolder (old, fresh).stopped);
    EXPECT_TRUE (holdsWholeCopy (fresh, 3, 4));
}

TEST (SettingsMigration, ALinkToTheFolderAboveOrToItselfIsCopiedAsALinkAndTheMoveEnds)
{
    TempFolder temp;
    const auto old = makeOldFolder (temp, 1, 2);
    ASSERT_TRUE (test::makeSymbolicLink ("..", old.getChildFile ("up")));
    ASSERT_TRUE (test::makeSymbolicLink (".", old.getChildFile ("Presets/self")));
    ASSERT_TRUE (test::makeSymbolicLink (old.getFullPathName(), old.getChildFile ("Presets/Bank 0/home")));

    const auto fresh = temp / "orvek/Tornadisk";
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto migration = migrateSettingsFolder (old, fresh);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_EQ (migration.warnings, juce::StringArray());
    EXPECT_TRUE (holdsWholeCopy (fresh, 1, 2));
    EXPECT_EQ (test::linkText (fresh.getChildFile ("up")), "..");
    EXPECT_EQ (test::linkText (fresh.getChildFile ("Presets/self")), ".");
    EXPECT_EQ (test::linkText (fresh.getChildFile ("Presets/Bank 0/home")), old.getFullPathName());
    EXPECT_EQ (test::entryNames (fresh), juce::StringArray ({ "Presets", "Tornadisk.settings", "up" }));
    EXPECT_EQ (test::entryNames (fresh.getChildFile ("Presets")), juce::StringArray ({ "Bank 0", "self" }));
}

TEST (SettingsMigration, EveryFileOrFolderItLeavesOutIsNamedForTheLog)
{
    // A preset its owner cannot read, a folder he cannot read, a FIFO: each named with why (read
    // as an ordinary user: root reads everything).
    TempFolder temp;
    const auto old = makeOldFolder (temp, 1, 1);
    ASSERT_TRUE (test::writeFileWithMode (old.getChildFile ("Presets/locked.qvpreset"), "locked", 0200));
    ASSERT_TRUE (old.getChildFile ("Closed/inside.qvpreset").create());
    ASSERT_EQ (::chmod (old.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0300), 0);
    ASSERT_EQ (::mkfifo (old.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
    {
        ASSERT_EQ (::lchown (temp.folder().getFullPathName().toRawUTF8(), 65534, 65534), 0);
        for (const auto& entry : juce::RangedDirectoryIterator (temp.folder(), true, "*", juce::File::findFilesAndDirectories))
            ASSERT_EQ (::lchown (entry.getFile().getFullPathName().toRawUTF8(), 65534, 65534), 0) << entry.getFile().getFullPathName();
    }
    const auto fresh = temp / "orvek/Tornadisk";
    SettingsMigration migration;
    {
        if (asRoot)
        {
            ::setfsgid (65534);
            ::setfsuid (65534);
        }
        migration = migrateSettingsFolder (old, fresh);
        if (asRoot)
        {
            ::setfsuid (0);
            ::setfsgid (0);
        }
    }
    ::chmod (old.getChildFile ("Closed").getFullPathName().toRawUTF8(), 0700);

    const auto line = [&] (const char* from, const char* to, const char* why)
    {
        return "Settings migration: " + old.getChildFile (from).getFullPathName() + " was not copied to "
             + fresh.getChildFile (to).getFullPathName() + ": " + why;
    };
    auto warnings = migration.warnings;
    warnings.sort (false);
    juce::StringArray expected { line ("Closed", "Closed", "it could not be read: reading it is not permitted"),
                                 line ("Presets/locked.qvpreset", "Presets/locked.qvpreset", "it could not be read: reading it is not permitted"),
                                 line ("pipe", "pipe", "it is not a file, folder or link (a FIFO, socket or device)") };
    expected.sort (false);
    EXPECT_EQ (warnings, expected);
    EXPECT_TRUE (holdsWholeCopy (fresh, 1, 1)) << "the rest is copied";
}

TEST (SettingsMigration, AMoveThatCannotBeMadeIsNamedForTheLog)
{
    // Nor can its record be made beside the new folder: that is said too.
    TempFolder temp;
    const auto old = temp / "old/QVTornadisk";
    ASSERT_TRUE (old.getChildFile ("QVTornadisk.settings").create());
    ASSERT_TRUE ((temp / "orvek").replaceWithText ("a file where the folder would be"));

    const auto fresh = temp / "orvek/Tornadisk";
    const auto migration = migrateSettingsFolder (old, fresh);
    EXPECT_FALSE (migration.stopped);
    EXPECT_EQ (migration.warnings, juce::StringArray());
    EXPECT_EQ (migration.failures.joinIntoString ("\n"),
               notMovedLine (old, fresh, "its copy could not be made: a part of its path is a file, not a folder") + "\n"
               + "Settings migration: " + settingsMoveRecord (fresh).getFullPathName()
               + " could not be written: a part of its path is a file, not a folder; without it, no later start moves "
               + old.getFullPathName() + " again");
}

TEST (SettingsMigration, AWriteThatFailsFailsTheWholeMoveAndTheNextStartMovesIntoWhatTheSessionsMade)
{
    // The old settings copied where no file may grow beyond 64 KiB: one preset does not fit.
    // Nothing is moved (a part would be taken for the whole by every later start), the failure
    // names the file, and a record says the move is still to be done. The session that follows
    // makes the new folder; the next start, with room, moves the old settings into it.
    TempFolder temp;
    const auto old = makeOldFolder (temp, 2, 3);
    const auto big = juce::String::repeatedString ("<VALUE name=\"x\" val=\"y\"/>", 20000);
    ASSERT_TRUE (old.getChildFile ("Presets/Bank 1/big.qvpreset").replaceWithText (big));

    const auto fresh = temp / "orvek/Tornadisk";
    SettingsMigration migration;
    {
        const test::FileSizeLimit full (64 * 1024);
        migration = migrateSettingsFolder (old, fresh);
    }
    EXPECT_FALSE (migration.stopped);
    EXPECT_EQ (linesOf (migration), notMovedLine (old, fresh, fresh.getChildFile ("Presets/Bank 1/big.qvpreset").getFullPathName()
                                                                + " could not be written: the file is larger than the disk or the system lets it be"));
    EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ ".Tornadisk-settings-move", "QVTornadisk" }))
        << "nothing moved, nothing left but the record";

    makeSessionsFiles (fresh);
    migration = migrateSettingsFolder (old, fresh);
    EXPECT_EQ (linesOf (migration), "");
    EXPECT_TRUE (holdsWholeCopy (fresh, 2, 3));
    EXPECT_EQ (fresh.getChildFile ("Presets/Bank 1/big.qvpreset").loadFileAsString(), big);
    EXPECT_TRUE (keepsSessionsFiles (fresh));
    EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ "QVTornadisk", "Tornadisk" })) << "the record is gone";

    // Moved: no later start moves again.
    ASSERT_TRUE (fresh.getChildFile ("Tornadisk.settings").replaceWithText ("<changed/>"));
    EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
    EXPECT_EQ (fresh.getChildFile ("Tornadisk.settings").loadFileAsString(), "<changed/>");
    EXPECT_EQ (old.getChildFile ("Logs/QVTornadisk.log").loadFileAsString(), "old log") << "the old folder stays as it was";
}

TEST (SettingsMigration, OnADiskThatRunsOutTheMoveFailsWholeAndTheNextStartWithRoomMovesIt)
{
    // 301 presets moved to a disk that runs out of room, or of inodes, part-way: nothing is in
    // place, nothing of the copy is left, and the record stands. The session that follows makes
    // the new folder, its log and settings, as the program does; once the disk has room, the next
    // start moves everything into it and drops the record.
    TempFolder temp;
    const auto old = makeOldFolder (temp / "elsewhere/QVTornadisk", 7, 43);
    struct Case { const char* what; const char* full; const char* roomy; const char* failed; };
    const Case cases[] = {
        { "out of room", "size=256k", "size=16m", "written" },
        { "out of inodes", "nr_inodes=64", "nr_inodes=4096", "made" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto orvek = (temp / c.what).getChildFile ("orvek");
        const auto fresh = orvek.getChildFile ("Tornadisk");
        const auto code = test::runCaseWithOwnMounts ([&]
        {
            if (! test::mountSmallDisk (orvek, c.full))
                return test::cannotMount;

            const auto failed = migrateSettingsFolder (old, fresh);
            EXPECT_FALSE (failed.stopped);
            EXPECT_EQ (failed.warnings, juce::StringArray());
            const auto line = failed.failures.joinIntoString ("\n");
            EXPECT_TRUE (line.startsWith (notMovedLine (old, fresh, fresh.getFullPathName() + "/"))) << line;
            EXPECT_TRUE (line.endsWith (juce::String (" could not be ") + c.failed + ": the disk is full")) << line;
            EXPECT_EQ (test::entryNames (orvek), juce::StringArray (".Tornadisk-settings-move")) << "nothing moved, nothing left but the record";

            makeSessionsFiles (fresh);
            EXPECT_TRUE (test::resizeSmallDisk (orvek, c.roomy));
            const auto moved = migrateSettingsFolder (old, fresh);
            EXPECT_EQ (linesOf (moved), "");
            EXPECT_TRUE (holdsWholeCopy (fresh, 7, 43));
            EXPECT_TRUE (keepsSessionsFiles (fresh));
            EXPECT_EQ (test::entryNames (orvek), juce::StringArray ("Tornadisk")) << "the record and the copy's own folder are gone";
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (code == test::cannotMount)
            GTEST_SKIP() << "a small disk of its own cannot be mounted here";
        EXPECT_EQ (code, 0) << "the run in the child failed (" << test::caseEndName (code) << "): its failures are printed above";
    }
    EXPECT_EQ (test::entryNames (temp / "elsewhere"), juce::StringArray ("QVTornadisk")) << "nothing beside the old folder";
    EXPECT_EQ (old.getChildFile ("Logs/QVTornadisk.log").loadFileAsString(), "old log") << "the old folder stays as it was";
    EXPECT_EQ (old.getChildFile ("Presets/Bank 6/42.qvpreset").loadFileAsString(), "preset 6/42");
}

TEST (SettingsMigration, ARecordStandsUntilTheMoveIsDoneOrThereIsNothingToMove)
{
    TempFolder temp;
    const auto fresh = temp / "orvek/Tornadisk";
    const auto record = settingsMoveRecord (fresh);
    EXPECT_EQ (record, temp / "orvek/.Tornadisk-settings-move");

    // Without the old folder there is nothing to move: the record goes, and nothing is made.
    ASSERT_TRUE (record.create());
    EXPECT_EQ (linesOf (migrateSettingsFolder (temp / "orvek/QVTornadisk", fresh)), "");
    EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray());

    // With it and no new folder yet (no session could make one): moved in one step.
    const auto old = makeOldFolder (temp, 1, 2);
    ASSERT_TRUE (record.create());
    EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
    EXPECT_TRUE (holdsWholeCopy (fresh, 1, 2));
    EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ "QVTornadisk", "Tornadisk" }));

    // Into a new folder where the settings' name is taken by a folder: that stands and is said
    // under the old name, the rest is moved, and the move is done.
    ASSERT_TRUE (platform::removeTree (fresh));
    ASSERT_TRUE (fresh.getChildFile ("Tornadisk.settings/kept.txt").create());
    ASSERT_TRUE (record.create());
    const auto migration = migrateSettingsFolder (old, fresh);
    EXPECT_EQ (linesOf (migration), "Settings migration: " + old.getChildFile ("QVTornadisk.settings").getFullPathName() + " was not copied to "
                                        + fresh.getChildFile ("Tornadisk.settings").getFullPathName() + ": a folder stands at its place");
    EXPECT_TRUE (fresh.getChildFile ("Tornadisk.settings/kept.txt").existsAsFile());
    EXPECT_EQ (fresh.getChildFile ("Presets/Bank 0/1.qvpreset").loadFileAsString(), "preset 0/1");
    EXPECT_FALSE (record.exists());
}

TEST (SettingsMigration, AStartKilledWhileItMovesAgainKeepsTheRecordAndTheNextStartEndsTheMove)
{
    // A move still to be done into what a session made since, killed at each change it makes to
    // a folder (the renames of its merge, the removal of its own folder and of the record): the
    // record stands until the move is done, and the next start ends it whole.
    TempFolder temp;
    const auto old = makeOldFolder (temp, 3, 4);
    const auto fresh = temp / "orvek/Tornadisk";
    for (int killAt = 1;; ++killAt)
    {
        SCOPED_TRACE ("killed at its change " + juce::String (killAt));
        ASSERT_TRUE (platform::removeTree (fresh));
        makeSessionsFiles (fresh);
        ASSERT_TRUE (settingsMoveRecord (fresh).create());
        const auto code = test::runCaseInChild ([&]
        {
            test::changesSoFar = 0;
            test::killAtChange = killAt;
            return linesOf (migrateSettingsFolder (old, fresh)).isEmpty() ? 0 : 1;
        });
        if (code == 0)
        {
            EXPECT_GT (killAt, 8) << "it ran to its end";
            break;
        }
        ASSERT_EQ (code, test::caseCrashed);
        EXPECT_TRUE (settingsMoveRecord (fresh).existsAsFile()) << "the record stands until the move is done";

        EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
        EXPECT_TRUE (holdsWholeCopy (fresh, 3, 4));
        EXPECT_TRUE (keepsSessionsFiles (fresh));
        EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ "QVTornadisk", "Tornadisk" })) << "the leftover and the record are gone";
    }
}

TEST (SettingsMigration, TheOldFoldersSessionLocksStayAndARunningInstancesLockIsNeverReplaced)
{
    // An earlier version that crashed left its session locks in the old folder, where its
    // autosaves stay too: they mean nothing in the new folder. Neither the move nor the move done
    // again while an instance runs in the new folder carries them: the running instance's lock
    // stays the file it holds, which its own end removes, and no later start takes it for a
    // crashed session.
    TempFolder temp;
    const auto old = makeOldFolder (temp, 1, 2);
    for (const auto* name : { "session.lock", "session-2.lock", "Autosave/autosave.tornadisk" })
        ASSERT_TRUE (test::writeFileWithMode (old.getChildFile (name), "crashed", 0644)) << name;
    const auto fresh = temp / "orvek/Tornadisk";
    const auto newNames = juce::String ("Presets Tornadisk.settings");

    EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
    EXPECT_TRUE (holdsWholeCopy (fresh, 1, 2));
    EXPECT_EQ (test::entryNames (fresh).joinIntoString (" "), newNames);

    ASSERT_TRUE (platform::removeTree (fresh));
    ASSERT_TRUE (fresh.createDirectory());
    auto running = platform::createLockFile (sessionLockIn (fresh, 1), "running");
    ASSERT_EQ (running.state, platform::LockFileClaim::State::taken);
    const auto lock = sessionLockIn (fresh, 1).getFullPathName();
    struct stat held {}, after {};
    ASSERT_EQ (::lstat (lock.toRawUTF8(), &held), 0);
    ASSERT_TRUE (settingsMoveRecord (fresh).create());

    EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
    EXPECT_TRUE (holdsWholeCopy (fresh, 1, 2));
    EXPECT_FALSE (settingsMoveRecord (fresh).exists()) << "the move is done";
    EXPECT_EQ (test::entryNames (fresh).joinIntoString (" "), newNames + " session.lock");
    ASSERT_EQ (::lstat (lock.toRawUTF8(), &after), 0);
    EXPECT_TRUE (platform::isSameFile (held, after)) << "the lock the instance holds stays at its name";
    EXPECT_EQ (sessionLockIn (fresh, 1).loadFileAsString(), "running");
    EXPECT_EQ (platform::takeStandingLockFile (sessionLockIn (fresh, 1)).state, platform::LockFileClaim::State::held);
    EXPECT_EQ (running.lock.removeAndLetGo(), 0);
    EXPECT_EQ (test::entryNames (fresh).joinIntoString (" "), newNames) << "the instance's end removes its lock";
}

/** Gives folder and everything below it to "nobody" (65534), never through a link: for a case
    that runs as that user in a child where the tests run as root, whom no folder's mode binds. */
bool ownedByNobody (const juce::File& folder)
{
    return ::nftw (folder.getFullPathName().toRawUTF8(), [] (const char* path, const struct stat*, int, struct FTW*)
    {
        return ::lchown (path, 65534, 65534);
    }, 16, FTW_PHYS) == 0;
}

TEST (SettingsMigration, AReadOnlyFolderAKilledStartMovedInNeverKeepsTheMoveFromEnding)
{
    // The old settings hold a bank without write permission (0500). A move still to be done is
    // killed at each change it makes, and the start after it at each of its own: whatever that
    // left the bank with (moved in with its own mode, or opened to its owner while the presets
    // moved in), the next start ends the move and gives it its mode again. Each start runs as an
    // ordinary user, whom the bank's mode binds.
    TempFolder temp;
    const auto old = makeOldFolder (temp, 3, 1);
    const auto readOnly = juce::String ("Presets/Bank 1");
    ASSERT_EQ (::chmod (old.getChildFile (readOnly).getFullPathName().toRawUTF8(), 0500), 0);
    const auto fresh = temp / "orvek/Tornadisk";
    const auto start = [&] (int killAt)
    {
        return test::runCaseInChild ([&]
        {
            if (::geteuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0))
                return 2;
            test::changesSoFar = 0;
            test::killAtChange = killAt;
            const auto lines = linesOf (migrateSettingsFolder (old, fresh));
            std::fprintf (stderr, "%s", lines.isEmpty() ? "" : (lines + "\n").toRawUTF8());
            return lines.isEmpty() ? 0 : 1;
        });
    };

    // The state a start killed at the given changes leaves (0: not killed).
    const auto leftBy = [&] (std::initializer_list<int> kills)
    {
        ::chmod (fresh.getChildFile (readOnly).getFullPathName().toRawUTF8(), 0700);
        if (! platform::removeTree (fresh))
            return -1;
        makeSessionsFiles (fresh);
        if (! settingsMoveRecord (fresh).create() || ! ownedByNobody (temp.folder()))
            return -1;
        int code = 0;
        for (const auto killAt : kills)
            if ((code = start (killAt)) != test::caseCrashed)
                break;
        return code;
    };
    const auto endsTheMove = [&]
    {
        ASSERT_EQ (start (0), 0) << "the start after a killed one failed, as printed above";
        EXPECT_TRUE (holdsWholeCopy (fresh, 3, 1));
        EXPECT_TRUE (keepsSessionsFiles (fresh));
        EXPECT_EQ (modeOf (fresh.getChildFile (readOnly)), 0500);
        EXPECT_EQ (test::entryNames (temp / "orvek").joinIntoString (" "), "QVTornadisk Tornadisk") << "the leftover and the record are gone";
    };

    bool bankLeft = false;
    for (int first = 1; first < 100; ++first)
    {
        SCOPED_TRACE ("the first start killed at its change " + juce::String (first));
        const auto code = leftBy ({ first });
        if (code == 0)
        {
            EXPECT_TRUE (bankLeft) << "no kill left the bank moved in";
            EXPECT_EQ (modeOf (fresh.getChildFile (readOnly)), 0500);
            ::chmod (fresh.getChildFile (readOnly).getFullPathName().toRawUTF8(), 0700);
            ::chmod (old.getChildFile (readOnly).getFullPathName().toRawUTF8(), 0700);
            return;
        }
        ASSERT_EQ (code, test::caseCrashed);
        const bool bankMovedIn = fresh.getChildFile (readOnly).isDirectory();
        endsTheMove();

        // The first kill that left the bank moved in: the start after it is killed at each of its
        // changes too, the presets moving into the bank opened to its owner.
        if (bankLeft || ! bankMovedIn)
            continue;
        bankLeft = true;
        bool bankOpened = false;
        for (int second = 1; second < 100; ++second)
        {
            SCOPED_TRACE ("the second start killed at its change " + juce::String (second));
            const auto secondCode = leftBy ({ first, second });
            ASSERT_NE (secondCode, 1) << "the start after a killed one failed, as printed above";
            if (secondCode == 0)
                break;
            bankOpened = bankOpened || modeOf (fresh.getChildFile (readOnly)) == 0700;
            endsTheMove();
        }
        EXPECT_TRUE (bankOpened) << "no kill left the bank opened to its owner";
    }
    FAIL() << "the move never ran to its end";
}

TEST (SettingsMigration, ALinkThatLeadsNowhereAtTheNewFoldersPlaceIsSaidAndLeftAlone)
{
    // A dotfile manager's link to a folder not made yet: no move can be made through it (nor can
    // the program make its folder there). It is said, and the link stays; once its folder is
    // made, the next start moves the settings into it.
    TempFolder temp;
    const auto old = makeOldFolder (temp, 1, 2);
    const auto fresh = temp / "orvek/Tornadisk";
    const auto dotfiles = temp / "dotfiles/tornadisk";
    ASSERT_TRUE (test::makeSymbolicLink (dotfiles.getFullPathName(), fresh));

    for (int start = 0; start < 2; ++start)
    {
        const auto migration = migrateSettingsFolder (old, fresh);
        EXPECT_EQ (linesOf (migration), notMovedLine (old, fresh, "a link that leads nowhere stands at its place"));
        EXPECT_EQ (test::linkText (fresh), dotfiles.getFullPathName());
        EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ ".Tornadisk-settings-move", "QVTornadisk", "Tornadisk" }));
    }

    ASSERT_TRUE (dotfiles.createDirectory());
    EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
    EXPECT_TRUE (holdsWholeCopy (dotfiles, 1, 2));
    EXPECT_EQ (test::linkText (fresh), dotfiles.getFullPathName());
    EXPECT_EQ (test::entryNames (temp / "orvek"), juce::StringArray ({ "QVTornadisk", "Tornadisk" })) << "the record is gone";
}

/** What a folder holds, for a check that nothing of it changed: its mode and names, and each
    entry's, a file's bytes too. */
juce::String stateOf (const juce::File& folder)
{
    auto state = juce::String::formatted ("%o [", modeOf (folder)) + test::entryNames (folder).joinIntoString (", ") + "]";
    for (const auto& name : test::entryNames (folder))
    {
        const auto entry = folder.getChildFile (name);
        state << "\n" << name << ": "
              << (entry.isDirectory() ? stateOf (entry) : juce::String::formatted ("%o ", modeOf (entry)) + entry.loadFileAsString());
    }
    return state;
}

TEST (SettingsMigration, ALinkIntoAPlaceTheMoveCannotWriteIsSaidAndLeftAndTheMoveEnds)
{
    // The user keeps the presets where a link at their name leads: a folder others share and the
    // user may only read, one on another file system (which no rename reaches), one on a
    // read-only disk. The move done again can put nothing there: the link and what it leads to
    // stay as they are, the move says so and ends, and its record goes, so no later start moves
    // the old settings again over what the user changed since. A disk that fails there (full, an
    // I/O error) still fails the move, and its record stays. Each start runs as an ordinary user
    // where the tests run as root.
    enum class Place { shared, ownDisk, readOnlyDisk, sameDisk };
    struct Case
    {
        const char* what;
        Place place;
        int renameFault;  // what a rename into the place fails with, for a place on the same disk
        const char* why;  // why the link is left; none: the move fails
    };
    const Case cases[] = {
        { "a shared folder the user may only read", Place::shared, 0, "the folder is not writable" },
        { "another file system", Place::ownDisk, 0, "that folder is on another file system" },
        { "a read-only disk (which a rename finds on another file system first)", Place::readOnlyDisk, 0, "that folder is on another file system" },
        { "another file system, as a rename says it", Place::sameDisk, EXDEV, "that folder is on another file system" },
        { "a full disk", Place::sameDisk, ENOSPC, nullptr },
        { "a disk that fails", Place::sameDisk, EIO, nullptr },
    };

    TempFolder temp;
    const bool asRoot = ::geteuid() == 0;
    juce::StringArray notRun;
    const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.place == Place::shared && ! asRoot)
        {
            notRun.add (juce::String (c.what) + " (a folder of another owner is made by root)");
            continue;
        }
        const auto orvek = (temp / c.what).getChildFile ("orvek");
        const auto old = makeOldFolder (orvek.getChildFile ("QVTornadisk"), 1, 2);
        ASSERT_EQ (::chmod (old.getChildFile ("Presets").getFullPathName().toRawUTF8(), 0700), 0);
        const auto fresh = orvek.getChildFile ("Tornadisk");
        ASSERT_TRUE (test::writeFileWithMode (fresh.getChildFile ("Tornadisk.settings"), "<made since/>", 0644));
        const auto place = (temp / c.what).getChildFile ("place");
        ASSERT_TRUE (place.createDirectory());
        ASSERT_TRUE (test::makeSymbolicLink (place.getFullPathName(), fresh.getChildFile ("Presets")));
        ASSERT_TRUE (settingsMoveRecord (fresh).create());
        ASSERT_TRUE (! asRoot || test::givenToNobody (orvek));

        const auto start = [&]
        {
            const bool mounted = c.place == Place::ownDisk || c.place == Place::readOnlyDisk;
            if (mounted && ! test::mountSmallDisk (place, "size=1m"))
                return test::cannotMount;
            if (! test::writeFileWithMode (place.getChildFile ("Bank 0/mine.qvpreset"), "mine", 0644)
                || ! test::writeFileWithMode (place.getChildFile ("shared.qvpreset"), "shared", 0644)
                || (c.place != Place::shared && asRoot && ! test::givenToNobody (place))
                || (c.place == Place::readOnlyDisk
                    && ::mount ("tmpfs", place.getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0))
                return test::cannotMount;
            if (asRoot && (::setgroups (0, nullptr) != 0 || ::setresgid (test::nobodysGroup, test::nobodysGroup, test::nobodysGroup) != 0
                           || ::setresuid (test::nobody, test::nobody, test::nobody) != 0))
                return test::cannotBecomeUser;

            const auto failedBefore = failures();
            const auto placeBefore = stateOf (place);
            const test::InjectedFault fault ([&] (test::SystemCall call, const juce::String& path, const juce::String&)
            {
                return call == test::SystemCall::rename && path.startsWith (place.getFullPathName() + "/") ? c.renameFault : 0;
            });
            const auto migration = migrateSettingsFolder (old, fresh);
            EXPECT_EQ (test::linkText (fresh.getChildFile ("Presets")), place.getFullPathName()) << "the link stays";
            if (c.why == nullptr)
            {
                EXPECT_EQ (migration.warnings, juce::StringArray());
                const auto line = migration.failures.joinIntoString ("\n");
                EXPECT_TRUE (line.startsWith (notMovedLine (old, fresh, fresh.getFullPathName() + "/Presets/"))) << line;
                EXPECT_TRUE (line.endsWith (" could not be moved into place: " + platform::writeErrorText (c.renameFault))) << line;
                EXPECT_TRUE (settingsMoveRecord (fresh).existsAsFile()) << "the move is still to be done";
                return failures() > failedBefore ? 1 : 0;
            }

            EXPECT_EQ (linesOf (migration), "Settings migration: " + old.getChildFile ("Presets").getFullPathName() + " was not copied to "
                                                + fresh.getChildFile ("Presets").getFullPathName()
                                                + ": a link stands at its place into a folder it cannot be moved into: " + c.why);
            EXPECT_EQ (stateOf (place), placeBefore) << "what the link leads to stays as it was";
            EXPECT_EQ (fresh.getChildFile ("Tornadisk.settings").loadFileAsString(), "<PROPERTIES/>") << "the rest is moved";
            EXPECT_EQ (test::entryNames (orvek).joinIntoString (" "), "QVTornadisk Tornadisk") << "the record and the copy are gone";

            // The next start moves nothing again.
            EXPECT_TRUE (fresh.getChildFile ("Tornadisk.settings").replaceWithText ("<changed/>"));
            EXPECT_EQ (linesOf (migrateSettingsFolder (old, fresh)), "");
            EXPECT_EQ (fresh.getChildFile ("Tornadisk.settings").loadFileAsString(), "<changed/>");
            return failures() > failedBefore ? 1 : 0;
        };
        const auto code = c.place == Place::ownDisk || c.place == Place::readOnlyDisk ? test::runCaseWithOwnMounts (start) : test::runCaseInChild (start);
        if (code == test::cannotMount)
            notRun.add (juce::String (c.what) + " (a disk of its own cannot be mounted here)");
        else
            EXPECT_EQ (code, 0) << "the run in the child failed (" << test::caseEndName (code) << "): its failures are printed above";
    }
    if (! notRun.isEmpty())
        std::cerr << "note: not run: " << notRun.joinIntoString ("; ") << "\n";
}

TEST (MainWindowRules, InitialSizeFitsTheUserArea)
{
    struct Case
    {
        int w, h;
        juce::Point<int> size;
    };
    for (const auto& c : { Case { 1920, 1040, { 1600, 980 } }, Case { 1366, 728, { 1326, 760 } }, Case { 1920, 1080, { 1600, 980 } },
                           Case { 800, 600, { 1180, 760 } }, Case { 3840, 2160, { 1600, 980 } } })
        EXPECT_EQ (initialWindowSize (c.w, c.h), c.size) << c.w << " x " << c.h;
}
} // namespace
} // namespace qv
