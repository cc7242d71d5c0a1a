// The atomic replace: its temporary file is hidden, of one length and the programs' own, and names
// its writer; what a writer killed before it was done left is cleared by the next write into the
// folder when its writer is provably gone from this machine, or once it is old enough on the file
// system's own clock that no writer of another mount can still own it, and nothing else there
// ever is: not a user's file named like an output, not a file a running writer holds. A user's
// file kept as a link is written through the link, and a replaced file keeps its mode.

#include "platform/Files.h"
#include "support/AccessLists.h"
#include "support/FileModes.h"
#include "support/FileSizeLimit.h"
#include "support/ReadOnlyFolder.h"
#include "support/SystemCallFaults.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <dirent.h>
#include <string>
#include <sys/acl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{
namespace
{
using test::accessListOf;
using test::attributeOf;
using test::entryNames;
using test::modeOf;
using test::ScopedLocksRefused;
using test::ScopedUmask;
using test::setAccessList;
using test::temporaryNamesIn;

/** A temporary file's name as the programs' earlier versions gave it: random digits, no record of
    its writer (any such name will do). Its writer is one this machine cannot see. */
const juce::String staleName = juce::String (temporaryNamePrefix) + "0123456789abcdef";

/** The record of its writer a temporary file's name ends with, in its three parts (hex digits). */
struct WriterRecord
{
    juce::String machine, process, started;
};

WriterRecord recordOf (const juce::String& temporaryName)
{
    const auto record = temporaryName.fromLastOccurrenceOf ("-", false, false);
    return { record.substring (0, 16), record.substring (16, 24), record.substring (24) };
}

/** A temporary file's name that records the writer. */
juce::String nameRecording (const WriterRecord& writer, const juce::String& digits = "0123456789abcdef")
{
    return juce::String (temporaryNamePrefix) + digits + "-" + writer.machine + writer.process + writer.started;
}

/** This process's own record, as a write of it gives its temporary file. */
WriterRecord thisProcess (const juce::File& folder)
{
    const FileReplacement replacement (folder.getChildFile ("record.probe"), 0644);
    EXPECT_EQ (replacement.error(), 0);
    return recordOf (replacement.temporaryFile().getFileName());
}

/** hex digits of a number, as the record writes them. */
juce::String hexDigits (juce::uint64 value, int digits)
{
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', digits).getLastCharacters (digits);
}

juce::uint64 hexValue (const juce::String& digits)
{
    return (juce::uint64) digits.getHexValue64();
}

/** Makes the file look last changed this long ago. */
bool ageBy (const juce::File& file, juce::int64 ms)
{
    return setModificationTimeMs (file, juce::Time::currentTimeMillis() - ms);
}

/** Ages the file past the age at which a write clears a leftover. */
bool makeOld (const juce::File& file)
{
    return ageBy (file, leftoverAgeMs + 60 * 1000);
}

/** A forked child that is killed and reaped when the guard goes, whatever assertion failed
    before the test's own kill. */
class ChildGuard
{
public:
    explicit ChildGuard (pid_t child) noexcept : pid (child) {}
    ~ChildGuard() { kill(); }
    ChildGuard (const ChildGuard&) = delete;
    ChildGuard& operator= (const ChildGuard&) = delete;

