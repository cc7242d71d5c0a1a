// The atomic replace: its temporary file is hidden, of one length and the programs' own; what a
// writer killed before it was done left is cleared by a write into the folder once it is old
// enough that no writer of another mount can still own it, and nothing else there ever is: not
// a user's file named like an output, not a file a running writer holds. A user's file kept as a
// link is written through the link.

#include "platform/Files.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
using test::entryNames;

/** The name a killed writer's temporary file has (any such name will do: the digits are random). */
const juce::String staleName = juce::String (temporaryNamePrefix) + "0123456789abcdef";

juce::StringArray temporaryNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& name : entryNames (folder))
        if (isTemporaryFileName (name))
            names.add (name);
    return names;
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
    const Case cases[] = {
        { staleName, true },
        { ".orvek-tmp-ffffffffffffffff", true },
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

TEST (AtomicReplace, WritersThatCannotLockStillWriteAndTheirLeftoversAreClearedByAge)
{
    const test::TempFolder temp;
    const auto target = temp / "Tornadisk.settings";
    const ScopedLocksRefused refused;

    FileReplacement unheld (target, 0644);
    ASSERT_EQ (unheld.error(), 0);
    ASSERT_TRUE (unheld.write ("kept", 4));
    EXPECT_TRUE (replaceFileAtomically (temp / "other.settings", "other", 0644)) << "another writer meanwhile";
    EXPECT_TRUE (unheld.commit()) << "a fresh unheld file is no leftover";
    EXPECT_EQ (target.loadFileAsString(), "kept");
}

TEST (AtomicReplace, ACommitWhoseTemporaryWasTakenSaysSoAndPutsNothingInPlace)
{
    // The temporary file removed from under the writer (by a program that took it for a
    // leftover), and another file put at its name: neither becomes the target.
    const test::TempFolder temp;
    const auto target = temp / "Live set.tornadisk";
    for (const bool replacedByAnother : { false, true })
    {
        SCOPED_TRACE (replacedByAnother ? "another file at its name" : "removed");
        ASSERT_TRUE (replaceFileAtomically (target, "before", 0644));
        FileReplacement replacement (target, 0644);
        ASSERT_TRUE (replacement.write ("ours", 4));
        ASSERT_TRUE (replacement.temporaryFile().deleteFile());
        if (replacedByAnother)
            ASSERT_TRUE (replacement.temporaryFile().replaceWithText ("someone else's"));

        const auto committed = replacement.commit();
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

TEST (AtomicReplace, AWriterKilledMidwayLeavesAHiddenFileAWriteClearsOnceItIsOld)
{
    const test::TempFolder temp;
    const auto target = temp / "project.tornadisk";
    ASSERT_TRUE (replaceFileAtomically (target, "whole", 0644));

    // A writer in another process, killed between its first and its last byte; the guard kills
    // and reaps it whatever assertion ends the test first.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        FileReplacement replacement (target, 0644);
        replacement.write ("hal", 3);
        const char byte = replacement.error() == 0 ? 'y' : 'n';
        [[maybe_unused]] const auto sent = ::write (ready[1], &byte, 1);
        ::pause();
        ::_exit (0);
    }
    ChildGuard writer (pid);
    ::close (ready[1]);
    char byte = 0;
    const auto got = ::read (ready[0], &byte, 1);
    ::close (ready[0]);
    ASSERT_EQ (got, 1);
    ASSERT_EQ (byte, 'y');

    // While the writer lives its file is held: another write into the folder leaves it, old or not.
    ASSERT_TRUE (replaceFileAtomically (temp / "other.tornadisk", "other", 0644));
    const auto held = temporaryNamesIn (temp.folder());
    ASSERT_EQ (held.size(), 1);
    ASSERT_TRUE (makeOld (temp / held[0]));
    ASSERT_TRUE (replaceFileAtomically (temp / "other.tornadisk", "other 2", 0644));
    EXPECT_EQ (temporaryNamesIn (temp.folder()), held);
    EXPECT_FALSE (hasReplacementLeftover (target));

    ASSERT_TRUE (writer.kill());

    EXPECT_EQ (temporaryNamesIn (temp.folder()), held) << "hidden, and nothing a user opens";
    EXPECT_TRUE (hasReplacementLeftover (target));
    EXPECT_EQ (target.loadFileAsString(), "whole");

    ASSERT_TRUE (replaceFileAtomically (target, "whole", 0644));
    EXPECT_EQ (entryNames (temp.folder()), juce::StringArray ({ "other.tornadisk", "project.tornadisk" }));
}
} // namespace
} // namespace qv::platform
