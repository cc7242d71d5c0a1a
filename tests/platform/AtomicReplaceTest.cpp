// The atomic replace: its temporary file is hidden, of one length and the programs' own; what a
// writer killed before it was done left is cleared by the next write into the folder, and
// nothing else there ever is: not a user's file named like an output, not a file a running
// writer holds.

#include "platform/Files.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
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
        { "a file of another user", [&]
          {
              EXPECT_TRUE (leftover.replaceWithText ("theirs"));
              if (::geteuid() == 0)
                  EXPECT_EQ (::chown (leftover.getFullPathName().toRawUTF8(), 65534, 65534), 0);
              return leftover;
          }, ::geteuid() != 0 },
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

TEST (AtomicReplace, AWriterKilledMidwayLeavesAHiddenFileTheNextWriteClears)
{
    const test::TempFolder temp;
    const auto target = temp / "project.tornadisk";
    ASSERT_TRUE (replaceFileAtomically (target, "whole", 0644));

    // A writer in another process, killed between its first and its last byte.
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
    ::close (ready[1]);
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    ::close (ready[0]);
    ASSERT_EQ (byte, 'y');

    // While the writer lives its file is held: another write into the folder leaves it.
    ASSERT_TRUE (replaceFileAtomically (temp / "other.tornadisk", "other", 0644));
    const auto held = temporaryNamesIn (temp.folder());
    ASSERT_EQ (held.size(), 1);
    EXPECT_FALSE (hasReplacementLeftover (target));

    ::kill (pid, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);

    EXPECT_EQ (temporaryNamesIn (temp.folder()), held) << "hidden, and nothing a user opens";
    EXPECT_TRUE (hasReplacementLeftover (target));
    EXPECT_EQ (target.loadFileAsString(), "whole");

    ASSERT_TRUE (replaceFileAtomically (target, "whole", 0644));
    EXPECT_EQ (entryNames (temp.folder()), juce::StringArray ({ "other.tornadisk", "project.tornadisk" }));
}
} // namespace
} // namespace qv::platform