    /** Kills the child and waits for its end; true when it was reaped now. */
    bool kill()
    {
        if (pid <= 0)
            return false;
        ::kill (pid, SIGKILL);
        int status = 0;
        pid_t ended = -1;
        do
            ended = ::waitpid (pid, &status, 0);
        while (ended < 0 && errno == EINTR);
        const bool reaped = ended == pid;
        pid = -1;
        return reaped;
    }

private:
    pid_t pid;
};

TEST (AtomicReplace, TemporaryNamesAreHiddenOfOneLengthAndTheProgramsOwn)
{
    struct Case
    {
        juce::String name;
        bool temporary;
    };
    const auto record = juce::String ("0123456789abcdef0000beef0000000000001234");
    const Case cases[] = {
        { staleName, true },
        { ".orvek-tmp-ffffffffffffffff", true },
        { ".orvek-tmp-0123456789abcdef-" + record, true },
        { ".orvek-tmp-0123456789abcdef-" + record.dropLastCharacters (1), false },
        { ".orvek-tmp-0123456789abcdef-" + record + "0", false },
        { ".orvek-tmp-0123456789abcdef_" + record, false },
        { ".orvek-tmp-0123456789abcdef-" + record.toUpperCase(), false },
        { ".orvek-tmp-0123456789abcdef-" + record.replace ("beef", "beeg"), false },
        { ".orvek-tmp-0123456789ABCDEF", false },   // upper case is not what the writer makes
        { ".orvek-tmp-0123456789abcde", false },    // a digit short
        { ".orvek-tmp-0123456789abcdef0", false },  // one too many
        { ".orvek-tmp-0123456789abcdeg", false },
        { "orvek-tmp-0123456789abcdef", false },    // not hidden
        { "report.png.new", false },
        { "kill_temp0123abcd.tornadisk", false },
        { "Beat_A.partial.wav", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isTemporaryFileName (c.name), c.temporary) << c.name;

    // While a write is under way its temporary file is the one entry beside the target.
    const test::TempFolder temp;
    for (const auto& targetName : { juce::String ("a.tornadisk"), juce::String::repeatedString ("n", 255) })
    {
        FileReplacement replacement (temp / targetName, 0644);
        ASSERT_EQ (replacement.error(), 0) << targetName;
        EXPECT_EQ (entryNames (temp.folder()), juce::StringArray (replacement.temporaryFile().getFileName()));
        EXPECT_TRUE (isTemporaryFileName (replacement.temporaryFile().getFileName()));
        EXPECT_EQ (replacement.temporaryFile().getParentDirectory(), temp.folder());

        // It records its writer: this machine (as its boot and process numbers) and this process.
        const auto writer = recordOf (replacement.temporaryFile().getFileName());
        EXPECT_NE (hexValue (writer.machine), 0u);
        EXPECT_EQ (hexValue (writer.process), (juce::uint64) ::getpid());
        EXPECT_NE (hexValue (writer.started), 0u);
    }
    EXPECT_TRUE (entryNames (temp.folder()).isEmpty()) << "a replacement never put in place leaves nothing";
}

TEST (AtomicReplace, OnlyTheProgramsOwnTemporaryFilesThatNoWriterHoldsAreCleared)
{
    const test::TempFolder temp;
    const auto target = temp / "Tornadisk.settings";
    const auto leftover = temp / staleName;
    const auto elsewhere = temp / "elsewhere";

    // Each case leaves something at a temporary name before the write; a running writer's
    // replacement is held for as long as the case lives.
    std::unique_ptr<FileReplacement> running;
    struct Case
    {
        const char* what;
        std::function<juce::File()> leave;  // what stands at a temporary name afterwards
        bool cleared;
    };
    const Case leftovers[] = {
        { "half a file a killed writer left", [&] { EXPECT_TRUE (leftover.replaceWithText ("<PROPERTIES><VAL")); return leftover; }, true },
        { "an empty file a killed writer left", [&] { EXPECT_TRUE (leftover.create().wasOk()); return leftover; }, true },
        { "a file a running writer holds", [&]
          {
              running = std::make_unique<FileReplacement> (temp / "other.settings", 0644);
              EXPECT_EQ (running->write ("half", 4).error, 0);
              return running->temporaryFile();
          }, false },
        { "a link at a temporary name", [&] { EXPECT_TRUE (elsewhere.createSymbolicLink (leftover, true)); return leftover; }, false },
        { "a folder at a temporary name", [&] { EXPECT_TRUE (leftover.createDirectory()); return leftover; }, false },
    };

    // Cleared by a write of new bytes, by one of the bytes already in place, and by the clearing
    // of the folder alone (before the folder goes, where nothing is written).
    enum class Clearing { newBytes, sameBytes, folderOnly };
    for (const auto& c : leftovers)
    {
        for (const auto clearing : { Clearing::newBytes, Clearing::sameBytes, Clearing::folderOnly })
        {
            SCOPED_TRACE (juce::String (c.what) + (clearing == Clearing::newBytes    ? ", new bytes"
                                                   : clearing == Clearing::sameBytes ? ", the bytes already in place"
                                                                                     : ", the folder cleared"));
            ASSERT_TRUE (removeTree (leftover));
            ASSERT_TRUE (elsewhere.replaceWithText ("kept"));
            ASSERT_TRUE (replaceFileAtomically (target, "old", 0644));
            const auto left = c.leave();
            ASSERT_TRUE (makeOld (left)) << "old enough that only a lock can tell it is in use";
            EXPECT_EQ (hasReplacementLeftover (target), c.cleared);

            const juce::String text = clearing == Clearing::newBytes ? "new" : "old";
            if (clearing == Clearing::folderOnly)
                removeReplacementLeftovers (temp.folder());
            else
                EXPECT_TRUE (replaceFileAtomically (target, text, 0644)) << "a leftover never stands in a write's way";
            EXPECT_EQ (target.loadFileAsString(), text);
            EXPECT_EQ (left.exists() || left.isSymbolicLink(), ! c.cleared);
            EXPECT_FALSE (hasReplacementLeftover (target));
            EXPECT_EQ (elsewhere.loadFileAsString(), "kept") << "a link is never followed";

            if (running != nullptr)
            {
                EXPECT_TRUE (running->commit()) << "the running writer finishes as if nothing had happened";
                EXPECT_EQ ((temp / "other.settings").loadFileAsString(), "half");
                running.reset();
            }
        }
    }
}

TEST (AtomicReplace, AFolderIsClearedOnlyOfItsOwnLeftoversNeverThroughALink)
{
    // A leftover in a folder reached as a link, and one in a folder below: neither is the
    // cleared folder's own.
    const test::TempFolder temp;
    const auto folder = temp / "Tornadisk";
    const auto linked = temp / "elsewhere";
    ASSERT_TRUE (folder.getChildFile ("licenses").createDirectory());
    ASSERT_TRUE (linked.createDirectory());
    ASSERT_TRUE (linked.createSymbolicLink (temp / "link", true));
    for (const auto& at : { folder, folder.getChildFile ("licenses"), linked })
        ASSERT_TRUE (childFile (at, staleName).replaceWithText ("half"));
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("the user's"));

    removeReplacementLeftovers (temp / "link");
    removeReplacementLeftovers (folder);
    removeReplacementLeftovers (temp / "missing");

    EXPECT_EQ (entryNames (folder), juce::StringArray ({ "licenses", "notes.txt" }));
    EXPECT_EQ (entryNames (folder.getChildFile ("licenses")), juce::StringArray (staleName));
    EXPECT_EQ (entryNames (linked), juce::StringArray (staleName));
}

TEST (AtomicReplace, AnotherUsersFileAtATemporaryNameIsNeverCleared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run: only root can make a file of another owner (run the tests as root for this case)";

    const test::TempFolder temp;
    const auto target = temp / "Tornadisk.settings";
    const auto theirs = temp / staleName;
    ASSERT_TRUE (theirs.replaceWithText ("theirs"));
    const int fd = ::open (theirs.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    const auto owned = ::fchown (fd, 65534, 65534);
    ::close (fd);
    ASSERT_EQ (owned, 0);
    ASSERT_TRUE (makeOld (theirs));

    EXPECT_FALSE (hasReplacementLeftover (target));
    EXPECT_TRUE (replaceFileAtomically (target, "new", 0644));
    EXPECT_TRUE (replaceFileAtomically (target, "new", 0644)); // the bytes already in place
    removeReplacementLeftovers (temp.folder());
    EXPECT_EQ (theirs.loadFileAsString(), "theirs");
}

TEST (AtomicReplace, AWriteClearsOnlyLeftoversOldEnoughThatNoWriterOfAnotherMountCanOwnThem)
{
    // A writer of another machine writing into the folder through another mount holds a lock
    // this machine does not see: its file looks unheld here, and only its age tells. Where the
    // file system refuses locks, the same goes for every file.
    const test::TempFolder temp;
    const auto target = temp / "project.tornadisk";
    const auto other = temp / staleName;

    struct Case
    {
        const char* what;
        juce::int64 ageMs;
        bool locksRefused;
        bool clearedByWrite, clearedByRemoval;
    };
    const Case cases[] = {
        { "fresh, unlocked", 0, false, false, true },
        { "a minute old, unlocked", 60 * 1000, false, false, true },
        { "just short of the age, unlocked", leftoverAgeMs - 60 * 1000, false, false, true },
        { "old, unlocked", leftoverAgeMs + 60 * 1000, false, true, true },
        { "fresh, locks refused", 0, true, false, false },
        { "old, locks refused", leftoverAgeMs + 60 * 1000, true, true, true },
    };
    enum class Clearing { newBytes, sameBytes, folderOnly };
    for (const auto& c : cases)
    {
        for (const auto clearing : { Clearing::newBytes, Clearing::sameBytes, Clearing::folderOnly })
        {
            SCOPED_TRACE (juce::String (c.what) + (clearing == Clearing::newBytes    ? ", new bytes"
                                                   : clearing == Clearing::sameBytes ? ", the bytes already in place"
                                                                                     : ", the folder cleared"));
            ASSERT_TRUE (replaceFileAtomically (target, "old", 0644));
            ASSERT_TRUE (other.replaceWithText ("<PROPERTIES><VAL"));
            ASSERT_TRUE (ageBy (other, c.ageMs));

            std::optional<ScopedLocksRefused> refused;
            if (c.locksRefused)
                refused.emplace();

            const bool cleared = clearing == Clearing::folderOnly ? c.clearedByRemoval : c.clearedByWrite;
            if (clearing == Clearing::folderOnly)
                removeReplacementLeftovers (temp.folder());
            else
                EXPECT_TRUE (replaceFileAtomically (target, clearing == Clearing::newBytes ? "new" : "old", 0644));
            EXPECT_EQ (other.existsAsFile(), ! cleared);
            EXPECT_EQ (target.loadFileAsString(), clearing == Clearing::newBytes ? "new" : "old");
            EXPECT_EQ (temporaryNamesIn (temp.folder()).size(), cleared ? 0 : 1) << "no write leaves its own behind";
            ASSERT_TRUE (removeTree (other));
        }
    }
}

TEST (AtomicReplace, WritersThatCannotLockStillWriteAndKeepTheirFilesWhileTheyRun)
{
    const test::TempFolder temp;
    const auto target = temp / "Tornadisk.settings";
    const ScopedLocksRefused refused;

    FileReplacement unheld (target, 0644);
    ASSERT_EQ (unheld.error(), 0);
    ASSERT_TRUE (unheld.write ("kept", 4));
    EXPECT_TRUE (replaceFileAtomically (temp / "other.settings", "other", 0644)) << "another writer meanwhile";
    ASSERT_TRUE (makeOld (unheld.temporaryFile()));
    EXPECT_FALSE (hasReplacementLeftover (target));
    EXPECT_TRUE (replaceFileAtomically (temp / "other.settings", "other 2", 0644)) << "and another, an hour on";
    EXPECT_TRUE (unheld.commit()) << "an unheld file whose writer runs is no leftover, however old";
    EXPECT_EQ (target.loadFileAsString(), "kept");
}

TEST (AtomicReplace, ACommitWhoseTemporaryWasTakenSaysSoAndPutsNothingInPlace)
{
    // The temporary file removed from under the writer (by a program that took it for a
    // leftover) while it was written, or between the commit's last look and its rename, and
    // another file put at its name: neither becomes the target.
    const test::TempFolder temp;
    const auto target = temp / "Live set.tornadisk";
    enum class Taken { removed, removedBeforeTheRename, replacedByAnother };
    for (const auto taken : { Taken::removed, Taken::removedBeforeTheRename, Taken::replacedByAnother })
    {
        const bool replacedByAnother = taken == Taken::replacedByAnother;
        SCOPED_TRACE (replacedByAnother ? "another file at its name" : taken == Taken::removed ? "removed" : "removed before the rename");
        ASSERT_TRUE (replaceFileAtomically (target, "before", 0644));
        FileReplacement replacement (target, 0644);
        ASSERT_TRUE (replacement.write ("ours", 4));
        if (taken != Taken::removedBeforeTheRename)
            ASSERT_TRUE (replacement.temporaryFile().deleteFile());
        if (replacedByAnother)
            ASSERT_TRUE (replacement.temporaryFile().replaceWithText ("someone else's"));

        std::optional<test::ScopedSourceRemovedBeforeRename> removedBeforeTheRename;
        if (taken == Taken::removedBeforeTheRename)
            removedBeforeTheRename.emplace();
        const auto committed = replacement.commit();
        removedBeforeTheRename.reset();
        EXPECT_EQ (committed.error, ESTALE);
        EXPECT_EQ (writeErrorText (committed.error), "its temporary file was removed while it was written");
        EXPECT_EQ (target.loadFileAsString(), "before");
        EXPECT_EQ (replacement.temporaryFile().existsAsFile(), replacedByAnother) << "what is not ours is left as it is";
        ASSERT_TRUE (removeTree (replacement.temporaryFile()));
    }
}

TEST (AtomicReplace, AnAbandonedWriteLeavesNothingAndPutsNothingInPlace)
{
    const test::TempFolder temp;
    const auto target = temp / "Take.mp3";
    ASSERT_TRUE (replaceFileAtomically (target, "earlier", 0644));

    FileReplacement replacement (target, newFileMode);
    ASSERT_TRUE (replacement.write ("half", 4));
    replacement.abandon();
    EXPECT_EQ (entryNames (temp.folder()), juce::StringArray ("Take.mp3")) << "gone at once, before the object";
    EXPECT_EQ (replacement.write ("more", 4).error, ECANCELED);
    EXPECT_EQ (replacement.commit().error, ECANCELED);
    EXPECT_EQ (target.loadFileAsString(), "earlier");
}

TEST (AtomicReplace, AUsersFileKeptAsALinkIsWrittenThroughItAndTheLinkStays)
{
    // As dotfile managers keep configuration: the file the program names is a link (absolute or
    // relative, a chain of two, one reached through a linked folder) to a file in another folder.
    const test::TempFolder temp;
    const auto config = temp / "config";
    const auto dotfiles = temp / "dotfiles";
    const auto real = dotfiles.getChildFile ("Tornadisk.settings");
    ASSERT_TRUE ((dotfiles.getChildFile ("sub")).createDirectory());
    ASSERT_TRUE (config.createDirectory());
    ASSERT_TRUE ((dotfiles.getChildFile ("sub")).createSymbolicLink (temp / "linked-sub", true));

    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& link)> make;
    };
    const auto linkTo = [] (const juce::String& to, const juce::File& at)
    {
        return ::symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
    };
    const Case cases[] = {
        { "absolute", [&] (const juce::File& link) { return linkTo (real.getFullPathName(), link); } },
        { "relative", [&] (const juce::File& link) { return linkTo ("../dotfiles/Tornadisk.settings", link); } },
        { "a chain of two", [&] (const juce::File& link)
          { return linkTo (real.getFullPathName(), config.getChildFile ("middle")) && linkTo ("middle", link); } },
        { "relative from a linked folder", [&] (const juce::File& link)
          { return linkTo ("../Tornadisk.settings", temp / "linked-sub/up") && linkTo ((temp / "linked-sub/up").getFullPathName(), link); } },
    };

    for (const auto& c : cases)
    {
        for (const bool sameBytes : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (sameBytes ? ", the bytes already in place" : ""));
            ASSERT_TRUE (replaceFileAtomically (real, "old", 0644));
            const auto link = config.getChildFile ("Tornadisk.settings");
            ASSERT_TRUE (c.make (link));

            const juce::String text = sameBytes ? "old" : "new";
            EXPECT_EQ (writeRefusal (link), 0);
            const auto written = replaceFileAtomically (link, text, 0644);
            EXPECT_TRUE (written) << writeErrorText (written.error);
            EXPECT_TRUE (link.isSymbolicLink()) << "the link stays";
            EXPECT_EQ (real.loadFileAsString(), text);
            EXPECT_TRUE (temporaryNamesIn (config).isEmpty());
            EXPECT_TRUE (temporaryNamesIn (dotfiles).isEmpty());

            FileReplacement replacement (link, 0644);
            EXPECT_EQ (replacement.replacedFile(), real);
            EXPECT_EQ (replacement.temporaryFile().getParentDirectory(), dotfiles) << "written in the real file's own folder";

            for (const auto& name : entryNames (config))
                ASSERT_TRUE (removeTree (config.getChildFile (name)));
            ASSERT_TRUE (removeTree (temp / "linked-sub/up"));
        }
    }
}

TEST (AtomicReplace, ALinkThatLeadsToNoFileIsRefusedWithItsReasonAndTheInstallersNeverFollow)
{
    const test::TempFolder temp;
    const auto real = temp / "real.tornadisk";
    ASSERT_TRUE (replaceFileAtomically (real, "kept", 0644));
    ASSERT_TRUE ((temp / "folder").createDirectory());
    ASSERT_EQ (::mkfifo ((temp / "fifo").getFullPathName().toRawUTF8(), 0644), 0);

    const auto linkTo = [&] (const juce::String& to, const juce::String& name)
    {
        const auto at = temp / name;
        EXPECT_EQ (::symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
        return at;
    };

    struct Case { const char* what; juce::File link; TargetLink how; int error; };
    const Case cases[] = {
        { "to nothing", linkTo ("missing.tornadisk", "dangling"), TargetLink::writtenThrough, ENOLINK },
        { "into a missing folder", linkTo ("nowhere/x.tornadisk", "to-missing-folder"), TargetLink::writtenThrough, ENOLINK },
        { "to a folder", linkTo ("folder", "to-folder"), TargetLink::writtenThrough, ENOLINK },
        { "to a FIFO", linkTo ("fifo", "to-fifo"), TargetLink::writtenThrough, ENOLINK },
        { "to itself", linkTo ("loop", "loop"), TargetLink::writtenThrough, ENOLINK },
        { "the installer's, to a file", linkTo ("real.tornadisk", "installers"), TargetLink::refused, ELOOP },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (writeRefusal (c.link, c.how), c.error);
        EXPECT_EQ (replaceFileAtomically (c.link, "never", 0644, c.how).error, c.error);
        EXPECT_EQ (FileReplacement (c.link, 0644, c.how).error(), c.error);
        EXPECT_TRUE (c.link.isSymbolicLink()) << "the link stays";
    }
    EXPECT_EQ (writeErrorText (ENOLINK), "it is a symbolic link that does not lead to a file");
    EXPECT_EQ (real.loadFileAsString(), "kept");
    EXPECT_TRUE (temporaryNamesIn (temp.folder()).isEmpty());

    // A chain longer than the kernel follows.
    auto next = juce::String ("real.tornadisk");
    for (int i = 0; i <= maxLinksFollowed; ++i)
        next = linkTo (next, "chain" + juce::String (i)).getFileName();
    EXPECT_EQ (replaceFileAtomically (temp / next, "never", 0644).error, ENOLINK);
    EXPECT_TRUE (replaceFileAtomically (temp / "chain1", "through", 0644)) << "a shorter one is followed";
    EXPECT_EQ (real.loadFileAsString(), "through");
}

TEST (AtomicReplace, AUsersFileNamedLikeAnOutputIsNeverRemoved)
{
    // What earlier writers took for their own leftovers: the name of the output and ".new", or
    // the other writers' temporary names beside it.
    const test::TempFolder temp;
    const juce::StringArray theirs { "report.png.new", "setup.log.new", "report_temp1a2b3c4d.png", ".report_temp1a2b3c4d.png",
                                     "report.partial.png", ".orvek-tmp-notours" };
    for (const auto& name : theirs)
        ASSERT_TRUE ((temp / name).replaceWithText ("the user's " + name));

    for (const auto& output : { "report.png", "setup.log" })
    {
        ASSERT_TRUE (replaceFileAtomically (temp / output, "new", 0644));
        ASSERT_TRUE (replaceFileAtomically (temp / output, "newer", 0644));
        ASSERT_TRUE (replaceFileAtomically (temp / output, "newer", 0644));  // already in place
    }

    for (const auto& name : theirs)
        EXPECT_EQ ((temp / name).loadFileAsString(), "the user's " + name);
    EXPECT_EQ (entryNames (temp.folder()).size(), theirs.size() + 2) << entryNames (temp.folder()).joinIntoString (", ");
}

TEST (AtomicReplace, TheLongestNameAFolderHoldsIsWrittenAndALongerOneSaysSo)
{
    const test::TempFolder temp;
    for (const auto* letter : { "a", "\xc3\xa9", "\xe6\xbc\xa2" })
    {
        const auto bytes = std::strlen (letter);
        const auto longest = juce::String::repeatedString (juce::String::fromUTF8 (letter), (int) (longestFileNameBytes / bytes));
        SCOPED_TRACE (longest.getNumBytesAsUTF8());

        ASSERT_TRUE (replaceFileAtomically (temp / longest, "first", 0644));
        ASSERT_TRUE (replaceFileAtomically (temp / longest, "second", 0644));
        EXPECT_EQ ((temp / longest).loadFileAsString(), "second");

        const auto result = replaceFileAtomically (temp / (longest + juce::String::fromUTF8 (letter)), "never", 0644);
        EXPECT_EQ (result.error, ENAMETOOLONG);
        EXPECT_EQ (writeErrorText (result.error), "the name or the path is longer than the file system allows");
        ASSERT_TRUE ((temp / longest).deleteFile());
    }
    EXPECT_TRUE (entryNames (temp.folder()).isEmpty());
}

TEST (AtomicReplace, AFullDiskKeepsTheEarlierFileAndLeavesNoTemporaryFile)
{
    const test::TempFolder temp;
    const auto target = temp / "updates.json";
    ASSERT_TRUE (replaceFileAtomically (target, "{ \"skippedUpdate\": \"1.0.1\" }", 0644));
    const auto before = target.loadFileAsString();

    WriteResult result;
    {
        const test::FileSizeLimit full (16);
        result = replaceFileAtomically (target, juce::String::repeatedString ("x", 4096), 0644);
    }
    EXPECT_EQ (result.error, EFBIG);
    EXPECT_EQ (target.loadFileAsString(), before);
    EXPECT_EQ (entryNames (temp.folder()), juce::StringArray ("updates.json"));
}

/** A writer in another process: it makes its temporary file (under refused locks when asked),
    writes a part and waits to be killed. The guard kills and reaps it whatever assertion ends
    the test first. */
class WriterChild
{
public:
    WriterChild (const juce::File& target, bool locksRefused)
    {
        int ready[2];
        if (::pipe (ready) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            std::optional<ScopedLocksRefused> refused;
            if (locksRefused)
                refused.emplace();
            FileReplacement replacement (target, 0644);
            replacement.write ("hal", 3);
            const char byte = replacement.error() == 0 ? 'y' : 'n';
            [[maybe_unused]] const auto sent = ::write (ready[1], &byte, 1);
            ::pause();
            ::_exit (0);
        }
        guard = std::make_unique<ChildGuard> (pid);
        ::close (ready[1]);
        char byte = 0;
        started = pid > 0 && ::read (ready[0], &byte, 1) == 1 && byte == 'y';
        ::close (ready[0]);
    }

    bool started = false;
    std::unique_ptr<ChildGuard> guard;
};

TEST (AtomicReplace, AWriterOfThisMachineKeepsItsFileWhileItRunsAndTheNextWriteClearsItOnceItIsKilled)
{
    // Whether the file system keeps locks or not: while the writer runs its file stays, however
    // old; once it is killed, the next write into the folder (or a start's clearing) takes what
    // it left, at once.
    enum class Next { newBytes, sameBytes, startsClearing };
    for (const bool locksRefused : { false, true })
    {
        for (const auto next : { Next::newBytes, Next::sameBytes, Next::startsClearing })
        {
            SCOPED_TRACE (juce::String (locksRefused ? "locks refused" : "locks kept")
                          + (next == Next::newBytes ? ", new bytes" : next == Next::sameBytes ? ", the bytes already in place" : ", a start's clearing"));
            const test::TempFolder temp;
            const auto target = temp / "project.tornadisk";
            ASSERT_TRUE (replaceFileAtomically (target, "whole", 0644));

            WriterChild writer (target, locksRefused);
            ASSERT_TRUE (writer.started);

            std::optional<ScopedLocksRefused> refused;
            if (locksRefused)
                refused.emplace();

            ASSERT_TRUE (replaceFileAtomically (temp / "other.tornadisk", "other", 0644));
            const auto held = temporaryNamesIn (temp.folder());
            ASSERT_EQ (held.size(), 1);
            ASSERT_TRUE (makeOld (temp / held[0]));
            ASSERT_TRUE (replaceFileAtomically (temp / "other.tornadisk", "other 2", 0644));
            clearReplacementLeftovers (temp.folder());
            EXPECT_EQ (temporaryNamesIn (temp.folder()), held);
            EXPECT_FALSE (hasReplacementLeftover (target));

            ASSERT_TRUE (writer.guard->kill());
            ASSERT_TRUE (setModificationTimeMs (temp / held[0], juce::Time::currentTimeMillis())) << "fresh: only its writer's end tells";

            EXPECT_EQ (temporaryNamesIn (temp.folder()), held) << "hidden, and nothing a user opens";
            EXPECT_TRUE (hasReplacementLeftover (target));
            EXPECT_EQ (target.loadFileAsString(), "whole");

            if (next == Next::startsClearing)
                clearReplacementLeftovers (temp.folder());
            else
                ASSERT_TRUE (replaceFileAtomically (target, next == Next::newBytes ? "new" : "whole", 0644));
            EXPECT_EQ (entryNames (temp.folder()), juce::StringArray ({ "other.tornadisk", "project.tornadisk" }));
        }
    }
}

TEST (AtomicReplace, AWriterIsGoneOnlyWhenItsNameRecordsThisMachineAndAProcessThatEnded)
{
    // Files nobody holds, each at a name that records a writer. A writer of this machine whose
    // process has ended, or whose number now belongs to a process started later, is gone: its
    // file goes with the next write, fresh as it is. One of another machine (the same process
    // number over a share means nothing here), and one an earlier version named without a record,
    // are told by age alone; one whose process runs keeps its file however old.
    const test::TempFolder temp;
    const auto target = temp / "Tornadisk.settings";
    const auto ours = thisProcess (temp.folder());

    pid_t ended = ::fork();
    ASSERT_GE (ended, 0);
    if (ended == 0)
        ::_exit (0);
    ASSERT_EQ (::waitpid (ended, nullptr, 0), ended);

    auto otherMachine = ours;
    otherMachine.machine = hexDigits (hexValue (ours.machine) ^ 0x5a5a, 16);
    auto endedProcess = ours;
    endedProcess.process = hexDigits ((juce::uint64) ended, 8);
    auto reused = ours;
    reused.started = hexDigits (hexValue (ours.started) - 1, 16);
    auto reusedLater = ours;
    reusedLater.started = hexDigits (hexValue (ours.started) + 1, 16);
    auto noMachine = endedProcess;
    noMachine.machine = hexDigits (0, 16);

    struct Case
    {
        const char* what;
        juce::String name;
        bool clearedFresh, clearedOld;
    };
    const Case cases[] = {
        { "this machine, a process that ended", nameRecording (endedProcess), true, true },
        { "this machine, its number given to a process started later", nameRecording (reused), true, true },
        { "this machine, its number given to a process started earlier", nameRecording (reusedLater), true, true },
        { "this machine, a process that runs", nameRecording (ours), false, false },
        { "another machine, the number of a process that ended here", nameRecording (otherMachine), false, true },
        { "a machine that could not be told", nameRecording (noMachine), false, true },
        { "an earlier version's name", staleName, false, true },
    };
    enum class Clearing { newBytes, sameBytes, startsClearing };
    for (const auto& c : cases)
    {
        for (const bool old : { false, true })
        {
            for (const auto clearing : { Clearing::newBytes, Clearing::sameBytes, Clearing::startsClearing })
            {
                SCOPED_TRACE (juce::String (c.what) + (old ? ", old" : ", fresh")
                              + (clearing == Clearing::newBytes ? ", new bytes" : clearing == Clearing::sameBytes ? ", the bytes already in place" : ", a start's clearing"));
                ASSERT_TRUE (replaceFileAtomically (target, "old", 0644));
                const auto left = temp / c.name;
                ASSERT_TRUE (left.replaceWithText ("<PROPERTIES><VAL"));
                if (old)
                    ASSERT_TRUE (makeOld (left));

                const bool cleared = old ? c.clearedOld : c.clearedFresh;
                EXPECT_EQ (hasReplacementLeftover (target), cleared);
                if (clearing == Clearing::startsClearing)
                    clearReplacementLeftovers (temp.folder());
                else
                    EXPECT_TRUE (replaceFileAtomically (target, clearing == Clearing::newBytes ? "new" : "old", 0644));
                EXPECT_EQ (left.existsAsFile(), ! cleared);
                EXPECT_EQ (temporaryNamesIn (temp.folder()).size(), cleared ? 0 : 1) << "no write leaves its own behind";
                ASSERT_TRUE (removeTree (left));
            }
        }
    }
}

TEST (AtomicReplace, AgeIsJudgedOnTheFileSystemsOwnClock)
{
    // This machine's clock two hours ahead of the file server's (or behind it): a file of a writer
    // this machine cannot see is judged by the time the file system gives a file made now, so a
    // fresh one stays, one dated after that time stays, and one old by it goes.
    const test::TempFolder temp;
    const auto target = temp / "project.tornadisk";
    const auto other = temp / staleName;
    constexpr juce::int64 hours = 60 * 60 * 1000;

    struct Case
    {
        const char* what;
        juce::int64 ageMs;   // on the file system's clock, the true one here
        juce::int64 localClockAheadMs;
        bool cleared;
    };
    const Case cases[] = {
        { "fresh, the local clock 2 h ahead", 0, 2 * hours, false },
        { "a minute short of the age, the local clock 2 h ahead", leftoverAgeMs - 60 * 1000, 2 * hours, false },
        { "dated 2 h after now, the local clock 4 h ahead", -2 * hours, 4 * hours, false },
        { "dated 2 h after now, the clocks agreeing", -2 * hours, 0, false },
        { "old, the local clock 2 h behind", leftoverAgeMs + 60 * 1000, -2 * hours, true },
        { "old, the clocks agreeing", leftoverAgeMs + 60 * 1000, 0, true },
    };
    enum class Clearing { newBytes, sameBytes, startsClearing };
    for (const auto& c : cases)
    {
        for (const bool locksRefused : { false, true })
        {
            for (const auto clearing : { Clearing::newBytes, Clearing::sameBytes, Clearing::startsClearing })
            {
                SCOPED_TRACE (juce::String (c.what) + (locksRefused ? ", locks refused" : "")
                              + (clearing == Clearing::newBytes ? ", new bytes" : clearing == Clearing::sameBytes ? ", the bytes already in place" : ", a start's clearing"));
                ASSERT_TRUE (replaceFileAtomically (target, "old", 0644));
                ASSERT_TRUE (other.replaceWithText ("<PROPERTIES><VAL"));
                ASSERT_TRUE (ageBy (other, c.ageMs));

                std::optional<ScopedLocksRefused> refused;
                if (locksRefused)
                    refused.emplace();
                bool foundFirst = false;
                {
                    const test::ScopedClockOffset clock (c.localClockAheadMs);
                    foundFirst = hasReplacementLeftover (target);
                    if (clearing == Clearing::startsClearing)
                        clearReplacementLeftovers (temp.folder());
                    else
                        EXPECT_TRUE (replaceFileAtomically (target, clearing == Clearing::newBytes ? "new" : "old", 0644));
                }
                EXPECT_EQ (foundFirst, c.cleared);
                EXPECT_EQ (other.existsAsFile(), ! c.cleared);
                ASSERT_TRUE (removeTree (other));
            }
        }
    }
}

/** Permission bits as they are written: "0644". */
juce::String octal (int bits)
{
    return juce::String::formatted ("%04o", bits);
}

/** The permission bits of every temporary file made while it lives, as each was made, before its
    writer could change anything: what another user watching the folder can open. */
class TemporaryModesAsMade
{
public:
    TemporaryModesAsMade()
        : watch ([this] (const juce::String& path, int fd)
                 {
                     struct stat info {};
                     if (isTemporaryFileName (juce::File (path).getFileName()) && ::fstat (fd, &info) == 0)
                         modes.push_back ((int) (info.st_mode & 07777));
                 })
    {
    }

    std::vector<int> modes;

private:
    test::WatchedFilesMade watch;
};

TEST (AtomicReplace, ATemporaryIsItsWritersAloneFromItsFirstByteAndTheFileGetsItsModeOnlyAtTheCommit)
{
    // Kept private (0600), read-only (0444) or shared with a group (0640), also behind a link; a
    // new file takes the mode given, or what any new file gets (0666 less the umask: -1 below);
    // the installer's exact modes win. Under any umask, no temporary is ever more open than 0600.
    struct Case
    {
        const char* what;
        FileMode mode;
        int before;  // -1: no file yet
        bool throughALink;
        int after;   // -1: 0666 less the umask
    };
    const Case cases[] = {
        { "new, the mode any new file gets", newFileMode, -1, false, -1 },
        { "new, 0644", 0644, -1, false, 0644 },
        { "new, 0600", 0600, -1, false, 0600 },
        { "0600 replaced by a 0644 write", 0644, 0600, false, 0600 },
        { "0600 replaced by a document's write", newFileMode, 0600, false, 0600 },
        { "0444 replaced", 0644, 0444, false, 0444 },
        { "0640 behind a link", 0644, 0640, true, 0640 },
        { "0600 behind a link, a document's write", newFileMode, 0600, true, 0600 },
        { "0600 replaced, exactly 0755", FileMode::exactly (0755), 0600, false, 0755 },
        { "0755 replaced, exactly 0644", FileMode::exactly (0644), 0755, false, 0644 },
    };
    for (const mode_t mask : { 022, 077, 027, 0 })
    {
        for (const auto& c : cases)
        {
            for (const bool sameBytes : { false, true })
            {
                SCOPED_TRACE (juce::String (c.what) + ", umask " + octal ((int) mask)
                              + (sameBytes ? ", the bytes already in place" : ""));
                const test::TempFolder temp;
                const auto real = temp / "dotfiles/Tornadisk.settings";
                const auto named = c.throughALink ? temp / "config/Tornadisk.settings" : real;
                ASSERT_TRUE (real.getParentDirectory().createDirectory());
                if (c.before >= 0)
                    ASSERT_TRUE (test::writeFileWithMode (real, "old", (mode_t) c.before));
                if (c.throughALink)
                    ASSERT_TRUE (named.getParentDirectory().createDirectory() && test::makeSymbolicLink ("../dotfiles/Tornadisk.settings", named));

                const juce::String text = sameBytes && c.before >= 0 ? "old" : "new";
                const ScopedUmask umask (mask);
                TemporaryModesAsMade made;
                {
                    // Until its commit its temporary file is open to its writer alone.
                    FileReplacement replacement (named, c.mode);
                    ASSERT_EQ (replacement.error(), 0);
                    EXPECT_EQ (modeOf (replacement.temporaryFile()), 0600);
                }
                const auto written = replaceFileAtomically (named, text, c.mode);
                EXPECT_TRUE (written) << writeErrorText (written);
                EXPECT_EQ (real.loadFileAsString(), text);
                EXPECT_EQ (modeOf (real), c.after >= 0 ? c.after : 0666 & ~(int) mask);
                EXPECT_EQ (named.isSymbolicLink(), c.throughALink);

                ASSERT_FALSE (made.modes.empty());
                for (const auto asMade : made.modes)
                    EXPECT_EQ (asMade, 0600) << "as made: " << octal (asMade);
            }
        }
    }
}

TEST (AtomicReplace, AReplacedFileKeepsItsAccessListAndTheUsersAttributesAndOneWithoutAListGetsNone)
{
    // One other user (nobody, 65534) granted access by an ACL, so the mode's group bits are its
    // mask; a file without one in a folder whose default ACL grants that user; a new file there.
    // Every writer's kind of write: a document's (the mode any new file gets), one of a given
    // mode, and a writer that opens its temporary file by its path (an export).
    const test::TempFolder probe;
    if (const auto error = setAccessList (probe.folder(), "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT); error != 0)
        GTEST_SKIP() << "not run: the test folder's file system keeps no ACLs (" << std::strerror (error) << ")";
    if (::setxattr (probe.folder().getFullPathName().toRawUTF8(), "user.probe", "x", 1, 0) != 0)
        GTEST_SKIP() << "not run: the test folder's file system keeps no user attributes (" << std::strerror (errno) << ")";

    struct Case
    {
        const char* what;
        const char* list;        // the replaced file's ACL, or none
        int before;              // its mode, -1: no file yet
        bool folderDefault;      // the folder's default ACL grants nobody
        const char* listAfter;   // "" for none beyond the mode
        int after;
    };
    const Case cases[] = {
        { "a user granted reading", "u::rw-,u:65534:r--,g::---,m::r--,o::---", 0640, false, "user::rw-,user:65534:r--,group::---,mask::r--,other::---", 0640 },
        { "a user granted reading and writing", "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", 0660, false, "user::rw-,user:65534:rw-,group::r--,mask::rw-,other::---", 0660 },
        { "the same in a folder with a default ACL", "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", 0660, true, "user::rw-,user:65534:rw-,group::r--,mask::rw-,other::---", 0660 },
        { "none, in a folder with a default ACL", nullptr, 0640, true, "", 0640 },
        { "none, private, in a folder with a default ACL", nullptr, 0600, true, "", 0600 },
        { "new, in a folder with a default ACL", nullptr, -1, true, "user::rw-,user:65534:r-x,group::---,mask::r--,other::---", 0640 },
    };
    enum class Writer { document, givenMode, byPath };
    for (const auto& c : cases)
    {
        for (const auto writer : { Writer::document, Writer::givenMode, Writer::byPath })
        {
            SCOPED_TRACE (juce::String (c.what) + (writer == Writer::document ? ", a document" : writer == Writer::givenMode ? ", 0644" : ", written by its path"));
            const test::TempFolder temp;
            const auto folder = temp / "shared";
            ASSERT_TRUE (folder.createDirectory());
            const auto file = folder.getChildFile ("Live set.tornadisk");
            if (c.before >= 0)
            {
                ASSERT_TRUE (test::writeFileWithMode (file, "old", (mode_t) c.before));
                ASSERT_EQ (::setxattr (file.getFullPathName().toRawUTF8(), "user.tag", "blue", 4, 0), 0);
                if (c.list != nullptr)
                    ASSERT_EQ (setAccessList (file, c.list), 0);
            }
            if (c.folderDefault)
                ASSERT_EQ (setAccessList (folder, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT), 0);

            const ScopedUmask umask (077);  // a default ACL takes the umask's place
            const FileMode mode = writer == Writer::givenMode && c.before >= 0 ? FileMode (0644) : FileMode (newFileMode);
            WriteResult written;
            if (writer == Writer::byPath)
            {
                FileReplacement replacement (file, mode);
                juce::FileOutputStream stream (replacement.temporaryFile());
                stream << "new";
                stream.flush();
                written = replacement.commit();
            }
            else
            {
                written = replaceFileAtomically (file, "new", mode);
            }
            ASSERT_TRUE (written) << writeErrorText (written);

            EXPECT_EQ (file.loadFileAsString(), "new");
            EXPECT_EQ (accessListOf (file), c.listAfter);
            EXPECT_EQ (modeOf (file), c.after) << octal (modeOf (file));
            EXPECT_EQ (attributeOf (file, "user.tag"), c.before >= 0 ? "blue" : "");
        }
    }
}

TEST (AtomicReplace, AnAccessListThatCannotBeGivenFailsTheWriteAndTheOldFileStays)
{
    // Without its ACL the new file would grant its group what the list's mask grants (or, where
    // the folder's default ACL gave the temporary file one, what that grants): the write fails
    // with the file system's error, and the old file stays as it was, list and all.
    const test::TempFolder probe;
    if (const auto error = setAccessList (probe.folder(), "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT); error != 0)
        GTEST_SKIP() << "not run: the test folder's file system keeps no ACLs (" << std::strerror (error) << ")";

    struct Case { const char* what; const char* list; bool folderDefault; const char* listAfter; };
    const Case cases[] = {
        { "a user granted reading", "u::rw-,u:65534:r--,g::---,m::r--,o::---", false, "user::rw-,user:65534:r--,group::---,mask::r--,other::---" },
        { "none, in a folder with a default ACL", nullptr, true, "" },
    };
    for (const auto& c : cases)
    {
        for (const int error : { EIO, EPERM, ENOSPC })
        {
            SCOPED_TRACE (juce::String (c.what) + ", " + juce::String (std::strerror (error)));
            const test::TempFolder temp;
            const auto folder = temp / "shared";
            ASSERT_TRUE (folder.createDirectory());
            const auto file = folder.getChildFile ("Live set.tornadisk");
            ASSERT_TRUE (test::writeFileWithMode (file, "old", 0640));
            if (c.list != nullptr)
                ASSERT_EQ (setAccessList (file, c.list), 0);
            if (c.folderDefault)
                ASSERT_EQ (setAccessList (folder, "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", ACL_TYPE_DEFAULT), 0);

            WriteResult written;
            {
                const test::ScopedAccessListsRefused refused (error);
                written = replaceFileAtomically (file, "new", newFileMode);
            }
            EXPECT_EQ (written.error, error);
            EXPECT_EQ (file.loadFileAsString(), "old");
            EXPECT_EQ (accessListOf (file), c.listAfter);
            EXPECT_EQ (modeOf (file), 0640);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file is left";
        }
    }
}

TEST (AtomicReplace, AReplacedFileKeepsItsOwnerWhereTheWriterMayGiveIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run: only root can make a file of another owner (run the tests as root for this case)";

    // Root gives the file back to its owner; an ordinary user may not (its file system user
    // becomes "nobody" here): it writes all the same, the new file its own, without the
    // set-user bit of an owner it no longer has.
    constexpr uid_t nobody = 65534;
    const test::TempFolder temp;
    ASSERT_EQ (::chmod (temp.folder().getFullPathName().toRawUTF8(), 0777), 0);
    const auto file = temp / "shared.tornadisk";
    struct stat info {};

    ASSERT_TRUE (test::writeFileWithMode (file, "theirs", 0640));
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    EXPECT_TRUE (replaceFileAtomically (file, "root's", 0644));
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, nobody);
    EXPECT_EQ (info.st_gid, nobody);
    EXPECT_EQ (info.st_mode & 07777, 0640u);

    ASSERT_TRUE (test::writeFileWithMode (file, "root's", 04755));
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 0, 0), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 04755), 0);
    const auto previous = ::setfsuid (nobody);
    const auto written = replaceFileAtomically (file, "nobody's", 0644);
    ::setfsuid ((uid_t) previous);
    EXPECT_TRUE (written) << writeErrorText (written);
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, nobody);
    EXPECT_EQ (info.st_mode & 07777, 0755u);
    EXPECT_EQ (file.loadFileAsString(), "nobody's");
}

/** The names in a folder given by its bytes, for a folder whose name is not UTF-8. */
std::vector<std::string> namesInFolder (const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.push_back (entry->d_name);
        ::closedir (dir);
    }
    return names;
}

/** The whole of a file given by its bytes. */
std::string bytesOf (const std::string& path)
{
    std::string bytes;
    if (auto* in = std::fopen (path.c_str(), "rb"))
    {
        char buffer[256];
        for (size_t got; (got = std::fread (buffer, 1, sizeof (buffer), in)) > 0;)
            bytes.append (buffer, got);
        std::fclose (in);
    }
    return bytes;
}

TEST (AtomicReplace, ALinkIntoAFolderWhoseNameIsNotUtf8IsWrittenThrough)
{
    // An old folder named in Latin-1 ("M\xfcsik"), no text a juce::String holds as it is.
    const test::TempFolder temp;
    const auto folder = temp.folder().getFullPathName().toStdString() + "/M\xfcsik";
    const auto real = folder + "/set.tornadisk";
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    auto* out = std::fopen (real.c_str(), "wb");
    ASSERT_NE (out, nullptr);
    std::fputs ("old", out);
    std::fclose (out);
    ASSERT_EQ (::chmod (real.c_str(), 0600), 0);

    for (const bool relative : { true, false })
    {
        SCOPED_TRACE (relative ? "a relative link" : "an absolute link");
        const auto link = temp / "set.tornadisk";
        ASSERT_EQ (::symlink (relative ? "M\xfcsik/set.tornadisk" : real.c_str(), link.getFullPathName().toRawUTF8()), 0);

        EXPECT_EQ (writeRefusal (link), 0);
        const auto written = replaceFileAtomically (link, relative ? "through" : "again", 0644);
        EXPECT_TRUE (written) << writeErrorText (written);
        EXPECT_EQ (bytesOf (real), relative ? "through" : "again");

        // Written by a writer that opens its temporary file by its path, too.
        {
            FileReplacement replacement (link, newFileMode);
            ASSERT_EQ (replacement.error(), 0) << writeErrorText (replacement.error());
            juce::FileOutputStream stream (replacement.temporaryFile());
            ASSERT_TRUE (stream.openedOk()) << replacement.temporaryFile().getFullPathName();
            stream << "by path";
            stream.flush();
            EXPECT_TRUE (replacement.commit());
        }
        EXPECT_EQ (bytesOf (real), "by path");

        struct stat info {};
        ASSERT_EQ (::stat (real.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0600u);
        EXPECT_TRUE (link.isSymbolicLink()) << "the link stays";
        EXPECT_EQ (namesInFolder (folder), std::vector<std::string> { "set.tornadisk" });
        ASSERT_TRUE (link.deleteFile());
    }
}

TEST (AtomicReplace, AFailureInTheFolderALinkLeadsIntoNamesThatFolder)
{
    // The link's own folder is writable, the one its file is in is not: the message, which names
    // the link, says where the write failed.
    const test::TempFolder temp;
    const auto locked = temp / "locked";
    const auto config = temp / "config";
    ASSERT_TRUE (test::writeFileWithMode (locked.getChildFile ("Tornadisk.settings"), "old", 0644));
    ASSERT_TRUE (test::writeFileWithMode (locked.getChildFile ("beside.settings"), "old", 0644));
    ASSERT_TRUE (config.createDirectory());
    ASSERT_TRUE (test::makeSymbolicLink ("../locked/Tornadisk.settings", config.getChildFile ("Tornadisk.settings")));
    ASSERT_TRUE (test::makeSymbolicLink ("beside.settings", locked.getChildFile ("link.settings")));
    ASSERT_EQ (::chmod (config.getFullPathName().toRawUTF8(), 0777), 0);

    const test::ReadOnlyFolder readOnly (locked);
    const auto throughLink = replaceFileAtomically (config.getChildFile ("Tornadisk.settings"), "new", 0644);
    EXPECT_EQ (throughLink.error, EACCES);
    EXPECT_EQ (writeErrorText (throughLink), "the folder is not writable (it is a link into " + locked.getFullPathName() + ")");
    const FileReplacement replacement (config.getChildFile ("Tornadisk.settings"), 0644);
    EXPECT_EQ (writeErrorText (replacement.result()), writeErrorText (throughLink));

    // A file in that folder, or a link beside its file, names no other.
    EXPECT_EQ (writeErrorText (replaceFileAtomically (locked.getChildFile ("beside.settings"), "new", 0644)), "the folder is not writable");
    EXPECT_EQ (writeErrorText (replaceFileAtomically (locked.getChildFile ("link.settings"), "new", 0644)), "the folder is not writable");
}
} // namespace
} // namespace qv::platform
